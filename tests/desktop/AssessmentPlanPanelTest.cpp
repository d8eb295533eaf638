// The assessment plan panel over a signed-up account with a real account
// database, against the development service: its views by state, the upload
// order, the review table with its save and activation, resets while work is
// under way, and one plan read from a PDF made here from upload to activation.
// Routes a test scripts replace the service's own for that test.
#include "RootTestSupport.h"

#include "api/ApiException.h"
#include "api/AssessmentPlanUpload.h"
#include "api/UploadSource.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "desktop/assessment/AssessmentPlanPanel.h"
#include "platform/OpenFileDialog.h"
#include "support/CoroTest.h"
#include "support/TestPdf.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/UiTestSupport.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// The panel's general failure sentence. It is expected for a current plan the panel cannot use,
// and for an upload that stops before its presign request.
const QString assessmentGeneralError = QStringLiteral("요청을 처리하지 못했어요. 다시 해 주세요.");

// Builds a plan as the service sends it. The default year matches the one open() gives the panel,
// so passing another year makes a plan that the panel must refuse. The error code stays null, also
// for a failed extraction.
Json assessmentPlanJson(const char *id, int revision, const char *status, const char *extraction, int year = 2026)
{
    // The level names here must match the keys of level_descriptions in assessmentItemJson, and
    // they also end up in the cell names, as in "assessment-level-중-2" for the middle level of the
    // third row.
    return Json{{"id", id},
                {"class_id", "class-1"},
                {"academic_year", year},
                {"semester", 1},
                {"subject_id", "subject-1"},
                {"revision", revision},
                {"status", status},
                {"scale", Json{{"name", "3단계"}, {"levels", Json::array({"상", "중", "하"})}}},
                {"source_file_id", "file-1"},
                {"extraction_status", extraction},
                {"error_code", nullptr},
                {"created_at", "2026-03-04T01:00:00Z"},
                {"updated_at", "2026-03-04T01:00:00Z"}};
}

// Builds one table row. Every item has the same sort value, so its place in the array is what
// decides which row number a test finds it under.
Json assessmentItemJson(const char *id, const char *code, const char *text, Json flags = Json::array())
{
    return Json{{"id", id},
                {"sort", 1},
                {"area", "듣기·말하기"},
                {"standard_code", code},
                {"standard_text", text},
                {"element", "요약하기"},
                {"method", "서술형"},
                {"level_descriptions", Json{{"상", "잘함"}, {"중", "보통"}, {"하", "노력"}}},
                {"source_page", 1},
                {"flags", flags}};
}

// One row per flag state: row 0 has no flag, row 1 has a malformed code and row 2 a text not found
// in the source. Tests address the rows by these indexes, so a new item belongs at the end.
Json assessmentThreeItems()
{
    return Json::array({assessmentItemJson("i1", "[6국01-01]", "듣고 요약한다."),
                        assessmentItemJson("i2", "[6국01-02]", "의견을 말한다.", Json::array({"invalid_standard_code"})),
                        assessmentItemJson("i3", "[6국01-03]", "토의한다.", Json::array({"not_in_source"}))});
}

// Holds the service, the signed-up session and the panel under test. A test either calls
// scriptPlans() and steers the plan routes through the fields below, or leaves it out and runs
// against the service's own state. The panel is opened by open() or openLoaded(), and moves from
// poll to poll only when advance() moves its clock.
class AssessmentPlanPanelTest : public ModalFixture {
protected:
    void SetUp() override
    {
        // The base comes first because the window used on the next lines is its own.
        ModalFixture::SetUp();
        window->resize(1280, 760);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        OpenFileDialog::setCurrent(&openDialog);
        // Errors that escape detached work have no caller to fail, so they are collected here and
        // checked at the end of TearDown. This is how a reply that fails after its panel has gone
        // can still fail the test.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        // The service has to listen before its base URL is handed to the session, and the session
        // has to be signed in before a panel can use its client.
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        ASSERT_TRUE(files.isValid());
    }

    void TearDown() override
    {
        // The panel holds a reference to the session's client, so it goes before the instance. A
        // test may have deleted it already; the QPointer is then null and the delete does nothing.
        delete panel.data();
        QCoreApplication::processEvents();
        // The handler captures the fixture, so it is taken out before the fixture ends. The events
        // processed just before this still report to it.
        setDetachedErrorHandler(nullptr);
        instance.reset();
        OpenFileDialog::setCurrent(nullptr);
        ModalFixture::TearDown();
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
    }

    // The plan routes answered from the fixture's fields instead of the
    // service's own state.
    void scriptPlans()
    {
        // The handlers read the fields when a request arrives, not when they are registered, so a
        // test can change a field between two requests. Presign, storage, completion and import
        // are not replaced here and remain the service's own.
        fake::FakeService &service = dev.service;
        service.on("GET", QStringLiteral("/classes/{id}/assessment-plans/current"), [this](const fake::FakeRequest &request) {
            const QString subject = request.query.queryItemValue(QStringLiteral("subject_id"));
            // A subject without an entry gets a null plan and no items, which is how a test asks
            // for the upload view. The active plan id is sent independently of the plan, so an
            // older revision can be active beside a draft.
            const Json plan = currentBySubject.contains(subject) ? currentBySubject.value(subject) : Json(nullptr);
            fake::FakeResponse answer = fake::FakeResponse::json(
                200, Json{{"plan", plan},
                          {"items", plan.is_null() ? Json::array() : currentItems},
                          {"active_plan_id", activePlanId ? Json(activePlanId->toStdString()) : Json(nullptr)}});
            answer.delayMs = currentDelayMs;
            return answer;
        });
        service.on("GET", QStringLiteral("/assessment-plans/{id}"), [this](const fake::FakeRequest &request) {
            const QString id = request.params.value(QStringLiteral("id"));
            // The count is taken before this read is added, so the first read of a plan gets the
            // first entry of course. Reads are counted per plan id, and a second plan starts again
            // at the first entry.
            const int read = int(planPolls.count(id));
            planPolls.append(id);
            // The last entry repeats once the course is used up. With {"running", "failed"} read 0
            // gives "running", read 1 gives "failed", and reads 2 and later stay at "failed".
            const QString status = course.value(std::min<int>(read, int(course.size()) - 1));
            fake::FakeResponse answer = fake::FakeResponse::json(
                200, assessmentPlanJson(id.toUtf8().constData(), 2, "draft", status.toUtf8().constData()));
            answer.delayMs = pollDelayMs;
            return answer;
        });
        // Serves the rows of a plan that was polled until done. They come from doneItems, while a
        // plan that is already done on loading brings currentItems with the current route.
        service.on("GET", QStringLiteral("/assessment-plans/{id}/items"), [this](const fake::FakeRequest &request) {
            return fake::FakeResponse::json(
                200, Json{{"plan_id", request.params.value(QStringLiteral("id")).toStdString()}, {"items", doneItems}});
        });
        service.on("PUT", QStringLiteral("/assessment-plans/{id}/items"), [this](const fake::FakeRequest &request) {
            // Recorded before the failure is considered, so a refused save counts in savedBodies
            // as well.
            savedBodies.append(request.json());
            if (saveFailure)
                return *saveFailure;
            Json items = request.json()["items"];
            for (Json &item : items) {
                // Indexing a mutable object adds a null for a missing key, so a row sent without
                // an id and a row sent with a null id both get the new one. Two rows added in one
                // save would share that id.
                if (item["id"].is_null())
                    item["id"] = "new-item";
                // The panel sends no sort, so the answer fills it in. The other keys go back as
                // they were sent, flags included; this route does not check codes as the
                // development service does.
                item["sort"] = 1;
            }
            fake::FakeResponse answer = fake::FakeResponse::json(
                200, Json{{"plan_id", request.params.value(QStringLiteral("id")).toStdString()}, {"items", items}});
            answer.delayMs = saveDelayMs;
            return answer;
        });
        // Answers with the counts a test has set and changes nothing else: the current route goes
        // on giving the same draft afterwards, so a test that needs the activation to last uses
        // the service's own routes.
        service.on("POST", QStringLiteral("/assessment-plans/{id}/activate"), [this](const fake::FakeRequest &request) {
            fake::FakeResponse answer = fake::FakeResponse::json(
                200, Json{{"plan_id", request.params.value(QStringLiteral("id")).toStdString()},
                          {"status", "active"},
                          {"carried_count", carried},
                          {"unmatched_count", unmatched}});
            answer.delayMs = activateDelayMs;
            return answer;
        });
    }

    // Returns at once, with the first load still under way. The panel is opened for the first
    // semester with a poll interval of 2000 ms on pollClock, so after the first read no real time
    // has to pass between polls.
    AssessmentPlanPanel *open(const QString &subject = QStringLiteral("subject-1"))
    {
        panel = new AssessmentPlanPanel(*instance->client, QStringLiteral("class-1"), 2026, subject, 1, 2000ms, pollClock);
        window->layout()->addWidget(panel);
        panel->show();
        return panel;
    }
    // Waits for the reply of the current route only. A plan that is still being read has its first
    // poll on the way at this point, so tests wait for that separately.
    AssessmentPlanPanel *openLoaded(const QString &subject = QStringLiteral("subject-1"))
    {
        open(subject);
        EXPECT_TRUE(waitUntil([this] { return !panel->loadingCurrent(); }));
        settle();
        return panel;
    }
    // Several passes, because handling one event can queue the next. It does not wait for the
    // network: a reply with a delay needs waitUntil or a real wait.
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    // Null when the panel is gone as well as when it has no such child. Tests compare with null to
    // show that a widget was not built at all, which says more than that it is hidden.
    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        return panel ? panel->findChild<T *>(name) : nullptr;
    }
    // Visibility is asked relative to the window, so a widget inside a hidden view counts as not
    // shown even if it was not hidden itself.
    bool shown(const QString &name) const
    {
        QWidget *widget = child(name);
        return widget && widget->isVisibleTo(window.get());
    }
    QString textOf(const QString &name) const
    {
        auto *text = child<KoreanWordText>(name);
        return text && text->isVisibleTo(window.get()) ? text->text() : QStringLiteral("<none>");
    }
    QStringList texts() const
    {
        QStringList shownTexts;
        for (KoreanWordText *text : panel->findChildren<KoreanWordText *>())
            if (text->isVisibleTo(window.get()))
                shownTexts.append(text->text());
        return shownTexts;
    }
    QString buttonText(const QString &name) const
    {
        auto *button = child<QPushButton>(name);
        return button ? button->text() : QStringLiteral("<none>");
    }
    // A failed ASSERT in this helper ends the helper and not the test, so the lines after a failed
    // click still run. The click is also sent to a disabled widget, which ignores it; one test
    // relies on that.
    void click(const QString &name)
    {
        QWidget *target = child(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isVisibleTo(window.get())) << name.toStdString();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        settle();
    }
    // Replaces a cell's text by typing into it.
    void type(const QString &name, const QString &text)
    {
        // The editor is looked up once and then gets every key, so it has to survive each change.
        // A panel that rebuilt its rows on every typed character would leave this pointer
        // dangling.
        QWidget *field = child(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->setFocus();
        // Selecting everything and deleting it works alike for the one-line and the many-line
        // editors, so callers need not know which kind a cell is.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        // Each character as a key press with its text (keyClicks takes ASCII only).
        for (const QChar ch : text) {
            QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
        settle();
    }
    // Some columns use a line edit and others a plain text edit, under the same naming scheme.
    // Both are tried, so a test names only the column and the row.
    QString cell(const QString &name) const
    {
        if (auto *line = child<QLineEdit>(name))
            return line->text();
        if (auto *text = child<QPlainTextEdit>(name))
            return text->toPlainText();
        return QStringLiteral("<none>");
    }
    // Moves the panel's poll clock and not the session's. A poll that falls due is sent while
    // settling, but its reply still has to be waited for.
    void advance(std::chrono::milliseconds by)
    {
        pollClock.advance(by);
        settle();
    }
    // The requests in order of arrival, as "METHOD path". The filter drops sign-up and catalogue
    // requests but keeps the uploads, whose storage path contains the word too.
    QStringList calls() const
    {
        QStringList paths;
        for (const fake::FakeRequest &request : dev.service.requests()) {
            const QString path = request.path;
            if (path.contains(QStringLiteral("assessment")))
                paths.append(QString::fromLatin1(request.method) + u' ' + path);
        }
        return paths;
    }
    // Matches any part of the line. "/items" therefore counts reads and saves together, while "GET
    // /assessment-plans/" picks plan reads by their method and leaves out the current route, whose
    // path starts with "/classes/".
    qsizetype callsTo(const QString &fragment) const
    {
        return calls().filter(fragment).size();
    }
    // The file closes when this returns, which writes out its buffer, so the panel reads the whole
    // content.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A review of a done plan of revision 2 with the given items.
    void reviewWith(Json items)
    {
        // The plan is already done when it is loaded, so the table comes straight from
        // currentItems without a poll. The fields are set before the panel opens because the first
        // request reads them.
        scriptPlans();
        currentBySubject.insert(QStringLiteral("subject-1"), assessmentPlanJson("plan-2", 2, "draft", "done"));
        currentItems = std::move(items);
        openLoaded();
        ASSERT_TRUE(shown(QStringLiteral("assessment-review")));
    }
    // A poll timer starts only after the reply before it has been handled. Tests wait for it here
    // before calling advance(), since time that passes on the virtual clock before the timer
    // exists does not count towards it.
    bool activeTimerAt(int count) const
    {
        return waitUntil([this, count] { return pollClock.activeTimerCount() == count; });
    }

    RootDevService dev;
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    // Given to the panel alone, so its count of active timers is the panel's own. The session's
    // clock stands still while the polls are moved forward.
    VirtualClock pollClock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    ScriptedOpenFileDialog openDialog;
    QTemporaryDir files;
    // Becomes null by itself when a test deletes the panel, which child() and TearDown rely on.
    QPointer<AssessmentPlanPanel> panel;
    QStringList uncaught;

    QHash<QString, Json> currentBySubject;
    // One list for all subjects; it is sent only when the subject asked for has a plan.
    Json currentItems = Json::array();
    std::optional<QString> activePlanId;
    int currentDelayMs = 0;
    // The extraction status for each read of a plan in turn, with the last one repeating. The
    // default makes the first read report done.
    QStringList course{QStringLiteral("done")};
    // The ids of the plans read, in order. It grows over the whole test and is not cleared between
    // the rounds of a loop.
    QStringList planPolls;
    int pollDelayMs = 0;
    Json doneItems = assessmentThreeItems();
    QList<Json> savedBodies;
    // While this is set, every save is refused with it; a test resets it to let the next save
    // through.
    std::optional<fake::FakeResponse> saveFailure;
    int saveDelayMs = 0;
    int carried = 0;
    int unmatched = 0;
    int activateDelayMs = 0;
};

// --- views by state --------------------------------------------------------------------

TEST_F(AssessmentPlanPanelTest, FirstLoadShowsTheSpinnerThenTheUploadViewWithoutAPlan)
{
    scriptPlans();
    // Holds the reply back, so that the spinner can be seen directly after open().
    currentDelayMs = 200;
    open();
    EXPECT_TRUE(shown(QStringLiteral("assessment-current-loading")));
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-upload-empty")); }));
    EXPECT_EQ(textOf(QStringLiteral("assessment-upload-title")), QStringLiteral("평가 계획"));
    EXPECT_EQ(textOf(QStringLiteral("assessment-upload-hint")), QStringLiteral("1학기 평가 계획 파일(PDF·한글·사진)을 올려 주세요."));
    EXPECT_EQ(buttonText(QStringLiteral("assessment-upload")), QStringLiteral("파일 올리기"));
    EXPECT_EQ(child(QStringLiteral("assessment-error")), nullptr);
    // The window is 1280 wide, so a view that stretched with it would fail here.
    EXPECT_LE(child(QStringLiteral("assessment-upload-empty"))->width(), 620);
}

TEST_F(AssessmentPlanPanelTest, APendingPlanIsReadAndPolledEveryIntervalWithoutALimitUntilDone)
{
    scriptPlans();
    currentBySubject.insert(QStringLiteral("subject-1"), assessmentPlanJson("plan-2", 2, "draft", "pending"));
    // Thirteen reads in all. The first follows the load without a timer, the loop adds reads 2 to
    // 12, each still "running", and the last advance brings read 13, which is index 12 of the
    // course and says "done".
    course = QStringList(12, QStringLiteral("running")) << QStringLiteral("done");
    openLoaded();
    ASSERT_TRUE(waitUntil([this] { return planPolls.size() == 1; }));
    EXPECT_TRUE(shown(QStringLiteral("assessment-reading")));
    EXPECT_TRUE(texts().contains(QStringLiteral("평가 계획 읽는 중")));
    EXPECT_TRUE(texts().contains(QStringLiteral("긴 문서는 쪽별로 나누어 읽어요.")));
    for (int poll = 2; poll <= 12; ++poll) {
        ASSERT_TRUE(activeTimerAt(1));
        // One millisecond short of the interval must send nothing, and the next one must send the
        // poll. Together they pin the interval to exactly 2000 ms.
        advance(1999ms);
        EXPECT_EQ(planPolls.size(), poll - 1) << "a poll before its interval";
        advance(1ms);
        ASSERT_TRUE(waitUntil([this, poll] { return planPolls.size() == poll; }));
        EXPECT_TRUE(shown(QStringLiteral("assessment-reading")));
    }
    ASSERT_TRUE(activeTimerAt(1));
    advance(2000ms);
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-review")); }));
    EXPECT_EQ(textOf(QStringLiteral("assessment-review-title")), QStringLiteral("평가 계획 2판 검토"));
    EXPECT_EQ(textOf(QStringLiteral("assessment-levels")), QStringLiteral("단계 상 · 중 · 하"));
    for (const char *header : {"영역", "성취기준 코드", "확인", "성취기준", "평가 요소", "방법", "상 설명", "중 설명", "하 설명"})
        EXPECT_TRUE(texts().contains(QString::fromUtf8(header))) << header;
    // These rows come from the items route, which the panel has to ask once the plan is done: the
    // current route sent no items in this test.
    EXPECT_EQ(cell(QStringLiteral("assessment-code-0")), QStringLiteral("[6국01-01]"));
    EXPECT_EQ(cell(QStringLiteral("assessment-level-중-2")), QStringLiteral("보통"));
    EXPECT_EQ(textOf(QStringLiteral("assessment-invalid-code-1")), QStringLiteral("코드 형식을 확인해 주세요"));
    EXPECT_EQ(textOf(QStringLiteral("assessment-not-in-source-2")), QStringLiteral("원본에서 못 찾았어요 · 확인해 주세요"));
    EXPECT_EQ(child(QStringLiteral("assessment-invalid-code-0")), nullptr);
    // A finished plan must leave no timer behind, or the panel would go on polling it.
    EXPECT_EQ(pollClock.activeTimerCount(), 0);
}

TEST_F(AssessmentPlanPanelTest, AnExtractionThatFailsWhilePollingReturnsToTheUploadViewWithItsSentence)
{
    scriptPlans();
    currentBySubject.insert(QStringLiteral("subject-1"), assessmentPlanJson("plan-2", 2, "draft", "running"));
    // The first read, right after the load, still says "running"; the timed one after it says
    // "failed".
    course = {QStringLiteral("running"), QStringLiteral("failed")};
    openLoaded();
    ASSERT_TRUE(activeTimerAt(1));
    advance(2000ms);
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-upload-empty")); }));
    EXPECT_EQ(textOf(QStringLiteral("assessment-error")),
              QStringLiteral("평가 계획을 읽지 못했어요. 파일을 확인하고 다시 올려 주세요."));
    // The failed plan is dropped and not kept behind the upload view, so nothing later can treat
    // it as the plan in hand.
    EXPECT_EQ(panel->plan(), std::nullopt);
}

TEST_F(AssessmentPlanPanelTest, AnUnreadableCurrentPlanShowsTheErrorViewWhoseRetryLoadsAgain)
{
    struct Case {
        const char *what;
        Json plan;
    };
    // Two different faults with the same outcome. The year is one the panel must compare itself,
    // since the client's request for the current plan takes a class, a semester and a subject but
    // no year. The missing revision makes the plan unreadable.
    Json missingRevision = assessmentPlanJson("plan-2", 2, "draft", "done");
    missingRevision.erase("revision");
    const Case cases[] = {
        {"another academic year", assessmentPlanJson("plan-2", 2, "draft", "done", 2025)},
        {"a plan without its revision", missingRevision},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scriptPlans();
        currentBySubject.insert(QStringLiteral("subject-1"), c.plan);
        openLoaded();
        ASSERT_TRUE(shown(QStringLiteral("assessment-current-error")));
        EXPECT_EQ(textOf(QStringLiteral("assessment-current-error-text")), assessmentGeneralError);
        EXPECT_EQ(buttonText(QStringLiteral("assessment-current-retry")), QStringLiteral("다시 불러오기"));

        // The route is mended before the retry, and its reply delayed, so the click must show the
        // spinner first and then the table.
        currentBySubject.insert(QStringLiteral("subject-1"), assessmentPlanJson("plan-2", 2, "draft", "done"));
        currentDelayMs = 200;
        click(QStringLiteral("assessment-current-retry"));
        EXPECT_TRUE(shown(QStringLiteral("assessment-current-loading")));
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-review")); }));
        // Fields keep their values from one round to the next, so the delay is taken back for the
        // next case. The panel is deleted too, as openLoaded() adds a new one to the same window.
        currentDelayMs = 0;
        delete panel.data();
        settle();
    }
}

TEST_F(AssessmentPlanPanelTest, APanelClosedDuringItsLoadDropsTheReply)
{
    scriptPlans();
    // The panel is deleted well before the reply is due. The test has no check of its own
    // afterwards: touching the deleted panel would crash, and an escaped error would be reported
    // by TearDown.
    currentDelayMs = 150;
    open();
    delete panel.data();
    ASSERT_TRUE(waitUntil([this] { return callsTo(QStringLiteral("/current")) == 1; }));
    // Long enough for the reply to arrive at a panel that is gone.
    QTest::qWait(300);
    settle();
}

TEST_F(AssessmentPlanPanelTest, APanelClosedDuringAPollSaveOrActivationDropsTheReply)
{
    enum class Step { poll, save, activation };
    for (const Step step : {Step::poll, Step::save, Step::activation}) {
        SCOPED_TRACE(int(step));
        scriptPlans();
        const char *extraction = step == Step::poll ? "running" : "done";
        currentBySubject.insert(QStringLiteral("subject-1"), assessmentPlanJson("plan-2", 2, "draft", extraction));
        currentItems = assessmentThreeItems();
        pollDelayMs = 150;
        // Only the save step holds back the save. Activation saves first, so in that step the save
        // is answered at once and the delay falls on the activation request itself.
        saveDelayMs = step == Step::save ? 150 : 0;
        activateDelayMs = 150;
        saveFailure.reset();
        // Cleared in each round because the waits below look for exactly one request, and the
        // rounds before have sent the same ones.
        dev.service.clearRequests();
        openLoaded();
        if (step == Step::poll) {
            ASSERT_TRUE(waitUntil([this] { return planPolls.size() >= 1; }));
        } else {
            click(step == Step::save ? QStringLiteral("assessment-save-items") : QStringLiteral("assessment-activate"));
            const QString sent = step == Step::save ? QStringLiteral("/items") : QStringLiteral("/activate");
            ASSERT_TRUE(waitUntil([this, sent] { return callsTo(sent) == 1; }));
            // Makes sure the panel is deleted with its request unanswered; otherwise the round
            // would prove nothing.
            EXPECT_TRUE(panel->saving() || panel->activating());
        }
        delete panel.data();
        // Long enough for the reply to arrive at a panel that is gone.
        QTest::qWait(300);
        settle();
        EXPECT_EQ(pollClock.activeTimerCount(), 0);
    }
}

// --- upload ----------------------------------------------------------------------------

TEST_F(AssessmentPlanPanelTest, AnUploadPresignsPutsCompletesAndImportsInThatOrder)
{
    openLoaded();
    ASSERT_TRUE(shown(QStringLiteral("assessment-upload-empty")));
    // Longer than one piece of the digest and of the upload.
    const QByteArray bytes = QByteArray("%PDF-1.4 not really a plan\n").repeated(12000);
    // The ending is in capitals on purpose for the checks below: it must still be taken as a PDF,
    // and the name must be sent on unchanged.
    openDialog.setAnswer({OpenedFile{writeFile(QStringLiteral("2026 국어 평가계획.PDF"), bytes), std::nullopt}});
    dev.service.clearRequests();
    click(QStringLiteral("assessment-upload"));
    ASSERT_TRUE(waitUntil([this] { return callsTo(QStringLiteral("/assessment-plans/import")) == 1; }));

    ASSERT_EQ(openDialog.requests().size(), 1);
    const ScriptedOpenFileDialog::Request asked = openDialog.requests().first();
    EXPECT_FALSE(asked.multiple);
    ASSERT_EQ(asked.groups.size(), 1);
    EXPECT_EQ(asked.groups.first().label, QStringLiteral("평가 계획"));
    EXPECT_EQ(asked.groups.first().extensions,
              QStringList({"jpg", "jpeg", "png", "heic", "pdf", "hwp", "hwpx"}));

    QList<fake::FakeRequest> steps;
    for (const fake::FakeRequest &request : dev.service.requests())
        if (request.path.contains(QStringLiteral("assessment")))
            steps.append(request);
    // At least four, since the first read of the new plan may already have followed the import.
    ASSERT_GE(steps.size(), 4);
    EXPECT_EQ(steps[0].path, QStringLiteral("/assessment-files/presign"));
    const Json presign = steps[0].json();
    // Compared as a whole object, so an extra key fails as well as a wrong value.
    EXPECT_EQ(presign, (Json{{"class_id", "class-1"},
                             {"content_type", "application/pdf"},
                             {"size_bytes", bytes.size()},
                             {"sha256", AssessmentPlanUpload::sha256Base64(bytes).toStdString()},
                             {"original_filename", "2026 국어 평가계획.PDF"}}));
    EXPECT_EQ(steps[1].method, QByteArray("PUT"));
    EXPECT_TRUE(steps[1].path.startsWith(QStringLiteral("/dev-assessment-storage/")));
    EXPECT_EQ(steps[1].body, bytes);
    // The storage request goes to a presigned address. It must carry neither the session's
    // authorization nor a content type, but it does carry the checksum, the same digest that the
    // presign request announced.
    EXPECT_FALSE(steps[1].hasHeader("Content-Type"));
    EXPECT_FALSE(steps[1].hasHeader("Authorization"));
    EXPECT_EQ(steps[1].header("x-amz-checksum-sha256"), AssessmentPlanUpload::sha256Base64(bytes).toLatin1());
    EXPECT_TRUE(steps[2].path.endsWith(QStringLiteral("/complete")));
    EXPECT_EQ(steps[3].path, QStringLiteral("/assessment-plans/import"));
    const Json import = steps[3].json();
    EXPECT_EQ(import["class_id"], "class-1");
    EXPECT_EQ(import["academic_year"], 2026);
    EXPECT_EQ(import["semester"], 1);
    EXPECT_EQ(import["subject_id"], "subject-1");
    // The path has the form /assessment-files/ID/complete. Split at the slashes it gives an empty
    // part, "assessment-files", the id and "complete", so index 2 is the id, and the import must
    // name the same file.
    EXPECT_EQ(import["file_id"], steps[2].path.split(u'/')[2].toStdString());
    // Not a readable PDF: the development service's extraction fails.
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-reading")); }));
    // "pending", "running", then "failed".
    for (int step = 0; step < 2; ++step) {
        // The first of the three reads is sent without waiting, so two intervals bring the plan to
        // its end.
        ASSERT_TRUE(activeTimerAt(1));
        advance(2000ms);
    }
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-upload-empty")); }));
    EXPECT_EQ(textOf(QStringLiteral("assessment-error")),
              QStringLiteral("평가 계획을 읽지 못했어요. 파일을 확인하고 다시 올려 주세요."));
}

// The chosen file is read for its digest on a worker, never on the window's
// thread. The file here is a pipe that gets half its bytes, then waits (for
// at most 5 s) until the window has answered an event, then gets the rest:
// read on the window's thread it would hold the window until then.
TEST_F(AssessmentPlanPanelTest, TheFileIsReadForItsDigestOffTheWindowThread)
{
    // Runs in three parts: a writer thread feeds the pipe, the panel's worker reads it for the
    // digest, and this thread keeps handling events in waitUntil. The presign request can be sent
    // only once the digest is complete, so it marks the end of the reading.
    openLoaded();
    const QString pipe = files.filePath(QStringLiteral("평가계획.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    // The presign is refused, so that nothing reads the pipe a second time.
    dev.service.on("POST", QStringLiteral("/assessment-files/presign"),
                   [](const fake::FakeRequest &) { return fake::FakeResponse::text(400, "refused"); });
    openDialog.setAnswer({OpenedFile{pipe, std::nullopt}});
    // 14 bytes repeated 40000 times are 560000 bytes, and half of that is far more than the 64 KiB
    // a Linux pipe holds by default. The writer therefore gets past the first half only when
    // someone is really reading.
    const QByteArray bytes = QByteArray("%PDF-1.4 plan\n").repeated(40000);
    // Set on the window's thread and read by the writer, hence atomic. The plain flag below it is
    // written by the writer and read after the join, which puts the two in order.
    std::atomic<bool> answered{false};
    bool answeredWhileReading = false;
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int fd = -1;
        // Opening a pipe for writing without blocking fails as long as nobody has it open for
        // reading, so this tries again until the panel opens it. A blocking open would hang, and
        // the join with it, if the panel never did.
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, 0);
        // A write may take only part of the data, so it goes on from where the last one stopped.
        // If the reader has gone the write fails, as the signal for it is ignored, and the loop
        // ends.
        const auto send = [fd](QByteArrayView part) {
            for (qsizetype sent = 0; sent < part.size();) {
                const ssize_t n = ::write(fd, part.data() + sent, size_t(part.size() - sent));
                if (n <= 0)
                    return;
                sent += n;
            }
        };
        send(QByteArrayView(bytes).first(bytes.size() / 2));
        // Queued to the application object, so it runs only when the window's thread handles
        // events. The reader is still waiting for the second half at that moment; if it sat on the
        // window's thread, the flag could not be set before the deadline.
        QMetaObject::invokeMethod(qApp, [&answered] { answered = true; }, Qt::QueuedConnection);
        while (!answered && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Noted before the rest is sent, because afterwards the window would be free to answer in
        // either case.
        answeredWhileReading = answered;
        send(QByteArrayView(bytes).sliced(bytes.size() / 2));
        ::close(fd);
    });
    dev.service.clearRequests();
    click(QStringLiteral("assessment-upload"));
    // Kept in a variable and not asserted here. A failed ASSERT would leave the test with the
    // writer still running, and destroying a thread that has not been joined ends the whole
    // program.
    const bool presigned = waitUntil([this] { return callsTo(QStringLiteral("/assessment-files/presign")) == 1; });
    writer.join();
    ASSERT_TRUE(presigned);
    EXPECT_TRUE(answeredWhileReading);
    QList<fake::FakeRequest> presigns;
    for (const fake::FakeRequest &request : dev.service.requests())
        if (request.path == QStringLiteral("/assessment-files/presign"))
            presigns.append(request);
    ASSERT_EQ(presigns.size(), 1);
    // The digest has to cover both halves, so a reader that stopped at the pause in the middle
    // would fail here.
    EXPECT_EQ(presigns.first().json()["sha256"], AssessmentPlanUpload::sha256Base64(bytes).toStdString());
    ASSERT_TRUE(waitUntil([this] { return !panel->uploading(); }));
}

TEST_F(AssessmentPlanPanelTest, AnUploadThatCannotStartOrIsRefusedKeepsTheUploadViewWithItsSentence)
{
    // The service's own handler is taken once, before the loop, so each round wraps the original
    // and not the wrapper of the round before.
    const fake::FakeHandler catalogue = dev.service.handler("GET", QStringLiteral("/catalog/config"));
    // Each case sets at most one of the flags. An empty message means that no error may be shown,
    // as for a dialog the user cancelled.
    struct Case {
        const char *what;
        const char *fileName;
        bool cancel = false;
        bool textOnlyCatalogue = false;
        bool refusePut = false;
        QString message;
    };
    const Case cases[] = {
        {"a cancelled dialog", "plan.pdf", true, false, false, QString()},
        {"an extension no kept type lists", "plan.txt", false, false, false, assessmentGeneralError},
        {"a catalogue without plan types", "plan.pdf", false, true, false, assessmentGeneralError},
        {"a refused upload", "plan.pdf", false, false, true, QStringLiteral("파일을 올리지 못했어요.")},
    };
    openLoaded();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dev.service.on("GET", QStringLiteral("/catalog/config"), [&c, catalogue](const fake::FakeRequest &request) {
            fake::FakeResponse answer = catalogue(request);
            // Leaves the catalogue with plain text as its only import type. No type that a plan
            // could have is left, and the panel must report that without opening the dialog.
            if (c.textOnlyCatalogue) {
                Json body = json::parse(answer.body);
                body["import"]["allowed_types"] = Json::array({Json{{"mime", "text/plain"}, {"ext", Json::array({"txt"})}}});
                answer = fake::FakeResponse::json(200, body);
            }
            return answer;
        });
        // Kept so that the refusal below can be undone at the end of the round.
        const fake::FakeHandler storage = dev.service.handler("PUT", QStringLiteral("/dev-assessment-storage/{token}"));
        if (c.refusePut)
            dev.service.on("PUT", QStringLiteral("/dev-assessment-storage/{token}"),
                           [](const fake::FakeRequest &) { return fake::FakeResponse::text(403, "AccessDenied"); });
        // An empty list is the scripted answer for a cancelled dialog. The content does not
        // matter, as these cases end before anything reads the plan.
        openDialog.setAnswer(c.cancel ? QList<OpenedFile>()
                                      : QList<OpenedFile>{OpenedFile{writeFile(QString::fromUtf8(c.fileName), "%PDF"), std::nullopt}});
        dev.service.clearRequests();
        const qsizetype asked = openDialog.requests().size();
        click(QStringLiteral("assessment-upload"));
        ASSERT_TRUE(waitUntil([this] { return !panel->uploading(); }));
        settle();
        EXPECT_TRUE(shown(QStringLiteral("assessment-upload-empty")));
        EXPECT_EQ(buttonText(QStringLiteral("assessment-upload")), QStringLiteral("파일 올리기"));
        EXPECT_TRUE(child<QPushButton>(QStringLiteral("assessment-upload"))->isEnabled());
        EXPECT_EQ(textOf(QStringLiteral("assessment-error")), c.message.isEmpty() ? QStringLiteral("<none>") : c.message);
        // The dialog is asked once in each case except the one without plan types, where it is not
        // opened at all.
        EXPECT_EQ(openDialog.requests().size(), asked + (c.textOnlyCatalogue ? 0 : 1));
        // The first three cases must stop before the presign request. The refused upload has sent
        // its presign and its PUT by then, and there it is the completion that must not follow.
        if (!c.refusePut)
            EXPECT_EQ(callsTo(QStringLiteral("/assessment")), 0) << calls().join(u',').toStdString();
        else
            EXPECT_EQ(callsTo(QStringLiteral("/complete")), 0);
        if (storage)
            dev.service.on("PUT", QStringLiteral("/dev-assessment-storage/{token}"), storage);
    }
}

// --- the review table ------------------------------------------------------------------

TEST_F(AssessmentPlanPanelTest, AnAddedRowIsSentWithoutIdAndWithEveryLevelEmpty)
{
    reviewWith(Json::array({assessmentItemJson("i1", "[6국01-01]", "듣고 요약한다.")}));
    click(QStringLiteral("assessment-add-row"));
    ASSERT_NE(child(QStringLiteral("assessment-row-1")), nullptr);
    type(QStringLiteral("assessment-code-1"), QStringLiteral("[6국02-01]"));
    type(QStringLiteral("assessment-standard-1"), QStringLiteral("글을 읽고 요약한다."));
    click(QStringLiteral("assessment-save-items"));
    ASSERT_TRUE(waitUntil([this] { return savedBodies.size() == 1 && !panel->saving(); }));
    const Json sent = savedBodies.first()["items"];
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["id"], "i1");
    // A new row may leave the id out or send it as null; the service reads both as a row to add.
    EXPECT_TRUE(!sent[1].contains("id") || sent[1]["id"].is_null());
    EXPECT_EQ(sent[1]["standard_code"], "[6국02-01]");
    EXPECT_EQ(sent[1]["standard_text"], "글을 읽고 요약한다.");
    // The levels come from the plan's scale. A row that was not filled in still names every level,
    // with an empty text.
    EXPECT_EQ(sent[1]["level_descriptions"], (Json{{"상", ""}, {"중", ""}, {"하", ""}}));
    // Rows are sent without a sort value, so their order in the list is what tells the service the
    // order.
    EXPECT_FALSE(sent[1].contains("sort"));
    // The panel takes the new id from the reply. Without it, the next save would send the same row
    // as a new one again.
    EXPECT_EQ(panel->itemList().at(1).id, std::optional<QString>(QStringLiteral("new-item")));
}

TEST_F(AssessmentPlanPanelTest, DeletingTheSecondOfThreeRowsKeepsTheTypedValuesOfTheOthers)
{
    reviewWith(assessmentThreeItems());
    // The row ids tell whether the editors were kept or rebuilt. Typing must keep them, because a
    // rebuild would lose the focus and the cursor, while deleting a row builds new ones.
    const QList<int> before = panel->rowIds();
    type(QStringLiteral("assessment-area-0"), QStringLiteral("첫째 영역"));
    type(QStringLiteral("assessment-level-하-2"), QStringLiteral("셋째 설명"));
    // Typing replaced neither the rows nor their editors.
    EXPECT_EQ(panel->rowIds(), before);
    EXPECT_EQ(child(QStringLiteral("assessment-row-0"))->property("rowId").toInt(), before[0]);
    click(QStringLiteral("assessment-delete-row-1"));
    ASSERT_EQ(panel->itemList().size(), 2);
    EXPECT_EQ(child(QStringLiteral("assessment-row-2")), nullptr);
    // The third row moves up to index 1 and has to bring along its code, the level text typed but
    // not saved, and its flag. Any of these left behind would now stand beside the wrong standard.
    EXPECT_EQ(cell(QStringLiteral("assessment-area-0")), QStringLiteral("첫째 영역"));
    EXPECT_EQ(cell(QStringLiteral("assessment-code-1")), QStringLiteral("[6국01-03]"));
    EXPECT_EQ(cell(QStringLiteral("assessment-level-하-1")), QStringLiteral("셋째 설명"));
    EXPECT_EQ(textOf(QStringLiteral("assessment-not-in-source-1")), QStringLiteral("원본에서 못 찾았어요 · 확인해 주세요"));
    // The first row has kept its item but not its id: after a deletion the rows are built anew
    // from the item list. An editor pointer held from before is no longer valid.
    EXPECT_NE(panel->rowIds()[0], before[0]);
}

TEST_F(AssessmentPlanPanelTest, ActivateIsDisabledWithoutRowsAndEnabledOnceOneIsAdded)
{
    reviewWith(Json::array());
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("assessment-activate"))->isEnabled());
    click(QStringLiteral("assessment-add-row"));
    // One added row is enough, even though it is still empty; the button looks at the number of
    // rows and not at their content.
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("assessment-activate"))->isEnabled());
}

TEST_F(AssessmentPlanPanelTest, ActivationSavesTypedCellsFirstAndAFailedSaveActivatesNothing)
{
    reviewWith(assessmentThreeItems());
    // The reply brings its own message, but the sentence expected below is the panel's own for
    // this refusal.
    saveFailure = fake::FakeResponse::json(422, Json{{"code", "validation_error"}, {"message", "잘못된 항목"}});
    type(QStringLiteral("assessment-method-0"), QStringLiteral("관찰"));
    click(QStringLiteral("assessment-activate"));
    ASSERT_TRUE(waitUntil([this] { return savedBodies.size() == 1 && !panel->activating(); }));
    settle();
    EXPECT_EQ(callsTo(QStringLiteral("/activate")), 0);
    EXPECT_EQ(textOf(QStringLiteral("assessment-error")), QStringLiteral("입력 내용을 확인해 주세요."));
    EXPECT_FALSE(panel->activated());
    // The typed value stays in its cell after the refusal, so the second attempt can send it
    // without typing it again.
    EXPECT_EQ(cell(QStringLiteral("assessment-method-0")), QStringLiteral("관찰"));

    saveFailure.reset();
    click(QStringLiteral("assessment-activate"));
    ASSERT_TRUE(waitUntil([this] { return panel->activated(); }));
    EXPECT_EQ(savedBodies.last()["items"][0]["method"], "관찰");
    const QStringList order = calls().filter(QStringLiteral("plan-2"));
    // Three requests name the plan: the refused save, the second save and the activation. The last
    // two must come in this order, since an activation sent before the save would fix the plan
    // without the typed cells.
    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order.mid(order.size() - 2),
              QStringList({"PUT /assessment-plans/plan-2/items", "POST /assessment-plans/plan-2/activate"}));
}

// --- activation ------------------------------------------------------------------------

TEST_F(AssessmentPlanPanelTest, ActivationShowsItsCountsAndLeavesOnlyTheReupload)
{
    // The sentence depends on both counts: with none carried and none unmatched it gives no
    // numbers, with 3 and 0 only the carried ones, and with 3 and 2 both.
    struct Case {
        int carried;
        int unmatched;
        const char *sentence;
    };
    const Case cases[] = {
        {0, 0, "확정했어요. 성취수준 탭에서 학생별로 입력해 주세요."},
        {3, 0, "확정했어요. 입력해 둔 성취수준 3건을 새 계획으로 옮겼어요."},
        {3, 2, "확정했어요. 성취수준 3건을 옮겼고, 2건은 새 계획에 맞는 항목이 없어 옮기지 못했어요."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sentence);
        carried = c.carried;
        unmatched = c.unmatched;
        // Keeps the activation open long enough to look at the disabled controls and to click a
        // second time.
        activateDelayMs = 200;
        reviewWith(assessmentThreeItems());
        dev.service.clearRequests();
        click(QStringLiteral("assessment-activate"));
        ASSERT_TRUE(waitUntil([this] { return callsTo(QStringLiteral("/activate")) == 1; }));
        // The request runs with every control disabled: a second click sends nothing.
        EXPECT_FALSE(child<QPushButton>(QStringLiteral("assessment-activate"))->isEnabled());
        EXPECT_FALSE(child<QPushButton>(QStringLiteral("assessment-save-items"))->isEnabled());
        EXPECT_FALSE(child(QStringLiteral("assessment-code-0"))->isEnabled());
        click(QStringLiteral("assessment-activate"));
        ASSERT_TRUE(waitUntil([this] { return panel->activated(); }));
        settle();
        EXPECT_EQ(callsTo(QStringLiteral("/activate")), 1);
        // One save, although nothing was typed: activation sends the rows each time, not only
        // after a change.
        EXPECT_EQ(callsTo(QStringLiteral("/items")), 1);
        EXPECT_EQ(textOf(QStringLiteral("assessment-activation-result")), QString::fromUtf8(c.sentence));
        EXPECT_TRUE(shown(QStringLiteral("assessment-active-badge")));
        EXPECT_FALSE(shown(QStringLiteral("assessment-existing-active-badge")));
        // These three are removed and not just disabled, unlike the cells and the delete buttons,
        // which stay in place and can no longer be used.
        for (const char *gone : {"assessment-add-row", "assessment-save-items", "assessment-activate"})
            EXPECT_EQ(child(QString::fromLatin1(gone)), nullptr) << gone;
        EXPECT_TRUE(shown(QStringLiteral("assessment-reupload")));
        EXPECT_EQ(buttonText(QStringLiteral("assessment-reupload")), QStringLiteral("새 파일로 다시 올리기"));
        for (int row = 0; row < 3; ++row) {
            for (const QString field : {"area", "code", "standard", "element", "method", "level-상", "level-중", "level-하"})
                EXPECT_FALSE(child(QStringLiteral("assessment-%1-%2").arg(field).arg(row))->isEnabled()) << field.toStdString();
            EXPECT_FALSE(child(QStringLiteral("assessment-delete-row-%1").arg(row))->isEnabled());
        }
        delete panel.data();
        settle();
    }
}

TEST_F(AssessmentPlanPanelTest, AnotherActiveRevisionShowsItsBadgeAndSurvivesTheReupload)
{
    // An earlier plan is active while plan-2 is the draft in the table. The two badges tell these
    // cases apart, and activating the draft must swap one for the other.
    activePlanId = QStringLiteral("plan-1");
    reviewWith(assessmentThreeItems());
    EXPECT_TRUE(shown(QStringLiteral("assessment-existing-active-badge")));
    EXPECT_FALSE(shown(QStringLiteral("assessment-active-badge")));

    click(QStringLiteral("assessment-activate"));
    ASSERT_TRUE(waitUntil([this] { return panel->activated(); }));
    settle();
    EXPECT_TRUE(shown(QStringLiteral("assessment-active-badge")));
    click(QStringLiteral("assessment-reupload"));
    EXPECT_TRUE(shown(QStringLiteral("assessment-upload-empty")));
    // Going back to the upload view clears the activation sentence but keeps the active plan,
    // because plan-2 stays active until another one is activated.
    EXPECT_EQ(panel->activePlanId(), std::optional<QString>(QStringLiteral("plan-2")));
    EXPECT_EQ(panel->activationMessage(), std::nullopt);
}

// --- resets ----------------------------------------------------------------------------

TEST_F(AssessmentPlanPanelTest, NewInputsDropLatePollRepliesAndUnsavedCells)
{
    scriptPlans();
    currentBySubject.insert(QStringLiteral("subject-1"), assessmentPlanJson("plan-2", 2, "draft", "done"));
    currentItems = assessmentThreeItems();
    openLoaded();
    type(QStringLiteral("assessment-code-0"), QStringLiteral("[고친코드]"));

    // The same inputs change nothing.
    const int generation = panel->generation();
    panel->setInputs(QStringLiteral("class-1"), 2026, QStringLiteral("subject-1"), 1);
    EXPECT_EQ(panel->generation(), generation);
    EXPECT_EQ(cell(QStringLiteral("assessment-code-0")), QStringLiteral("[고친코드]"));

    // Another subject whose plan is still being read, polled slowly.
    currentBySubject.insert(QStringLiteral("subject-2"), assessmentPlanJson("plan-9", 1, "draft", "running"));
    // The held-back reply will say "done", the worst case here: if the panel took it in, it would
    // go on to show plan-9 under the first subject.
    course = {QStringLiteral("done")};
    pollDelayMs = 300;
    panel->setInputs(QStringLiteral("class-1"), 2026, QStringLiteral("subject-2"), 1);
    EXPECT_TRUE(shown(QStringLiteral("assessment-current-loading")));
    ASSERT_TRUE(waitUntil([this] { return planPolls.size() == 1; }));
    // Back to the first subject while that poll is unanswered.
    panel->setInputs(QStringLiteral("class-1"), 2026, QStringLiteral("subject-1"), 1);
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-review")); }));
    // The service's text is back in the cell. Changing the inputs drops what was typed and not
    // saved, and returning to the same subject does not bring it back.
    EXPECT_EQ(cell(QStringLiteral("assessment-code-0")), QStringLiteral("[6국01-01]"));
    // Longer than the 300 ms of the poll, so its reply has arrived by the time of the checks.
    QTest::qWait(450);
    settle();
    EXPECT_EQ(panel->plan()->id, QStringLiteral("plan-2"));
    EXPECT_EQ(textOf(QStringLiteral("assessment-review-title")), QStringLiteral("평가 계획 2판 검토"));
    EXPECT_EQ(pollClock.activeTimerCount(), 0);
}

TEST_F(AssessmentPlanPanelTest, NewInputsDuringAnUploadFileItUnderTheOldSubjectAndShowNothingOfIt)
{
    openLoaded();
    const fake::FakeHandler storage = dev.service.handler("PUT", QStringLiteral("/dev-assessment-storage/{token}"));
    ASSERT_TRUE(storage);
    dev.service.on("PUT", QStringLiteral("/dev-assessment-storage/{token}"), [storage](const fake::FakeRequest &request) {
        // The service still stores the file as usual. Only its answer is late, which leaves time
        // to change the inputs in the middle of the upload.
        fake::FakeResponse answer = storage(request);
        answer.delayMs = 300;
        return answer;
    });
    openDialog.setAnswer({OpenedFile{writeFile(QStringLiteral("plan.pdf"), "%PDF-1.4"), std::nullopt}});
    click(QStringLiteral("assessment-upload"));
    ASSERT_TRUE(waitUntil([this] { return callsTo(QStringLiteral("/dev-assessment-storage/")) == 1; }));
    panel->setInputs(QStringLiteral("class-1"), 2026, QStringLiteral("subject-2"), 2);
    // The upload is not cancelled by the new inputs; it runs on through completion and import. The
    // subject and semester it files under are those from when it started, not those the panel
    // shows by now.
    ASSERT_TRUE(waitUntil([this] { return callsTo(QStringLiteral("/assessment-plans/import")) == 1; }));
    settle();
    Json import;
    for (const fake::FakeRequest &request : dev.service.requests())
        if (request.path == u"/assessment-plans/import")
            import = request.json();
    EXPECT_EQ(import["subject_id"], "subject-1");
    EXPECT_EQ(import["semester"], 1);
    EXPECT_TRUE(shown(QStringLiteral("assessment-upload-empty")));
    EXPECT_EQ(textOf(QStringLiteral("assessment-upload-hint")), QStringLiteral("2학기 평가 계획 파일(PDF·한글·사진)을 올려 주세요."));
    EXPECT_FALSE(panel->uploading());
    EXPECT_FALSE(panel->reading());
    // The imported plan belongs to the old subject, so the panel must not begin to poll it.
    // Loading the current plan does not count here, as its path starts with "/classes/".
    EXPECT_EQ(callsTo(QStringLiteral("GET /assessment-plans/")), 0);
}

// --- against the development service ---------------------------------------------------

TEST_F(AssessmentPlanPanelTest, APlanReadFromAPdfIsReviewedMendedSavedAndActivated)
{
    const QString pdf = files.filePath(QStringLiteral("국어 평가 계획.pdf"));
    // Four lines for two expected rows: the heading and the line on the method must not become
    // rows. The second code lacks a digit in its grade part, so it has to arrive flagged.
    ASSERT_TRUE(writeTextPdf(pdf, {QStringLiteral("2026학년도 1학기 국어 평가 계획\n"
                                                  "[6국01-01] 구어 의사소통의 특성을 이해하고 듣기·말하기 활동을 한다.\n"
                                                  "평가 방법: 관찰\n"
                                                  "[6국1-2] 의견을 제시하고 함께 조정하며 토의한다.")},
                             // Pretendard draws a hyphen between digits as an
                             // alternate glyph that reads back as nothing.
                             QStringLiteral("DejaVu Sans")));
    window->resize(1280, 720);
    openLoaded();
    ASSERT_TRUE(shown(QStringLiteral("assessment-upload-empty")));
    saveScreen(window.get(), QStringLiteral("assessment-upload"));

    openDialog.setAnswer({OpenedFile{pdf, std::nullopt}});
    click(QStringLiteral("assessment-upload"));
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-reading")); }));
    // "pending", "running", then done over the polls.
    for (int step = 0; step < 2; ++step) {
        ASSERT_TRUE(activeTimerAt(1));
        advance(2000ms);
    }
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("assessment-review")); }));
    EXPECT_EQ(textOf(QStringLiteral("assessment-review-title")), QStringLiteral("평가 계획 1판 검토"));
    ASSERT_EQ(panel->itemList().size(), 2);
    EXPECT_EQ(cell(QStringLiteral("assessment-code-0")), QStringLiteral("[6국01-01]"));
    EXPECT_EQ(cell(QStringLiteral("assessment-standard-0")),
              QStringLiteral("구어 의사소통의 특성을 이해하고 듣기·말하기 활동을 한다."));
    EXPECT_EQ(cell(QStringLiteral("assessment-code-1")), QStringLiteral("[6국1-2]"));
    EXPECT_EQ(child(QStringLiteral("assessment-invalid-code-0")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("assessment-invalid-code-1")), QStringLiteral("코드 형식을 확인해 주세요"));
    type(QStringLiteral("assessment-element-0"), QStringLiteral("듣기 태도"));
    type(QStringLiteral("assessment-level-상-0"), QStringLiteral("상대의 말을 끝까지 듣고 요지를 정확히 정리한다."));
    saveScreen(window.get(), QStringLiteral("assessment-review"));

    type(QStringLiteral("assessment-code-1"), QStringLiteral("[6국01-02]"));
    click(QStringLiteral("assessment-save-items"));
    // The rows are built again from the reply, so the wait also asks for the second row to be
    // there before its cells are read.
    ASSERT_TRUE(waitUntil([this] { return !panel->saving() && child(QStringLiteral("assessment-row-1")); }));
    settle();
    // The service checks the mended code on saving and sends the row back without its flag, which
    // takes the hint away.
    EXPECT_EQ(child(QStringLiteral("assessment-invalid-code-1")), nullptr);
    EXPECT_EQ(cell(QStringLiteral("assessment-code-1")), QStringLiteral("[6국01-02]"));
    EXPECT_EQ(cell(QStringLiteral("assessment-element-0")), QStringLiteral("듣기 태도"));

    click(QStringLiteral("assessment-activate"));
    ASSERT_TRUE(waitUntil([this] { return panel->activated(); }));
    settle();
    EXPECT_EQ(textOf(QStringLiteral("assessment-activation-result")),
              QStringLiteral("확정했어요. 성취수준 탭에서 학생별로 입력해 주세요."));
    saveScreen(window.get(), QStringLiteral("assessment-activated"));

    // A new panel finds the active plan as the current one.
    const QString planId = panel->plan()->id;
    delete panel.data();
    // The activation is now read back through the current route, so this shows that the service
    // kept it and not just the panel that was deleted.
    openLoaded();
    EXPECT_TRUE(shown(QStringLiteral("assessment-active-badge")));
    EXPECT_EQ(panel->activePlanId(), std::optional<QString>(planId));

    // Another account finds nothing of it.
    SessionInstance other(dev.service.baseUrl(), clock);
    runCoro(other.client->startSignup(QStringLiteral("other@example.com")));
    runCoro(other.session->signUp(QStringLiteral("other@example.com"), dev.mailed.value(QStringLiteral("other@example.com")),
                                  QStringLiteral("password-s3cr3t")));
    // The plan id is a real one, but it belongs to the first account. The answer is 404, the same
    // as for a plan that does not exist, so it does not give away that the id is in use.
    try {
        runCoro(other.client->fetchAssessmentPlan(planId));
        ADD_FAILURE() << "another account read the plan";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
    const CurrentAssessmentPlanDto theirs =
        runCoro(other.client->fetchCurrentAssessmentPlan(QStringLiteral("class-1"), 1, QStringLiteral("subject-1")));
    EXPECT_EQ(theirs.plan, std::nullopt);
}

TEST_F(AssessmentPlanPanelTest, TheDevelopmentServiceFilesRevisionsAndCarriesLevelsByStandardCode)
{
    ApiClient &client = *instance->client;
    // Takes a call that was made but not yet awaited and runs it here, so that its exception is
    // caught in one place. A call that succeeds is reported as a failure.
    const auto expectRefusal = [](auto call, int status, const char *code) {
        try {
            runCoro(std::move(call));
            ADD_FAILURE() << "not refused: " << code;
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), status) << code;
            EXPECT_EQ(error.code(), std::optional<QString>(QString::fromLatin1(code)));
        }
    };
    expectRefusal(client.presignAssessmentFile(QStringLiteral("class-1"), QStringLiteral("text/html"),
                                               QStringLiteral("plan.html"), QStringLiteral("AAAA"), 4),
                  422, "unsupported_file_type");

    // Uploads a plan with these code lines and reads it to its end.
    const auto importPlan = [&](const QString &name, const QStringList &lines) {
        const QString path = files.filePath(name);
        EXPECT_TRUE(writeTextPdf(path, {lines.join(u'\n')}, QStringLiteral("DejaVu Sans")));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const AssessmentFilePresignDto presign = runCoro(client.presignAssessmentFile(
            QStringLiteral("class-1"), QStringLiteral("application/pdf"), name, AssessmentPlanUpload::sha256Base64(bytes),
            bytes.size()));
        // Completing before the bytes are stored is refused, and the same call succeeds after the
        // PUT. A refusal must therefore leave the file open for another try.
        expectRefusal(client.completeAssessmentFile(presign.fileId), 409, "object_missing");
        runCoro(client.putPresigned(UploadSource::fromBytes(bytes), bytes.size(), QStringLiteral("application/pdf"),
                                    presign.headers, presign.url, true));
        runCoro(client.completeAssessmentFile(presign.fileId));
        const AssessmentPlanImportDto import = runCoro(client.importAssessmentPlan(
            QStringLiteral("class-1"), 2026, 1, QStringLiteral("subject-1"), presign.fileId));
        QStringList statuses;
        // Each read moves the development service's extraction on by one step, so three reads
        // bring it to done. The panel tests above count on this when they advance two intervals
        // after the first read.
        for (int poll = 0; poll < 3; ++poll)
            statuses.append(runCoro(client.fetchAssessmentPlan(import.planId)).extractionStatus);
        EXPECT_EQ(statuses, QStringList({"pending", "running", "done"}));
        return import.planId;
    };
    const QString first = importPlan(QStringLiteral("first.pdf"), {QStringLiteral("[6국01-01] 듣고 요약한다."),
                                                                   QStringLiteral("[6국01-02] 의견을 말한다."),
                                                                   QStringLiteral("[6국01-03] 토의한다.")});
    EXPECT_EQ(runCoro(client.activateAssessmentPlan(first)).carriedCount, 0);
    const QString userId = instance->session->scope()->userId();
    // Three codes for two students make six levels entered under the first plan.
    for (const char *code : {"[6국01-01]", "[6국01-02]", "[6국01-03]"})
        for (const char *student : {"s1", "s2"})
            dev.state.assessmentPlans().setAchievementLevel(userId, first, QString::fromLatin1(student),
                                                            QString::fromUtf8(code), QStringLiteral("상"));

    // Against the first plan, code 01-02 is gone and 01-04 is new. Only 01-01 and 01-03 are in
    // both.
    const QString second = importPlan(QStringLiteral("second.pdf"), {QStringLiteral("[6국01-01] 듣고 요약한다."),
                                                                     QStringLiteral("[6국01-03] 토의한다."),
                                                                     QStringLiteral("[6국01-04] 발표한다.")});
    const AssessmentPlanDto secondPlan = runCoro(client.fetchAssessmentPlan(second));
    EXPECT_EQ(secondPlan.revision, 2);
    EXPECT_NE(secondPlan.status, QStringLiteral("active"));
    // Kept in the given order, the flags of a malformed code set and cleared.
    QList<AssessmentItemDto> items = runCoro(client.fetchAssessmentItems(second)).items;
    ASSERT_EQ(items.size(), 3);
    // The order sent is now 01-04, 01-03, 01-01, so the checks below show that the service keeps
    // the order given and does not sort by code. The item in the middle stays where it is and gets
    // the malformed code.
    std::swap(items[0], items[2]);
    items[1].standardCode = QStringLiteral("[6국1-3]");
    const QList<AssessmentItemDto> saved = runCoro(client.putAssessmentItems(second, items)).items;
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[0].standardCode, QStringLiteral("[6국01-04]"));
    EXPECT_EQ(saved[1].flags, QStringList({"invalid_standard_code"}));
    items[1].standardCode = QStringLiteral("[6국01-03]");
    // The old flag is sent along on purpose. The service must work out the flags from the code
    // itself and not keep what the client sends.
    items[1].flags = saved[1].flags;
    EXPECT_TRUE(runCoro(client.putAssessmentItems(second, items)).items[1].flags.isEmpty());

    const AssessmentActivationDto activation = runCoro(client.activateAssessmentPlan(second));
    // Levels follow their standard code. 01-01 and 01-03 for two students make 4 carried, and
    // 01-02, which the second plan lacks, leaves 2 unmatched. The new 01-04 has no levels and
    // counts in neither.
    EXPECT_EQ(activation.carriedCount, 4);
    EXPECT_EQ(activation.unmatchedCount, 2);
    // Activating the second revision retires the first, so the subject does not end up with two
    // active plans.
    EXPECT_EQ(runCoro(client.fetchAssessmentPlan(first)).status, QStringLiteral("retired"));
    const CurrentAssessmentPlanDto current =
        runCoro(client.fetchCurrentAssessmentPlan(QStringLiteral("class-1"), 1, QStringLiteral("subject-1")));
    ASSERT_TRUE(current.plan);
    EXPECT_EQ(current.plan->id, second);
    EXPECT_EQ(current.activePlanId, std::optional<QString>(second));
}

} // namespace
