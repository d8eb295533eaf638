// The class's NEIS panel over a signed-up account with a real account
// database, against the development service with its record-slot routes
// scripted by each test: finding the class, the slot picker, the rows with
// their copy and export, the class-wide AI drafts polled on a virtual clock,
// the assessment views and opening a row's student.
#include "RootTestSupport.h"
#include "TestPageNavigator.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "desktop/assessment/AssessmentPlanPanel.h"
#include "desktop/materials/MaterialsPage.h"
#include "desktop/recordslots/RecordSlotNeisPanel.h"
#include "desktop/recordslots/RecordSlotNeisTable.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/students/StudentsPage.h"
#include "domain/Entities.h"
#include "platform/SaveDialog.h"
#include "shared/recordslots/RecordSettingsForm.h"
#include "support/CoroTest.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DSegmentedControl.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// Builds one slot entry of the scripted catalogue. The two flags drive the panel: ready decides
// whether the picker offers the slot, and split whether it shows the semester control or sends
// semester 0 for the whole year.
Json neisDefinition(const char *key, const char *name, bool split = false, bool ready = true)
{
    return Json{{"key", key},          {"display_name", name},    {"period", "year"}, {"writer", "homeroom"},
                {"sources", "evidence"}, {"ready", ready}, {"semester_split_allowed", split}};
}

// The class of 25: numbers 1 to 25, the first three confirmed.
Json neisClassRows()
{
    // The states follow from the index: 0 to 2 are confirmed, 3 to 19 are drafts and 20 to 24 are
    // empty with null text and bytes. The tests rely on these bounds, for example in the summary
    // of 3 confirmed out of 25.
    static const char *const names[] = {"김하늘", "이도윤", "박서준", "최지우", "정하린", "강민준", "조서연", "윤지호", "장예은",
                                        "임시우", "한유나", "오주원", "서하윤", "신지안", "권도현", "황수아", "안이준", "송채원",
                                        "전우진", "홍다인", "유건우", "고은서", "문태윤", "양소율", "배현우"};
    Json rows = Json::array();
    for (int i = 0; i < 25; ++i) {
        const bool confirmed = i < 3;
        const bool drafted = i < 20;
        Json row{{"number", i + 1}, {"name", names[i]}, {"limit_bytes", 1500}};
        if (drafted) {
            row["text"] = confirmed ? "수업 시간에 친구의 말을 끝까지 듣고 자기 생각을 차분히 이야기함. 모둠 활동에서 역할을 나누어 맡고 끝까지 책임을 다함."
                                    : "실험 도구를 스스로 챙기고 결과를 꼼꼼히 기록함.";
            // The byte figures are scripted, not measured from the text. Row 7 below keeps the
            // common draft text but says 1620, so the table test shows that the served number is
            // displayed.
            row["bytes"] = confirmed ? 312 : 134;
        } else {
            row["text"] = nullptr;
            row["bytes"] = nullptr;
        }
        row["state"] = confirmed ? "confirmed" : drafted ? "ai" : "empty";
        // An empty row has no warnings, just like a confirmed one; not_confirmed belongs to rows
        // with an unconfirmed draft.
        row["warnings"] = confirmed ? Json::array() : drafted ? Json::array({"not_confirmed"}) : Json::array();
        rows.push_back(row);
    }
    // Index 5 is number 6. Its state cell is expected to read as draft, style and forbidden
    // expression: not_confirmed adds no word of its own beside the draft state, and the part after
    // "forbidden:" is not shown.
    rows[5]["warnings"] = Json::array({"not_confirmed", "style_ending", "forbidden:abs"});
    // Index 6 is number 7, the one row over its limit: 1620 of 1500 bytes.
    rows[6]["bytes"] = 1620;
    rows[6]["warnings"] = Json::array({"not_confirmed", "over_limit"});
    return rows;
}

// One scripted job: its statuses, one per poll (the last one for good).
struct NeisJobCourse {
    // The job route picks the entry by how often the job has been read. With running and
    // succeeded, the first read gives running, and the second and later reads give succeeded. It
    // needs at least one entry, or the status sent is empty.
    QStringList statuses;
    // Sent as error_code with each status of the job; null goes out when it is not set.
    std::optional<QString> errorCode;
};

// A stand-in achievement grid: says it is dirty when told and answers the
// panel's question as the test sets.
struct NeisStandInGrid {
    // A guarded pointer, so it turns null once the panel has destroyed the grid. Tests use that to
    // tell a kept grid from a dropped one.
    QPointer<QWidget> widget;
    // The panel's own callback, kept when the grid is built. A test calls it to make the panel
    // believe that there are unsaved levels.
    std::function<void(bool)> onDirtyChanged;
    std::function<void()> onOpenPlan;
    // Counts the leave questions over the whole test and is not reset when a new grid is built, so
    // expected values add up from step to step.
    int asked = 0;
    // The reply to the leave question: true lets the panel leave the grid, false keeps it there.
    bool answer = false;
    NeisAchievementGridArgs args;
};

// Runs the panel against a signed-in session whose service answers are read from the fields below.
// A test normally sets the fields, adds its classes, opens the panel with openLoaded() and then
// compares widgets with the requests recorded by the routes.
class RecordSlotNeisPanelTest : public ModalFixture {
protected:
    // The order matters: the service must listen before its base URL is used, and the teacher must
    // be signed in before repos() can be dereferenced. A failed assertion here skips the test
    // body, while TearDown still runs.
    void SetUp() override
    {
        ModalFixture::SetUp();
        // The size feeds two computed layouts. Less the navigator's side margins of 24 each, 1280
        // leaves the panel 1232, so the text column is 1232 - 480 = 752, between its bounds of 320
        // and 760. The height is used for the assessment area.
        window->resize(1280, 860);
        navigator = new TestPageNavigator;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        auto *inner = new QVBoxLayout(navigator);
        inner->setContentsMargins(24, 24, 24, 24);
        // These defaults are global pointers to members of this fixture, so TearDown has to clear
        // them before the fixture is destroyed.
        SnackBarHost::setDefaultClock(&clock);
        SaveDialog::setCurrent(&saveDialog);
        // Errors from tasks nobody awaits would otherwise go unnoticed by the test. They are
        // gathered here, and tests that care expect the list to be empty at their end.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        script();
    }

    void TearDown() override
    {
        // The panel goes first because it was built on a reference to the session. Deleting null
        // is harmless, which covers tests that already deleted the panel or opened none.
        delete panel.data();
        // Gives tasks ended by the deletion a chance to finish while the error handler and the
        // session are still there.
        QCoreApplication::processEvents();
        setDetachedErrorHandler(nullptr);
        // The store may be bound to the session by the shell test, so its scope is cleared before
        // the session is destroyed.
        store.clearScope();
        instance.reset();
        SaveDialog::setCurrent(nullptr);
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    // Valid only while signed in and before TearDown resets the instance, since both pointers are
    // dereferenced unchecked.
    RepositorySet &repos() { return *instance->session->repositories(); }
    // Runs the write to its end, so the class is in the account database on return. The panel
    // looks for its class there when it loads, so a class has to be added before the panel opens
    // or reloads.
    void addClass(const char *id, const char *name)
    {
        // Classes of the clock's school year (March 2026).
        runCoro(repos().classes().put(ClassEntity{QString::fromLatin1(id), 2026, 2, QString::fromUtf8(name)}));
    }
    // The number is optional because a row can be matched to a student by number or, when the row
    // has none, by name.
    void addStudent(const char *id, const char *classId, const char *name, std::optional<int> number)
    {
        runCoro(repos().students().put(StudentEntity{QString::fromLatin1(id), QString::fromLatin1(classId),
                                                     QString::fromUtf8(name), number}));
    }

    // The record-slot routes, answering from the fixture's fields.
    void script()
    {
        // The handlers capture the fixture and read its fields when a request arrives. Changing
        // rows, catalog or settings in mid-test therefore affects the next load without
        // registering anything again.
        fake::FakeService &service = dev.service;
        service.on("GET", QStringLiteral("/classes/{id}/record-settings"), [this](const fake::FakeRequest &request) {
            settingsClasses.append(request.params.value(QStringLiteral("id")));
            return fake::FakeResponse::json(200, settings);
        });
        // Counts the save and answers with the settings as they stand; the submitted body is not
        // applied.
        service.on("PUT", QStringLiteral("/classes/{id}/record-settings"), [this](const fake::FakeRequest &) {
            ++settingsSaves;
            return fake::FakeResponse::json(200, settings);
        });
        service.on("GET", QStringLiteral("/record-slots/catalog"), [this](const fake::FakeRequest &) {
            // A set failure replaces the catalogue for each request until the test clears it.
            return catalogFailure ? *catalogFailure : fake::FakeResponse::json(200, catalog);
        });
        service.on("GET", QStringLiteral("/record-slots/neis"), [this](const fake::FakeRequest &request) {
            // Recorded on arrival, before any delay, so a growing list means that a load was asked
            // for, not that its rows have been received.
            neisQueries.append(request.query);
            // One row whose name is the requested slot key. It lets a test see which request the
            // rows on screen came from.
            const Json echoed = Json::array({Json{
                {"number", 1},
                {"name", request.query.queryItemValue(QStringLiteral("slot_key"), QUrl::FullyDecoded).toStdString()},
                {"state", "ai"}}});
            fake::FakeResponse answer = fake::FakeResponse::json(200, echoSlot ? echoed : rows);
            // The delay is read per request, so one answer can be held back while the next, asked
            // for after resetting the field, overtakes it.
            answer.delayMs = neisDelayMs;
            return answer;
        });
        // After the two above, which it would match too.
        service.on("GET", QStringLiteral("/record-slots/{id}"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(404, Json{{"code", "draft_not_found"}, {"message", "초안이 없어요."}});
        });
        // Scripts the start of a class-wide batch: it logs the slot key and body, then either
        // refuses or hands out one item per entry of batchJobs. With no entries the answer is a
        // valid, empty items array.
        service.on("POST", QStringLiteral("/classes/{id}/record-slots/{key}/generate-batch"),
                   [this](const fake::FakeRequest &request) {
                       batches.append({request.params.value(QStringLiteral("key")), request.json()});
                       // The request is logged before this check, so a refused batch also appears
                       // in batches, but it registers no job.
                       if (batchFailure)
                           return *batchFailure;
                       Json items = Json::array();
                       for (const auto &[jobId, course] : batchJobs) {
                           // Copied under the job id so that polls still find their script after a
                           // test has cleared batchJobs for the next batch.
                           courses.insert(jobId, course);
                           items.push_back(Json{{"student_id", "s"}, {"draft_id", "d"}, {"output_id", "o-" + jobId.toStdString()},
                                                {"job_id", jobId.toStdString()}});
                       }
                       return fake::FakeResponse::json(200, Json{{"items", items}});
                   });
        service.on("GET", QStringLiteral("/jobs/{id}"), [this](const fake::FakeRequest &request) {
            const QString id = request.params.value(QStringLiteral("id"));
            jobPolls.append(id);
            const NeisJobCourse course = courses.value(id);
            // The poll was appended just above, so the count is at least 1 and the first read has
            // index 0.
            const int read = int(jobPolls.count(id)) - 1;
            // Clamps to the last status. For queued, running, succeeded, the reads 0, 1 and 2 give
            // these in turn, and read 3 gives min(3, 2) = 2, succeeded again.
            const QString status = course.statuses.value(std::min<int>(read, int(course.statuses.size()) - 1));
            return fake::FakeResponse::json(
                200, Json{{"id", id.toStdString()}, {"purpose", "record_slot_generate"}, {"target_type", "output"},
                          {"target_id", "o"}, {"status", status.toStdString()},
                          {"error_code", course.errorCode ? Json(course.errorCode->toStdString()) : Json(nullptr)},
                          {"created_at", "2026-03-04T01:00:00Z"}, {"updated_at", "2026-03-04T01:00:00Z"}});
        });
    }

    RecordSlotNeisPanel *open(std::optional<QString> studentId = std::nullopt)
    {
        RecordSlotNeisPanelOptions options;
        // Polling has its own clock, apart from the one the snack bar uses. Advancing it by
        // seconds makes polls due without letting a shown message expire.
        options.clock = &pollClock;
        // Called whenever the panel builds its plan view. The kept arguments are those of the
        // latest build, which is how a change of subject becomes visible to a test.
        options.views.plan = [this](NeisAssessmentPlanArgs args) -> QWidget * {
            planArgs = args;
            if (realPlan)
                return assessmentPlanView(args);
            auto *plan = new QWidget;
            plan->setObjectName(QStringLiteral("test-plan"));
            return plan;
        };
        if (withGrid)
            options.views.grid = [this](NeisAchievementGridArgs args) {
                grid.args = args;
                grid.onDirtyChanged = args.onDirtyChanged;
                grid.onOpenPlan = args.onOpenPlan;
                grid.widget = new QWidget;
                grid.widget->setObjectName(QStringLiteral("test-grid"));
                // The question is a coroutine lambda, whose captures live in the lambda object and
                // not in the coroutine. It captures a plain pointer to the fixture's grid and has
                // no suspension point, so state is used up before the object could go away.
                NeisStandInGrid *state = &grid;
                return NeisAchievementGrid{grid.widget, [state]() -> QCoro::Task<bool> {
                                               ++state->asked;
                                               co_return state->answer;
                                           }};
            };
        // Stands in for the students page and keeps the arguments, so a test can check which
        // student would have been opened.
        options.studentsPage = [this](StudentsPageArgs args) -> QWidget * {
            pushedStudentArgs = args;
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("test-students-page"));
            return page;
        };
        // The interval of 2000 ms is the step by which the polling tests advance pollClock. The
        // plan view receives the same value.
        panel = new RecordSlotNeisPanel(*instance->session, std::move(studentId), 2000ms, options);
        // The layout gives the panel a parent in the window, which then owns it; the fixture's
        // pointer only observes.
        navigator->layout()->addWidget(panel);
        return panel;
    }
    // True once loading has ended in either way, with a load or with the failure view. Tests that
    // expect success must therefore check shownLoad() as well.
    bool loaded() const
    {
        return panel && !panel->isLoading() && (panel->shownLoad() || child(QStringLiteral("neis-failed")));
    }
    RecordSlotNeisPanel *openLoaded(std::optional<QString> studentId = std::nullopt)
    {
        open(std::move(studentId));
        // Uses EXPECT because the function returns a value, and the ASSERT macros need a void
        // function. A timeout is reported, but the panel is still returned.
        EXPECT_TRUE(waitUntil([this] { return loaded() && child(QStringLiteral("neis-loading")) == nullptr; }));
        settle();
        return panel;
    }
    // Waits until a reload started now is on screen.
    bool reloaded(qsizetype neisBefore)
    {
        // The count must be taken before the action that triggers the reload. With 1 query before,
        // size 2 proves that a new request went out; loaded() alone could still be true for the
        // old rows. It cannot serve when no slot is ready, as no rows are requested then.
        const bool done = waitUntil([this, neisBefore] { return neisQueries.size() > neisBefore && loaded(); });
        settle();
        return done;
    }
    // Runs several rounds because handling one event can post others, such as layout and repaint
    // after a rebuild. It does not wait for the service; use waitUntil() for anything that depends
    // on an answer.
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        // Looks below the panel alone. Dialogs are reached with the modal fixture's find(),
        // button() and top() instead.
        return panel ? panel->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        QWidget *widget = child(name);
        // Asks whether the widget would be visible if the window were, so a hidden ancestor inside
        // the window counts while the window's own state does not.
        return widget && widget->isVisibleTo(window.get());
    }
    QString textOf(const QString &name) const
    {
        auto *text = child<KoreanWordText>(name);
        // The marker keeps a missing text apart from one that is present but empty.
        return text ? text->text() : QStringLiteral("<none>");
    }
    void click(QWidget *target)
    {
        // A missing widget fails here instead of crashing. The assertion leaves only this helper,
        // so the calling test goes on.
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        settle();
    }
    void tapChip(const QString &name)
    {
        auto *chip = child<DFilterChip>(name);
        ASSERT_NE(chip, nullptr) << name.toStdString();
        // The chip itself is not the click target; its inner pressable takes the press.
        click(chip->pressable());
    }
    // Names the chips whose object name starts with the prefix, without that prefix and with a
    // star when selected. A selected neis-group-behavior reads "behavior*" for the prefix
    // neis-group-, so one comparison covers offer, order and selection.
    QStringList chipNames(const QString &prefix) const
    {
        QStringList names;
        if (panel)
            for (DFilterChip *chip : panel->findChildren<DFilterChip *>())
                if (chip->objectName().startsWith(prefix))
                    names.append(chip->objectName().mid(prefix.size()) + (chip->isSelected() ? QStringLiteral("*") : QString()));
        return names;
    }
    QString snack() const { return SnackBarHost::of(window.get())->currentMessage(); }
    QString semesterSent() const
    {
        // The semester of the latest rows request. It is empty before any request, which differs
        // from "0", the whole year.
        return neisQueries.isEmpty() ? QString() : neisQueries.last().queryItemValue(QStringLiteral("semester"));
    }
    // Moves only the polling clock and runs the events that wake due polls. The replies come over
    // the service, so tests wait for them separately.
    void advance(std::chrono::milliseconds by)
    {
        pollClock.advance(by);
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    QStringList sortedPolls() const
    {
        // Jobs are polled side by side and their requests may arrive in any order, so tests
        // compare a sorted copy.
        QStringList polls = jobPolls;
        polls.sort();
        return polls;
    }
    // A job that is between two polls holds one timer on pollClock, and a finished job holds none.
    // Waiting for the count before advancing makes sure the replies were handled and the next wait
    // has begun; an earlier advance would miss it.
    bool pollsWaiting(int count) const
    {
        return waitUntil([this, count] { return pollClock.activeTimerCount() == count; });
    }

    RootDevService dev;
    // Declared before the instance, which is built on it, so it outlives the instance on
    // destruction as well. It is not advanced by the tests here.
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    VirtualClock pollClock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    TestPageNavigator *navigator = nullptr;
    ScriptedSaveDialog saveDialog;
    // Observes the panel without owning it. It turns null when a test deletes the panel or the
    // shell around it, which child() and loaded() allow for.
    QPointer<RecordSlotNeisPanel> panel;
    QStringList uncaught;

    // The year 2025 differs from the 2026 of the classes, so a test can tell that the assessment
    // views take the year from the settings. The hidden art subject must not be offered there.
    Json settings{{"class_id", "c1"},
                  {"academic_year", 2025},
                  {"school_level", "middle"},
                  {"subjects", Json::array({Json{{"id", "korean"}, {"name", "국어"}, {"kind", "general"}},
                                            Json{{"id", "art"}, {"name", "미술"}, {"kind", "arts_pe"}, {"hidden", true}},
                                            Json{{"id", "math"}, {"name", "수학"}, {"kind", "general"}}})},
                  {"creative_areas", Json::array({"career"})}};
    // Tests address slots by position: index 2 is creative:career. The first ready slot is
    // behavior, the autonomy slot is not ready, and of the subjects only Korean can be split. The
    // default semester 5 is deliberately outside 1 and 2, which shows where the value is passed on
    // as sent and where it is not.
    Json catalog{{"slots", Json::array({neisDefinition("behavior", "행동특성 및 종합의견"),
                                        neisDefinition("creative:autonomy", "자율·자치활동 특기사항", false, false),
                                        neisDefinition("creative:career", "진로활동 특기사항"),
                                        neisDefinition("subject:korean", "국어 세부능력 및 특기사항", true),
                                        neisDefinition("subject:math", "수학 세부능력 및 특기사항", false)})},
                 {"rulebook", Json{{"year", 2025}, {"revision", 1}, {"sha256", std::string(64, '0')}}},
                 {"rulebook_stale", false},
                 {"needs_setup", false},
                 {"default_semester", 5}};
    Json rows = neisClassRows();
    std::optional<fake::FakeResponse> catalogFailure;
    int neisDelayMs = 0;
    // The rows name the slot they were asked for.
    bool echoSlot = false;
    // One entry per rows request. Its size is the measure by which tests decide whether a reload
    // happened.
    QList<QUrlQuery> neisQueries;
    QStringList settingsClasses;
    int settingsSaves = 0;
    // The jobs the next batch will return, with their scripts. An empty list means a batch without
    // items.
    QList<std::pair<QString, NeisJobCourse>> batchJobs;
    std::optional<fake::FakeResponse> batchFailure;
    // The slot key and JSON body of each batch request, refused ones included.
    QList<std::pair<QString, Json>> batches;
    QHash<QString, NeisJobCourse> courses;
    // One job id per poll, in order of arrival. The job route also counts in this list to choose
    // the next status, so it must not be cleared while a job runs.
    QStringList jobPolls;
    bool withGrid = true;
    NeisStandInGrid grid;
    // Empty until the plan view has been built for the first time.
    std::optional<NeisAssessmentPlanArgs> planArgs;
    // The plan view is the assessment plan panel rather than a stand-in.
    bool realPlan = false;
    std::optional<StudentsPageArgs> pushedStudentArgs;
};

// --- the class and the load --------------------------------------------------------------

TEST_F(RecordSlotNeisPanelTest, ShowsTheClassRowsWithTheirSummaryAndCells)
{
    addClass("c1", "2반");
    openLoaded();
    ASSERT_TRUE(panel->shownLoad());
    // The count of 3 comes from the confirmed rows at index 0 to 2; drafts and empty rows count
    // toward the 25 alone.
    EXPECT_EQ(textOf(QStringLiteral("neis-summary")), QStringLiteral("확정 3 / 전체 25"));
    RecordSlotNeisTable *table = panel->table();
    ASSERT_NE(table, nullptr);
    const RecordSlotNeisModel *model = table->neisModel();
    ASSERT_EQ(model->rowCount(), 25);
    EXPECT_EQ(model->headerData(RecordSlotNeisModel::bytesColumn, Qt::Horizontal).toString(), QStringLiteral("Byte/한도"));
    EXPECT_EQ(model->index(6, RecordSlotNeisModel::bytesColumn).data().toString(), QStringLiteral("1620 / 1500 Byte"));
    EXPECT_EQ(model->index(5, RecordSlotNeisModel::stateColumn).data().toString(), QStringLiteral("초안, 문체, 금지 표현"));
    // The last row has null text, which is shown as a dash instead of an empty cell.
    EXPECT_EQ(model->index(24, RecordSlotNeisModel::textColumn).data().toString(), QStringLiteral("—"));
    // The text column follows the panel's width; rows are at least 52 high.
    EXPECT_EQ(table->horizontalHeader()->sectionSize(RecordSlotNeisModel::textColumn),
              std::clamp(panel->width() - 480, 320, 760));
    EXPECT_GE(table->rowHeight(0), 52);
    // Copy needs at least one confirmed row, while export needs only a slot and rows; a later test
    // separates the two.
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("neis-copy"))->isEnabled());
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("neis-export"))->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("neis-rows-note")));
    EXPECT_FALSE(child(QStringLiteral("neis-rulebook-stale")));
    saveRootScreen(window.get(), QStringLiteral("neis-panel"));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u',').toStdString();
}

TEST_F(RecordSlotNeisPanelTest, TheStudentsClassWinsElseTheFirstClass)
{
    addClass("c1", "1반");
    addClass("c2", "2반");
    addStudent("s9", "c2", "김하늘", 9);
    addStudent("s1", "c1", "이도윤", 1);
    openLoaded(QStringLiteral("s9"));
    ASSERT_TRUE(panel->shownLoad());
    EXPECT_EQ(panel->shownLoad()->classId, QStringLiteral("c2"));
    EXPECT_EQ(neisQueries.last().queryItemValue(QStringLiteral("class_id")), QStringLiteral("c2"));
    // Removed before the next panel opens, so that the layout and the lookups do not deal with two
    // panels at once.
    delete panel.data();

    // No student, or one the mirror does not know: the first listed class.
    for (const std::optional<QString> &student : {std::optional<QString>(), std::optional<QString>(QStringLiteral("nobody"))}) {
        openLoaded(student);
        ASSERT_TRUE(panel->shownLoad());
        // The expected class is read from the repository, so the test does not depend on how the
        // list is ordered.
        EXPECT_EQ(panel->shownLoad()->classId, runCoro(repos().classes().all()).first().id);
        delete panel.data();
    }
}

TEST_F(RecordSlotNeisPanelTest, WithoutAClassItSaysSoAndReloadsOnRequest)
{
    openLoaded();
    EXPECT_EQ(textOf(QStringLiteral("neis-error")), QStringLiteral("반 정보를 불러오지 못했어요."));
    // Without a class there is nothing to ask rows for, so the load stops before the rows request.
    EXPECT_TRUE(neisQueries.isEmpty());
    addClass("c1", "2반");
    click(child<QPushButton>(QStringLiteral("neis-retry")));
    // Waits for a load rather than for loaded(), which also accepts the failure view that is on
    // screen when retry is pressed.
    ASSERT_TRUE(waitUntil([this] { return panel->shownLoad() != nullptr; }));
    EXPECT_EQ(panel->shownLoad()->classId, QStringLiteral("c1"));
}

TEST_F(RecordSlotNeisPanelTest, AServiceFailureShowsItsSentence)
{
    addClass("c1", "2반");
    // The message "x" must not reach the teacher: the sentence on screen is chosen by the error
    // code.
    catalogFailure = fake::FakeResponse::json(409, Json{{"code", "rulebook_missing"}, {"message", "x"}});
    openLoaded();
    EXPECT_EQ(textOf(QStringLiteral("neis-error")), QStringLiteral("올해 기재 기준을 준비하고 있어요."));
    EXPECT_TRUE(shown(QStringLiteral("neis-retry")));
}

TEST_F(RecordSlotNeisPanelTest, ACatalogueThatNeedsSetupShowsOnlyTheSettingsForm)
{
    addClass("c1", "2반");
    // Set before opening, because the flag is read from the catalogue during the load. With it the
    // panel shows the form in place of the views and requests no rows.
    catalog["needs_setup"] = true;
    openLoaded();
    EXPECT_TRUE(shown(QStringLiteral("neis-setup")));
    EXPECT_FALSE(child(QStringLiteral("neis-view")));
    EXPECT_FALSE(child(QStringLiteral("neis-table")));
    EXPECT_TRUE(neisQueries.isEmpty());
}

// --- the slot picker ---------------------------------------------------------------------

TEST_F(RecordSlotNeisPanelTest, ThePickerSelectsSlotsAndTheirSemester)
{
    addClass("c1", "2반");
    openLoaded();
    // The first ready slot, the whole year.
    EXPECT_EQ(panel->selectedSlotKey(), QStringLiteral("behavior"));
    // The behavior slot may not be split, so 0 is sent although the catalogue's default is 5.
    EXPECT_EQ(semesterSent(), QStringLiteral("0"));
    EXPECT_EQ(textOf(QStringLiteral("neis-picker-groups-label")), QStringLiteral("학생부 항목"));
    // Slots are grouped by the part of the key up to the colon. The key behavior has no colon and
    // forms a group of its own, so choosing it needs no second line of chips.
    EXPECT_EQ(chipNames(QStringLiteral("neis-group-")), (QStringList{"behavior*", "creative:", "subject:"}));
    EXPECT_TRUE(chipNames(QStringLiteral("neis-slot-")).isEmpty());
    EXPECT_FALSE(child(QStringLiteral("neis-semester")));

    qsizetype before = neisQueries.size();
    tapChip(QStringLiteral("neis-group-subject:"));
    ASSERT_TRUE(reloaded(before));
    // A split subject slot takes the catalogue's semester as sent.
    EXPECT_EQ(panel->selectedSlotKey(), QStringLiteral("subject:korean"));
    // Neither checked nor replaced by 1 or 2: the catalogue's value goes into the query as it is.
    EXPECT_EQ(semesterSent(), QStringLiteral("5"));
    EXPECT_EQ(textOf(QStringLiteral("neis-picker-slots-label")), QStringLiteral("과목"));
    EXPECT_EQ(chipNames(QStringLiteral("neis-slot-")), (QStringList{"subject:korean*", "subject:math"}));
    ASSERT_TRUE(shown(QStringLiteral("neis-semester")));

    before = neisQueries.size();
    click(child<DSegmentedControl>(QStringLiteral("neis-semester"))->segment(QStringLiteral("2")));
    ASSERT_TRUE(reloaded(before));
    EXPECT_EQ(semesterSent(), QStringLiteral("2"));

    // A slot that may not be split is always the whole year.
    before = neisQueries.size();
    tapChip(QStringLiteral("neis-slot-subject:math"));
    ASSERT_TRUE(reloaded(before));
    // Semester 2 was chosen just before for Korean, but a slot without a split does not inherit
    // it.
    EXPECT_EQ(semesterSent(), QStringLiteral("0"));
    EXPECT_FALSE(child(QStringLiteral("neis-semester")));

    before = neisQueries.size();
    tapChip(QStringLiteral("neis-group-creative:"));
    ASSERT_TRUE(reloaded(before));
    EXPECT_EQ(textOf(QStringLiteral("neis-picker-slots-label")), QStringLiteral("활동"));
    // Only ready slots are offered, by their short names.
    EXPECT_EQ(chipNames(QStringLiteral("neis-slot-")), QStringList{"creative:career*"});
}

TEST_F(RecordSlotNeisPanelTest, ASlotNoLongerReadyFallsBackAndNoneDisablesTheBatch)
{
    addClass("c1", "2반");
    openLoaded();
    qsizetype before = neisQueries.size();
    tapChip(QStringLiteral("neis-group-creative:"));
    ASSERT_TRUE(reloaded(before));
    ASSERT_EQ(panel->selectedSlotKey(), QStringLiteral("creative:career"));

    // Changes the service's answer only. The panel keeps the catalogue it has loaded, and with it
    // the selection, until it reloads.
    catalog["slots"][2]["ready"] = false;
    // Closing the settings dialog without saving reloads nothing.
    before = neisQueries.size();
    click(child<QPushButton>(QStringLiteral("neis-settings")));
    ASSERT_TRUE(waitUntil([this] { return find<QPushButton>(QStringLiteral("neis-settings-save")) != nullptr; }));
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    settle();
    // The cancelled dialog must leave the count as it was; it also stays the right starting point
    // for the reload that follows.
    EXPECT_EQ(neisQueries.size(), before);
    EXPECT_EQ(panel->selectedSlotKey(), QStringLiteral("creative:career"));
    panel->_reload();
    ASSERT_TRUE(reloaded(before));
    // The kept selection is checked against the new catalogue, and since it is no longer ready the
    // first ready slot takes its place.
    EXPECT_EQ(panel->selectedSlotKey(), QStringLiteral("behavior"));

    for (Json &definition : catalog["slots"])
        definition["ready"] = false;
    before = neisQueries.size();
    panel->_reload();
    // With no slot ready there is no rows request to count, so the wait is for the selection to
    // become empty.
    ASSERT_TRUE(waitUntil([this] { return loaded() && !panel->selectedSlotKey(); }));
    settle();
    EXPECT_EQ(neisQueries.size(), before);
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("neis-generate-batch"))->isEnabled());
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("neis-export"))->isEnabled());
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("neis-copy"))->isEnabled());
    EXPECT_EQ(textOf(QStringLiteral("neis-summary")), QStringLiteral("확정 0 / 전체 0"));
}

TEST_F(RecordSlotNeisPanelTest, SavingTheClassSettingsReloads)
{
    addClass("c1", "2반");
    openLoaded();
    click(child<QPushButton>(QStringLiteral("neis-settings")));
    ASSERT_TRUE(waitUntil([this] { return find<QPushButton>(QStringLiteral("neis-settings-save")) != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("반 설정"));
    const qsizetype before = neisQueries.size();
    QPushButton *save = find<QPushButton>(QStringLiteral("neis-settings-save"));
    ASSERT_TRUE(save->isEnabled());
    click(save);
    // Waits for both the save at the service and the closed dialog.
    ASSERT_TRUE(waitUntil([this] { return settingsSaves == 1 && top() == nullptr; }));
    ASSERT_TRUE(reloaded(before));
}

TEST_F(RecordSlotNeisPanelTest, SavedSettingsAskBeforeTheReloadDropsUnsavedLevels)
{
    addClass("c1", "2반");
    openLoaded();
    click(child<DSegmentedControl>(QStringLiteral("neis-view"))->segment(QStringLiteral("achievements")));
    ASSERT_TRUE(waitUntil([this] { return grid.widget != nullptr; }));
    settle();
    // Reports unsaved levels as the real grid would, through the callback the panel handed over.
    grid.onDirtyChanged(true);
    // Kept to prove that staying leaves the very same widget in place and not a rebuilt one.
    const QPointer<QWidget> shownGrid = grid.widget;
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "leave" : "stay");
        grid.answer = answer;
        const qsizetype before = neisQueries.size();
        click(child<QPushButton>(QStringLiteral("neis-settings")));
        ASSERT_TRUE(waitUntil([this] { return find<QPushButton>(QStringLiteral("neis-settings-save")) != nullptr; }));
        click(find<QPushButton>(QStringLiteral("neis-settings-save")));
        // The counter runs on through the loop: 1 after the refused leave, 2 after the accepted
        // one.
        ASSERT_TRUE(waitUntil([this, answer] { return grid.asked == (answer ? 2 : 1) && top() == nullptr; }));
        settle();
        if (answer) {
            ASSERT_TRUE(reloaded(before));
            EXPECT_FALSE(panel->gridDirty());
        } else {
            // The settings are saved in both passes; refusing holds back just the reload, so the
            // grid and its flag survive.
            EXPECT_EQ(neisQueries.size(), before);
            EXPECT_EQ(grid.widget, shownGrid);
            EXPECT_TRUE(panel->gridDirty());
        }
    }
}

// --- copy and export ---------------------------------------------------------------------

TEST_F(RecordSlotNeisPanelTest, CopyPutsTheConfirmedRowsOnTheClipboardInNumberOrder)
{
    addClass("c1", "2반");
    // The rows come out of order, with a draft among them and a confirmed row without text. The
    // copy must sort them by number, leave out number 4, and keep number 3 with an empty last
    // field.
    rows = Json::array({Json{{"number", 3}, {"name", "다"}, {"text", nullptr}, {"state", "confirmed"}},
                        Json{{"number", 2}, {"name", "나"}, {"text", "문장2"}, {"state", "confirmed"}},
                        Json{{"number", 4}, {"name", "라"}, {"text", "초안"}, {"state", "ai"}},
                        Json{{"number", 1}, {"name", "가"}, {"text", "문장1"}, {"state", "confirmed"}}});
    openLoaded();
    // Emptied first so that text left over from elsewhere cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    click(child<QPushButton>(QStringLiteral("neis-copy")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("1\t가\t문장1\n2\t나\t문장2\n3\t다\t"));
    EXPECT_EQ(snack(), QStringLiteral("번호순으로 복사했어요."));

    rows = Json::array({Json{{"number", 1}, {"name", "가"}, {"text", "초안"}, {"state", "ai"}}});
    panel->_reload();
    ASSERT_TRUE(waitUntil([this] { return loaded() && panel->shownLoad()->rows.size() == 1; }));
    settle();
    // A lone draft leaves nothing to copy, yet it can still be exported, since the workbook lists
    // unconfirmed rows too.
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("neis-copy"))->isEnabled());
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("neis-export"))->isEnabled());
}

TEST_F(RecordSlotNeisPanelTest, ExportWritesAWorkbookThatAnotherReaderReads)
{
    addClass("c1", "2반");
    // The data covers the awkward cells: text that looks like a formula, a row without a limit,
    // numbers in reverse order and two warnings of the style kind.
    rows = Json::array({Json{{"number", 2}, {"name", "나"}, {"text", "초안 문장"}, {"bytes", 13}, {"state", "ai"},
                             {"warnings", Json::array({"not_confirmed", "style_ending", "style_symbol"})}},
                        Json{{"number", 1}, {"name", "가"}, {"text", "=SUM(A1)"}, {"bytes", 8}, {"limit_bytes", 1500},
                             {"state", "confirmed"}}});
    // The slash and the colon do not belong in a file name. Each is replaced by an underscore in
    // the suggested name, giving 창체_진로_2.
    catalog["slots"][2]["display_name"] = "창체/진로:2";
    openLoaded();
    tapChip(QStringLiteral("neis-group-creative:"));
    ASSERT_TRUE(waitUntil([this] { return loaded() && panel->selectedSlotKey() == u"creative:career"; }));
    settle();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    // Scripts the path the save dialog returns, so no real dialog opens.
    saveDialog.setAnswer(path);
    click(child<QPushButton>(QStringLiteral("neis-export")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    ASSERT_EQ(saveDialog.requests().size(), 1);
    EXPECT_EQ(saveDialog.requests()[0].suggestedName, QStringLiteral("나이스입력_창체_진로_2.xlsx"));
    ASSERT_EQ(saveDialog.requests()[0].groups.size(), 1);
    EXPECT_EQ(saveDialog.requests()[0].groups[0].label, QStringLiteral("Excel 통합 문서"));

    // Reads the file back with openpyxl, independently of the code that wrote it. The test
    // therefore needs /usr/bin/python3 with that module installed.
    QProcess python;
    // An empty cell is an empty text; a formula would read as data type "f".
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, openpyxl\n"
                                 "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                 "ws = wb.active\n"
                                 "print(wb.sheetnames[0])\n"
                                 "for row in ws.iter_rows():\n"
                                 "    print('|'.join(type(c.value).__name__ + ':' + ('' if c.value is None else str(c.value)) + (':f' if c.data_type == 'f' else '') for c in row))\n"),
                  path});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The rows are sorted by number and the formula stays plain text. The draft's content column
    // is empty although the row had text, so an unconfirmed sentence does not get into the
    // workbook. The two style warnings merge into one word.
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("나이스 입력 준비"),
                         QStringLiteral("str:번호|str:이름|str:내용|str:Byte|str:한도|str:상태|str:확인"),
                         QStringLiteral("int:1|str:가|str:=SUM(A1)|int:8|int:1500|str:확정|str:"),
                         QStringLiteral("int:2|str:나|str:|int:13|str:|str:초안|str:미확정, 문체"),
                     }))
        << lines.join(u'\n').toStdString();

    // Without a slot definition the name reads "학생부"; a path that cannot be
    // written is a failure, never a success.
    for (Json &definition : catalog["slots"])
        definition["ready"] = false;
    panel->_reload();
    ASSERT_TRUE(waitUntil([this] { return loaded() && !panel->selectedSlotKey(); }));
    // Called directly because the export button is disabled without a slot. The hand-made load has
    // no rows, as this step checks only the suggested name.
    runCoro(panel->_export(std::make_shared<const _NeisLoad>(_NeisLoad{QStringLiteral("c1"), {}, {}, {}}), std::nullopt));
    EXPECT_EQ(saveDialog.requests().last().suggestedName, QStringLiteral("나이스입력_학생부.xlsx"));
    saveDialog.setAnswer(dir.filePath(QStringLiteral("missing-folder/out.xlsx")));
    runCoro(panel->_export(panel->shownLoad(), std::nullopt));
    EXPECT_TRUE(waitUntil([this] { return snack().startsWith(QStringLiteral("엑셀 파일을 저장하지 못했어요.")); }));
}

// --- the class-wide drafts ---------------------------------------------------------------

TEST_F(RecordSlotNeisPanelTest, ABatchPollsEveryJobSideBySideAndReloadsWhenAllSucceed)
{
    addClass("c1", "2반");
    // The schedule on the virtual clock: at 0 ms j1 is running and j2 queued, at 2000 ms j1 has
    // succeeded and j2 is running, and at 4000 ms j2 succeeds. That makes 2, 4 and 5 polls in all.
    batchJobs = {{QStringLiteral("j1"), {{"running", "succeeded"}, {}}},
                 {QStringLiteral("j2"), {{"queued", "running", "succeeded"}, {}}}};
    openLoaded();
    click(child<QPushButton>(QStringLiteral("neis-generate-batch")));
    // Two timers mean that both jobs had their first poll and now wait side by side, not one after
    // the other.
    ASSERT_TRUE(pollsWaiting(2));
    settle();
    ASSERT_EQ(batches.size(), 1);
    EXPECT_EQ(batches[0].first, QStringLiteral("behavior"));
    // Semester 0 follows from the behavior slot, which has no split.
    EXPECT_EQ(batches[0].second, (Json{{"semester", 0}, {"length_preset", "normal"}}));
    EXPECT_EQ(sortedPolls(), (QStringList{"j1", "j2"}));
    EXPECT_TRUE(panel->batchRunning());
    auto *batch = child<QPushButton>(QStringLiteral("neis-generate-batch"));
    EXPECT_EQ(batch->text(), QStringLiteral("만드는 중"));
    EXPECT_FALSE(batch->isEnabled());
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("neis-settings"))->isEnabled());
    EXPECT_FALSE(child(QStringLiteral("neis-view"))->isEnabled());
    // The chips do nothing meanwhile.
    tapChip(QStringLiteral("neis-group-subject:"));
    // The running batch belongs to the slot it was started for, so the selection must not move
    // beneath it.
    EXPECT_EQ(panel->selectedSlotKey(), QStringLiteral("behavior"));

    const qsizetype before = neisQueries.size();
    // One millisecond short of the interval, so no further poll may go out; the next step
    // completes it.
    advance(1999ms);
    EXPECT_EQ(jobPolls.size(), 2);
    advance(1ms);
    ASSERT_TRUE(waitUntil([this] { return jobPolls.size() == 4; }));
    ASSERT_TRUE(pollsWaiting(1));
    // One finished job is not enough: the rows are loaded again only after the last one has
    // succeeded.
    EXPECT_EQ(neisQueries.size(), before);
    advance(2000ms);
    ASSERT_TRUE(reloaded(before));
    EXPECT_FALSE(panel->batchRunning());
    EXPECT_EQ(sortedPolls(), (QStringList{"j1", "j1", "j2", "j2", "j2"}));
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("neis-generate-batch"))->isEnabled());
}

TEST_F(RecordSlotNeisPanelTest, OneFailingJobShowsOneMessageAndNoReload)
{
    addClass("c1", "2반");
    // j2 fails first; j3 ends badly two seconds later.
    batchJobs = {{QStringLiteral("j1"), {{"running", "succeeded"}, {}}},
                 {QStringLiteral("j2"), {{"failed"}, QStringLiteral("no_reviewed_evidence")}},
                 {QStringLiteral("j3"), {{"running", "canceled"}, {}}}};
    openLoaded();
    // Also the starting point for the reload near the end of the test, which works because nothing
    // before it requests rows.
    const qsizetype before = neisQueries.size();
    click(child<QPushButton>(QStringLiteral("neis-generate-batch")));
    // Two timers, not three: j2 has already failed on its first read, while j1 and j3 still wait.
    ASSERT_TRUE(pollsWaiting(2));
    advance(2000ms);
    ASSERT_TRUE(waitUntil([this] { return !panel->batchRunning(); }));
    settle();
    EXPECT_EQ(snack(), QStringLiteral("확인된 근거가 없어요. 기록을 먼저 확인해 주세요."));
    // The canceled j3 is a second failure, yet no further message may be queued behind the first.
    EXPECT_EQ(SnackBarHost::of(window.get())->queuedCount(), 0);
    EXPECT_EQ(neisQueries.size(), before);

    // A refused request, and an answer without items (no student has
    // reviewed evidence yet), which reloads at once and says what is missing.
    batchFailure = fake::FakeResponse::json(409, Json{{"code", "slot_not_ready"}, {"message", "x"}});
    // Clears the earlier message so that the following wait can be met only by the new one.
    SnackBarHost::of(window.get())->clearAll();
    click(child<QPushButton>(QStringLiteral("neis-generate-batch")));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("아직 이 칸은 만들 수 없어요."); }));
    batchFailure.reset();
    batchJobs.clear();
    // The batch button works again only once the refused batch has ended, so the next click has to
    // wait for that.
    ASSERT_TRUE(waitUntil([this] { return !panel->batchRunning(); }));
    settle();
    SnackBarHost::of(window.get())->clearAll();
    click(child<QPushButton>(QStringLiteral("neis-generate-batch")));
    ASSERT_TRUE(reloaded(before));
    ASSERT_TRUE(waitUntil([this] { return !panel->batchRunning(); }));
    EXPECT_EQ(snack(), QStringLiteral("확인된 근거가 없어요. 기록을 먼저 확인해 주세요."));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u',').toStdString();
}

TEST_F(RecordSlotNeisPanelTest, ThePollsEndQuietlyWhenThePanelGoes)
{
    addClass("c1", "2반");
    // The job would run forever, so any poll still alive after the deletion would show up as a
    // further request.
    batchJobs = {{QStringLiteral("j1"), {{"running"}, {}}}};
    openLoaded();
    click(child<QPushButton>(QStringLiteral("neis-generate-batch")));
    ASSERT_TRUE(pollsWaiting(1));
    delete panel.data();
    // Two full intervals pass after the deletion. The poll count must stay at 1, and the abandoned
    // wait must not surface as an uncaught error.
    advance(2000ms);
    advance(2000ms);
    settle();
    EXPECT_EQ(jobPolls.size(), 1);
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u',').toStdString();
}

TEST_F(RecordSlotNeisPanelTest, ALateLoadForAnEarlierSlotIsDropped)
{
    addClass("c1", "2반");
    echoSlot = true;
    openLoaded();
    neisDelayMs = 400;
    tapChip(QStringLiteral("neis-group-subject:"));
    // The delay is taken when the request arrives, so it may be reset only after the second query
    // has been recorded; otherwise the slow load would not be slow.
    ASSERT_TRUE(waitUntil([this] { return neisQueries.size() == 2; }));
    neisDelayMs = 0;
    panel->_selectSlot(QStringLiteral("creative:career"));
    ASSERT_TRUE(waitUntil([this] { return loaded(); }));
    // The service delays in real time, not on a virtual clock. Waiting 500 ms outlasts the 400 ms,
    // so the late answer has arrived before the rows are checked.
    QTest::qWait(500);
    settle();
    ASSERT_EQ(panel->shownLoad()->rows.size(), 1);
    EXPECT_EQ(panel->shownLoad()->rows[0].name, QStringLiteral("creative:career"));
    EXPECT_EQ(panel->selectedSlotKey(), QStringLiteral("creative:career"));
}

// --- the assessment views ----------------------------------------------------------------

TEST_F(RecordSlotNeisPanelTest, TheAssessmentViewsOfferTheVisibleSubjects)
{
    addClass("c1", "2반");
    openLoaded();
    click(child<DSegmentedControl>(QStringLiteral("neis-view"))->segment(QStringLiteral("plan")));
    ASSERT_TRUE(waitUntil([this] { return child(QStringLiteral("test-plan")) != nullptr; }));
    settle();
    EXPECT_EQ(panel->view(), QStringLiteral("plan"));
    ASSERT_TRUE(planArgs);
    EXPECT_EQ(planArgs->classId, QStringLiteral("c1"));
    EXPECT_EQ(planArgs->academicYear, 2025);
    EXPECT_EQ(planArgs->subjectId, QStringLiteral("korean"));
    // The catalogue's 5 is not a semester the assessment views can show, so they start at 1,
    // unlike the rows query, which passes it on.
    EXPECT_EQ(planArgs->semester, 1);
    EXPECT_EQ(planArgs->pollInterval, 2000ms);
    // The window height of 860 gives 860 - 200 = 660, which lies within the bounds.
    EXPECT_EQ(child(QStringLiteral("neis-assessment-area"))->height(), std::clamp(window->height() - 200, 420, 1000));
    auto *subject = child<DSSelectField<QString>>(QStringLiteral("assessment-subject"));
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->width(), 260);
    QTest::mouseClick(subject->field()->box(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return top() != nullptr; }));
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("국어")));
    // Art is in the settings but hidden, so the list of subjects leaves it out.
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("미술")));
    // Another subject rebuilds the view for it; nothing is reloaded.
    const qsizetype before = neisQueries.size();
    click(find<QAbstractButton>(QStringLiteral("수학")));
    ASSERT_TRUE(waitUntil([this] { return planArgs && planArgs->subjectId == u"math"; }));
    EXPECT_EQ(panel->selectedSubjectId(), QStringLiteral("math"));
    EXPECT_EQ(neisQueries.size(), before);

    // No visible subject: the selectors stay and the area says what to do.
    settings["subjects"] = Json::array({Json{{"id", "art"}, {"name", "미술"}, {"kind", "arts_pe"}, {"hidden", true}}});
    panel->_reload();
    // The reload requests rows as well, but the outcome to wait for is the notice that takes the
    // place of the plan.
    ASSERT_TRUE(waitUntil([this] { return child(QStringLiteral("assessment-no-subject")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("assessment-no-subject")), QStringLiteral("반 설정에서 과목을 추가해 주세요."));
    EXPECT_TRUE(child(QStringLiteral("assessment-subject")));
    EXPECT_TRUE(child(QStringLiteral("assessment-semester")));
}

TEST_F(RecordSlotNeisPanelTest, ThePlanViewIsTheAssessmentPlanPanelOfTheChosenSubjectAndSemester)
{
    addClass("c1", "2반");
    // Must be set before the plan view is opened, as the factory reads it when it builds the view.
    realPlan = true;
    openLoaded();
    click(child<DSegmentedControl>(QStringLiteral("neis-view"))->segment(QStringLiteral("plan")));
    ASSERT_TRUE(waitUntil([this] { return child(QStringLiteral("assessment-upload-empty")) != nullptr; }));
    settle();
    auto *plan = child<AssessmentPlanPanel>(QStringLiteral("assessment-plan-panel"));
    ASSERT_NE(plan, nullptr);
    EXPECT_TRUE(shownInside(plan, {QStringLiteral("neis-assessment-area")}));
    // Both positions are mapped to the panel, since the two widgets have different parents and
    // their own coordinates could not be compared.
    EXPECT_GT(plan->mapTo(panel, QPoint()).y(), child(QStringLiteral("assessment-subject"))->mapTo(panel, QPoint()).y());
    EXPECT_EQ(textOf(QStringLiteral("assessment-upload-hint")), QStringLiteral("1학기 평가 계획 파일(PDF·한글·사진)을 올려 주세요."));
    const QList<fake::FakeRequest> asked = dev.service.requestsTo(QStringLiteral("/classes/c1/assessment-plans/current"));
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last().query.queryItemValue(QStringLiteral("subject_id")), QStringLiteral("korean"));

    click(child<DSegmentedControl>(QStringLiteral("assessment-semester"))->segment(QStringLiteral("2")));
    ASSERT_TRUE(waitUntil([this] {
        return textOf(QStringLiteral("assessment-upload-hint")) == u"2학기 평가 계획 파일(PDF·한글·사진)을 올려 주세요.";
    }));
    EXPECT_EQ(dev.service.requestsTo(QStringLiteral("/classes/c1/assessment-plans/current")).last().query.queryItemValue(
                  QStringLiteral("semester")),
              QStringLiteral("2"));
}

TEST_F(RecordSlotNeisPanelTest, TheAssessmentViewsOpenOnTheSemesterTheClassIsInUntilTheTeacherPicksOne)
{
    addClass("c1", "2반");
    realPlan = true;
    // A default of 2 is a semester the views can show, so it is used as the starting choice in
    // contrast to the 5 of the other tests.
    catalog["default_semester"] = 2;
    openLoaded();
    click(child<DSegmentedControl>(QStringLiteral("neis-view"))->segment(QStringLiteral("plan")));
    ASSERT_TRUE(waitUntil([this] { return child(QStringLiteral("assessment-upload-empty")) != nullptr; }));
    settle();
    EXPECT_EQ(panel->assessmentSemester(), 2);
    EXPECT_EQ(child<DSegmentedControl>(QStringLiteral("assessment-semester"))->value(), QStringLiteral("2"));
    EXPECT_EQ(textOf(QStringLiteral("assessment-upload-hint")), QStringLiteral("2학기 평가 계획 파일(PDF·한글·사진)을 올려 주세요."));
    saveScreen(window.get(), QStringLiteral("neis-assessment-plan-second-semester"));

    // The teacher's pick outlives a reload.
    click(child<DSegmentedControl>(QStringLiteral("assessment-semester"))->segment(QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([this] { return panel->assessmentSemester() == 1; }));
    const qsizetype before = neisQueries.size();
    panel->_reload();
    // The catalogue still says 2, so a reload that applied its default again would undo the choice
    // of 1.
    ASSERT_TRUE(reloaded(before));
    EXPECT_EQ(panel->assessmentSemester(), 1);
    EXPECT_EQ(child<DSegmentedControl>(QStringLiteral("assessment-semester"))->value(), QStringLiteral("1"));
}

TEST_F(RecordSlotNeisPanelTest, ADirtyGridAsksBeforeItIsLeftAndNoKeepsEverything)
{
    addClass("c1", "2반");
    openLoaded();
    click(child<DSegmentedControl>(QStringLiteral("neis-view"))->segment(QStringLiteral("achievements")));
    ASSERT_TRUE(waitUntil([this] { return grid.widget != nullptr; }));
    settle();
    EXPECT_EQ(grid.args.subjectId, QStringLiteral("korean"));
    grid.onDirtyChanged(true);
    EXPECT_TRUE(panel->gridDirty());

    grid.answer = false;
    click(child<DSegmentedControl>(QStringLiteral("assessment-semester"))->segment(QStringLiteral("2")));
    ASSERT_TRUE(waitUntil([this] { return grid.asked == 1; }));
    settle();
    EXPECT_EQ(panel->assessmentSemester(), 1);
    // The control switched when it was clicked, so a refusal has to put it back; otherwise it
    // would show 2 over a grid of semester 1.
    EXPECT_EQ(child<DSegmentedControl>(QStringLiteral("assessment-semester"))->value(), QStringLiteral("1"));
    click(child<DSegmentedControl>(QStringLiteral("neis-view"))->segment(QStringLiteral("neis")));
    ASSERT_TRUE(waitUntil([this] { return grid.asked == 2; }));
    settle();
    EXPECT_EQ(panel->view(), QStringLiteral("achievements"));
    EXPECT_EQ(child<DSegmentedControl>(QStringLiteral("neis-view"))->value(), QStringLiteral("achievements"));
    EXPECT_TRUE(grid.widget);
    EXPECT_TRUE(panel->gridDirty());

    // The grid's own way to the plan asks too; yes leaves and clears the flag.
    grid.answer = true;
    grid.onOpenPlan();
    ASSERT_TRUE(waitUntil([this] { return panel->view() == u"plan"; }));
    // The third question of this test, after the two refusals above.
    EXPECT_EQ(grid.asked, 3);
    EXPECT_FALSE(panel->gridDirty());
}

TEST_F(RecordSlotNeisPanelTest, AFlagLeftWithoutAGridDoesNotLockThePanel)
{
    addClass("c1", "2반");
    openLoaded();
    click(child<DSegmentedControl>(QStringLiteral("neis-view"))->segment(QStringLiteral("achievements")));
    ASSERT_TRUE(waitUntil([this] { return grid.widget != nullptr; }));
    grid.onDirtyChanged(true);
    // The subject is hidden after a reload: no grid, the flag still set.
    settings["subjects"] = Json::array();
    // Called directly, the reload asks nothing, which is how the grid can vanish while its flag
    // remains.
    panel->_reload();
    ASSERT_TRUE(waitUntil([this] { return child(QStringLiteral("assessment-no-subject")) != nullptr; }));
    EXPECT_FALSE(grid.widget);
    ASSERT_TRUE(panel->gridDirty());
    click(child<DSegmentedControl>(QStringLiteral("neis-view"))->segment(QStringLiteral("neis")));
    ASSERT_TRUE(waitUntil([this] { return panel->view() == u"neis"; }));
    // There is no grid left to answer, so the panel leaves without asking and clears the flag on
    // the way.
    EXPECT_EQ(grid.asked, 0);
    EXPECT_FALSE(panel->gridDirty());
}

// --- opening a row's student -------------------------------------------------------------

TEST_F(RecordSlotNeisPanelTest, ARowOpensItsStudentOfThisClassOnly)
{
    addClass("c1", "2반");
    addClass("c0", "지난해 2반");
    // Shares name and number with s1 but belongs to the other class, so matching without the class
    // could open the wrong student.
    addStudent("old", "c0", "김하늘", 1);
    addStudent("s1", "c1", "김하늘", 1);
    addStudent("s2", "c1", "이도윤", 2);
    // The table orders rows by number and puts a missing number last: the shown rows are 1, 7 and
    // then the one without a number. Hence row 2 below is 이도윤 and row 1 is 지난해만.
    rows = Json::array({Json{{"number", 1}, {"name", "김하늘"}, {"state", "ai"}},
                        Json{{"number", nullptr}, {"name", "이도윤"}, {"state", "ai"}},
                        Json{{"number", 7}, {"name", "지난해만"}, {"state", "ai"}}});
    addStudent("gone", "c0", "지난해만", 7);
    openLoaded(QStringLiteral("s1"));
    RecordSlotNeisTable *table = panel->table();
    ASSERT_NE(table, nullptr);
    // Captures the table variable by reference. A reload builds a new table, so the variable is
    // assigned again before the next click, and the lambda then uses the new one.
    const auto clickRow = [&](int row) {
        const QRect cell = table->visualRect(table->model()->index(row, RecordSlotNeisModel::nameColumn));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        settle();
    };

    // Outside the shell: the students page is pushed, and its closing reloads.
    clickRow(0);
    ASSERT_TRUE(waitUntil([this] { return navigator->pushed.size() == 1; }));
    ASSERT_TRUE(pushedStudentArgs);
    EXPECT_EQ(pushedStudentArgs->initialStudentId, QStringLiteral("s1"));
    EXPECT_TRUE(pushedStudentArgs->showStudentRecord);
    EXPECT_EQ(pushedStudentArgs->openRequest, 0);
    const qsizetype before = neisQueries.size();
    QPushButton *back = navigator->pushed.first()->findChild<QPushButton *>(QStringLiteral("neis-students-back"));
    click(back);
    // Closing the page reloads the rows, since the student's record may have changed while it was
    // open.
    ASSERT_TRUE(reloaded(before));
    EXPECT_TRUE(navigator->pushed.isEmpty());

    // A row without a number opens the first of its name.
    table = panel->table();
    clickRow(2);
    ASSERT_TRUE(waitUntil([this] { return navigator->pushed.size() == 1; }));
    EXPECT_EQ(pushedStudentArgs->initialStudentId, QStringLiteral("s2"));
    // Closes the page through the navigator instead of its back button.
    navigator->popPage(navigator->pushed.first());
    ASSERT_TRUE(waitUntil([this] { return loaded() && panel->table() != nullptr; }));
    settle();

    // A student of another class is not this row's.
    table = panel->table();
    clickRow(1);
    // Number 7 exists in c0 alone. The panel reports that the student was not found and pushes no
    // page.
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("학생 정보를 찾지 못했어요."); }));
    EXPECT_TRUE(navigator->pushed.isEmpty());
}

TEST_F(RecordSlotNeisPanelTest, InsideTheShellARowOpensTheStudentOnTheRecordTab)
{
    addClass("c1", "2반");
    addStudent("s1", "c1", "김하늘", 1);
    rows = Json::array({Json{{"number", 1}, {"name", "김하늘"}, {"state", "ai"}}});
    // The shell works on the store, so the store needs the session before the shell is built;
    // TearDown clears this scope again.
    store.bindSession(*instance->session);
    DesktopPageRegistry registry = DesktopPageRegistry::standard();
    registry.materialsPage = [this](DesktopMaterialsPageArgs args) -> QWidget * {
        MaterialsPageOptions page;
        page.session = instance->session.get();
        // Puts the real panel inside the materials page and records it in the fixture, so that
        // loaded() and child() work as in the other tests.
        page.behaviorPanel = [this](SessionCoordinator &, std::optional<QString> studentId, QString,
                                    std::optional<QString>) -> QWidget * {
            RecordSlotNeisPanelOptions options;
            // No students page factory is given here; the row is expected to lead to the shell's
            // own students page.
            options.clock = &pollClock;
            panel = new RecordSlotNeisPanel(*instance->session, studentId, 2000ms, options);
            return panel;
        };
        return new MaterialsPage(std::move(args), std::move(page));
    };
    auto *shell = new DesktopShell(DesktopShellData::forCoordinator(*instance->session, store), store, registry);
    navigator->layout()->addWidget(shell);
    settle();
    // Opens the tool by its title with s1 as the student, which also decides the panel's class.
    runCoro(shell->openMaterials(QStringLiteral("나이스 입력 준비"), std::nullopt, QStringLiteral("s1")));
    ASSERT_TRUE(waitUntil([this] { return loaded() && panel->table() != nullptr; }));
    settle();
    EXPECT_TRUE(shell->rootPage()->findChild<QWidget *>(QStringLiteral("desktop-material-tool-picker")));
    RecordSlotNeisTable *table = panel->table();
    const QRect cell = table->visualRect(table->model()->index(0, RecordSlotNeisModel::nameColumn));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // The shell changes its selected page instead of having a page pushed onto the navigator.
    ASSERT_TRUE(waitUntil([shell] { return shell->selectedIndex() == DesktopShell::students; }));
    EXPECT_EQ(shell->studentToOpen(), QStringLiteral("s1"));
    EXPECT_TRUE(shell->showStudentRecord());
    // Deleted here while the local registry, the store and the session still exist. The panel
    // inside goes with it, so TearDown finds a null pointer.
    delete shell;
}

} // namespace
