// The behaviour materials panel over a signed-up account with a real account
// database, against the development service (its configuration and
// catalogue scripted where a test says so): the start with and without
// record slots, the selection, the period controls, the strengths grid, and
// opening a behaviour draft, its evidence and its records. The clock stands
// in semester 1 of 2025.
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "account/sync/SyncEngine.h"
#include "platform/SaveDialog.h"
#include "ui/DesktopWidgets.h"
#include "desktop/materials/BehaviorDraftViews.h"
#include "api/ApiClient.h"
#include "desktop/materials/BehaviorMaterialsPanel.h"
#include "desktop/recordslots/BehaviorDraftEditorDialog.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// No time zone is passed, so the value stands in the local zone of the process. Hour and minute
// default to midnight, the first moment of a day, which the period tests use as a boundary.
QDateTime seoul(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// The tests follow one order: SetUp starts the service and wraps its routes, signUp opens the
// account, the test stores its rows and sets the fields that script the answers, and make builds
// the panel. The route handlers read those fields at each request, so they can change while a
// panel lives; the options are read once, in make.
class BehaviorMaterialsPanelTest : public ModalFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the window it provides is used on the next line.
        ModalFixture::SetUp();
        window->resize(1200, 900);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        // The panels are placed in this inner widget, so a test can delete one and make another
        // without touching the window's own layout. Qt's parent links make the window its owner.
        host = new QWidget;
        hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(host);
        // The default clock is shared by the whole process and points at a member of this fixture,
        // so TearDown must clear it before the fixture is destroyed.
        SnackBarHost::setDefaultClock(&clock);
        // Errors from coroutines nobody awaits would otherwise pass unseen. They are gathered
        // here, and TearDown fails the test if there was one.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        // The configuration with record slots as the test says.
        fake::FakeHandler config = dev.service.handler("GET", QStringLiteral("/config"));
        // The wrapper calls the service's own handler, taken just before, and changes one value in
        // its answer. A session that already read its configuration does not learn of a new
        // slotsEnabled until refreshAppConfig asks again.
        dev.service.on("GET", QStringLiteral("/config"), [this, config](const fake::FakeRequest &request) {
            Json answer = json::parse(config(request).body);
            answer["config"]["record.slots_enabled"] = slotsEnabled;
            return fake::FakeResponse::json(200, answer);
        });
        // The catalogue, changed by the test's edit.
        fake::FakeHandler catalog = dev.service.handler("GET", QStringLiteral("/catalog/config"));
        // The edit works on the parsed answer of the service and keeps its status, so a test can
        // remove one setting and leave the rest real. An empty editCatalog leaves the catalogue as
        // it is.
        dev.service.on("GET", QStringLiteral("/catalog/config"), [this, catalog](const fake::FakeRequest &request) {
            fake::FakeResponse own = catalog(request);
            Json answer = json::parse(own.body);
            if (editCatalog)
                editCatalog(answer);
            fake::FakeResponse response = fake::FakeResponse::json(own.status, answer);
            response.delayMs = catalogDelayMs;
            return response;
        });
        // Before "/outputs/{id}", which would match it too. The service's
        // own answers when a test asks for them, else the scripted ones.
        fake::FakeHandler serviceNeis = dev.service.handler("GET", QStringLiteral("/outputs/neis"));
        // The query is noted when the request arrives and the delay applies to the reply. A grown
        // neisQueries therefore proves that the panel asked, not that it has its answer.
        dev.service.on("GET", QStringLiteral("/outputs/neis"), [this, serviceNeis](const fake::FakeRequest &request) {
            neisQueries.append(request.query.toString());
            fake::FakeResponse response = serviceOutputs ? serviceNeis(request) : fake::FakeResponse::json(neisStatus, neisAnswer);
            response.delayMs = listDelayMs;
            return response;
        });
        fake::FakeHandler output = dev.service.handler("GET", QStringLiteral("/outputs/{id}"));
        // Just the reply time is changed here; the content is the service's own, so an output must
        // be added to its state before it can be opened.
        dev.service.on("GET", QStringLiteral("/outputs/{id}"), [this, output](const fake::FakeRequest &request) {
            fake::FakeResponse response = output(request);
            response.delayMs = outputDelayMs;
            return response;
        });
        fake::FakeHandler serviceList = dev.service.handler("GET", QStringLiteral("/outputs"));
        // Shares listDelayMs with the NEIS route. As there, the query is noted before the answer
        // is chosen, so failed loads are counted too.
        dev.service.on("GET", QStringLiteral("/outputs"), [this, serviceList](const fake::FakeRequest &request) {
            outputLists.append(request.query.toString());
            fake::FakeResponse response =
                serviceOutputs ? serviceList(request) : fake::FakeResponse::json(outputsStatus, outputsAnswer);
            response.delayMs = listDelayMs;
            return response;
        });
    }

    // Batch requests and job polls as the test scripts them: every batch
    // answers one item per id ("o-<id>", "job-<id>") unless refused, and a
    // job answers its statuses one per poll (the last for good; "succeeded"
    // when unscripted).
    void scriptCreation()
    {
        // Batch times are measured from this call. Tests compare the difference between two of
        // them, so the starting point itself does not matter.
        sinceStart.start();
        dev.service.on("POST", QStringLiteral("/outputs/batch"), [this](const fake::FakeRequest &request) {
            const Json body = request.json();
            QStringList ids;
            for (const Json &id : body.value("student_ids", Json::array()))
                ids.append(QString::fromStdString(id.get<std::string>()));
            // The ids, the body and the time are logged before a refusal is considered, so a
            // refused batch appears in the three lists as well.
            batches.append(ids);
            batchBodies.append(body);
            batchTimes.append(sinceStart.elapsed());
            // The batch being answered is already in the list. With refuseBatchesFrom at 1 the
            // first request gives 1 > 1 and passes, and the second gives 2 > 1 and is refused; at
            // 0 the first is refused as well.
            if (batchRefusal && batches.size() > refuseBatchesFrom)
                return *batchRefusal;
            Json items = Json::array();
            for (const QString &id : ids)
                items.push_back(Json{{"student_id", id.toStdString()},
                                     {"output_id", QString(QStringLiteral("o-") + id).toStdString()},
                                     {"job_id", QString(QStringLiteral("job-") + id).toStdString()}});
            fake::FakeResponse response = fake::FakeResponse::json(200, Json{{"items", items}});
            response.delayMs = batchDelayMs;
            return response;
        });
        dev.service.on("GET", QStringLiteral("/jobs/{id}"), [this](const fake::FakeRequest &request) {
            const QString id = request.params.value(QStringLiteral("id"));
            jobPolls.append(id);
            const QStringList statuses = jobScripts.value(id, QStringList{QStringLiteral("succeeded")});
            // The hash starts a new id at 0, so the first poll takes the first status.
            const int read = jobReads[id]++;
            // The index is held at the last entry. A script of running, running, succeeded is read
            // at 0, 1 and 2, and a fourth poll would read 2 again; a script of just "running"
            // describes a job that does not end.
            const QString status = statuses.value(std::min<int>(read, int(statuses.size()) - 1));
            return fake::FakeResponse::json(
                200, Json{{"id", id.toStdString()},
                          {"purpose", "behavior_draft"},
                          {"target_type", "output"},
                          {"target_id", "o"},
                          {"status", status.toStdString()},
                          {"error_code", jobErrors.contains(id) ? Json(jobErrors.value(id).toStdString()) : Json(nullptr)},
                          {"created_at", "2025-05-15T01:00:00Z"},
                          {"updated_at", "2025-05-15T01:00:00Z"}});
        });
    }

    // Must run before repos() or make, since both go through the session created here.
    void signUp()
    {
        // Needs the service's address, so the service must already be listening. The virtual clock
        // is shared with the panel made later.
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        // Throws on reads from the students table while failRoster is set, which makes the roster
        // read fail as a broken database would. The flag is looked at for each statement, so a
        // test can store students first and switch the failure on afterwards.
        instance->statementHook = [this](const QString &sql) {
            if (failRoster && sql.contains(QLatin1String("FROM students")))
                throw StateException(QStringLiteral("roster read failed"));
        };
        signUpTeacher(*instance, dev.mailed);
        // A fatal check in a helper leaves the helper, not the test that called it, so the lines
        // after a failed sign-up still run in the test.
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        // The service keeps outputs per account; tests need this id to put a draft where the
        // panel's account will find it.
        user = instance->session->userId().value_or(QString());
        // Every student from addStudent and addNumbered belongs to class c1, so it is stored
        // before them.
        runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2025, 2, QStringLiteral("3반")}));
    }

    // The order follows who uses whom: dialogs and the panel go first, while the session and the
    // clock they work with still exist, then the session, and last the shared clock pointer.
    void TearDown() override
    {
        // Dialogs can be stacked. Each turn of the wait pops the top one unless it is already
        // closing, until none is left.
        waitUntil([this] {
            if (top() && !top()->isClosing())
                top()->pop();
            return top() == nullptr;
        });
        // The pointer is null when the test already deleted its panel, and deleting null does
        // nothing.
        delete panel.data();
        // Lets work queued by the deletion run now, so that an error it raises still reaches the
        // handler before the check below.
        QCoreApplication::processEvents();
        SnackBarHost::of(window.get())->clearAll();
        // The handler holds a pointer to this fixture and is shared by the process, so it is
        // removed before the result is checked.
        setDetachedErrorHandler(nullptr);
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QStringLiteral("; ")).toStdString();
        // The panel was built with a reference to this session, which is why the session is
        // released after it.
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    RepositorySet &repos() { return *instance->session->repositories(); }

    // The name is read as UTF-8 because it is Korean; the id is plain ASCII. An empty number is a
    // valid state, and such a student is listed last.
    void addStudent(const char *id, const char *name, std::optional<int> number)
    {
        runCoro(repos().students().put(
            StudentEntity{QString::fromLatin1(id), QStringLiteral("c1"), QString::fromUtf8(name), number}));
    }

    // A record of the student at the time with one evidence item.
    void addEvidence(const QString &id, const QString &studentId, const QDateTime &at, const char *valence,
                     std::optional<const char *> competency, const char *reviewState = "reviewed",
                     const char *content = "친구를 도움")
    {
        // The record id is derived from the evidence id, so "e1" belongs to record "r-e1". The
        // test that opens a record through its evidence relies on this.
        const QString recordId = QStringLiteral("r-") + id;
        // Three rows are needed: the record, its link to the student and the evidence that refers
        // to both. The record itself is stored as reviewed in any case; the reviewState argument
        // applies to the evidence alone.
        runCoro(repos().put(QStringLiteral("records"),
                            {{QStringLiteral("kind"), QStringLiteral("observation")},
                             {QStringLiteral("capture_source"), QStringLiteral("typed")},
                             {QStringLiteral("occurred_at"), at},
                             {QStringLiteral("academic_year"), 2025},
                             {QStringLiteral("primary_student_id"), studentId},
                             {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                             {QStringLiteral("ai_fields"), Json::object()},
                             {QStringLiteral("sensitive"), false},
                             {QStringLiteral("risk_flag"), false}},
                            recordId, false));
        runCoro(repos().put(QStringLiteral("record_students"),
                            {{QStringLiteral("record_id"), recordId},
                             {QStringLiteral("student_id"), studentId},
                             {QStringLiteral("role"), QStringLiteral("primary")},
                             {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                            QStringLiteral("l-") + id, false));
        MirrorPayload evidence{{QStringLiteral("record_id"), recordId},
                               {QStringLiteral("student_id"), studentId},
                               {QStringLiteral("domain"), QStringLiteral("peer")},
                               {QStringLiteral("valence"), QString::fromLatin1(valence)},
                               {QStringLiteral("content"), QString::fromUtf8(content)},
                               {QStringLiteral("review_state"), QString::fromLatin1(reviewState)},
                               {QStringLiteral("occurred_at"), at},
                               {QStringLiteral("impact"), QStringList()},
                               {QStringLiteral("abuse_suspected"), false},
                               {QStringLiteral("stale"), false},
                               {QStringLiteral("purged"), false}};
        // Without a competency the field is left out of the row instead of being set to an empty
        // text. The concern items in these tests are stored this way.
        if (competency)
            evidence.set(QStringLiteral("competency"), QString::fromLatin1(*competency));
        runCoro(repos().put(QStringLiteral("evidence_items"), std::move(evidence), id, false));
    }

    // Reads scriptRegistry at this moment, so it must be set before the call. Making a second
    // panel overwrites the pointer to the first, so tests delete the old one before they make
    // another.
    BehaviorMaterialsPanel *make(const QString &mode, std::optional<QString> studentId = std::nullopt,
                                 std::optional<QString> outputId = std::nullopt)
    {
        BehaviorMaterialsPanelOptions options;
        // The panel waits between job polls on this clock, which lets a test move a job forward
        // with advance instead of waiting in real time.
        options.clock = &clock;
        // This store belongs to the fixture and not to the process, so a test can announce a
        // change to this one panel by emitting its signal.
        options.store = &store;
        // Stands in for the record slot panel and notes what it was asked for. The interval is
        // noted as well as the student because the student may be empty; a set interval is the
        // sign that the factory was called.
        options.recordSlotNeisPanel = [this](SessionCoordinator &, std::optional<QString> student,
                                             std::chrono::milliseconds interval) -> QWidget * {
            neisStudent = student;
            neisInterval = interval;
            auto *stand = new QWidget;
            stand->setObjectName(QStringLiteral("stand-in-neis-panel"));
            return stand;
        };
        options.openRecords = [this](DesktopRecordsInitialFilter filter, QString studentId) {
            openedRecordFilters.append({filter, studentId});
        };
        if (scriptRegistry) {
            DesktopPageRegistry registry = DesktopPageRegistry::standard();
            // Opens nothing and returns at once. It keeps the ids and the store it was given, and
            // the change callback, which a test calls later to play the part of an edit in the
            // record.
            registry.showDesktopCoreRecordDetail = [this](QWidget *, DesktopCoreRecordDetailArgs args) -> QCoro::Task<> {
                openedRecords.append(args.item.id);
                openedStore = args.store;
                recordChanged = std::move(args.onChanged);
                co_return;
            };
            options.registry = registry;
        }
        panel = new BehaviorMaterialsPanel(*instance->session, std::move(studentId), mode, std::move(outputId),
                                           std::move(options));
        hostLayout->addWidget(panel);
        return panel;
    }

    // Returns null when the panel is gone, when no child has the name, or when the child is of
    // another type. Many tests read null as "this is not on screen", so a misspelt name would
    // satisfy them too.
    template<typename T = QWidget>
    T *inPanel(const QString &name) const
    {
        return panel ? panel->findChild<T *>(name) : nullptr;
    }
    // Being in the widget tree is not enough: a widget counts as visible once its parents are
    // shown too. Tests wait for this before they send mouse clicks to a view.
    bool shown(const QString &name) const
    {
        QWidget *widget = inPanel(name);
        return widget && widget->isVisible();
    }
    // The load ends before the view is rebuilt from it, so the loading note must be gone as well.
    // It does not promise a grid: the test without competencies passes this check and then finds
    // an error line.
    bool feedbackReady() const
    {
        return panel && panel->feedbackLoad() && panel->feedbackLoad()->done && !inPanel(QStringLiteral("behavior-feedback-loading"));
    }
    // Sends a real mouse press and release to the middle of the widget, so the widget must exist
    // and have its size. Unlike press, it does not run the event loop afterwards.
    void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2)); }
    QString snack() const { return SnackBarHost::of(window.get())->currentMessage(); }
    // Looks into the topmost dialog alone and gives null when there is none or it holds something
    // else, so it can be polled while a draft is still opening.
    BehaviorDraftEditorDialog *editor() const { return top() && top()->card() ? top()->card()->findChild<BehaviorDraftEditorDialog *>() : nullptr; }

    // Student number, name and the single sentence are fixed; the tests vary the id, the student
    // id and the params. An empty params object means a draft without a period.
    Json draftOutput(const char *id, const char *studentId, Json params)
    {
        return Json{{"id", id},
                    {"type", "behavior_draft"},
                    {"status", "ready"},
                    {"student", Json{{"id", studentId}, {"number", 1}, {"name", "김하늘"}}},
                    {"params", std::move(params)},
                    {"label", "2025학년도 1학기"},
                    {"limit_bytes", 1500},
                    {"created_at", "2025-05-01T01:00:00Z"},
                    {"sentences", Json::array({Json{{"id", "s1"}, {"text", "친구를 도움."}, {"ai_generated", true},
                                                    {"evidence_ids", Json::array({"e1"})}, {"flags", Json::array()}}})}};
    }
    // Gives an empty list both without an editor and for an editor that offers nothing, so callers
    // wait for the editor first.
    QStringList optionIds() const
    {
        QStringList ids;
        if (BehaviorDraftEditorDialog *dialog = editor())
            for (const BehaviorEvidenceOption &option : dialog->evidenceOptions())
                ids.append(option.id);
        return ids;
    }

    void addNumbered(int count)
    {
        // Ids are padded to two digits (7 gives "s07"), so their text order equals the number
        // order up to 99. The names are not padded.
        for (int i = 1; i <= count; ++i)
            runCoro(repos().students().put(StudentEntity{QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')),
                                                         QStringLiteral("c1"), QStringLiteral("학생%1").arg(i), i}));
    }
    // The button is looked up at each use. The panel may rebuild its view in between, and a kept
    // pointer would then refer to a deleted widget.
    QPushButton *createButton() const { return inPanel<QPushButton>(QStringLiteral("create-behavior-drafts")); }
    // The draft view built over the roster and the selection it made.
    bool draftViewReady() const
    {
        // The view can first be built without the students. Comparing the number of chips with the
        // roster makes sure this is the build that came after the roster was read and the
        // selection was made.
        if (!panel || !panel->selectionInitialized() || !createButton() || !createButton()->isVisible())
            return false;
        QWidget *view = inPanel(QStringLiteral("behavior-draft-view"));
        return view && view->findChildren<DFilterChip *>().size() == panel->roster().size();
    }
    // Lets queued rebuilds run.
    void settle()
    {
        // Several passes, because an event handled in one pass may queue another for the next.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    int jobRequests() const
    {
        // Counts from the service's own request log, so it also works in the test that leaves the
        // job route unscripted and where jobPolls stays empty.
        int count = 0;
        for (const fake::FakeRequest &request : dev.service.requests())
            count += request.path.startsWith(QLatin1String("/jobs/")) ? 1 : 0;
        return count;
    }
    // The subtitle of a student's result row; empty without one.
    QString progressText(const QString &studentId) const
    {
        // The row shows its state as text, and the accessible description carries the same text,
        // so this checks what a screen reader would be told. An empty result means the row is not
        // there yet.
        auto *row = inPanel<DesktopListCell>(QStringLiteral("behavior-progress-") + studentId);
        return row ? row->accessibleDescription() : QString();
    }
    QStringList progressOrder() const
    {
        QStringList ids;
        for (const BehaviorBatchProgress &progress : panel->batchProgress())
            ids.append(progress.studentId);
        return ids;
    }
    // Presses a control of the panel and lets the panel rebuild after it.
    void press(const QString &name)
    {
        // The control is looked up again for each press, since the press before may have rebuilt
        // the view.
        QWidget *widget = inPanel(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        click(widget);
        // Two passes, so that both the work queued by the click and a rebuild queued by that work
        // are done when press returns.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Picks a day in the start or end picker of the period.
    void pickDay(bool start, QDate day)
    {
        // Opens the real calendar dialog and works it as a teacher would. The loop goes forward
        // only, at most 40 months, so the day must not lie before the month at which the calendar
        // opens.
        click(inPanel(start ? QStringLiteral("behavior-period-start") : QStringLiteral("behavior-period-end")));
        ASSERT_NE(card(), nullptr);
        // Must match the calendar's heading exactly, with no padding of the month: September 2025
        // is "2025년 9월".
        const QString month = QStringLiteral("%1년 %2월").arg(day.year()).arg(day.month());
        for (int i = 0; i < 40 && find<ElidedText>(QStringLiteral("d-calendar-month"))->text() != month; ++i)
            QTest::mouseClick(find<QToolButton>(QStringLiteral("d-calendar-next")), Qt::LeftButton);
        // Day buttons are named by their ISO date, for example "2025-09-01". Choosing a day does
        // not close the dialog; the choose button does.
        QTest::mouseClick(find<QAbstractButton>(day.toString(Qt::ISODate)), Qt::LeftButton);
        QTest::mouseClick(find<QAbstractButton>(QStringLiteral("d-calendar-choose")), Qt::LeftButton);
        // Waits for both the new date and the closed dialog. A dialog still on its way out could
        // take the click the test sends next.
        ASSERT_TRUE(waitUntil([&] { return (start ? panel->from() : panel->to()) == day && top() == nullptr; }));
    }
    // Null unless the list itself is on screen: a failed load puts an error line in its place. The
    // NEIS table below behaves the same way.
    BehaviorDraftListView *draftList() const { return inPanel<BehaviorDraftListView>(QStringLiteral("behavior-draft-list")); }
    BehaviorNeisTable *neisTable() const { return inPanel<BehaviorNeisTable>(QStringLiteral("behavior-neis-table")); }
    // A missing text and an empty one look alike, so waiting until this is not empty waits for the
    // message to appear.
    QString messageOf(const QString &name) const
    {
        auto *text = inPanel<KoreanWordText>(name);
        return text ? text->text() : QString();
    }

    // On 15 May 2025 "this term" runs from 1 March to 31 August 2025, and 30 days back is 15
    // April. It is declared before the service and the session, so it is destroyed after them; the
    // session was given this clock.
    VirtualClock clock{seoul(2025, 5, 15, 10)};
    RootDevService dev;
    std::unique_ptr<SessionInstance> instance;
    QString user;
    QWidget *host = nullptr;
    QVBoxLayout *hostLayout = nullptr;
    // Clears itself when the panel is deleted, which is what allows the helpers above to test it
    // and TearDown to delete it a second time.
    QPointer<BehaviorMaterialsPanel> panel;
    QStringList uncaught;
    // Answered to the session at its next configuration request; changing it does nothing to a
    // configuration already read.
    bool slotsEnabled = false;
    bool failRoster = false;
    bool scriptRegistry = false;
    // Applied to each catalogue answer while it is set, so a test can change a setting after the
    // panel was built and see the next read affected.
    std::function<void(Json &)> editCatalog;
    int catalogDelayMs = 0;
    int outputDelayMs = 0;
    QStringList outputLists;
    QStringList neisQueries;
    std::optional<QString> neisStudent;
    std::optional<std::chrono::milliseconds> neisInterval;
    QStringList openedRecords;
    QList<std::pair<DesktopRecordsInitialFilter, QString>> openedRecordFilters;
    // Switches both list routes from the scripted answers to the service's own. The field must be
    // set before the request it is meant for.
    bool serviceOutputs = false;
    Json outputsAnswer = Json::array();
    int outputsStatus = 200;
    Json neisAnswer = Json::array();
    int neisStatus = 200;
    int listDelayMs = 0;
    QElapsedTimer sinceStart;
    QList<QStringList> batches;
    QList<Json> batchBodies;
    QList<qint64> batchTimes;
    // Empty means no batch is refused. When set, it is the full answer, status included, so it can
    // also describe a dropped connection.
    std::optional<fake::FakeResponse> batchRefusal;
    // The index of the first batch refused.
    qsizetype refuseBatchesFrom = 0;
    int batchDelayMs = 0;
    // These three hashes share one key, "job-" followed by the student id, because the scripted
    // batch answer names jobs that way. The first holds the statuses, the second the error code,
    // the third how often the job was asked for.
    QHash<QString, QStringList> jobScripts;
    QHash<QString, QString> jobErrors;
    QHash<QString, int> jobReads;
    QStringList jobPolls;
    DemoStore *openedStore = nullptr;
    std::function<void()> recordChanged;
    // The panel's store; the test sends its change notices.
    DemoStore store;
};

// With record slots on, "neis" and "draft" both lead to the slot panel, and "feedback" shows its
// view without chips. With slots off each mode has its own view under the chips. An empty view in
// the table means no view is checked for that case.
TEST_F(BehaviorMaterialsPanelTest, RecordSlotsDecideWhatTheModesShow)
{
    struct Case {
        bool slots;
        const char *mode;
        bool neisPanel;
        bool chips;
        const char *view;
    };
    const Case cases[] = {
        {true, "neis", true, false, nullptr},
        {true, "draft", true, false, nullptr},
        {true, "feedback", false, false, "behavior-feedback-view"},
        {false, "draft", false, true, "behavior-draft-view"},
        {false, "neis", false, true, "behavior-neis-view"},
        {false, "feedback", false, true, "behavior-feedback-view"},
    };
    slotsEnabled = true;
    signUp();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.slots ? " slots on" : " slots off"));
        slotsEnabled = c.slots;
        // The answer of the service changed, not the session. Without this refresh the panel would
        // be built on the setting of the case before.
        runCoro(instance->session->refreshAppConfig());
        // Cleared for each case, so a value left by an earlier slot panel cannot stand for a call
        // in this one.
        neisStudent.reset();
        neisInterval.reset();
        make(QString::fromLatin1(c.mode), QStringLiteral("st-9"));
        EXPECT_EQ(neisInterval.has_value(), c.neisPanel);
        if (c.neisPanel) {
            EXPECT_EQ(neisStudent, QStringLiteral("st-9"));
            EXPECT_EQ(*neisInterval, std::chrono::milliseconds(2000));
            EXPECT_NE(inPanel(QStringLiteral("stand-in-neis-panel")), nullptr);
            // The slot panel takes the whole place; the period controls that belong to the panel's
            // own views are not built.
            EXPECT_EQ(inPanel(QStringLiteral("behavior-period")), nullptr);
        }
        EXPECT_EQ(inPanel(QStringLiteral("behavior-view-chips")) != nullptr, c.chips);
        if (c.view)
            EXPECT_TRUE(waitUntil([&] { return shown(QString::fromLatin1(c.view)); }));
        delete panel.data();
    }
}

// Goes through the views, some of them twice, and counts requests at the end. A view must load
// when it is first shown and keep what it has when it is shown again.
TEST_F(BehaviorMaterialsPanelTest, ChipsSwitchViewsAndLoadEachOnce)
{
    signUp();
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return panel->draftsLoad() && panel->draftsLoad()->done; }));
    // The draft list is asked for by type alone, without the chosen period. The NEIS query further
    // down does carry the dates.
    EXPECT_EQ(outputLists, QStringList{QStringLiteral("type=behavior_draft")});
    EXPECT_TRUE(waitUntil([this] { return shown(QStringLiteral("behavior-draft-view")); }));
    // Nothing is fetched for a view that has not been shown yet.
    EXPECT_FALSE(panel->feedbackLoad());

    for (const char *chip : {"behavior-view-neis", "behavior-view-feedback", "behavior-view-draft", "behavior-view-neis",
                             "behavior-view-feedback"}) {
        click(inPanel(QString::fromLatin1(chip)));
        // Turns a chip name into its view name: "behavior-view-neis" gives "neis", and the view
        // widget is "behavior-neis-view".
        const QString view = QString::fromLatin1(chip).mid(QStringLiteral("behavior-view-").size());
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("behavior-") + view + QStringLiteral("-view")); })) << chip;
        EXPECT_EQ(panel->view(), view);
    }
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    EXPECT_EQ(outputLists.size(), 1);
    EXPECT_EQ(neisQueries, QStringList{QStringLiteral("type=behavior_draft&from=2025-03-01&to=2025-08-31")});
    EXPECT_EQ(dev.service.requestsTo(QStringLiteral("/catalog/config")).size() >= 1, true);
    // Keeps the load object itself. Getting the same object after switching away and back proves
    // that no second load replaced it, which a comparison of the values would not show.
    const auto feedback = panel->feedbackLoad();
    click(inPanel(QStringLiteral("behavior-view-draft")));
    click(inPanel(QStringLiteral("behavior-view-feedback")));
    EXPECT_EQ(panel->feedbackLoad(), feedback);
}

TEST_F(BehaviorMaterialsPanelTest, SelectionIsMadeOnceFromTheFirstRoster)
{
    // The students are stored in the order 2, 1, none, so the expected order must come from
    // sorting by number and not from the order of storing.
    signUp();
    addStudent("s2", "이도윤", 2);
    addStudent("s1", "김하늘", 1);
    addStudent("s3", "박서준", std::nullopt);

    // Everyone, by number, a student without a number last.
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return panel->selectionInitialized(); }));
    EXPECT_EQ(panel->selectedStudentIds(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}));
    QStringList labels;
    for (const BehaviorStudent &student : panel->roster())
        labels.append(behaviorStudentLabel(student));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("1번 김하늘"), QStringLiteral("2번 이도윤"), QStringLiteral("—번 박서준")}));

    // A row chooses one student; a later rebuild keeps that choice.
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    BehaviorFeedbackTable *table = panel->feedbackTable();
    const int row = table->rowOfKey(QStringLiteral("behavior-feedback-s2"));
    ASSERT_TRUE(waitUntil([table] { return table->isVisible(); }));
    // The table's cells are drawn on its viewport, so the click goes there, at the centre of the
    // first cell of the row.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 0)).center());
    EXPECT_EQ(panel->selectedStudentIds(), QStringList{QStringLiteral("s2")});
    click(inPanel(QStringLiteral("behavior-term-this")));
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("behavior-draft-view")); }));
    EXPECT_EQ(panel->selectedStudentIds(), QStringList{QStringLiteral("s2")});
    delete panel.data();

    // The page's student even when the roster lacks it.
    make(QStringLiteral("feedback"), QStringLiteral("gone"));
    ASSERT_TRUE(waitUntil([this] { return panel->selectionInitialized(); }));
    EXPECT_EQ(panel->selectedStudentIds(), QStringList{QStringLiteral("gone")});
    delete panel.data();

    // A failed read is an empty roster and makes no selection.
    failRoster = true;
    // The failure is switched on after the students were stored, so the rows are there and just
    // the read fails. Even the student passed to the panel is not selected then: the selection
    // waits for a roster that was really read.
    make(QStringLiteral("draft"), QStringLiteral("s1"));
    ASSERT_TRUE(waitUntil([this] { return panel->rosterLoaded(); }));
    EXPECT_TRUE(panel->roster().isEmpty());
    EXPECT_FALSE(panel->selectionInitialized());
    EXPECT_TRUE(panel->selectedStudentIds().isEmpty());
}

// Runs on the NEIS view because its query carries both dates, so each change of the period can be
// read from the request it causes.
TEST_F(BehaviorMaterialsPanelTest, TermsAndPickedDatesSetThePeriod)
{
    signUp();
    make(QStringLiteral("neis"));
    // These pointers are used to the end of the test, after several reloads. The period controls
    // must therefore be updated in place; rebuilding them would leave the pointers dangling.
    auto *thisTerm = inPanel<QPushButton>(QStringLiteral("behavior-term-this"));
    auto *lastTerm = inPanel<QPushButton>(QStringLiteral("behavior-term-last"));
    auto *start = inPanel<QPushButton>(QStringLiteral("behavior-period-start"));
    auto *end = inPanel<QPushButton>(QStringLiteral("behavior-period-end"));
    auto *label = inPanel<QLineEdit>(QStringLiteral("behavior-label"));
    ASSERT_TRUE(waitUntil([&] { return neisQueries.size() == 1 && label->isVisible(); }));
    EXPECT_TRUE(thisTerm->isChecked());
    EXPECT_FALSE(lastTerm->isChecked());
    EXPECT_EQ(start->text(), QStringLiteral("시작 2025.03.01"));
    EXPECT_EQ(end->text(), QStringLiteral("끝 2025.08.31"));
    EXPECT_EQ(label->text(), QStringLiteral("2025학년도 1학기"));
    EXPECT_EQ(label->width(), 250);
    EXPECT_EQ(inPanel<KoreanWordText>(QStringLiteral("behavior-label-caption"))->text(),
              QStringLiteral("표시 이름은 저장하거나 내려받을 때 자료를 구분하는 이름이에요."));

    // The previous term: only the shown view reloads.
    click(lastTerm);
    // From semester 1 of 2025 the term before is semester 2 of 2024. It crosses the new year and
    // ends on 28 February, as 2025 is not a leap year.
    EXPECT_EQ(panel->from(), QDate(2024, 9, 1));
    EXPECT_EQ(panel->to(), QDate(2025, 2, 28));
    EXPECT_EQ(panel->term(), AcademicTerm::standard(2024, 2));
    EXPECT_EQ(label->text(), QStringLiteral("2024학년도 2학기"));
    EXPECT_TRUE(lastTerm->isChecked());
    EXPECT_FALSE(thisTerm->isChecked());
    EXPECT_EQ(panel->refreshCount(), 1);
    ASSERT_TRUE(waitUntil([this] { return neisQueries.size() == 2; }));
    EXPECT_EQ(neisQueries.last(), QStringLiteral("type=behavior_draft&from=2024-09-01&to=2025-02-28"));
    // The change reloads the NEIS rows alone. The other two views were not shown yet, so nothing
    // is asked on their behalf.
    EXPECT_TRUE(outputLists.isEmpty());
    EXPECT_FALSE(panel->feedbackLoad());

    // Picked dates: neither term is chosen and the name stays; the pickers go
    // back no further than 1 January 2020 and on no further than 1 January 2100.
    label->setText(QStringLiteral("1/2학기"));
    struct PickedBound {
        QPushButton *opener;
        const char *arrow;
        const char *month;
        QDate day;
        QDate outside;
        const char *shown;
        const char *query;
    };
    // The order of the two rows matters: the query expected after the end is picked already
    // contains the start picked before it. An invalid outside date means that no day beyond the
    // bound is checked.
    const PickedBound bounds[] = {
        {start, "d-calendar-prev", "2020년 1월", QDate(2020, 1, 1), QDate(), "시작 2020.01.01",
         "type=behavior_draft&from=2020-01-01&to=2025-02-28"},
        {end, "d-calendar-next", "2100년 1월", QDate(2100, 1, 1), QDate(2100, 1, 2), "끝 2100.01.01",
         "type=behavior_draft&from=2020-01-01&to=2100-01-01"},
    };
    qsizetype queries = neisQueries.size();
    for (const PickedBound &bound : bounds) {
        SCOPED_TRACE(bound.month);
        click(bound.opener);
        ASSERT_NE(card(), nullptr);
        auto *arrow = find<QToolButton>(QString::fromLatin1(bound.arrow));
        // Presses until the arrow is disabled, which is how the calendar shows its bound. The cap
        // of 1200 just prevents an endless loop: February 2025 to January 2100 takes 899 presses.
        for (int i = 0; i < 1200 && arrow->isEnabled(); ++i)
            QTest::mouseClick(arrow, Qt::LeftButton);
        EXPECT_EQ(find<ElidedText>(QStringLiteral("d-calendar-month"))->text(), QString::fromUtf8(bound.month));
        if (bound.outside.isValid())
            EXPECT_FALSE(find<QAbstractButton>(bound.outside.toString(Qt::ISODate))->isEnabled());
        QTest::mouseClick(find<QAbstractButton>(bound.day.toString(Qt::ISODate)), Qt::LeftButton);
        QTest::mouseClick(find<QAbstractButton>(QStringLiteral("d-calendar-choose")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return bound.opener->text() == QString::fromUtf8(bound.shown); }));
        EXPECT_EQ(panel->from(), QDate(2020, 1, 1));
        EXPECT_FALSE(thisTerm->isChecked());
        EXPECT_FALSE(lastTerm->isChecked());
        // The term last chosen by button is remembered although neither button is checked any
        // more, and the name typed by the teacher is not replaced.
        EXPECT_EQ(panel->term(), AcademicTerm::standard(2024, 2));
        EXPECT_EQ(label->text(), QStringLiteral("1/2학기"));
        // Each picked date must cause one more request, so the expected count goes up by one per
        // round.
        ++queries;
        ASSERT_TRUE(waitUntil([&] { return neisQueries.size() == queries; }));
        EXPECT_EQ(neisQueries.last(), QString::fromLatin1(bound.query));
    }
    EXPECT_EQ(panel->to(), QDate(2100, 1, 1));
}

TEST_F(BehaviorMaterialsPanelTest, FeedbackGridCountsStrengthsAndMarksGaps)
{
    signUp();
    addStudent("s1", "김하늘", 1);
    addStudent("s2", "이도윤", 2);
    addStudent("s3", "박서준", std::nullopt);
    for (const char *id : {"e1", "e2", "e3"})
        addEvidence(QString::fromLatin1(id), QStringLiteral("s1"), seoul(2025, 5, 1, 9), "strength", "collaboration");
    // Awaiting review, and of the term before: neither counts.
    addEvidence(QStringLiteral("e4"), QStringLiteral("s1"), seoul(2025, 5, 2, 9), "strength", "collaboration", "pending");
    // Lies before 1 March, so it adds nothing to the communication column. It still appears as
    // this student's last strength, because that column looks beyond the chosen period.
    addEvidence(QStringLiteral("e5"), QStringLiteral("s2"), seoul(2025, 2, 10, 9), "strength", "communication");
    // A concern has no competency and is counted in its own column. It is newer than e5 but is not
    // a strength, so the last strength stays 10 February.
    addEvidence(QStringLiteral("e6"), QStringLiteral("s2"), seoul(2025, 4, 1, 9), "concern", std::nullopt);
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    BehaviorFeedbackTable *table = panel->feedbackTable();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(waitUntil([table] { return table->isVisible(); }));
    // Gives the table time to lay out, since column widths are read and a picture is taken below.
    QTest::qWait(50);
    QAbstractItemModel *model = table->model();
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers.append(model->headerData(c, Qt::Horizontal).toString());
    EXPECT_EQ(headers, (QStringList{QStringLiteral("학생"), QStringLiteral("자기관리"), QStringLiteral("협력"),
                                    QStringLiteral("의사소통"), QStringLiteral("문제해결"), QStringLiteral("걱정"),
                                    QStringLiteral("마지막 강점")}));
    const auto rowText = [model](int row) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells.append(model->index(row, c).data().toString());
        return cells.join(QLatin1Char('|'));
    };
    EXPECT_EQ(rowText(0), QStringLiteral("1번 김하늘|0|3|0|0|0|2025.05.01"));
    EXPECT_EQ(rowText(1), QStringLiteral("2번 이도윤|0|0|0|0|1|2025.02.10"));
    EXPECT_EQ(rowText(2), QStringLiteral("—번 박서준|0|0|0|0|0|없음"));
    // The role holds the count as a number, while the cell's display text is "3".
    EXPECT_EQ(model->index(0, 2).data(BehaviorFeedbackModel::countRole), QVariant(3));
    // The last strength of s2 lies more than 30 days back; s3 has none.
    QList<bool> gaps;
    // On 15 May the last strength of s1 is 14 days old, which is no gap; that of s2 is 94 days old
    // and that of s3 does not exist, and both are marked.
    for (int r = 0; r < 3; ++r)
        gaps.append(model->index(r, 0).data(BehaviorFeedbackModel::gapRole).toBool());
    EXPECT_EQ(gaps, (QList<bool>{false, true, true}));
    EXPECT_EQ(model->index(1, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("2번 이도윤 선택 후 초안 만들기로 이동"));
    EXPECT_EQ(table->rowOfKey(QStringLiteral("behavior-feedback-s3")), 2);
    EXPECT_TRUE(shown(QStringLiteral("behavior-feedback-legend")));
    EXPECT_EQ(inPanel<QLabel>(QStringLiteral("behavior-feedback-legend-text"))->text(),
              QStringLiteral("최근 30일 강점 기록 없음"));
    // Three rows of 52; the first column twice each other's width.
    EXPECT_EQ(table->listHeight(), 3 * 52);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(0), 2 * table->horizontalHeader()->sectionSize(1));
    EXPECT_GE(table->rowHeight(0), 52);
    saveRootScreen(window.get(), QStringLiteral("behaviour-feedback"));

    // A click takes that student alone to the draft view.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(model->index(1, 3)).center());
    // The click was on a count cell, not on the name, so the whole row acts as one target. The
    // selection of all three is replaced by this one student.
    EXPECT_EQ(panel->selectedStudentIds(), QStringList{QStringLiteral("s2")});
    EXPECT_EQ(panel->view(), QStringLiteral("draft"));
    EXPECT_EQ(snack(), QStringLiteral("이도윤 학생을 골랐어요. AI 초안 만들기를 눌러 주세요."));
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("behavior-draft-view")); }));
}

TEST_F(BehaviorMaterialsPanelTest, FeedbackFollowsTheStoresChangeNotices)
{
    signUp();
    addStudent("s1", "김하늘", 1);
    addEvidence(QStringLiteral("e1"), QStringLiteral("s1"), seoul(2025, 5, 1, 9), "strength", "collaboration");
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    // Reads the count in the collaboration column of the first row. A result of -1 says there is
    // no table, which is a different failure from a count of 0.
    const auto collaboration = [this] {
        BehaviorFeedbackTable *table = panel->feedbackTable();
        return table ? table->model()->index(0, 2).data(BehaviorFeedbackModel::countRole).toInt() : -1;
    };
    EXPECT_EQ(collaboration(), 1);

    // A sync brings a reviewed strength: the grid keeps its rows while it reads, then shows it.
    addEvidence(QStringLiteral("e2"), QStringLiteral("s1"), seoul(2025, 5, 2, 9), "strength", "collaboration");
    // Loading the grid also reads the catalogue, so delaying that route holds the reload open long
    // enough to look at the grid in between.
    catalogDelayMs = 300;
    Q_EMIT store.changed();
    QTest::qWait(100);
    EXPECT_EQ(collaboration(), 1);
    // The loading note is for a grid that has nothing to show yet; a reload keeps the old rows
    // instead.
    EXPECT_EQ(inPanel(QStringLiteral("behavior-feedback-loading")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return collaboration() == 2 && panel->feedbackTable()->isVisible(); }));
    QTest::qWait(50);
    saveRootScreen(window.get(), QStringLiteral("behaviour-feedback-after-sync"));

    // Of several reloads only the newest is shown.
    catalogDelayMs = 200;
    addEvidence(QStringLiteral("e3"), QStringLiteral("s1"), seoul(2025, 5, 3, 9), "strength", "collaboration");
    Q_EMIT store.changed();
    Q_EMIT store.changed();
    ASSERT_TRUE(waitUntil([&] { return collaboration() == 3; }));
    // Both reloads have to wait 200 ms for the catalogue. Waiting longer than that and finding the
    // same load object shows that the older one, ending later or not, did not take its place.
    const auto shownLoad = panel->feedbackLoad();
    QTest::qWait(300);
    EXPECT_EQ(panel->feedbackLoad(), shownLoad);

    // A change while another view is shown is read when the grid shows again.
    catalogDelayMs = 0;
    click(inPanel(QStringLiteral("behavior-view-draft")));
    addEvidence(QStringLiteral("e4"), QStringLiteral("s1"), seoul(2025, 5, 4, 9), "strength", "collaboration");
    Q_EMIT store.changed();
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("behavior-draft-view")); }));
    click(inPanel(QStringLiteral("behavior-view-feedback")));
    // Going back to the grid would normally reuse the load it has. The notice sent while it was
    // hidden must have marked that load as out of date, or the count would stay at 3.
    ASSERT_TRUE(waitUntil([&] { return feedbackReady() && collaboration() == 4; }));
}

TEST_F(BehaviorMaterialsPanelTest, FeedbackWithoutGapDaysCompetenciesOrStudents)
{
    signUp();
    // No students: the header and an empty body one row high; no gap days: no legend.
    editCatalog = [](Json &catalog) { catalog.erase("feedback"); };
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    ASSERT_NE(panel->feedbackTable(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return panel->feedbackTable()->isVisible(); }));
    QTest::qWait(50);
    EXPECT_EQ(panel->feedbackTable()->model()->rowCount(), 0);
    EXPECT_EQ(panel->feedbackTable()->listHeight(), 52);
    // An empty body keeps the height of one row, so the table is the header plus 52 and does not
    // shrink to a bare header.
    EXPECT_EQ(panel->feedbackTable()->height(), panel->feedbackTable()->horizontalHeader()->height() + 52);
    EXPECT_EQ(inPanel(QStringLiteral("behavior-feedback-legend")), nullptr);
    delete panel.data();

    // No competency list.
    addStudent("s1", "김하늘", 1);
    addEvidence(QStringLiteral("e1"), QStringLiteral("s1"), seoul(2025, 5, 1, 9), "strength", "collaboration");
    // Without the list the columns of the grid are unknown, so the view shows an error line and no
    // table, even though there is evidence to count.
    editCatalog = [](Json &catalog) { catalog["taxonomy"].erase("competencies"); };
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    EXPECT_EQ(panel->feedbackTable(), nullptr);
    ASSERT_NE(inPanel<KoreanWordText>(QStringLiteral("behavior-feedback-error")), nullptr);
    EXPECT_EQ(inPanel<KoreanWordText>(QStringLiteral("behavior-feedback-error"))->text(),
              QStringLiteral("역량 설정을 불러오지 못했어요. 다시 시도해 주세요."));
}

// The items sit on both sides of the period's edges. 1 April at 00:00 and 30 April at 23:59 are
// inside, one minute before and one minute after are outside, so the end date counts as a whole
// day. Concerns are offered as well as strengths; an item awaiting review is not.
TEST_F(BehaviorMaterialsPanelTest, OpeningADraftOffersTheReviewedEvidenceOfItsPeriod)
{
    signUp();
    addStudent("s1", "김하늘", 1);
    addEvidence(QStringLiteral("e-before"), QStringLiteral("s1"), seoul(2025, 3, 31, 23, 59), "strength", "collaboration");
    addEvidence(QStringLiteral("e-from"), QStringLiteral("s1"), seoul(2025, 4, 1), "strength", "collaboration");
    addEvidence(QStringLiteral("e-pending"), QStringLiteral("s1"), seoul(2025, 4, 2), "strength", "collaboration", "pending");
    addEvidence(QStringLiteral("e-last"), QStringLiteral("s1"), seoul(2025, 4, 30, 23, 59), "concern", std::nullopt);
    addEvidence(QStringLiteral("e-after"), QStringLiteral("s1"), seoul(2025, 5, 1), "strength", "collaboration");
    // The drafts are stored under the signed-up account; another account's drafts would not be
    // found.
    dev.state.outputs().addOutput(user, draftOutput("o-1", "s1", Json{{"from", "2025-04-01"}, {"to", "2025-04-30"}}));
    dev.state.outputs().addOutput(user, draftOutput("o-2", "s1", Json::object()));

    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    // The task ends when the editor is closed, so it is started and left running. Waiting for it
    // here would block, with nobody to close the dialog.
    auto opening = startTask(panel->_open(QStringLiteral("o-1")));
    ASSERT_TRUE(waitUntil([this] { return editor() != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("행동특성 초안"));
    EXPECT_EQ(editor()->output().id, QStringLiteral("o-1"));
    EXPECT_TRUE(editor()->isOnline());
    EXPECT_EQ(optionIds(), (QStringList{QStringLiteral("e-from"), QStringLiteral("e-last")}));
    // Taken while the editor is open, because the single refresh expected here comes from closing
    // it.
    const int refreshes = panel->refreshCount();
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return opening->done; }));
    EXPECT_EQ(panel->refreshCount(), refreshes + 1);

    // Without a period every reviewed item.
    opening = startTask(panel->_open(QStringLiteral("o-2")));
    ASSERT_TRUE(waitUntil([this] { return editor() != nullptr; }));
    EXPECT_EQ(optionIds(), (QStringList{QStringLiteral("e-before"), QStringLiteral("e-from"), QStringLiteral("e-last"),
                                        QStringLiteral("e-after")}));
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return opening->done; }));
}

TEST_F(BehaviorMaterialsPanelTest, OpeningADraftFailsWithAMessageAndNoDialog)
{
    signUp();
    dev.state.outputs().addOutput(user, draftOutput("o-1", "s1", Json::object()));
    make(QStringLiteral("feedback"));
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        const char *outputId;
        const char *message;
    };
    const Case cases[] = {
        {"no byte rules", [](Json &c) { c["neis"].erase("byte_rules"); }, "o-1",
         "바이트 규칙·한도 설정을 불러오지 못했어요. 다시 시도해 주세요."},
        {"no behaviour limit", [](Json &c) { c["neis"]["limits"].erase("behavior_bytes"); }, "o-1",
         "바이트 규칙·한도 설정을 불러오지 못했어요. 다시 시도해 주세요."},
        {"unknown output", {}, "o-missing", "초안을 열지 못했어요."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The panel exists already, so these cases rely on opening a draft reading the catalogue
        // anew.
        editCatalog = c.edit;
        // The first two cases end in the same message. Without clearing, the second would pass on
        // the text left by the first.
        SnackBarHost::of(window.get())->clearAll();
        auto opening = startTask(panel->_open(QString::fromLatin1(c.outputId)));
        // The task ends by itself, without anyone closing a dialog, which already shows that none
        // was opened.
        ASSERT_TRUE(waitUntil([&] { return opening->done; }));
        EXPECT_EQ(top(), nullptr);
        EXPECT_EQ(snack(), QString::fromUtf8(c.message));
    }
}

TEST_F(BehaviorMaterialsPanelTest, AnInitialOutputOpensOnlyInDraftModeWithoutSlots)
{
    signUp();
    dev.state.outputs().addOutput(user, draftOutput("o-1", "s1", Json::object()));
    for (const char *mode : {"feedback", "neis"}) {
        make(QString::fromLatin1(mode), std::nullopt, QStringLiteral("o-1"));
        // There is nothing to wait for when nothing should happen, so a fixed time is given in
        // which a wrongly opened dialog would appear.
        QTest::qWait(100);
        EXPECT_EQ(top(), nullptr) << mode;
        delete panel.data();
    }

    make(QStringLiteral("draft"), std::nullopt, QStringLiteral("o-1"));
    ASSERT_TRUE(waitUntil([this] { return editor() != nullptr; }));
    EXPECT_EQ(editor()->output().id, QStringLiteral("o-1"));
}

TEST_F(BehaviorMaterialsPanelTest, EvidenceOpensItsRecordThroughTheRegistry)
{
    signUp();
    addStudent("s1", "김하늘", 1);
    addEvidence(QStringLiteral("e1"), QStringLiteral("s1"), seoul(2025, 4, 1, 9), "strength", "collaboration");
    scriptRegistry = true;
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    // An id with no stored evidence ends quietly: no record is opened and no error is raised.
    runCoro(panel->_openEvidence(QStringLiteral("unknown")));
    EXPECT_TRUE(openedRecords.isEmpty());
    runCoro(panel->_openEvidence(QStringLiteral("e1")));
    EXPECT_EQ(openedRecords, QStringList{QStringLiteral("r-e1")});
    // The record dialog is given the store shared by the process, not the fixture's own store from
    // the options.
    EXPECT_EQ(openedStore, &DemoStore::instance());
    // A change in the record refreshes the panel.
    const int refreshes = panel->refreshCount();
    ASSERT_TRUE(recordChanged);
    recordChanged();
    EXPECT_EQ(panel->refreshCount(), refreshes + 1);
}

TEST_F(BehaviorMaterialsPanelTest, APanelGoneDuringAWaitChangesAndShowsNothing)
{
    signUp();
    dev.state.outputs().addOutput(user, draftOutput("o-1", "s1", Json::object()));
    // A feedback load under way.
    catalogDelayMs = 300;
    make(QStringLiteral("feedback"));
    delete panel.data();
    // Longer than the 300 ms delay, so the answer arrives while the test still runs. If the load
    // touched the deleted panel with an error, TearDown would report it.
    QTest::qWait(400);

    // An opening under way.
    catalogDelayMs = 0;
    outputDelayMs = 300;
    make(QStringLiteral("feedback"));
    auto opening = startTask(panel->_open(QStringLiteral("o-1")));
    delete panel.data();
    // The task must still come to an end after its panel is gone; it may not hang on the answer,
    // open a dialog or show a message.
    ASSERT_TRUE(waitUntil([&] { return opening->done; }));
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(snack(), QString());

    // Two openings side by side each get their own dialog.
    outputDelayMs = 0;
    make(QStringLiteral("feedback"));
    auto first = startTask(panel->_open(QStringLiteral("o-1")));
    auto second = startTask(panel->_open(QStringLiteral("o-1")));
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 2; }));
    // The panel goes while both are open: closing them changes nothing.
    delete panel.data();
    top()->pop();
    // Waits until the first dialog has left and the remaining one is not closing, so that the
    // second pop reaches the other dialog and not the same one again.
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 1 && !top()->isClosing(); }));
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(snack(), QString());
}

TEST_F(BehaviorMaterialsPanelTest, TheServiceListsOutputsNewestFirstByTypeAndStudent)
{
    // The service's own list route, not the one the fixture scripts.
    RootDevService fresh;
    ASSERT_TRUE(fresh.listen());
    // Declared after the service it talks to, so it is destroyed before it.
    SessionInstance other(fresh.service.baseUrl(), clock);
    runCoro(other.client->startSignup(QStringLiteral("other@example.com")));
    runCoro(other.session->signUp(QStringLiteral("other@example.com"), fresh.mailed.value(QStringLiteral("other@example.com")),
                                  QStringLiteral("password-s3cr3t")));
    const QString otherUser = other.session->userId().value_or(QString());
    Json older = draftOutput("o-old", "s1", Json{{"from", "2025-03-01"}});
    older["created_at"] = "2025-04-01T00:00:00Z";
    Json newer = draftOutput("o-new", "s2", Json::object());
    newer["created_at"] = "2025-05-01T00:00:00Z";
    Json complaint = draftOutput("o-complaint", "s1", Json::object());
    complaint["type"] = "complaint_report";
    complaint["created_at"] = "2025-06-01T00:00:00Z";
    for (Json output : {older, newer, complaint})
        fresh.state.outputs().addOutput(otherUser, output);
    // Belongs to another account and has the same type and student as a draft that is expected, so
    // a list that ignored the account would show it.
    fresh.state.outputs().addOutput(QStringLiteral("someone-else"), draftOutput("o-foreign", "s1", Json::object()));

    const auto ids = [](const QList<OutputSummaryDto> &list) {
        QStringList result;
        for (const OutputSummaryDto &item : list)
            result.append(item.id);
        return result;
    };
    EXPECT_EQ(ids(runCoro(other.client->fetchOutputs())),
              (QStringList{QStringLiteral("o-complaint"), QStringLiteral("o-new"), QStringLiteral("o-old")}));
    OutputListFilter drafts;
    // The student set further down is added to this same filter, so the last list must meet both
    // conditions; the complaint report of s1 stays out because of its type.
    drafts.type = QStringLiteral("behavior_draft");
    const QList<OutputSummaryDto> listed = runCoro(other.client->fetchOutputs(drafts));
    EXPECT_EQ(ids(listed), (QStringList{QStringLiteral("o-new"), QStringLiteral("o-old")}));
    EXPECT_EQ(listed.last().studentId, QStringLiteral("s1"));
    EXPECT_EQ(listed.last().params, (Json{{"from", "2025-03-01"}}));
    EXPECT_EQ(listed.last().label, QStringLiteral("2025학년도 1학기"));
    drafts.studentId = QStringLiteral("s1");
    EXPECT_EQ(ids(runCoro(other.client->fetchOutputs(drafts))), QStringList{QStringLiteral("o-old")});
    // The catalogue bounds a behaviour-draft request.
    const CatalogConfig catalog = runCoro(other.client->fetchCatalogConfig());
    EXPECT_EQ(catalog.behaviorBatchMax, std::optional<qint64>(10));
}

TEST_F(BehaviorMaterialsPanelTest, CreationSendsBatchesOneAfterAnotherInSelectionOrder)
{
    signUp();
    // With at most 10 students per request, 25 are sent as 10, 10 and 5, so there are two full
    // batches and a rest.
    addNumbered(25);
    scriptCreation();
    batchDelayMs = 150;
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return draftViewReady(); }));
    // The teacher's order: nobody, then from the last student to the first.
    press(QStringLiteral("behavior-select-none"));
    EXPECT_TRUE(panel->selectedStudentIds().isEmpty());
    EXPECT_FALSE(createButton()->isEnabled());
    QStringList chosen;
    // Chosen from last to first, so the order of the batches can be told apart from the order of
    // the roster.
    for (int i = 25; i >= 1; --i) {
        const QString id = QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0'));
        press(QStringLiteral("behavior-student-") + id);
        chosen.append(id);
    }
    ASSERT_EQ(panel->selectedStudentIds(), chosen);
    press(QStringLiteral("create-behavior-drafts"));
    EXPECT_EQ(createButton()->text(), QStringLiteral("만드는 중"));
    EXPECT_FALSE(createButton()->isEnabled());
    // The job statuses are not scripted here, so a job succeeds at its first poll and the clock
    // need not be moved. The longer limit allows for three delayed batches and 25 jobs.
    ASSERT_TRUE(waitUntil([this] { return !panel->creating(); }, std::chrono::milliseconds(20000)));
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0], chosen.mid(0, 10));
    EXPECT_EQ(batches[1], chosen.mid(10, 10));
    EXPECT_EQ(batches[2], chosen.mid(20));
    // Each sent only once the one before had its answer.
    EXPECT_GE(batchTimes[1] - batchTimes[0], 150);
    EXPECT_GE(batchTimes[2] - batchTimes[1], 150);
    EXPECT_EQ(batchBodies[0]["type"], "behavior_draft");
    EXPECT_EQ(batchBodies[0]["from"], "2025-03-01");
    EXPECT_EQ(batchBodies[0]["to"], "2025-08-31");
    EXPECT_EQ(batchBodies[0]["label"], "2025학년도 1학기");
    // Every job ended: the results in creation order, the selection as it was.
    EXPECT_EQ(progressOrder(), chosen);
    EXPECT_EQ(panel->selectedStudentIds(), chosen);
    ASSERT_TRUE(waitUntil([this] { return createButton() && createButton()->text() == QStringLiteral("AI 초안 만들기"); }));
}

TEST_F(BehaviorMaterialsPanelTest, CreationFollowsFourJobsAtATimeUntilEachEnds)
{
    signUp();
    addNumbered(6);
    scriptCreation();
    // s02 ends at its first poll, s01 runs twice, the others end at their second.
    jobScripts.insert(QStringLiteral("job-s01"), {QStringLiteral("running"), QStringLiteral("running"), QStringLiteral("succeeded")});
    for (const char *id : {"job-s03", "job-s04", "job-s05"})
        jobScripts.insert(QString::fromLatin1(id), {QStringLiteral("running"), QStringLiteral("succeeded")});
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return draftViewReady() && panel->draftsLoad() && panel->draftsLoad()->done; }));
    // The draft list was loaded once when the view was shown; the reload expected at the end is
    // counted from here.
    const int listsBefore = int(outputLists.size());
    press(QStringLiteral("create-behavior-drafts"));

    // Four followed at once; the fifth only once s02 has ended.
    ASSERT_TRUE(waitUntil([this] { return jobPolls.contains(QStringLiteral("job-s05")); }));
    QTest::qWait(50);
    // The first four polls are compared as a set, since the jobs run side by side and their order
    // among themselves is not fixed.
    const QStringList first = jobPolls.mid(0, 4);
    EXPECT_EQ(QSet<QString>(first.begin(), first.end()),
              (QSet<QString>{QStringLiteral("job-s01"), QStringLiteral("job-s02"), QStringLiteral("job-s03"),
                             QStringLiteral("job-s04")}));
    EXPECT_GT(jobPolls.indexOf(QStringLiteral("job-s05")), jobPolls.indexOf(QStringLiteral("job-s02")));
    // Jobs 1, 3, 4 and 5 now hold the four places, so the sixth has to wait until one of them
    // ends.
    EXPECT_FALSE(jobPolls.contains(QStringLiteral("job-s06")));
    ASSERT_TRUE(waitUntil([this] { return progressText(QStringLiteral("s01")) == QStringLiteral("생성 중")
                                          && progressText(QStringLiteral("s02")) == QStringLiteral("완료"); }));
    EXPECT_EQ(createButton()->text(), QStringLiteral("만드는 중"));
    QTest::qWait(50);

    // Two seconds on: s01 is still at work, the others end and s06 follows.
    clock.advance(std::chrono::seconds(2));
    // After two seconds s01 reads its second "running" while s03, s04 and s05 end. That frees
    // places, and s06 succeeds at its first poll without a further advance.
    ASSERT_TRUE(waitUntil([this] { return jobReads.value(QStringLiteral("job-s01")) == 2
                                          && progressText(QStringLiteral("s06")) == QStringLiteral("완료"); }));
    EXPECT_EQ(progressText(QStringLiteral("s01")), QStringLiteral("생성 중"));
    EXPECT_TRUE(panel->creating());
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil([this] { return progressText(QStringLiteral("s01")) == QStringLiteral("완료"); }));
    // The end: the shown view reloads and the button is back.
    ASSERT_TRUE(waitUntil([&] { return !panel->creating() && int(outputLists.size()) == listsBefore + 1; }));
    ASSERT_TRUE(waitUntil([this] { return createButton() && createButton()->text() == QStringLiteral("AI 초안 만들기")
                                          && createButton()->isEnabled(); }));
    // One poll at the start and one after each of the two advances. A higher number would mean
    // that the job was asked for more often than every two seconds.
    EXPECT_EQ(jobReads.value(QStringLiteral("job-s01")), 3);
    EXPECT_EQ(progressOrder(), (QStringList{QStringLiteral("s01"), QStringLiteral("s02"), QStringLiteral("s03"),
                                            QStringLiteral("s04"), QStringLiteral("s05"), QStringLiteral("s06")}));
}

TEST_F(BehaviorMaterialsPanelTest, CreationFailuresShowTheirMessages)
{
    signUp();
    addNumbered(2);
    scriptCreation();
    struct Case {
        const char *name;
        std::function<void()> arrange;
        const char *message;
        int batchesSent;
    };
    // The service's message differs from the one expected on screen, so the test shows that the
    // panel chooses its own text by the code.
    fake::FakeResponse invalid = fake::FakeResponse::json(
        422, Json{{"code", "student_invalid"}, {"message", "학생을 찾을 수 없어요."}, {"retryable", false}});
    fake::FakeResponse dropped;
    dropped.dropConnection = true;
    // The arrange step runs after the panel is ready, so the catalogue cases depend on the panel
    // reading the batch limit when the button is pressed. A count of 0 means the problem is found
    // before anything is sent; -1 means one request or more.
    const Case cases[] = {
        {"start after end", [this] { pickDay(true, QDate(2025, 9, 1)); }, "시작일은 끝일보다 늦을 수 없어요.", 0},
        {"no batch max", [this] { editCatalog = [](Json &c) { c.erase("outputs"); }; },
         "outputs.batch_max 설정을 불러오지 못했어요. 다시 시도해 주세요.", 0},
        {"batch max below 1", [this] { editCatalog = [](Json &c) { c["outputs"]["batch_max"] = 0; }; },
         "outputs.batch_max 설정을 불러오지 못했어요. 다시 시도해 주세요.", 0},
        {"student invalid", [&] { batchRefusal = invalid; }, "학생 명단이 바뀌었어요.", 1},
        // The client may try a dropped request once more.
        {"network", [&] { batchRefusal = dropped; }, "초안을 만들지 못했어요.", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        batches.clear();
        batchRefusal.reset();
        editCatalog = {};
        SnackBarHost::of(window.get())->clearAll();
        make(QStringLiteral("draft"));
        ASSERT_TRUE(waitUntil([this] { return draftViewReady(); }));
        c.arrange();
        press(QStringLiteral("create-behavior-drafts"));
        // Compares the beginning alone, so a message may carry further detail after the expected
        // words. The longer limit leaves time for a repeated attempt after a dropped connection.
        ASSERT_TRUE(waitUntil([&] { return snack().startsWith(QString::fromUtf8(c.message)); }, std::chrono::milliseconds(15000)))
            << snack().toStdString() << " after " << batches.size() << " batches";
        ASSERT_TRUE(waitUntil([this] { return !panel->creating() && createButton() && createButton()->isEnabled(); }));
        if (c.batchesSent >= 0)
            EXPECT_EQ(int(batches.size()), c.batchesSent);
        else
            EXPECT_FALSE(batches.isEmpty());
        // A creation that failed leaves no result rows behind, and the button is ready for another
        // try.
        EXPECT_TRUE(panel->batchProgress().isEmpty());
        delete panel.data();
    }

    // A start equal to the end is a period of one day.
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return draftViewReady(); }));
    pickDay(true, QDate(2025, 8, 31));
    press(QStringLiteral("create-behavior-drafts"));
    ASSERT_TRUE(waitUntil([this] { return !batches.isEmpty() && !panel->creating(); }));
    // The body is logged when the request arrives, before any refusal, so this shows the dates
    // that were sent whatever the answer was.
    EXPECT_EQ(batchBodies.last()["from"], "2025-08-31");
    EXPECT_EQ(batchBodies.last()["to"], "2025-08-31");
}

TEST_F(BehaviorMaterialsPanelTest, FailedJobsOfferARetryOrTheRecordsAwaitingReview)
{
    signUp();
    addNumbered(3);
    scriptCreation();
    jobScripts.insert(QStringLiteral("job-s01"), {QStringLiteral("failed")});
    jobErrors.insert(QStringLiteral("job-s01"), QStringLiteral("provider_error"));
    jobScripts.insert(QStringLiteral("job-s02"), {QStringLiteral("failed")});
    jobErrors.insert(QStringLiteral("job-s02"), QStringLiteral("no_reviewed_evidence"));
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return draftViewReady(); }));
    press(QStringLiteral("create-behavior-drafts"));
    ASSERT_TRUE(waitUntil([this] { return !panel->creating() && progressText(QStringLiteral("s03")) == QStringLiteral("완료"); }));
    QTest::qWait(20);
    // The error code decides the row's text and button. A provider error can be tried again, so it
    // gets a retry; missing reviewed evidence would fail again, so that row leads to the records
    // instead. The finished row has neither.
    EXPECT_EQ(progressText(QStringLiteral("s01")), QStringLiteral("실패 · AI가 응답하지 않았어요. 다시 해 주세요."));
    EXPECT_EQ(progressText(QStringLiteral("s02")), QStringLiteral("검토된 근거가 없어요"));
    EXPECT_NE(inPanel(QStringLiteral("behavior-progress-retry-s01")), nullptr);
    EXPECT_EQ(inPanel(QStringLiteral("behavior-progress-pending-s01")), nullptr);
    EXPECT_NE(inPanel(QStringLiteral("behavior-progress-pending-s02")), nullptr);
    EXPECT_EQ(inPanel(QStringLiteral("behavior-progress-retry-s02")), nullptr);
    EXPECT_EQ(inPanel(QStringLiteral("behavior-progress-retry-s03")), nullptr);

    // The records awaiting review, for that student.
    press(QStringLiteral("behavior-progress-pending-s02"));
    ASSERT_EQ(openedRecordFilters.size(), 1);
    EXPECT_EQ(openedRecordFilters[0].first, DesktopRecordsInitialFilter::pendingReview);
    EXPECT_EQ(openedRecordFilters[0].second, QStringLiteral("s02"));

    // A retry sends that student alone and replaces its row in place.
    jobScripts.insert(QStringLiteral("job-s01"), {QStringLiteral("succeeded")});
    jobReads.remove(QStringLiteral("job-s01"));
    // The scripted answer adds the error code whatever the status is, so it has to be removed
    // along with the failed status.
    jobErrors.remove(QStringLiteral("job-s01"));
    press(QStringLiteral("behavior-progress-retry-s01"));
    ASSERT_TRUE(waitUntil([this] { return !panel->creating() && progressText(QStringLiteral("s01")) == QStringLiteral("완료"); }));
    EXPECT_EQ(batches.last(), QStringList{QStringLiteral("s01")});
    // The new result takes the place of the old one; the retried student is not moved to the end.
    EXPECT_EQ(progressOrder(), (QStringList{QStringLiteral("s01"), QStringLiteral("s02"), QStringLiteral("s03")}));
}

TEST_F(BehaviorMaterialsPanelTest, DraftViewSelectsStudentsAndFollowsTheConnection)
{
    signUp();
    addStudent("s2", "이도윤", 2);
    addStudent("s1", "김하늘", 1);
    addStudent("s3", "박서준", std::nullopt);
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return draftViewReady(); }));
    EXPECT_EQ(inPanel(QStringLiteral("behavior-back-to-feedback")), nullptr);
    // Lists the chips in order and marks the selected ones with "+", so order and selection are
    // checked in one comparison.
    const auto chipLabels = [this] {
        QStringList labels;
        for (DFilterChip *chip : inPanel(QStringLiteral("behavior-draft-view"))->findChildren<DFilterChip *>())
            labels.append(chip->objectName() + (chip->isSelected() ? QStringLiteral("+") : QString()));
        return labels;
    };
    EXPECT_EQ(chipLabels(), (QStringList{QStringLiteral("behavior-student-s1+"), QStringLiteral("behavior-student-s2+"),
                                         QStringLiteral("behavior-student-s3+")}));
    EXPECT_EQ(messageOf(QStringLiteral("behavior-create-note")),
              QStringLiteral("선택한 3명의 기록을 AI가 모아 초안을 만들어요. 몇 분 걸릴 수 있어요."));
    EXPECT_TRUE(createButton()->isEnabled());
    press(QStringLiteral("behavior-student-s2"));
    EXPECT_EQ(chipLabels(), (QStringList{QStringLiteral("behavior-student-s1+"), QStringLiteral("behavior-student-s2"),
                                         QStringLiteral("behavior-student-s3+")}));
    EXPECT_EQ(messageOf(QStringLiteral("behavior-create-note")),
              QStringLiteral("선택한 2명의 기록을 AI가 모아 초안을 만들어요. 몇 분 걸릴 수 있어요."));
    press(QStringLiteral("behavior-select-none"));
    EXPECT_FALSE(createButton()->isEnabled());
    press(QStringLiteral("behavior-select-all"));
    // Choosing everyone goes by the roster again, so the order is that of the numbers whatever was
    // picked before.
    EXPECT_EQ(panel->selectedStudentIds(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}));
    EXPECT_EQ(inPanel<KoreanWordText>(QStringLiteral("behavior-create-offline")), nullptr);

    // Without the service: the button waits and says why.
    instance->session->scope()->syncEngine().stop();
    // The panel must notice the lost connection by itself; no control is pressed between the stop
    // and this line.
    ASSERT_TRUE(waitUntil([this] { return inPanel<KoreanWordText>(QStringLiteral("behavior-create-offline")) != nullptr; }));
    EXPECT_EQ(messageOf(QStringLiteral("behavior-create-offline")), QStringLiteral("인터넷에 연결되어 있을 때 초안을 만들 수 있어요."));
    EXPECT_FALSE(createButton()->isEnabled());
    delete panel.data();

    // With record slots the draft view is reached from the strengths grid and goes back to it.
    slotsEnabled = true;
    // The service still answers here; it was the sync engine that was stopped, and the session
    // reads its configuration through the client.
    runCoro(instance->session->refreshAppConfig());
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady() && shown(QStringLiteral("behavior-feedback-to-draft")); }));
    press(QStringLiteral("behavior-feedback-to-draft"));
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("behavior-back-to-feedback")); }));
    EXPECT_EQ(inPanel<QPushButton>(QStringLiteral("behavior-back-to-feedback"))->text(), QStringLiteral("강점 표로 돌아가기"));
    press(QStringLiteral("behavior-back-to-feedback"));
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("behavior-feedback-view")); }));
}

TEST_F(BehaviorMaterialsPanelTest, DraftListShowsOneRowPerStudentAndPeriod)
{
    signUp();
    addStudent("s1", "김하늘", 1);
    addStudent("s2", "이도윤", 2);
    // Builds an entry as the list route gives it. An empty optional becomes a JSON null, which
    // differs from an empty text; both occur as labels below, and both make the row show its dates
    // instead.
    const auto summary = [](const char *id, const char *student, const char *status, Json params,
                            std::optional<const char *> label = "2025학년도 1학기",
                            std::optional<const char *> error = std::nullopt) {
        Json output{{"id", id}, {"type", "behavior_draft"}, {"student_id", student}, {"status", status},
                    {"params", std::move(params)}, {"created_at", "2025-05-01T00:00:00Z"},
                    {"updated_at", "2025-05-01T00:00:00Z"}};
        output["label"] = label ? Json(*label) : Json(nullptr);
        output["error_code"] = error ? Json(*error) : Json(nullptr);
        return output;
    };
    // The two periods differ in both dates, so drafts of one student fall under separate keys and
    // are not merged.
    const Json term{{"from", "2025-03-01"}, {"to", "2025-08-31"}};
    const Json other{{"from", "2025-03-02"}, {"to", "2025-07-31"}};
    struct Case {
        const char *name;
        Json outputs;
        // "id|title|badge|opens" per shown row.
        QStringList rows;
    };
    // Rows are merged by student and period. A usable draft replaces a failed one even when the
    // failure is listed first; between two failures the first in the list stays. A student missing
    // from the roster is shown as "학생" without a number.
    const Case cases[] = {
        {"failed and ready of one key", Json::array({summary("f1", "s1", "failed", term), summary("r1", "s1", "ready", term)}),
         {QStringLiteral("r1|1번 김하늘 · 2025학년도 1학기|초안 있음|1")}},
        {"two failed of one key",
         Json::array({summary("f1", "s1", "failed", term, "2025학년도 1학기", "provider_error"),
                      summary("f2", "s1", "failed", term, "2025학년도 1학기", "no_reviewed_evidence")}),
         {QStringLiteral("f1|1번 김하늘 · 2025학년도 1학기|실패 · AI가 응답하지 않았어요. 다시 해 주세요.|0")}},
        {"a failed of another period",
         Json::array({summary("r1", "s1", "ready", term),
                      summary("f1", "s1", "failed", other, std::nullopt, "no_reviewed_evidence")}),
         {QStringLiteral("r1|1번 김하늘 · 2025학년도 1학기|초안 있음|1"),
          QStringLiteral("f1|1번 김하늘 · 2025-03-02 ~ 2025-07-31|검토된 근거가 없어요|0")}},
        {"badges and a student the roster lacks",
         Json::array({summary("c1", "s2", "confirmed", term), summary("g1", "gone", "generating", term, "")}),
         {QStringLiteral("c1|2번 이도윤 · 2025학년도 1학기|확정|1"),
          QStringLiteral("g1|학생 · 2025-03-01 ~ 2025-08-31|생성 중|0")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outputsAnswer = c.outputs;
        make(QStringLiteral("draft"));
        ASSERT_TRUE(waitUntil([this] { return panel->rosterLoaded() && panel->draftsLoad() && panel->draftsLoad()->done; }));
        settle();
        ASSERT_NE(draftList(), nullptr);
        QAbstractItemModel *model = draftList()->model();
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            // Cuts the first 15 characters, the length of "behavior-draft-", off the row's key and
            // keeps the output id.
            rows.append(QStringList{index.data(BehaviorDraftListModel::keyRole).toString().mid(15), index.data().toString(),
                                    index.data(BehaviorDraftListModel::badgeRole).toString(),
                                    index.data(BehaviorDraftListModel::opensRole).toBool() ? QStringLiteral("1") : QStringLiteral("0")}
                            .join(QLatin1Char('|')));
        }
        EXPECT_EQ(rows, c.rows);
        delete panel.data();
    }

    // Red for a failure, green when confirmed; the evidence button on a failure for want of it.
    outputsAnswer = Json::array({summary("c1", "s2", "confirmed", term), summary("r1", "s1", "ready", other),
                                 summary("f1", "s1", "failed", term, "2025학년도 1학기", "no_reviewed_evidence"),
                                 summary("g1", "s2", "generating", other)});
    scriptRegistry = true;
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return panel->rosterLoaded() && panel->draftsLoad() && panel->draftsLoad()->done; }));
    settle();
    ASSERT_TRUE(waitUntil([this] { return draftList() != nullptr && draftList()->isVisible(); }));
    QAbstractItemModel *model = draftList()->model();
    QList<int> variants;
    for (int r = 0; r < model->rowCount(); ++r)
        variants.append(model->index(r, 0).data(BehaviorDraftListModel::badgeVariantRole).toInt());
    EXPECT_EQ(variants, (QList<int>{int(desktop::DBadgeVariant::green), int(desktop::DBadgeVariant::neutral),
                                    int(desktop::DBadgeVariant::red), int(desktop::DBadgeVariant::neutral)}));
    // Only a ready or confirmed row opens the editor.
    const auto clickRow = [&](int row) {
        QTest::mouseClick(draftList()->viewport(), Qt::LeftButton, {}, draftList()->visualRect(model->index(row, 0)).center() - QPoint(100, 0));
        QCoreApplication::processEvents();
    };
    // The rows that must not open are clicked first, so the request log can be checked while it
    // holds nothing for them.
    clickRow(3);
    clickRow(2);
    QTest::qWait(100);
    EXPECT_TRUE(dev.service.requestsTo(QStringLiteral("/outputs/g1")).isEmpty());
    EXPECT_TRUE(dev.service.requestsTo(QStringLiteral("/outputs/f1")).isEmpty());
    clickRow(1);
    // Drafts r1 and c1 exist in the scripted list and not in the service's state, so the test
    // looks for the request and does not expect an editor.
    ASSERT_TRUE(waitUntil([this] { return !dev.service.requestsTo(QStringLiteral("/outputs/r1")).isEmpty(); }));
    clickRow(0);
    ASSERT_TRUE(waitUntil([this] { return !dev.service.requestsTo(QStringLiteral("/outputs/c1")).isEmpty(); }));
    click(inPanel(QStringLiteral("behavior-draft-pending-f1")));
    ASSERT_EQ(openedRecordFilters.size(), 1);
    EXPECT_EQ(openedRecordFilters[0].second, QStringLiteral("s1"));
    EXPECT_EQ(inPanel(QStringLiteral("behavior-draft-pending-c1")), nullptr);
    QTest::qWait(100);
    SnackBarHost::of(window.get())->clearAll();

    // While it reloads the last list stays; a failed load and an empty one say so.
    listDelayMs = 400;
    outputsStatus = 500;
    outputsAnswer = Json{{"code", "internal"}, {"message", "오류"}};
    click(inPanel(QStringLiteral("behavior-term-this")));
    // Shorter than the 400 ms delay: the reload is still under way when the old rows are checked.
    QTest::qWait(150);
    ASSERT_NE(draftList(), nullptr);
    EXPECT_EQ(draftList()->model()->rowCount(), 4);
    EXPECT_EQ(inPanel(QStringLiteral("behavior-drafts-loading")), nullptr);
    ASSERT_TRUE(waitUntil([this] { return !messageOf(QStringLiteral("behavior-drafts-error")).isEmpty(); }));
    EXPECT_EQ(messageOf(QStringLiteral("behavior-drafts-error")), QStringLiteral("초안 목록을 불러오지 못했어요."));
    EXPECT_EQ(draftList(), nullptr);
    delete panel.data();
    outputsStatus = 200;
    outputsAnswer = Json::array();
    make(QStringLiteral("draft"));
    // A new panel has no earlier list to keep, so the loading note is there at once; the delay set
    // above is still in force.
    EXPECT_NE(inPanel(QStringLiteral("behavior-drafts-loading")), nullptr);
    ASSERT_TRUE(waitUntil([this] { return !messageOf(QStringLiteral("behavior-drafts-empty")).isEmpty(); }));
    EXPECT_EQ(messageOf(QStringLiteral("behavior-drafts-empty")), QStringLiteral("아직 만든 행동특성 초안이 없어요."));
}

TEST_F(BehaviorMaterialsPanelTest, NeisRowsCountCopyAndSendTheMissingToTheDraftView)
{
    signUp();
    scriptCreation();
    // Builds one row of the NEIS answer with a limit of 500 bytes. An empty optional becomes a
    // null, as for a student without a number or a draft.
    const auto row = [](const char *id, std::optional<int> number, const char *status, std::optional<const char *> outputId,
                        std::optional<const char *> text, std::optional<int> bytes) {
        return Json{{"student", Json{{"id", id}, {"number", number ? Json(*number) : Json(nullptr)}, {"name", std::string("학생-") + id}}},
                    {"output_id", outputId ? Json(*outputId) : Json(nullptr)},
                    {"status", status},
                    {"text", text ? Json(*text) : Json(nullptr)},
                    {"byte_count", bytes ? Json(*bytes) : Json(nullptr)},
                    {"limit_bytes", 500}};
    };
    neisAnswer = Json::array({row("n1", 1, "confirmed", "o1", "성실함.", 500), row("n2", 2, "confirmed", "o2", std::nullopt, 501),
                              row("n3", 3, "draft", "o3", std::nullopt, 120), row("n4", 4, "none", std::nullopt, std::nullopt, std::nullopt),
                              row("n5", std::nullopt, "none", std::nullopt, std::nullopt, std::nullopt),
                              row("n6", 6, "none", std::nullopt, std::nullopt, std::nullopt)});
    make(QStringLiteral("neis"));
    ASSERT_TRUE(waitUntil([this] { return neisTable() != nullptr && neisTable()->isVisible(); }));
    EXPECT_EQ(inPanel<QLabel>(QStringLiteral("behavior-neis-counts"))->text(), QStringLiteral("확정 2 / 초안 1 / 없음 3"));
    QAbstractItemModel *model = neisTable()->model();
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers.append(model->headerData(c, Qt::Horizontal).toString());
    EXPECT_EQ(headers, (QStringList{QStringLiteral("번호"), QStringLiteral("이름"), QStringLiteral("상태"),
                                    QStringLiteral("바이트/한도"), QStringLiteral("복사"), QStringLiteral("열기")}));
    QStringList cells;
    // The over-limit mark starts above the limit: 500 of 500 is plain and 501 is red. A missing
    // count is shown as a dash and is not marked.
    for (int r = 0; r < model->rowCount(); ++r)
        cells.append(QStringList{model->index(r, 0).data().toString(), model->index(r, 2).data().toString(),
                                 model->index(r, 3).data().toString(),
                                 model->index(r, 3).data(BehaviorNeisModel::overLimitRole).toBool() ? QStringLiteral("red") : QStringLiteral("-")}
                         .join(QLatin1Char('|')));
    EXPECT_EQ(cells, (QStringList{QStringLiteral("1|확정|500 / 500|-"), QStringLiteral("2|확정|501 / 500|red"),
                                  QStringLiteral("3|초안|120 / 500|-"), QStringLiteral("4|초안 없음|— / 500|-"),
                                  QStringLiteral("—|초안 없음|— / 500|-"), QStringLiteral("6|초안 없음|— / 500|-")}));
    // Copy only what is confirmed; open what has an output.
    QStringList enabled;
    for (const char *id : {"n1", "n2", "n3", "n4"})
        enabled.append(QString::fromLatin1(id) + QLatin1Char(':')
                       + (inPanel<QPushButton>(QStringLiteral("copy-") + QLatin1String(id))->isEnabled() ? QLatin1Char('c') : QLatin1Char('-'))
                       + (inPanel<QPushButton>(QStringLiteral("neis-open-") + QLatin1String(id))->isEnabled() ? QLatin1Char('o') : QLatin1Char('-')));
    EXPECT_EQ(enabled, (QStringList{QStringLiteral("n1:co"), QStringLiteral("n2:co"), QStringLiteral("n3:-o"), QStringLiteral("n4:--")}));
    // The clipboard is given other content first, so the next check proves that the button wrote
    // to it. The second row is confirmed but has no text; copying it empties the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("이전 내용"));
    click(inPanel(QStringLiteral("copy-n1")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("성실함."));
    click(inPanel(QStringLiteral("copy-n2")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    EXPECT_EQ(snack(), QStringLiteral("복사됨"));
    EXPECT_TRUE(inPanel<QPushButton>(QStringLiteral("export-neis-xlsx"))->isEnabled());

    // The students without a draft become the selection; nothing is made yet.
    press(QStringLiteral("behavior-neis-draft-missing"));
    EXPECT_EQ(panel->view(), QStringLiteral("draft"));
    // No students were stored in this test, so the selection comes from the NEIS rows themselves
    // and is not cut down to the roster.
    EXPECT_EQ(panel->selectedStudentIds(), (QStringList{QStringLiteral("n4"), QStringLiteral("n5"), QStringLiteral("n6")}));
    ASSERT_TRUE(waitUntil([this] { return panel->draftsLoad() && panel->draftsLoad()->done; }));
    QTest::qWait(50);
    // The button just prepares the selection. Sending the batch is left to the create button in
    // the draft view.
    EXPECT_TRUE(batches.isEmpty());
    delete panel.data();

    // Nobody without a draft; a failed load.
    neisAnswer = Json::array({row("n1", 1, "confirmed", "o1", "성실함.", 500), row("n3", 3, "draft", "o3", std::nullopt, 120)});
    make(QStringLiteral("neis"));
    ASSERT_TRUE(waitUntil([this] { return neisTable() != nullptr; }));
    EXPECT_FALSE(inPanel<QPushButton>(QStringLiteral("behavior-neis-draft-missing"))->isEnabled());
    delete panel.data();
    neisStatus = 500;
    neisAnswer = Json{{"code", "internal"}, {"message", "오류"}};
    make(QStringLiteral("neis"));
    ASSERT_TRUE(waitUntil([this] { return !messageOf(QStringLiteral("behavior-neis-error")).isEmpty(); }));
    EXPECT_EQ(messageOf(QStringLiteral("behavior-neis-error")), QStringLiteral("나이스 입력 자료를 불러오지 못했어요. 다시 시도해 주세요."));
    EXPECT_EQ(neisTable(), nullptr);
}

TEST_F(BehaviorMaterialsPanelTest, NeisExportWritesTheRowsAsAWorkbook)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ScriptedSaveDialog saveDialog;
    // The replacement is known to the whole process and points at a local object, so it is taken
    // out again further down, before the object goes out of scope.
    SaveDialog::setCurrent(&saveDialog);
    signUp();
    // The three rows cover the three states. The draft has a text on purpose: it must not reach
    // the workbook, since just a confirmed text is written.
    neisAnswer = Json::array(
        {Json{{"student", Json{{"id", "n1"}, {"number", 1}, {"name", "김하늘"}}}, {"output_id", "o1"}, {"status", "confirmed"},
              {"text", "친구를 도움."}, {"byte_count", 18}, {"limit_bytes", 1500}},
         Json{{"student", Json{{"id", "n2"}, {"number", 2}, {"name", "이도윤"}}}, {"output_id", "o2"}, {"status", "draft"},
              {"text", "보이지 않음"}, {"byte_count", 42}, {"limit_bytes", 1500}},
         Json{{"student", Json{{"id", "n3"}, {"number", nullptr}, {"name", "박서준"}}}, {"output_id", nullptr}, {"status", "none"},
              {"text", nullptr}, {"byte_count", nullptr}, {"limit_bytes", 1500}}});
    make(QStringLiteral("neis"));
    ASSERT_TRUE(waitUntil([this] { return neisTable() != nullptr; }));

    // A cancel writes nothing and says nothing.
    saveDialog.setAnswer(std::nullopt);
    click(inPanel(QStringLiteral("export-neis-xlsx")));
    ASSERT_TRUE(waitUntil([&] { return saveDialog.requests().size() == 1; }));
    QTest::qWait(50);
    // The suggested name is a fixed beginning followed by the display name in the label field.
    EXPECT_EQ(saveDialog.requests()[0].suggestedName, QStringLiteral("나이스입력_2025학년도 1학기.xlsx"));
    ASSERT_EQ(saveDialog.requests()[0].groups.size(), 1);
    EXPECT_EQ(saveDialog.requests()[0].groups[0].label, QStringLiteral("Excel 통합 문서"));
    EXPECT_EQ(snack(), QString());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    const QString path = folder.filePath(QStringLiteral("neis.xlsx"));
    saveDialog.setAnswer(path);
    // The name is trimmed and its slash replaced, as a slash would separate folders: "  1/2학기 "
    // becomes "1_2학기". The label in the field may keep its own form.
    inPanel<QLineEdit>(QStringLiteral("behavior-label"))->setText(QStringLiteral("  1/2학기 "));
    click(inPanel(QStringLiteral("export-neis-xlsx")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    EXPECT_EQ(saveDialog.requests()[1].suggestedName, QStringLiteral("나이스입력_1_2학기.xlsx"));
    QTest::qWait(50);
    EXPECT_EQ(snack(), QString());
    SaveDialog::setCurrent(nullptr);

    // An independent reader: each cell's kind and value.
    QProcess reader;
    // Reads the file with Python and openpyxl, which must be installed on the machine that runs
    // the test. Each cell becomes "n:" for a number, "s:" for text or "empty", so a number that
    // was written as text would be noticed.
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, json, openpyxl\n"
                                 "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                 "def kind(v):\n"
                                 "    if v is None or v == '': return 'empty'\n"
                                 "    if isinstance(v, (int, float)): return 'n:%g' % v\n"
                                 "    return 's:' + v\n"
                                 "print(json.dumps([[kind(c.value) for c in row] for row in ws.iter_rows(max_col=6)], ensure_ascii=False))\n"),
                  path});
    ASSERT_TRUE(reader.waitForFinished(60000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const Json cells = json::parse(reader.readAllStandardOutput());
    EXPECT_EQ(cells, json::parse(QByteArrayLiteral(R"([["s:번호","s:이름","s:내용","s:바이트","s:한도","s:상태"],
        ["n:1","s:김하늘","s:친구를 도움.","n:18","n:1500","s:확정"],
        ["n:2","s:이도윤","empty","n:42","n:1500","s:초안 있음"],
        ["empty","s:박서준","empty","empty","n:1500","s:초안 없음"]])")));
}

TEST_F(BehaviorMaterialsPanelTest, TheServiceDraftsFromReviewedEvidenceAndGathersTheNeisRows)
{
    serviceOutputs = true;
    signUp();
    addStudent("s1", "김하늘", 1);
    addStudent("s2", "이도윤", 2);
    // The drafts and NEIS rows come from the service in this test, so the students stored locally
    // must reach it first.
    runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal());
    // The service's reviewed evidence of s1 in the term (and one of the term
    // before, left out); s2 has only an item awaiting review.
    const auto serviceEvidence = [this](const char *id, const char *studentId, const char *at, const char *review,
                                        const char *content) {
        const std::string recordId = std::string("r-") + id;
        dev.state.sync().writeServiceRow(user, QStringLiteral("records"), QString::fromStdString(recordId),
                                         Json{{"kind", "observation"}, {"capture_source", "typed"}, {"occurred_at", at},
                                              {"academic_year", 2025}, {"primary_student_id", studentId},
                                              {"review_state", "reviewed"}, {"ai_fields", Json::object()},
                                              {"sensitive", false}, {"risk_flag", false}});
        dev.state.sync().writeServiceRow(user, QStringLiteral("evidence_items"), QString::fromLatin1(id),
                                         Json{{"record_id", recordId}, {"student_id", studentId}, {"domain", "peer"},
                                              {"valence", "strength"}, {"competency", "collaboration"},
                                              {"content", content}, {"review_state", review}, {"occurred_at", at},
                                              {"impact", Json::array()}, {"abuse_suspected", false}, {"stale", false},
                                              {"purged", false}});
    };
    // The three items of s1 are two inside the term and one from February. The draft must
    // therefore have two sentences; the item of s2 is in the term but awaits review, so that job
    // fails.
    serviceEvidence("e1", "s1", "2025-03-10T01:00:00Z", "reviewed", "모둠 활동에서 친구를 도움");
    serviceEvidence("e2", "s1", "2025-04-02T01:00:00Z", "reviewed", "학급 회의에서 의견을 차분히 말함");
    serviceEvidence("e0", "s1", "2025-02-10T01:00:00Z", "reviewed", "지난 학기의 일");
    serviceEvidence("e3", "s2", "2025-04-03T01:00:00Z", "pending", "검토 전의 기록");
    // The rows were written on the service's side, so a second sync brings them to the account's
    // database.
    runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal());

    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return draftViewReady() && panel->draftsLoad() && panel->draftsLoad()->done; }));
    settle();
    EXPECT_EQ(messageOf(QStringLiteral("behavior-drafts-empty")), QStringLiteral("아직 만든 행동특성 초안이 없어요."));
    press(QStringLiteral("create-behavior-drafts"));
    ASSERT_TRUE(waitUntil([this] { return progressText(QStringLiteral("s1")) == QStringLiteral("생성 중")
                                          && progressText(QStringLiteral("s2")) == QStringLiteral("생성 중"); }));
    // Each job answers "queued", "running", then its end, two seconds apart.
    for (int i = 0; i < 10 && panel->creating(); ++i) {
        // The real wait lets the answer to the last poll arrive; the advance then makes the next
        // poll due. Without the wait the clock would move before the panel had begun to wait on
        // it.
        QTest::qWait(100);
        clock.advance(std::chrono::seconds(2));
    }
    // Two jobs with three answers each make six requests, so no job is asked again after its end.
    EXPECT_EQ(jobRequests(), 6);
    ASSERT_TRUE(waitUntil([this] { return !panel->creating(); }));
    EXPECT_EQ(progressText(QStringLiteral("s1")), QStringLiteral("완료"));
    EXPECT_EQ(progressText(QStringLiteral("s2")), QStringLiteral("검토된 근거가 없어요"));
    ASSERT_TRUE(waitUntil([this] { return draftList() != nullptr && draftList()->model()->rowCount() == 2; }));
    QStringList rows;
    for (int r = 0; r < 2; ++r) {
        const QModelIndex index = draftList()->model()->index(r, 0);
        rows.append(index.data().toString() + QLatin1Char('|') + index.data(BehaviorDraftListModel::badgeRole).toString());
    }
    // Sorted because the two drafts were made together and their order in the list is not what is
    // tested.
    rows.sort();
    EXPECT_EQ(rows, (QStringList{QStringLiteral("1번 김하늘 · 2025학년도 1학기|초안 있음"),
                                 QStringLiteral("2번 이도윤 · 2025학년도 1학기|검토된 근거가 없어요")}));
    EXPECT_NE(inPanel(QStringLiteral("behavior-progress-pending-s2")), nullptr);
    QTest::qWait(50);
    saveRootScreen(window.get(), QStringLiteral("behaviour-drafts"));

    // The draft of s1: one sentence per reviewed item of the term, oldest first.
    QString draftId;
    for (const OutputSummaryDto &output : *panel->draftsLoad()->value)
        if (output.studentId == QStringLiteral("s1"))
            draftId = output.id;
    const OutputDto draft = runCoro(instance->client->fetchOutput(draftId));
    ASSERT_EQ(draft.sentences.size(), 2);
    // The sentence is the evidence's content with a full stop added.
    EXPECT_EQ(draft.sentences[0].text, QStringLiteral("모둠 활동에서 친구를 도움."));
    EXPECT_EQ(draft.params, (Json{{"from", "2025-03-01"}, {"to", "2025-08-31"}}));

    // NEIS: the ready draft by its size, then once confirmed with its text.
    press(QStringLiteral("behavior-view-neis"));
    ASSERT_TRUE(waitUntil([this] { return neisTable() != nullptr; }));
    QAbstractItemModel *model = neisTable()->model();
    ASSERT_EQ(model->rowCount(), 2);
    // The expected size is taken from the service's own counter over both sentences joined by a
    // space, so the test does not repeat the byte rules.
    const qint64 bytes = fake::DevOutputState::neisByteCount(
        QStringLiteral("모둠 활동에서 친구를 도움. 학급 회의에서 의견을 차분히 말함."));
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("초안"));
    EXPECT_EQ(model->index(0, 3).data().toString(), QStringLiteral("%1 / 1500").arg(bytes));
    EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("초안 없음"));
    // Confirmed through the client, behind the panel's back. The panel is not told, so pressing
    // the term button on the next line makes it load the rows again.
    runCoro(instance->client->confirmOutput(draftId));
    click(inPanel(QStringLiteral("behavior-term-this")));
    ASSERT_TRUE(waitUntil([this] { return neisTable() != nullptr && neisTable()->model()->index(0, 2).data().toString() == QStringLiteral("확정"); }));
    EXPECT_EQ(inPanel<QLabel>(QStringLiteral("behavior-neis-counts"))->text(), QStringLiteral("확정 1 / 초안 0 / 없음 1"));
    click(inPanel(QStringLiteral("copy-s1")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("모둠 활동에서 친구를 도움. 학급 회의에서 의견을 차분히 말함."));
    QTest::qWait(50);
    saveRootScreen(window.get(), QStringLiteral("neis-rows"));
}

TEST_F(BehaviorMaterialsPanelTest, FollowingEndsWithThePanelOrALaterBatchFailure)
{
    signUp();
    addNumbered(3);
    scriptCreation();
    // A single status is repeated at every poll, so this job stays at work for as long as the
    // panel follows it.
    jobScripts.insert(QStringLiteral("job-s01"), {QStringLiteral("running")});
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return draftViewReady(); }));
    press(QStringLiteral("create-behavior-drafts"));
    ASSERT_TRUE(waitUntil([this] { return progressText(QStringLiteral("s03")) == QStringLiteral("완료"); }));
    QTest::qWait(50);
    // The panel goes while s01 is at work: no status request follows.
    delete panel.data();
    const qsizetype polls = jobPolls.size();
    // Three intervals pass, each with real time for a request to arrive, so a follower that was
    // still alive would have shown itself.
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::seconds(2));
        QTest::qWait(50);
    }
    EXPECT_EQ(jobPolls.size(), polls);

    // One student a batch; the second batch is refused: its message, and the
    // first batch's draft, made on the service, is not followed.
    editCatalog = [](Json &catalog) { catalog["outputs"]["batch_max"] = 1; };
    batchRefusal = fake::FakeResponse::json(
        422, Json{{"code", "student_invalid"}, {"message", "학생을 찾을 수 없어요."}, {"retryable", false}});
    // The first batch is accepted and the refusal begins with the second.
    refuseBatchesFrom = 1;
    batches.clear();
    jobPolls.clear();
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return draftViewReady(); }));
    press(QStringLiteral("create-behavior-drafts"));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("학생 명단이 바뀌었어요."); }));
    ASSERT_TRUE(waitUntil([this] { return !panel->creating(); }));
    // The third student's batch is missing: a refusal ends the sending, and later batches are not
    // tried.
    EXPECT_EQ(batches, (QList<QStringList>{{QStringLiteral("s01")}, {QStringLiteral("s02")}}));
    QTest::qWait(50);
    EXPECT_TRUE(jobPolls.isEmpty());
    EXPECT_TRUE(panel->batchProgress().isEmpty());
}

} // namespace
