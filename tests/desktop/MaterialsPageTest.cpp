// The materials page over a signed-up account with a real account database,
// against the development service (its creation, job and list answers
// scripted where a test says so): the modes and tabs, the default period,
// the complaint form, creating a report and following its job on a virtual
// clock, the list of reports, the output opened on arrival, and the page
// inside the shell with the service's own reports.
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "core/Async.h"
#include "desktop/journal/RecordsPage.h"
#include "desktop/materials/ComplaintPreviewDialog.h"
#include "desktop/materials/MaterialsPage.h"
#include "desktop/shell/DesktopShell.h"
#include "domain/Entities.h"
#include "shared/session/SharedSession.h"
#include "support/CoroTest.h"
#include "ui/DModal.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PageNavigator.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// Built in the process's local time zone, so the result is Seoul time only where that zone is
// Seoul.
QDateTime seoulAt(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// A ready report of the student over March.
Json materialsReport(const char *id, const char *studentId, const char *status = "ready")
{
    // The sentence's label "E1" matches the label of the one row in the snapshot table, so the
    // report is consistent in itself.
    return Json{{"id", id},
                {"type", "complaint_report"},
                {"status", status},
                {"student", Json{{"id", studentId}, {"number", 7}, {"name", "김민준"}}},
                {"params", Json{{"from", "2025-03-02"}, {"to", "2025-03-31"}}},
                {"created_at", "2025-04-01T00:00:00Z"},
                {"snapshot", Json{{"table", Json::array({Json{{"label", "E1"}, {"date", "2025-03-02"},
                                                              {"record_kind", "parent_call"},
                                                              {"content", "학부모가 전화로 항의함"}}})}}},
                {"sentences", Json::array({Json{{"id", "s1"}, {"text", "3월 2일 학부모가 전화로 항의하였다."},
                                                {"ai_generated", true}, {"support_state", "supported"},
                                                {"evidence_ids", Json::array({"ev-1"})},
                                                {"evidence_labels", Json::array({"E1"})}}})}};
}

// The short form a list answer uses. It names the student by id alone, so a row's title has to
// come from the page's roster. The default error code becomes a JSON null.
Json materialsSummaryJson(const char *id, const char *studentId, const char *status, Json errorCode = nullptr)
{
    // updated_at lies half an hour after created_at so that a test can tell which of them a row
    // shows: 00:30 UTC is 09:30 in Seoul.
    return Json{{"id", id},
                {"type", "complaint_report"},
                {"student_id", studentId},
                {"status", status},
                {"error_code", std::move(errorCode)},
                {"params", Json{{"from", "2025-03-02"}, {"to", "2025-03-31"}}},
                {"created_at", "2025-04-01T00:00:00Z"},
                {"updated_at", "2025-04-01T00:30:00Z"}};
}

// Puts the page into the modal fixture's window, over a session with the development service. The
// service's handlers are wrapped, so each request is recorded first and then answered either by
// the test's script or by the service itself.
class MaterialsPageTest : public ModalFixture {
protected:
    // The wrappers must be in place before signUp() opens a session, since the session talks to
    // this service from then on.
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1200, 900);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host = new QWidget;
        hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(host);
        SnackBarHost::setDefaultClock(&clock);
        // An exception that escapes a detached coroutine has no caller to reach. It is collected
        // here, and TearDown fails the test if there was one.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        // The service's own handler is fetched before on() replaces it, so the wrapper still has
        // it to call. The other routes below follow the same order.
        fake::FakeHandler config = dev.service.handler("GET", QStringLiteral("/config"));
        // The flag is read at each request, not when the wrapper is made, so a test can change
        // slotsEnabled and have the session fetch the configuration again.
        dev.service.on("GET", QStringLiteral("/config"), [this, config](const fake::FakeRequest &request) {
            Json answer = json::parse(config(request).body);
            answer["config"]["record.slots_enabled"] = slotsEnabled;
            return fake::FakeResponse::json(200, answer);
        });
        fake::FakeHandler create = dev.service.handler("POST", QStringLiteral("/outputs"));
        dev.service.on("POST", QStringLiteral("/outputs"), [this, create](const fake::FakeRequest &request) {
            // Recorded before any answer is chosen, so refused creations appear in the list too.
            creations.append(request.json());
            if (!scripted)
                return create(request);
            // A refusal takes effect only in a scripted test; otherwise the service has already
            // answered above.
            if (creationRefusal)
                return *creationRefusal;
            // The ids tie the scripted routes together: the job answer below names "job-1" and
            // targets "o-new", which the page then loads.
            return fake::FakeResponse::json(200, Json{{"output_id", "o-new"}, {"job_id", "job-1"}});
        });
        fake::FakeHandler job = dev.service.handler("GET", QStringLiteral("/jobs/{id}"));
        dev.service.on("GET", QStringLiteral("/jobs/{id}"), [this, job](const fake::FakeRequest &request) {
            // Counted before the script is read, so the first poll has number 1 and takes entry 0.
            // A test that starts a second job resets the count to begin its script again.
            ++jobPolls;
            if (!scripted)
                return job(request);
            // The last status repeats once the script has run out. With three entries, polls 1, 2
            // and 3 take entries 0, 1 and 2, and a fourth would take entry 2 again.
            const QString status = jobScript.value(std::min<int>(jobPolls - 1, int(jobScript.size()) - 1));
            // The error code comes with the last entry only, so a job that first runs and then
            // fails reports no error while it is running.
            const bool last = jobPolls >= jobScript.size();
            return fake::FakeResponse::json(
                200, Json{{"id", "job-1"}, {"purpose", "complaint_report"}, {"target_type", "output"},
                          {"target_id", "o-new"}, {"status", status.toStdString()},
                          {"error_code", last && jobError ? Json(jobError->toStdString()) : Json(nullptr)},
                          {"created_at", "2025-05-15T01:00:00Z"}, {"updated_at", "2025-05-15T01:00:00Z"}});
        });
        fake::FakeHandler list = dev.service.handler("GET", QStringLiteral("/outputs"));
        dev.service.on("GET", QStringLiteral("/outputs"), [this, list](const fake::FakeRequest &request) {
            // Kept as the query's text, so the tests check the parameters and their order in one
            // comparison.
            listQueries.append(request.query.toString());
            // Scripted answers are used up one per request, front first. When none is left the
            // service's own list answers, whether or not the test is scripted.
            fake::FakeResponse response = listAnswers.isEmpty() ? list(request) : listAnswers.takeFirst();
            // Delays are used up per request as well, apart from the answers, so a delay can also
            // fall on an answer of the service's own.
            if (!listDelays.isEmpty())
                response.delayMs = listDelays.takeFirst();
            return response;
        });
        fake::FakeHandler output = dev.service.handler("GET", QStringLiteral("/outputs/{id}"));
        dev.service.on("GET", QStringLiteral("/outputs/{id}"), [this, output](const fake::FakeRequest &request) {
            outputLoads.append(request.params.value(QStringLiteral("id")));
            // The refusal stays in force for each later load until the test resets it, unlike the
            // list answers. The id is recorded in either case.
            return outputRefusal ? *outputRefusal : output(request);
        });
        fake::FakeHandler remove = dev.service.handler("DELETE", QStringLiteral("/outputs/{id}"));
        dev.service.on("DELETE", QStringLiteral("/outputs/{id}"), [this, remove](const fake::FakeRequest &request) {
            deletions.append(request.params.value(QStringLiteral("id")));
            // As with loads, a refusal stays until it is reset. The id was recorded above, so
            // deletions holds attempts, not only reports that are gone.
            return deleteRefusal ? *deleteRefusal : remove(request);
        });
    }

    // Opens the session and puts in the one class to which addStudent() assigns its students. It
    // has to run before repos() or addStudent(), and before the service's stores are filled for
    // this user.
    void signUp()
    {
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        // A failed assertion leaves only this helper and not the test that called it.
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        // The service keeps reports and rows per user, so tests that add them directly need this
        // id.
        user = instance->session->userId().value_or(QString());
        runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2025, 2, QStringLiteral("3반")}));
    }

    // Takes things down from the outside in: dialogs, the page, then the session beneath them. The
    // page points to the session and must be gone before it is.
    void TearDown() override
    {
        // Dialogs may be stacked and take time to close. Each round pops the top one unless it is
        // already closing, until none is left.
        waitUntil([this] {
            if (top() && !top()->isClosing())
                top()->pop();
            return top() == nullptr;
        });
        // The pointer is null when a test has deleted the page itself or has deleted the shell
        // around it, and deleting null does nothing.
        delete page.data();
        QCoreApplication::processEvents();
        SnackBarHost::of(window.get())->clearAll();
        // The handler captures this fixture, so it has to be removed before the fixture goes. The
        // check comes after the page's deletion, so errors raised by leaving it count as well.
        setDetachedErrorHandler(nullptr);
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QStringLiteral("; ")).toStdString();
        instance.reset();
        // The default clock is a member of this fixture and must not stay set beyond its life.
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    // Usable only after signUp(), since it dereferences both the session and its repositories.
    RepositorySet &repos() { return *instance->session->repositories(); }
    void addStudent(const char *id, const char *name, std::optional<int> number)
    {
        runCoro(repos().students().put(
            StudentEntity{QString::fromLatin1(id), QStringLiteral("c1"), QString::fromUtf8(name), number}));
    }

    // Builds the page with options that record what it asks of its surroundings. It does not
    // remove an earlier page, so a test that makes several deletes each before the next.
    MaterialsPage *make(DesktopMaterialsPageArgs args, bool withSession = true)
    {
        MaterialsPageOptions options;
        // Null when the test asks for a page without a session, or when signUp() has not run.
        options.session = withSession && instance ? instance->session.get() : nullptr;
        options.clock = &pageClock;
        options.behaviorPanel = [this](SessionCoordinator &, std::optional<QString> studentId, QString mode,
                                       std::optional<QString> outputId) -> QWidget * {
            // The panel itself is a plain widget. What the tests check is the mode, student and
            // output it was asked for, one entry for each panel built.
            panels.append({mode, studentId, outputId});
            auto *panel = new QWidget;
            panel->setObjectName(QStringLiteral("stand-in-behaviour-panel"));
            return panel;
        };
        options.openRecords = [this](DesktopRecordsInitialFilter filter, QString studentId) {
            openedRecords.append({filter, studentId});
        };
        page = new MaterialsPage(std::move(args), std::move(options));
        // The layout gives the page to the host widget as its child. The fixture's own pointer
        // only watches it and turns null once it is deleted.
        hostLayout->addWidget(page);
        settle();
        return page;
    }
    // The page's form is built over the roster.
    bool formReady() const { return page && page->rosterRead() && inPage(QStringLiteral("desktop-create-output")); }
    // True also after a fetch that failed: done means that an answer is in, not that there are
    // rows.
    bool listDone() const { return page && page->outputsLoad() && page->outputsLoad()->done; }

    template<typename T = QWidget>
    T *inPage(const QString &name) const
    {
        return page ? page->findChild<T *>(name) : nullptr;
    }
    // A missing label reads as an empty text. Tests that care about its absence look for the
    // widget itself.
    QString textOf(const QString &name) const
    {
        auto *label = inPage<QLabel>(name);
        return label ? label->text() : QString();
    }
    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
        settle();
    }
    // Brings the widget into the view of the body before clicking its middle. In the behaviour
    // modes there is no body scroll area, and the step is left out.
    void press(const QString &name)
    {
        QWidget *widget = inPage(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        if (auto *scroll = inPage<QScrollArea>(QStringLiteral("desktop-materials-body-scroll")))
            scroll->ensureWidgetVisible(widget);
        // Lets the scrolling and its layout take effect before the click.
        QCoreApplication::processEvents();
        click(widget);
    }
    // Opens the field's menu, clicks the option with this label and waits for the menu to go, so
    // that the next click meets the page and not the modal above it.
    void chooseStudent(const QString &label)
    {
        auto *field = inPage<DSSelectField<QString>>(QStringLiteral("desktop-output-student"));
        ASSERT_NE(field, nullptr);
        QTest::mouseClick(field->field()->box(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([this] { return top() != nullptr; }));
        click(find<QAbstractButton>(label));
        ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
        settle();
    }
    // Picks a day in the start or end picker of the form.
    void pickDay(bool start, QDate day)
    {
        press(start ? QStringLiteral("desktop-output-from") : QStringLiteral("desktop-output-to"));
        ASSERT_NE(card(), nullptr);
        // The calendar's title has no zero before the month, so it is put together from plain
        // numbers: "2025년 5월".
        const QString month = QStringLiteral("%1년 %2월").arg(day.year()).arg(day.month());
        // Steps forward only, so the day must lie in the month the calendar opens on or in a later
        // one. The limit of 40 keeps a title that never matches from looping forever.
        for (int i = 0; i < 40 && find<ElidedText>(QStringLiteral("d-calendar-month"))->text() != month; ++i)
            QTest::mouseClick(find<QToolButton>(QStringLiteral("d-calendar-next")), Qt::LeftButton);
        // The day cells are named by their ISO date. Choosing a cell is not enough: the picker's
        // own button confirms it.
        QTest::mouseClick(find<QAbstractButton>(day.toString(Qt::ISODate)), Qt::LeftButton);
        QTest::mouseClick(find<QAbstractButton>(QStringLiteral("d-calendar-choose")), Qt::LeftButton);
        // Waits for both the page's new value and the closed picker, as either may come first.
        ASSERT_TRUE(waitUntil([&] { return (start ? page->from() : page->to()) == day && top() == nullptr; }));
        settle();
    }
    // Handling an event may post further ones, such as a rebuild followed by a layout, so one
    // round would not be enough.
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    QString snack() const { return SnackBarHost::of(window.get())->currentMessage(); }
    // Null when no review is open, which the tests use to check that nothing was opened.
    _ComplaintPreviewDialog *review() const { return window->findChild<_ComplaintPreviewDialog *>(); }
    // Moves the page's clock on by one poll interval once the page waits for it.
    void nextPoll()
    {
        // The page sets its timer only after the previous answer has arrived. Moving the clock
        // before that would leave the new timer its full two seconds to wait. The result is
        // ignored on purpose: when the page no longer polls, the wait simply runs out.
        waitUntil([this] { return pageClock.activeTimerCount() > 0; }, std::chrono::milliseconds(500));
        pageClock.advance(std::chrono::seconds(2));
        // The virtual clock only fires the timer; the request and its answer still need some real
        // time.
        QTest::qWait(30);
    }
    // The rows and their buttons are painted by a delegate and are not widgets, so the click is
    // aimed at the area that the delegate works out for the row.
    void clickRow(const QString &outputId, bool deleteButton)
    {
        MaterialsOutputListView *view = page->outputList();
        ASSERT_NE(view, nullptr);
        const int row = view->rowOfKey(QStringLiteral("desktop-output-") + outputId);
        ASSERT_GE(row, 0) << outputId.toStdString();
        // Everything below depends on this rectangle, which is in the coordinates of the list's
        // viewport.
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        // The row's middle is mapped from the list to the widget three parents up before the body
        // scrolls to it, with a margin of 200 pixels above and below.
        inPage<QScrollArea>(QStringLiteral("desktop-materials-body-scroll"))
            ->ensureVisible(0, view->mapTo(view->parentWidget()->parentWidget()->parentWidget(), rect.center()).y(), 0, 200);
        settle();
        // The area comes from the row's rectangle alone, not from its status. A test can therefore
        // click where a preview button would be on a row that offers none.
        const QPoint at = (deleteButton ? MaterialsOutputDelegate::deleteRect(rect) : MaterialsOutputDelegate::previewRect(rect)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        settle();
    }
    // Each row as its title and its second line, so that one comparison checks the number, order
    // and wording of the rows.
    QStringList rowLines() const
    {
        QStringList lines;
        MaterialsOutputModel *model = page->outputModel();
        for (int row = 0; row < model->rowCount(); ++row)
            lines.append(model->index(row, 0).data().toString() + QStringLiteral(" | ")
                         + model->index(row, 0).data(MaterialsOutputModel::LineRole).toString());
        return lines;
    }
    void signUpWithStudents()
    {
        signUp();
        addStudent("s7", "김민준", 7);
        addStudent("s3", "이서연", 3);
        // The student without a number is there for the sorting and for the dash in the label.
        addStudent("s0", "번호없음", std::nullopt);
    }

    // Drives the session and the snack bars. No test here moves it on, so a message is cleared by
    // hand where the next check needs an empty bar.
    VirtualClock clock{seoulAt(2025, 5, 15, 10)};
    // The page's own: its today and its polling, apart from the service calls' time-outs.
    VirtualClock pageClock{seoulAt(2025, 5, 15, 10)};
    // Declared before the session and so destroyed after it, which keeps the service there as long
    // as anything can call it.
    RootDevService dev;
    std::unique_ptr<SessionInstance> instance;
    QString user;
    QWidget *host = nullptr;
    QVBoxLayout *hostLayout = nullptr;
    QPointer<MaterialsPage> page;
    QStringList uncaught;
    bool slotsEnabled = false;
    // Switches creation and job polling only. The list, the loads and the deletions have their own
    // overrides, which work with or without it.
    bool scripted = false;
    QList<Json> creations;
    std::optional<fake::FakeResponse> creationRefusal;
    // The job's status at each poll, from the first one on. It must not be empty, as a poll past
    // its end repeats the last entry.
    QStringList jobScript{QStringLiteral("succeeded")};
    std::optional<QString> jobError;
    int jobPolls = 0;
    QStringList listQueries;
    QList<fake::FakeResponse> listAnswers;
    QList<int> listDelays;
    QStringList outputLoads;
    std::optional<fake::FakeResponse> outputRefusal;
    QStringList deletions;
    std::optional<fake::FakeResponse> deleteRefusal;
    // Mode, student and output, in the order in which the page hands them over.
    QList<std::tuple<QString, std::optional<QString>, std::optional<QString>>> panels;
    QList<std::pair<DesktopRecordsInitialFilter, QString>> openedRecords;
};

// Four modes share three tabs: "neis" has none of its own and shows the draft tab as selected. A
// missing or unknown title falls back to the complaint mode.
TEST_F(MaterialsPageTest, TitlesChooseTheModeAndTheTabShownAsSelected)
{
    struct Case {
        std::optional<QString> title;
        const char *mode;
        const char *selectedTab;
    };
    const Case cases[] = {
        {std::nullopt, "complaint", "complaint"},
        {QStringLiteral("민원 경위 자료"), "complaint", "complaint"},
        {QStringLiteral("아무 제목"), "complaint", "complaint"},
        {QStringLiteral("행동특성 초안"), "draft", "draft"},
        {QStringLiteral("나이스 입력 준비"), "neis", "draft"},
        {QStringLiteral("강점과 성장 피드백"), "feedback", "feedback"},
    };
    signUp();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.value_or(QStringLiteral("<none>")).toStdString());
        panels.clear();
        // This student is not in the roster. That does not matter here, as the test only looks at
        // the arguments being passed on.
        make({c.title, QStringLiteral("s7"), std::nullopt});
        EXPECT_EQ(page->mode(), QString::fromLatin1(c.mode));
        for (const char *key : {"complaint", "feedback", "draft"}) {
            auto *tab = inPage<MaterialsToolTab>(QStringLiteral("material-tab-") + QLatin1String(key));
            ASSERT_NE(tab, nullptr);
            EXPECT_EQ(tab->isSelected(), qstrcmp(key, c.selectedTab) == 0) << key;
            EXPECT_GE(tab->height(), 56);
        }
        // The other modes hand the page's arguments to the behaviour panel.
        const bool behaviour = page->mode() != u"complaint";
        // The body with the form and the behaviour panel exclude each other, so one flag decides
        // both checks.
        EXPECT_EQ(inPage(QStringLiteral("stand-in-behaviour-panel")) != nullptr, behaviour);
        EXPECT_EQ(inPage(QStringLiteral("desktop-materials-body-scroll")) == nullptr, behaviour);
        if (behaviour) {
            // Exactly one panel, with the mode the title gave, so "neis" reaches the panel as
            // itself and not as the draft tab it shows.
            EXPECT_EQ(panels, (decltype(panels){{page->mode(), QStringLiteral("s7"), std::nullopt}}));
        }
        // Removed before the next case, which would otherwise put a second page into the same
        // layout.
        delete page.data();
    }

    // Tapping the tab that "neis" shows selected gives the draft mode and a fresh panel.
    panels.clear();
    make({QStringLiteral("나이스 입력 준비"), std::nullopt, std::nullopt});
    press(QStringLiteral("material-tab-draft"));
    // Two panels in all: the one built for "neis" and a new one for the draft mode. The tab counts
    // as a change of mode although it already looked selected.
    ASSERT_TRUE(waitUntil([this] { return page->mode() == u"draft" && panels.size() == 2; }));
    EXPECT_EQ(std::get<0>(panels.last()), QStringLiteral("draft"));
    press(QStringLiteral("material-tab-complaint"));
    ASSERT_TRUE(waitUntil([this] { return inPage(QStringLiteral("desktop-materials-body-scroll")) != nullptr; }));
    // Going back to the complaint tab removes the panel instead of leaving it hidden behind the
    // form.
    EXPECT_EQ(inPage(QStringLiteral("stand-in-behaviour-panel")), nullptr);
    EXPECT_TRUE(inPage<MaterialsToolTab>(QStringLiteral("material-tab-complaint"))->isSelected());
}

TEST_F(MaterialsPageTest, TheDraftTabFollowsRecordSlotsAndNoStoreShowsItIsPreparing)
{
    signUp();
    for (bool slots : {false, true}) {
        slotsEnabled = slots;
        // Fetches the configuration with the new flag before the page is built, since the wrapped
        // route reads the flag only when asked.
        runCoro(instance->session->refreshAppConfig());
        make({});
        EXPECT_EQ(inPage<MaterialsToolTab>(QStringLiteral("material-tab-draft"))->text(),
                  slots ? QStringLiteral("학생부 → 나이스 입력 준비") : QStringLiteral("행동특성 초안 → 나이스 입력 준비"));
        delete page.data();
    }
    // Without a coordinator: the second label, and no panel and no form.
    for (const char *title : {"강점과 성장 피드백", "민원 경위 자료"}) {
        // The last round above switched the slots on. Without a session the page cannot know that,
        // so the label for slots switched off appears.
        make({QString::fromUtf8(title), std::nullopt, std::nullopt}, false);
        EXPECT_EQ(inPage<MaterialsToolTab>(QStringLiteral("material-tab-draft"))->text(),
                  QStringLiteral("행동특성 초안 → 나이스 입력 준비"));
        auto *preparing = inPage<KoreanWordText>(QStringLiteral("desktop-materials-preparing"));
        ASSERT_NE(preparing, nullptr) << title;
        EXPECT_EQ(preparing->text(), QStringLiteral("자료 저장소를 준비하고 있어요."));
        // A behaviour title with no session must not ask for a panel, because the panel's factory
        // takes the session by reference.
        EXPECT_EQ(inPage(QStringLiteral("stand-in-behaviour-panel")), nullptr);
        delete page.data();
    }
}

// Three months back on the same day, or on the month's last day if it is shorter. 30 May gives 28
// February in 2025 and 29 February in 2024, while 31 March finds a 31 December.
TEST_F(MaterialsPageTest, TheDefaultPeriodStartsThreeMonthsBackOnTheSameDay)
{
    struct Case {
        QDate today;
        QDate from;
    };
    const Case cases[] = {
        {QDate(2025, 3, 31), QDate(2024, 12, 31)},
        {QDate(2025, 5, 30), QDate(2025, 2, 28)},
        {QDate(2024, 5, 30), QDate(2024, 2, 29)},
        {QDate(2025, 5, 15), QDate(2025, 2, 15)},
        {QDate(2025, 1, 20), QDate(2024, 10, 20)},
    };
    // Each day is passed as a moment at 15:00, so the result must not depend on the time of day.
    for (const Case &c : cases)
        EXPECT_EQ(MaterialsPage::_threeMonthsAgo(c.today.startOfDay().addSecs(3600 * 15)), c.from) << c.today.toString().toStdString();
    // The page takes both days from its clock.
    pageClock.advance(std::chrono::hours(24 * 16)); // 31 May
    signUp();
    make({});
    ASSERT_TRUE(waitUntil([this] { return formReady(); }));
    settle();
    // The clock started on 15 May and was moved 16 days to the 31st. Three months back would be 31
    // February, so the period starts on the 28th.
    EXPECT_EQ(page->from(), QDate(2025, 2, 28));
    EXPECT_EQ(page->to(), QDate(2025, 5, 31));
    EXPECT_EQ(inPage<QPushButton>(QStringLiteral("desktop-output-from"))->text(), QStringLiteral("시작 2025.02.28"));
    EXPECT_EQ(inPage<QPushButton>(QStringLiteral("desktop-output-to"))->text(), QStringLiteral("끝 2025.05.31"));
}

// The page is opened for a student whom the roster does not have. Once the roster is read the
// choice is dropped and the form asks for a student.
TEST_F(MaterialsPageTest, TheFormListsTheRosterAndLetsAStudentNotInItGo)
{
    signUpWithStudents();
    make({std::nullopt, QStringLiteral("ghost"), std::nullopt});
    ASSERT_TRUE(waitUntil([this] { return formReady(); }));
    settle();
    EXPECT_FALSE(page->studentId().has_value());
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-progress")), QStringLiteral("학생을 먼저 고르세요."));
    // Creating needs a student, so the button stays off and the note about the AI draft is not
    // shown at all.
    EXPECT_FALSE(inPage<QPushButton>(QStringLiteral("desktop-create-output"))->isEnabled());
    EXPECT_EQ(inPage(QStringLiteral("desktop-output-note")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-heading")), QStringLiteral("민원 경위 자료 목록"));
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-kinds-caption")), QStringLiteral("기록 종류 · 선택하지 않으면 전체"));
    QStringList chips;
    // The chips are read back by their object names, cut after the common prefix. The list also
    // fixes the order in which the kinds are offered.
    for (DFilterChip *chip : inPage(QStringLiteral("desktop-output-form"))->findChildren<DFilterChip *>())
        chips.append(chip->objectName().mid(QStringLiteral("desktop-output-kind-").size()));
    EXPECT_EQ(chips, (QStringList{"observation", "voice_memo", "counsel_student", "counsel_parent", "parent_call",
                                  "parent_chat", "document"}));

    // The options by number, a missing number first ("학생 선택" stands in the field).
    auto *field = inPage<DSSelectField<QString>>(QStringLiteral("desktop-output-student"));
    QTest::mouseClick(field->field()->box(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return top() != nullptr; }));
    QStringList options;
    // The menu may hold other buttons too. Only student options carry "번" in their names, so the
    // rest are passed over.
    for (QAbstractButton *button : top()->card()->findChildren<QAbstractButton *>())
        if (button->objectName().contains(QStringLiteral("번")))
            options.append(button->objectName());
    // Sorted by number and not in the order added, 7, 3 and none. The missing number comes first
    // and is written as a dash.
    EXPECT_EQ(options, (QStringList{"—번 · 번호없음", "3번 · 이서연", "7번 · 김민준"}));
    click(find<QAbstractButton>(QStringLiteral("7번 · 김민준")));
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr && page->studentId() == QStringLiteral("s7"); }));
    settle();
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-progress")), QStringLiteral("시작일·끝일 포함"));
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-note")), QStringLiteral("AI가 기록을 모아 초안을 만들어요. 몇 분 걸릴 수 있어요."));
    EXPECT_TRUE(inPage<QPushButton>(QStringLiteral("desktop-create-output"))->isEnabled());
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-heading")), page->studentLabels().value(QStringLiteral("s7")) + QStringLiteral(" 자료"));
    // The label begins with more than the number and name, and only its end is checked here.
    EXPECT_TRUE(page->studentLabels().value(QStringLiteral("s7")).endsWith(QStringLiteral("7번 김민준")));
    EXPECT_TRUE(page->studentLabels().value(QStringLiteral("s0")).endsWith(QStringLiteral("—번 번호없음")));
    // The list followed the page's student, and now the chosen one; letting
    // the unknown student go fetched nothing.
    ASSERT_TRUE(waitUntil([this] { return listQueries.size() == 2; }));
    // The first fetch was sent for the unknown student before the roster was read. Dropping that
    // student sends no request, so the second one is already for s7.
    EXPECT_EQ(listQueries[0], QStringLiteral("type=complaint_report&student_id=ghost"));
    EXPECT_EQ(listQueries[1], QStringLiteral("type=complaint_report&student_id=s7"));
}

// Follows one report from the form to its review, with creation and job scripted so that the
// number of polls is known. The load of the finished report still goes to the service's own store.
TEST_F(MaterialsPageTest, CreatingSendsThePeriodAndKindsAndFollowsTheJobToTheReview)
{
    scripted = true;
    signUpWithStudents();
    // The scripted creation only hands out the id "o-new" and stores nothing, so the report must
    // be put in beforehand for the load after the job to find it.
    dev.state.outputs().addOutput(user, materialsReport("o-new", "s7"));
    make({std::nullopt, QStringLiteral("s7"), std::nullopt});
    ASSERT_TRUE(waitUntil([this] { return formReady() && listDone(); }));
    settle();

    // A start after the end sends nothing.
    pickDay(true, QDate(2025, 5, 20));
    // The end is still the page's today, 15 May, so a start on the 20th is out of order.
    EXPECT_EQ(inPage<QPushButton>(QStringLiteral("desktop-output-from"))->text(), QStringLiteral("시작 2025.05.20"));
    press(QStringLiteral("desktop-create-output"));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("시작일은 끝일보다 늦을 수 없어요."); }));
    EXPECT_TRUE(creations.isEmpty());
    // The refusal message would otherwise stay on the bar during the steps that follow.
    SnackBarHost::of(window.get())->clearAll();
    pickDay(true, QDate(2025, 5, 1));

    // Kinds in the order chosen; the first poll at once, then every two seconds.
    press(QStringLiteral("desktop-output-kind-parent_call"));
    press(QStringLiteral("desktop-output-kind-observation"));
    press(QStringLiteral("desktop-output-kind-document"));
    // The second press takes the kind off again, so it must be missing from the request.
    press(QStringLiteral("desktop-output-kind-document"));
    jobScript = {QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("succeeded")};
    const qsizetype listsBefore = listQueries.size();
    press(QStringLiteral("desktop-create-output"));
    ASSERT_TRUE(waitUntil([this] { return jobPolls == 1; }));
    ASSERT_EQ(creations.size(), 1);
    // The kinds go out in the order pressed, "parent_call" before "observation", although the form
    // shows them the other way round. The end is 15 May, today on the page's clock.
    EXPECT_EQ(creations[0], (Json{{"type", "complaint_report"}, {"student_id", "s7"}, {"from", "2025-05-01"},
                                  {"to", "2025-05-15"}, {"record_kinds", {"parent_call", "observation"}}}));
    ASSERT_TRUE(waitUntil([this] { return textOf(QStringLiteral("desktop-output-progress")) == QStringLiteral("근거를 모아 자료를 만드는 중이에요."); }));
    EXPECT_TRUE(page->creating());
    EXPECT_EQ(inPage<QPushButton>(QStringLiteral("desktop-create-output"))->text(), QStringLiteral("만드는 중"));
    // While a report is being made the button, the kinds and the student are locked, so no second
    // job can be started and the form keeps showing what was asked for.
    EXPECT_FALSE(inPage<QPushButton>(QStringLiteral("desktop-create-output"))->isEnabled());
    EXPECT_FALSE(inPage(QStringLiteral("desktop-output-kind-observation"))->isEnabled());
    EXPECT_FALSE(inPage(QStringLiteral("desktop-output-student"))->isEnabled());
    // Real time passes but the page's clock stands still, so a second poll here would mean that
    // the page does not wait on its own clock.
    QTest::qWait(100);
    EXPECT_EQ(jobPolls, 1);
    nextPoll();
    ASSERT_TRUE(waitUntil([this] { return jobPolls == 2; }));
    nextPoll();
    // The third poll answers "succeeded". After it the page loads the report and opens the review
    // without another click.
    ASSERT_TRUE(waitUntil([this] { return review() != nullptr; }));
    EXPECT_EQ(jobPolls, 3);
    EXPECT_EQ(review()->output().id, QStringLiteral("o-new"));
    EXPECT_EQ(page->status(), QStringLiteral("자료가 완성됐어요."));
    EXPECT_FALSE(page->creating());
    // The list is fetched again as the job ends, before the review is closed.
    EXPECT_GT(listQueries.size(), listsBefore);
    settle();
    saveRootScreen(window.get(), QStringLiteral("materials-review-opened"));

    // Closing the review fetches the list again.
    const qsizetype beforeClose = listQueries.size();
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return top() == nullptr && listQueries.size() > beforeClose; }));
    EXPECT_TRUE(inPage<QPushButton>(QStringLiteral("desktop-create-output"))->isEnabled());

    // No kind sends an empty list.
    press(QStringLiteral("desktop-output-kind-parent_call"));
    // Both kinds were still chosen from the first report; pressing them again leaves none.
    press(QStringLiteral("desktop-output-kind-observation"));
    // Back to zero so that the new script is read from its first entry.
    jobPolls = 0;
    jobScript = {QStringLiteral("canceled")};
    press(QStringLiteral("desktop-create-output"));
    // "canceled" also ends the following, so the page leaves its creating state after a single
    // poll.
    ASSERT_TRUE(waitUntil([this] { return creations.size() == 2 && !page->creating(); }));
    EXPECT_EQ(creations[1]["record_kinds"], Json::array());
}

// Two kinds of end are told apart. A job that ends badly leaves its message on the status line and
// on the snack bar, while a refused creation or a failed load shows the snack bar only and puts
// the usual line back.
TEST_F(MaterialsPageTest, JobEndsAndFailuresShowTheirMessages)
{
    scripted = true;
    signUpWithStudents();
    make({std::nullopt, QStringLiteral("s7"), std::nullopt});
    ASSERT_TRUE(waitUntil([this] { return formReady(); }));
    settle();
    struct Case {
        const char *name;
        QStringList script;
        std::optional<QString> error;
        std::optional<int> refusal; // status of the creation's refusal
        const char *code;
        bool outputFails;
        QString status; // the status line after
        QString message; // the transient message
    };
    const QString defaultLine = QStringLiteral("시작일·끝일 포함");
    const Case cases[] = {
        {"superseded", {QStringLiteral("superseded")}, QStringLiteral("superseded"), std::nullopt, "", false,
         QStringLiteral("자료를 만들지 못했어요. 새 요청으로 바뀌었어요."), QStringLiteral("자료를 만들지 못했어요. 새 요청으로 바뀌었어요.")},
        {"no evidence", {QStringLiteral("running"), QStringLiteral("failed")}, QStringLiteral("no_reviewed_evidence"),
         std::nullopt, "", false, QStringLiteral("검토된 근거가 없어요. 기록에서 근거를 먼저 확인해 주세요"),
         QStringLiteral("검토된 근거가 없어요. 기록에서 근거를 먼저 확인해 주세요")},
        {"student invalid", {}, std::nullopt, 422, "student_invalid", false, defaultLine,
         QStringLiteral("선택한 학생을 확인해 주세요.")},
        {"output load fails", {QStringLiteral("succeeded")}, std::nullopt, std::nullopt, "", true, defaultLine,
         QStringLiteral("자료를 만들지 못했어요.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The wait below takes a non-empty snack bar as the sign that the case is over, so the
        // previous message has to go first.
        SnackBarHost::of(window.get())->clearAll();
        jobPolls = 0;
        // The refused case never reaches a poll, but the script must still have an entry.
        jobScript = c.script.isEmpty() ? QStringList{QStringLiteral("succeeded")} : c.script;
        jobError = c.error;
        creationRefusal.reset();
        // The service's message differs from the one expected, which shows that the page chooses
        // its wording by the code.
        if (c.refusal)
            creationRefusal = fake::FakeResponse::json(*c.refusal, Json{{"code", c.code}, {"message", "학생을 확인해 주세요."}});
        outputRefusal.reset();
        // The job succeeds and only the load that follows it fails, so the page must not announce
        // a finished report.
        if (c.outputFails)
            outputRefusal = fake::FakeResponse::json(500, Json{{"code", "internal"}, {"message", "server"}});
        press(QStringLiteral("desktop-create-output"));
        // The first poll needs no clock, and the longest script here has two entries. The limit
        // only keeps a page that never stops from holding up the test.
        for (int i = 0; i < 4 && page->creating(); ++i)
            nextPoll();
        ASSERT_TRUE(waitUntil([this] { return !page->creating() && !snack().isEmpty(); }));
        settle();
        EXPECT_EQ(textOf(QStringLiteral("desktop-output-progress")), c.status);
        // Only the beginning is compared, as the page may add more to the message.
        EXPECT_TRUE(snack().startsWith(c.message)) << snack().toStdString();
        EXPECT_EQ(review(), nullptr);
        // The button leading to the records belongs to the no-evidence line alone.
        EXPECT_EQ(inPage(QStringLiteral("desktop-output-open-review")) != nullptr, c.error == u"no_reviewed_evidence");
    }
    // The earlier no-evidence line's button, pressed before the last case replaced it, asks
    // the shell for the records awaiting review.
    jobScript = {QStringLiteral("failed")};
    // A fresh failing job brings the button back, since the last case left the usual line. The
    // poll count is not reset: a script of one entry gives the same status and error at any count.
    jobError = QStringLiteral("no_reviewed_evidence");
    outputRefusal.reset();
    press(QStringLiteral("desktop-create-output"));
    ASSERT_TRUE(waitUntil([this] { return inPage(QStringLiteral("desktop-output-open-review")) != nullptr; }));
    press(QStringLiteral("desktop-output-open-review"));
    ASSERT_EQ(openedRecords.size(), 1);
    // The shell is asked for the records awaiting review of the student chosen in the form.
    EXPECT_EQ(openedRecords[0].first, DesktopRecordsInitialFilter::pendingReview);
    EXPECT_EQ(openedRecords[0].second, QStringLiteral("s7"));
}

// The job never ends here, so only the page's own limit can stop the polling.
TEST_F(MaterialsPageTest, FollowingStopsAfterSixtyPollsOrWithThePage)
{
    scripted = true;
    jobScript = {QStringLiteral("running")};
    signUpWithStudents();
    make({std::nullopt, QStringLiteral("s7"), std::nullopt});
    ASSERT_TRUE(waitUntil([this] { return formReady(); }));
    settle();
    press(QStringLiteral("desktop-create-output"));
    ASSERT_TRUE(waitUntil([this] { return jobPolls == 1; }));
    // The first poll came at once, so 59 steps of the clock bring the count to 60. Waiting for
    // each poll keeps a step from passing before its timer is set.
    for (int i = 1; i < 60; ++i) {
        nextPoll();
        ASSERT_TRUE(waitUntil([&] { return jobPolls == i + 1; })) << i;
    }
    ASSERT_TRUE(waitUntil([this] { return !page->creating(); }));
    // Ten seconds would be enough for five more polls if the page were still following.
    pageClock.advance(std::chrono::seconds(10));
    QTest::qWait(50);
    EXPECT_EQ(jobPolls, 60);
    // Giving up is not an error: the line still says that the report is being made and no message
    // appears, yet the form can be used again.
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-progress")), QStringLiteral("근거를 모아 자료를 만드는 중이에요."));
    EXPECT_TRUE(inPage<QPushButton>(QStringLiteral("desktop-create-output"))->isEnabled());
    EXPECT_TRUE(snack().isEmpty());

    // Leaving the page ends the following: no poll after it.
    jobPolls = 0;
    press(QStringLiteral("desktop-create-output"));
    ASSERT_TRUE(waitUntil([this] { return jobPolls == 1; }));
    // Lets the page take in the first answer and begin waiting for the next poll, so that the
    // deletion meets a following in progress.
    QTest::qWait(30);
    delete page.data();
    // With the page gone no timer should be set, so each of these calls waits its half second and
    // moves the clock for nothing.
    for (int i = 0; i < 3; ++i)
        nextPoll();
    EXPECT_EQ(jobPolls, 1);
}

// The list answers are scripted, but loads and deletions reach the service's own store unless they
// are refused. A report that is to open must therefore be added there as well.
TEST_F(MaterialsPageTest, TheListShowsTheLatestFetchAndItsRowsOpenAndDelete)
{
    signUpWithStudents();
    // A failed fetch, then an empty one.
    listAnswers = {fake::FakeResponse::json(500, Json{{"code", "internal"}, {"message", "server"}})};
    make({});
    ASSERT_TRUE(waitUntil([this] { return listDone(); }));
    settle();
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-message")), QStringLiteral("자료 목록을 불러오지 못했어요."));
    // The one scripted answer was used up by the failed fetch. This refresh gets the service's own
    // list, which is empty for a new account.
    press(QStringLiteral("desktop-output-refresh"));
    ASSERT_TRUE(waitUntil([this] { return listDone() && textOf(QStringLiteral("desktop-output-message")) == QStringLiteral("아직 만든 민원 경위 자료가 없어요."); }));

    // A slow fetch replaced by a quick one: only the quick one shows.
    listDelays = {300, 0};
    // Answers and delays are handed out in the order of the requests, so the first refresh gets
    // the single "old" row after 300 ms and the second gets the four rows at once.
    listAnswers = {fake::FakeResponse::json(200, Json::array({materialsSummaryJson("old", "s7", "ready")})),
                   fake::FakeResponse::json(200, Json::array({materialsSummaryJson("o1", "s7", "ready"),
                                                              materialsSummaryJson("o2", "s3", "confirmed"),
                                                              materialsSummaryJson("o3", "s7", "generating"),
                                                              materialsSummaryJson("o4", "gone", "failed", "no_reviewed_evidence")}))};
    press(QStringLiteral("desktop-output-refresh"));
    press(QStringLiteral("desktop-output-refresh"));
    ASSERT_TRUE(waitUntil([this] { return page->outputModel()->rowCount() == 4; }));
    // Outlasts the delay of the slow answer, so that it would have replaced the rows by now if the
    // page still accepted it.
    QTest::qWait(400);
    settle();
    ASSERT_EQ(page->outputModel()->rowCount(), 4);
    const QString label7 = page->studentLabels().value(QStringLiteral("s7"));
    const QString label3 = page->studentLabels().value(QStringLiteral("s3"));
    // Ready and confirmed rows end with the time of the last update, 00:30 UTC shown as 09:30,
    // while a report still being made has none. The student "gone" is not in the roster and gets a
    // general title, and the error code is turned into its sentence.
    EXPECT_EQ(rowLines(), (QStringList{
                              label7 + QStringLiteral(" | 2025.03.02 ~ 2025.03.31 · AI 초안 — 교사 확인 필요 · 2025.04.01 09:30"),
                              label3 + QStringLiteral(" | 2025.03.02 ~ 2025.03.31 · 교사 확정 · 2025.04.01 09:30"),
                              label7 + QStringLiteral(" | 2025.03.02 ~ 2025.03.31 · 만드는 중"),
                              QStringLiteral("학생 자료 | 2025.03.02 ~ 2025.03.31 · 검토된 근거가 없어요. 기록에서 근거를 먼저 확인해 주세요"),
                          }));
    // Rows can be found by a key made from the report's id; "o3" is the third answer and so has
    // index 2.
    EXPECT_EQ(page->outputList()->rowOfKey(QStringLiteral("desktop-output-o3")), 2);
    saveRootScreen(window.get(), QStringLiteral("materials-list"));

    // "미리보기" only on ready and confirmed rows.
    clickRow(QStringLiteral("o3"), false);
    // Time for a load to be sent if the click had wrongly caused one.
    QTest::qWait(50);
    EXPECT_TRUE(outputLoads.isEmpty());
    // The row came from a scripted answer, so the service does not know the report until it is
    // added here.
    dev.state.outputs().addOutput(user, materialsReport("o1", "s7"));
    clickRow(QStringLiteral("o1"), false);
    ASSERT_TRUE(waitUntil([this] { return review() != nullptr; }));
    const qsizetype beforeClose = listQueries.size();
    top()->pop();
    // Exactly one fetch for closing the review. No scripted answer is left, so this one comes from
    // the service's own list.
    ASSERT_TRUE(waitUntil([&] { return top() == nullptr && listQueries.size() == beforeClose + 1; }));

    // A report that fails to load: a message, and nothing else changes.
    listAnswers = {fake::FakeResponse::json(200, Json::array({materialsSummaryJson("o1", "s7", "ready"), materialsSummaryJson("o2", "s3", "confirmed")}))};
    // Puts two known rows back, because the fetch on closing has replaced the four scripted ones.
    press(QStringLiteral("desktop-output-refresh"));
    ASSERT_TRUE(waitUntil([this] { return listDone() && page->outputModel()->rowCount() == 2; }));
    outputRefusal = fake::FakeResponse::json(500, Json{{"code", "internal"}, {"message", "server"}});
    clickRow(QStringLiteral("o2"), false);
    ASSERT_TRUE(waitUntil([this] { return snack().startsWith(QStringLiteral("자료를 열지 못했어요.")); }));
    EXPECT_EQ(review(), nullptr);
    // A failed load touches neither the rows nor the page's place; only the message appears.
    EXPECT_EQ(page->outputModel()->rowCount(), 2);
    outputRefusal.reset();
    SnackBarHost::of(window.get())->clearAll();

    // Deleting asks first; "취소" keeps the report.
    clickRow(QStringLiteral("o1"), true);
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("삭제")) != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("자료를 삭제할까요?"));
    bool explained = false;
    // The explanation is looked for among all the texts of the dialog, so its place in the layout
    // is left open.
    for (KoreanWordText *text : card()->findChildren<KoreanWordText *>())
        explained = explained || text->text() == u"삭제한 자료는 다시 되돌릴 수 없어요.";
    EXPECT_TRUE(explained);
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    // Cancelling must send nothing at all, not merely leave the row in place.
    EXPECT_TRUE(deletions.isEmpty());
    // A refused deletion: a message, the list as it was.
    deleteRefusal = fake::FakeResponse::json(500, Json{{"code", "internal"}, {"message", "server"}});
    const qsizetype listsBefore = listQueries.size();
    clickRow(QStringLiteral("o1"), true);
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("삭제")) != nullptr; }));
    click(button(QStringLiteral("삭제")));
    ASSERT_TRUE(waitUntil([this] { return snack().startsWith(QStringLiteral("자료를 삭제하지 못했어요.")); }));
    // After a refusal the list is not fetched again, since nothing has changed on the service.
    EXPECT_EQ(listQueries.size(), listsBefore);
    EXPECT_EQ(page->outputModel()->rowCount(), 2);
    // Deleted: the list is fetched again.
    deleteRefusal.reset();
    // Set before the click, because the page fetches the list on its own once the deletion
    // succeeds.
    listAnswers = {fake::FakeResponse::json(200, Json::array({materialsSummaryJson("o2", "s3", "confirmed")}))};
    clickRow(QStringLiteral("o1"), true);
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("삭제")) != nullptr; }));
    click(button(QStringLiteral("삭제")));
    ASSERT_TRUE(waitUntil([this] { return page->outputModel()->rowCount() == 1; }));
    EXPECT_EQ(deletions.last(), QStringLiteral("o1"));
    // The deletion also went through to the service's store, so the missing row is not just the
    // effect of the scripted list.
    EXPECT_FALSE(dev.state.outputs().output(user, QStringLiteral("o1")).has_value());
}

// The page remembers the last initial output it was given and acts only on a different one, so
// setArguments() may be called again with the same values without opening the review twice.
TEST_F(MaterialsPageTest, AnInitialOutputOpensOnceAndOnlyInTheComplaintMode)
{
    signUpWithStudents();
    dev.state.outputs().addOutput(user, materialsReport("o1", "s7"));
    // The second report exists on the service, so if it is not opened later the reason is the
    // page's rule and not a failed load.
    dev.state.outputs().addOutput(user, materialsReport("o2", "s7"));
    make({std::nullopt, std::nullopt, QStringLiteral("o1")});
    ASSERT_TRUE(waitUntil([this] { return review() != nullptr; }));
    EXPECT_EQ(page->lastInitialOutputId(), QStringLiteral("o1"));
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    // The same id again does not reopen it.
    page->setArguments({std::nullopt, std::nullopt, QStringLiteral("o1")});
    QTest::qWait(100);
    EXPECT_EQ(review(), nullptr);
    // The loads are counted as well as the dialogs, as a load that led to no review would go
    // unnoticed otherwise.
    EXPECT_EQ(outputLoads, QStringList{"o1"});

    // Given in another mode: remembered, never opened, not even back on the complaint tab.
    page->setArguments({QStringLiteral("행동특성 초안"), std::nullopt, QStringLiteral("o2")});
    settle();
    EXPECT_EQ(page->mode(), QStringLiteral("draft"));
    EXPECT_EQ(page->lastInitialOutputId(), QStringLiteral("o2"));
    ASSERT_FALSE(panels.isEmpty());
    // The behaviour panel receives the output id, so in this mode opening it is left to the panel.
    EXPECT_EQ(panels.last(), (std::tuple<QString, std::optional<QString>, std::optional<QString>>{
                                 QStringLiteral("draft"), std::nullopt, QStringLiteral("o2")}));
    press(QStringLiteral("material-tab-complaint"));
    ASSERT_TRUE(waitUntil([this] { return page->mode() == u"complaint"; }));
    QTest::qWait(100);
    EXPECT_EQ(review(), nullptr);
    // Still the one load from the start: changing to the complaint tab does not catch up on "o2".
    EXPECT_EQ(outputLoads, QStringList{"o1"});

    // A new student sets the mode from the title and fetches the list for it.
    const qsizetype before = listQueries.size();
    // A null title stands for the complaint mode, and "o2" repeats the remembered id. What is new
    // is the student, which the form takes over and the list is fetched for.
    page->setArguments({std::nullopt, QStringLiteral("s3"), QStringLiteral("o2")});
    ASSERT_TRUE(waitUntil([&] { return listQueries.size() > before; }));
    EXPECT_EQ(page->studentId(), QStringLiteral("s3"));
    EXPECT_EQ(listQueries.last(), QStringLiteral("type=complaint_report&student_id=s3"));
}

// The page in the shell with the development service's own reports: the
// sidebar opens it, a report made from reviewed evidence opens its review,
// and "상담 일지 열기" pushes the journal.
TEST_F(MaterialsPageTest, InTheShellAReportMadeFromReviewedEvidenceOpensItsReview)
{
    // Nothing is scripted in this test: the service makes the report itself, from the record and
    // evidence written below.
    signUp();
    addStudent("s7", "김민준", 7);
    runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal());
    const std::string recordId = "r-e1";
    // The record fits what the form will ask for: its kind is the one chosen later, and 2 April
    // lies between 15 February and 15 May, the default period.
    dev.state.sync().writeServiceRow(user, QStringLiteral("records"), QString::fromStdString(recordId),
                                     Json{{"kind", "parent_call"}, {"capture_source", "typed"},
                                          {"occurred_at", "2025-04-02T01:00:00Z"}, {"academic_year", 2025},
                                          {"primary_student_id", "s7"}, {"review_state", "reviewed"},
                                          {"ai_fields", Json::object()}, {"sensitive", false}, {"risk_flag", false}});
    // The evidence points to the record by its id and is marked as reviewed. A job that finds no
    // reviewed evidence ends with an error instead of a report.
    dev.state.sync().writeServiceRow(user, QStringLiteral("evidence_items"), QStringLiteral("e1"),
                                     Json{{"record_id", recordId}, {"student_id", "s7"}, {"domain", "peer"},
                                          {"valence", "concern"}, {"content", "학부모가 전화로 쉬는 시간 다툼을 알림"},
                                          {"review_state", "reviewed"}, {"occurred_at", "2025-04-02T01:00:00Z"},
                                          {"impact", Json::array()}, {"abuse_suspected", false}, {"stale", false},
                                          {"purged", false}});
    // The rows were written straight into the service's store, so the account synchronises again
    // after them.
    runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal());

    // The store is a single instance for the whole process, so it is bound to this session here
    // and cleared at the end of the test.
    DemoStore &store = DemoStore::instance();
    store.bindSession(*instance->session);
    // The shell is built over the store's data, so the test waits until the store has been filled.
    ASSERT_TRUE(waitUntil([&store] { return store.state() == DemoStoreState::hydrated; }));
    DesktopPageRegistry registry = DesktopPageRegistry::standard();
    // Replaces only the factory of this one page, to give it the virtual clock and to keep a
    // pointer to it. Without the pointer the fixture's helpers would find no page.
    registry.materialsPage = [this](DesktopMaterialsPageArgs args) -> QWidget * {
        MaterialsPageOptions options;
        options.session = instance->session.get();
        options.clock = &pageClock;
        page = new MaterialsPage(std::move(args), std::move(options));
        return page;
    };
    auto *shell = new DesktopShell(DesktopShellData::forCoordinator(*instance->session, store), store, registry);
    // Provided on the window that the shell is about to join, so that widgets inside can reach the
    // session through it.
    SharedSession::provide(window.get(), instance->session.get());
    hostLayout->addWidget(shell);
    settle();
    click(shell->findChild<QWidget *>(QStringLiteral("desktop-nav-3")));
    // Clicking the sidebar builds the page through the factory above; only then does the fixture's
    // pointer have something to watch.
    ASSERT_TRUE(waitUntil([this] { return formReady() && listDone(); }));
    EXPECT_EQ(shell->selectedIndex(), DesktopShell::materials);
    settle();
    EXPECT_EQ(textOf(QStringLiteral("desktop-output-message")), QStringLiteral("아직 만든 민원 경위 자료가 없어요."));
    chooseStudent(QStringLiteral("7번 · 김민준"));
    press(QStringLiteral("desktop-output-kind-parent_call"));
    press(QStringLiteral("desktop-create-output"));
    // The service decides how many polls its job takes, so the loop stops at the review and is
    // bounded instead of counting exactly.
    for (int i = 0; i < 6 && !review(); ++i)
        nextPoll();
    ASSERT_TRUE(waitUntil([this] { return review() != nullptr; }));
    EXPECT_EQ(review()->output().sentences.size(), 1);
    // The sentence refers to the evidence row written above, which shows that the report was made
    // from it and not from a fixed sample.
    EXPECT_EQ(review()->output().sentences[0].evidenceIds, QStringList{"e1"});
    EXPECT_EQ(page->status(), QStringLiteral("자료가 완성됐어요."));
    top()->pop();
    // Closing the review fetches the list, which now holds the new report from the service's own
    // store.
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr && page->outputModel()->rowCount() == 1; }));
    settle();
    QTest::qWait(50);
    saveRootScreen(window.get(), QStringLiteral("materials-complaint"));

    // The journal is pushed over the page, with the way back to it.
    press(QStringLiteral("open-counsel-pdf"));
    // The journal is pushed on top and does not take the page's place, so the shell counts one
    // pushed page.
    ASSERT_TRUE(waitUntil([shell] { return shell->pushedPageCount() == 1; }));
    auto *journal = qobject_cast<RecordsPage *>(shell->topPage());
    ASSERT_NE(journal, nullptr);
    // The way back carries the title of the page beneath it.
    EXPECT_EQ(journal->findChild<DesktopPageHeader *>()->backLink()->text(), QStringLiteral("← 자료 만들기"));
    // The shell works over the store and goes first; only then is the store's scope cleared. The
    // page goes with the shell, which leaves TearDown a null pointer.
    delete shell;
    store.clearScope();
}

} // namespace
