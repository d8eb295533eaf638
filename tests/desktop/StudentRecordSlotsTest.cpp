// The 학생부 slot list over a signed-in account, against the development
// service with its record-slot routes scripted by each test: loading, what the
// list shows, the dialogs it opens, AI draft jobs polled on a virtual clock and
// the confirmation of an empty subject.
#include "RootTestSupport.h"

#include "core/Async.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/students/slots/DesktopStudentRecordSlots.h"
#include "desktop/students/slots/RecordSlotGenerateDialog.h"
#include "shared/recordslots/RecordSettingsForm.h"
#include "shared/recordslots/RecordSlotDetailScreen.h"
#include "shared/review/BiasReview.h"
#include "shared/recordslots/RecordSlotCard.h"
#include "shared/recordslots/RecordSlotUntaggedBanner.h"
#include "support/CoroTest.h"
#include "ui/DSegmentedControl.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// The same id is written out in slotsOutput, in the generate answers and in the
// /students/s1/record-slots path one test waits for, so these change together.
const QString kSlotsStudent = QStringLiteral("s1");
const QString kSlotsClass = QStringLiteral("c1");

// Builds one catalogue entry. `split` becomes semester_split_allowed, which decides whether
// generating a subject offers a choice of semester.
Json slotsDefinition(const char *key, const char *name, bool split = false, bool ready = true)
{
    return Json{{"key", key},      {"display_name", name}, {"period", "year"},
                {"writer", "homeroom"}, {"sources", "evidence"}, {"ready", ready},
                {"semester_split_allowed", split}};
}

// Builds one card as the service would send it. The draft id is derived from the key, so
// "creative:club" gives "d-creative:club", and a test that opens the card must put its detail
// under exactly that id.
Json slotsCard(const char *key, const char *name, const char *state = "empty", qint64 evidence = 2, Json extra = Json::object())
{
    Json card{{"draft_id", std::string("d-") + key},
              {"slot_key", key},
              {"display_name", name},
              {"state", state},
              {"evidence_count", evidence},
              {"achievement_count", 0},
              {"untagged_count", 0},
              {"bytes", 0},
              {"ready", true}};
    // An empty slot has no text yet, so it gets no preview field at all.
    if (std::string(state) != "empty")
        card["preview"] = "수업 시간에 친구의 말을 끝까지 듣고 자기 생각을 차분히 이야기함.";
    // Runs last so that `extra` wins over the defaults above: {"ready", false} replaces the true
    // already set, and {"untagged_count", 4} replaces the 0.
    for (const auto &[field, value] : extra.items())
        card[field] = value;
    return card;
}

// Builds a draft whose sentences are numbered from 1, so two texts become sent-1 with ord 1 and
// sent-2 with ord 2.
Json slotsOutput(const char *id, std::initializer_list<const char *> texts)
{
    Json sentences = Json::array();
    int ord = 0;
    for (const char *text : texts) {
        ++ord;
        sentences.push_back(Json{{"id", "sent-" + std::to_string(ord)}, {"ord", ord}, {"text", text},
                                 {"support_state", "supported"}});
    }
    return Json{{"id", id},
                {"type", "record_slot"},
                {"status", "draft"},
                {"student", Json{{"id", "s1"}, {"number", 1}, {"name", "김하늘"}}},
                {"sentences", sentences},
                {"created_at", "2026-03-04T01:00:00Z"}};
}

// The state follows from `current`: null gives "empty", any output gives "ai". It can therefore
// differ from the state on the card, which ADraftWithoutTextOpensTheGenerationInstead uses.
Json slotsDetail(const QString &draftId, const char *key, Json current, bool notRequired = false)
{
    return Json{{"id", draftId.toStdString()}, {"slot_key", key},         {"state", current.is_null() ? "empty" : "ai"},
                {"current", current},          {"proposal", nullptr},      {"evidence", Json::array()},
                {"not_required", notRequired}};
}

// One scripted job: its statuses, one per poll (the last one for good).
struct SlotsJobCourse {
    // With {"running", "failed"} the first poll reads running, and the second and later ones read
    // failed. An empty entry makes an answer that has no status field.
    QStringList statuses;
    // Sent with each answer of the job, also while its status is not final yet.
    std::optional<QString> errorCode;
};

// A test sets the scripted fields, opens the list and then waits on counters that the routes
// raise. Handlers read the fields when a request arrives, so a change made between two requests
// shows in the next answer without registering a route again.
class StudentRecordSlotsTest : public ModalFixture {
protected:
    // The snack bar clock and the error handler are in place before a test creates a list, so
    // messages and errors from its very first load are caught too.
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1000, 800);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        SnackBarHost::setDefaultClock(&clock);
        // Errors that escape detached coroutines end up here instead of in a waiting caller. Tests
        // that destroy the list in mid-flight check that this stays empty. The handler captures
        // the fixture, so TearDown has to remove it.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        script();
    }

    void TearDown() override
    {
        // The list goes first because it holds a raw pointer to the client that `instance` owns.
        // If a test has already deleted the list, the QPointer is null and this does nothing.
        delete list.data();
        QCoreApplication::processEvents();
        // Cleared only after the list is gone and events have run, so an error raised by its
        // destruction is still recorded.
        setDetachedErrorHandler(nullptr);
        instance.reset();
        // The default clock is a member of this fixture, and the host must not keep a pointer to
        // it once the fixture is destroyed.
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    // The record-slot routes, answering from the fixture's fields.
    void script()
    {
        // Each handler captures the fixture and answers from its current fields. Counters and logs
        // are raised when the request arrives, which is before the list has shown the answer.
        fake::FakeService &service = dev.service;
        service.on("GET", QStringLiteral("/classes/{id}/record-settings"), [this](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, settings);
        });
        service.on("PUT", QStringLiteral("/classes/{id}/record-settings"), [this](const fake::FakeRequest &request) {
            ++settingsSaves;
            // A save ends the setup state on the catalogue, so the reload that follows gets past
            // the form and asks for cards.
            catalog["needs_setup"] = false;
            // The saved level is taken from the request, with null when the body has none, so
            // later settings answers return what the form sent.
            settings["school_level"] = request.json().value("school_level", Json(nullptr));
            fake::FakeResponse answer = fake::FakeResponse::json(200, settings);
            // Zero by default. A test raises it to keep the dialog in its saving state long enough
            // to look at it.
            answer.delayMs = saveDelayMs;
            return answer;
        });
        // Before "/record-slots/{id}", which would match it too.
        service.on("GET", QStringLiteral("/record-slots/catalog"), [this](const fake::FakeRequest &) {
            // While a failure is set it replaces each catalogue answer, so a test has to reset it
            // before a retry can succeed.
            return catalogFailure ? *catalogFailure : fake::FakeResponse::json(200, catalog);
        });
        service.on("GET", QStringLiteral("/record-slots/{id}"), [this](const fake::FakeRequest &request) {
            const QString id = request.params.value(QStringLiteral("id"));
            // A draft without a scripted detail answers 404. AFailedOpeningShowsItsReasonAtTheFoot
            // relies on this by scripting none.
            if (!details.contains(id))
                return fake::FakeResponse::json(404, Json{{"code", "draft_not_found"}, {"message", "초안이 없어요."}});
            return fake::FakeResponse::json(200, details.value(id));
        });
        service.on("GET", QStringLiteral("/students/{id}/record-slots"), [this](const fake::FakeRequest &) {
            // Counts requests, not finished loads, which is why reloaded() also waits for the list
            // to stop loading.
            ++cardLoads;
            return fake::FakeResponse::json(200, cards);
        });
        service.on("POST", QStringLiteral("/students/{id}/record-slots/{key}/generate"),
                   [this](const fake::FakeRequest &request) {
                       const QString key = request.params.value(QStringLiteral("key"));
                       // Recorded before the outcome is chosen, so refused requests are in the log
                       // too.
                       generations.append({key, request.json()});
                       if (generateFailure)
                           return *generateFailure;
                       // An empty-text request is answered with a finished output and no job_id,
                       // so there is no job to poll. The draft id d-empty is fixed and differs
                       // from the card's own draft id.
                       if (request.json().value("empty_text", false))
                           return fake::FakeResponse::json(200, Json{{"student_id", "s1"},
                                                                     {"draft_id", "d-empty"},
                                                                     {"output_id", "o-empty"},
                                                                     {"empty_text", true}});
                       // The number is the size of the log after this request was added, so a
                       // second generation for behavior becomes job-behavior-2 and starts its
                       // course from the beginning. Clearing `generations` restarts the numbers,
                       // and polls of an id used before then go on counting.
                       const QString jobId = QStringLiteral("job-%1-%2").arg(key).arg(generations.size());
                       // The course is copied when the job starts, so changing courseFor later
                       // affects only the next generation. A slot without an entry succeeds at its
                       // first poll.
                       courses.insert(jobId, courseFor.value(key, SlotsJobCourse{{QStringLiteral("succeeded")}, {}}));
                       return fake::FakeResponse::json(200, Json{{"student_id", "s1"},
                                                                 {"draft_id", "d-" + key.toStdString()},
                                                                 {"output_id", "o-" + key.toStdString()},
                                                                 {"job_id", jobId.toStdString()}});
                   });
        service.on("GET", QStringLiteral("/jobs/{id}"), [this](const fake::FakeRequest &request) {
            const QString id = request.params.value(QStringLiteral("id"));
            // Added before counting, so the first poll of a job finds a count of 1 and reads
            // status 0.
            jobPolls.append(id);
            const SlotsJobCourse course = courses.value(id);
            const int read = int(jobPolls.count(id)) - 1;
            // The index stops at the last status, so with two statuses the polls read 0, 1, 1 and
            // so on. For an unknown job the list is empty, the index is -1, and value() gives an
            // empty string instead of failing.
            const QString status = course.statuses.value(std::min<int>(read, int(course.statuses.size()) - 1));
            Json answer{{"id", id.toStdString()},
                        {"purpose", "record_slot_generate"},
                        {"target_type", "output"},
                        {"target_id", "o-1"},
                        {"error_code", course.errorCode ? Json(course.errorCode->toStdString()) : Json(nullptr)},
                        {"created_at", "2026-03-04T01:00:00Z"},
                        {"updated_at", "2026-03-04T01:00:00Z"}};
            // An empty scripted status stands for an answer without one.
            if (!status.isEmpty())
                answer["status"] = status.toStdString();
            return fake::FakeResponse::json(200, answer);
        });
        service.on("POST", QStringLiteral("/outputs/{id}/confirm"), [this](const fake::FakeRequest &request) {
            // The log keeps the output id from the path, while the answer below has the same
            // confirmed output whatever the id was.
            confirms.append({request.params.value(QStringLiteral("id")), request.json()});
            Json output = slotsOutput("o-empty", {"해당 사항 없음."});
            output["status"] = "confirmed";
            return fake::FakeResponse::json(200, output);
        });
    }

    // Creates the list and puts it in the window, which is enough to start its first load. The
    // layout gives the window ownership. `list` follows only the newest one, so a test that opens
    // several deletes the earlier one first.
    DesktopStudentRecordSlots *open()
    {
        StudentRecordSlotsArgs args;
        args.client = instance->client.get();
        args.studentId = kSlotsStudent;
        args.classId = kSlotsClass;
        args.openRecordId = [this](QString id) { openedRecords.append(id); };
        DesktopStudentRecordSlotsOptions options;
        options.clock = &pollClock;
        // Without the factory the option stays unset and the list builds its own editor. The flag
        // is read here, so a test has to change it before opening.
        if (useDetailFactory)
            options.detailScreen = [this](RecordSlotDetailScreenArgs detail) -> QWidget * {
                // Keeps a copy so that a test can play the editor's part: call its callbacks, set
                // the dismissal guard and read what it was given.
                detailArgs = detail;
                auto *screen = new QWidget;
                screen->setObjectName(QStringLiteral("test-detail-screen"));
                return screen;
            };
        list = new DesktopStudentRecordSlots(args, options);
        window->layout()->addWidget(list);
        return list;
    }
    // A load counts as finished when it was shown or when the failure panel is up, so tests that
    // expect a failure can wait with the same helper.
    bool loaded() const { return list && !list->isLoading() && (list->shownLoad() || listChild(QStringLiteral("record-slots-failed"))); }
    DesktopStudentRecordSlots *openLoaded()
    {
        open();
        // EXPECT and not ASSERT, because gtest's ASSERT macros only work in functions returning
        // void. After a timeout the test therefore carries on with a list that has not loaded.
        EXPECT_TRUE(waitUntil([this] { return loaded(); }));
        settle();
        return list;
    }
    // Lets new widgets show and lay out.
    static void settle()
    {
        // Several rounds, since handling one batch of events can queue more, such as a layout
        // after a widget is shown.
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    // Waits until a reload started now has been shown.
    bool reloaded(int before) const
    {
        // `before` has to be read before the action that starts the reload, or a quick request
        // would already be counted in it. The request alone is not enough: the list must also have
        // finished loading. Passing 0 fits where no cards were asked for yet.
        const bool done = waitUntil([this, before] { return cardLoads > before && list && !list->isLoading(); });
        settle();
        return done;
    }

    // Searches beneath the list at any depth and gives null once the list is deleted. The type has
    // to match as well as the name, which pressCardButton depends on.
    template<typename T = QWidget>
    T *listChild(const QString &name) const
    {
        return list ? list->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        // isVisibleTo asks whether the widget would be visible if the window were shown, so a
        // hidden parent inside the window counts but the state of the window itself does not.
        QWidget *widget = listChild(name);
        return widget && widget->isVisibleTo(window.get());
    }
    // Empty when no dialog is up, so comparing titles fails cleanly instead of following a null
    // card.
    QString dialogTitle() const { return card() ? card()->titleText()->text() : QString(); }
    QString snack() const { return SnackBarHost::of(window.get())->currentMessage(); }
    void press(QWidget *target)
    {
        // A failed ASSERT leaves only this helper. The test is marked as failed but runs on past
        // the press.
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        QCoreApplication::processEvents();
    }
    // The same object name may belong to a primary or a secondary button depending on the card.
    // The click goes to the inner pressable, not to the outer widget.
    void pressCardButton(const QString &name)
    {
        auto *primary = listChild<ui::phone::PrimaryButton>(name);
        if (primary) {
            press(primary->pressable());
            return;
        }
        auto *secondary = listChild<ui::phone::SecondaryButton>(name);
        ASSERT_NE(secondary, nullptr) << name.toStdString();
        press(secondary->pressable());
    }
    // The answer of the generation dialog on screen.
    void submitGeneration() { press(find<QPushButton>(QStringLiteral("record-slot-generate-submit"))); }
    bool generateDialogOpen() const { return find(QStringLiteral("record-slot-generate-dialog")) != nullptr; }
    // Advances the polls' clock, letting answers arrive in between.
    void advance(std::chrono::milliseconds by)
    {
        // Fires the timers that are due and gives their work a few rounds of events. An answer
        // from the service may still take longer, so a test that expects a new poll waits for it
        // with waitUntil.
        pollClock.advance(by);
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // Waits until `count` polls wait on their clock for their next fetch.
    bool pollsWaiting(int count = 1) const
    {
        // Has to hold before the clock is advanced. A job whose answer is still on its way has no
        // timer yet, and one set after the jump would count its two seconds from the later time.
        // The count is exact, so a stray extra timer fails too.
        return waitUntil([this, count] { return pollClock.activeTimerCount() == count; });
    }
    int pollsOf(const QString &key) const
    {
        // Sums over all jobs of the slot, so job-behavior-1 and job-behavior-2 both count and a
        // test with several generations needs a starting value. The closing hyphen keeps a key
        // from matching a longer one that begins the same way.
        int count = 0;
        for (const QString &id : jobPolls)
            count += id.startsWith(QStringLiteral("job-") + key + QLatin1Char('-'));
        return count;
    }

    RootDevService dev;
    // Used by the session and the snack bars. The tests here move only pollClock, so advancing the
    // polls does not touch the time of either.
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    // The list's own, so that its timers are only the polls' waits.
    VirtualClock pollClock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    // Turns null by itself when a test deletes the list, which lets the helpers and TearDown check
    // for it.
    QPointer<DesktopStudentRecordSlots> list;
    QStringList uncaught;

    // The level is middle by default, so confirming an empty subject is not offered unless a test
    // changes it to high.
    Json settings{{"class_id", "c1"}, {"academic_year", 2025}, {"school_level", "middle"}, {"subjects", Json::array()},
                  {"creative_areas", Json::array({"career"})}};
    // Three ready slots, of which only math may be split by semester.
    Json catalog{{"slots", Json::array({slotsDefinition("behavior", "행동특성 및 종합의견"),
                                        slotsDefinition("creative:club", "동아리활동 특기사항"),
                                        slotsDefinition("subject:math", "수학 세부능력 및 특기사항", true)})},
                 {"rulebook", Json{{"year", 2025}, {"revision", 1}, {"sha256", std::string(64, '0')}}},
                 {"rulebook_stale", false},
                 {"needs_setup", false},
                 {"default_semester", 1}};
    // The club card is the only one with a draft, so tests press it to open an editor and use
    // behavior or math to start a first generation.
    Json cards = Json::array({slotsCard("behavior", "행동특성 및 종합의견"),
                              slotsCard("creative:club", "동아리활동 특기사항", "ai"),
                              slotsCard("subject:math", "수학 세부능력 및 특기사항")});
    // Keyed by draft id, such as d-creative:club. It starts empty, so each opening fails until a
    // test adds its detail.
    QHash<QString, Json> details;
    std::optional<fake::FakeResponse> catalogFailure;
    // Stays in force for each generate request once it is set.
    std::optional<fake::FakeResponse> generateFailure;
    QHash<QString, SlotsJobCourse> courseFor; // by slot key
    QHash<QString, SlotsJobCourse> courses;   // by job id
    int cardLoads = 0;
    int settingsSaves = 0;
    int saveDelayMs = 0;
    QList<std::pair<QString, Json>> generations;
    QStringList jobPolls;
    QList<std::pair<QString, Json>> confirms;
    QStringList openedRecords;
    bool useDetailFactory = true;
    // Survives the dialog it was given to. A test that opens several in a row resets it or checks
    // the guard, so as not to mistake old arguments for new ones.
    std::optional<RecordSlotDetailScreenArgs> detailArgs;
};

// --- what the list shows ----------------------------------------------------------------

TEST_F(StudentRecordSlotsTest, GroupsReadyCardsUnderTheirHeadingsInTheOrderReceived)
{
    catalog["rulebook_stale"] = true;
    // The cards arrive with the groups mixed up. Groups have a fixed order of behavior, creative,
    // subject, while cards keep the received order inside their group: math, korean, art.
    // other:memo belongs to no group and the autonomy card is not ready, so neither is shown.
    cards = Json::array({slotsCard("subject:math", "수학 세부능력 및 특기사항", "ai"),
                         slotsCard("creative:club", "동아리활동 특기사항", "edited"),
                         slotsCard("other:memo", "기타 메모"),
                         slotsCard("behavior", "행동특성 및 종합의견", "confirmed"),
                         slotsCard("subject:korean", "국어 세부능력 및 특기사항"),
                         slotsCard("subject:art", "미술 세부능력 및 특기사항", "archived"),
                         slotsCard("creative:autonomy", "자율·자치활동 특기사항", "empty", 2, Json{{"ready", false}})});
    openLoaded();
    ASSERT_TRUE(shown(QStringLiteral("record-slots-settings")));
    EXPECT_EQ(listChild<QPushButton>(QStringLiteral("record-slots-settings"))->text(), QStringLiteral("반 설정"));
    auto *stale = listChild<KoreanWordText>(QStringLiteral("record-slots-rulebook-stale"));
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(stale->text(), QStringLiteral("올해 기재요령 반영 전 규칙으로 만들어요"));
    EXPECT_EQ(stale->effectiveStyle().color, QRgb(0xFFD17600));
    EXPECT_FALSE(listChild(QStringLiteral("record-slot-untagged-banner")));

    // Headings and cards from top to bottom.
    QList<std::pair<int, QString>> order;
    // findChildren follows the object tree, which need not match the screen, so the test sorts by
    // the vertical position within the list.
    for (QWidget *widget : list->findChildren<QWidget *>()) {
        const QString name = widget->objectName();
        if (name.startsWith(QLatin1String("record-slots-group-")) || name.startsWith(QLatin1String("record-slot-card-")))
            order.append({widget->mapTo(list, QPoint(0, 0)).y(), name});
    }
    // The pairs compare by y first, and the name only settles a tie.
    std::sort(order.begin(), order.end());
    QStringList names;
    for (const auto &[y, name] : order)
        names.append(name);
    // The creative and subject headings are named after the key prefix with its colon, while
    // behavior is a whole key.
    EXPECT_EQ(names, (QStringList{"record-slots-group-behavior", "record-slot-card-behavior",
                                  "record-slots-group-creative:", "record-slot-card-creative:club",
                                  "record-slots-group-subject:", "record-slot-card-subject:math",
                                  "record-slot-card-subject:korean", "record-slot-card-subject:art"}));
    EXPECT_EQ(listChild<KoreanWordText>(QStringLiteral("record-slots-group-behavior"))->text(), QStringLiteral("행특"));
    EXPECT_EQ(listChild<KoreanWordText>(QStringLiteral("record-slots-group-creative:"))->text(), QStringLiteral("창체"));
    EXPECT_EQ(listChild<KoreanWordText>(QStringLiteral("record-slots-group-subject:"))->text(), QStringLiteral("교과"));
    saveScreen(window.get(), QStringLiteral("record-slots"));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QLatin1Char(',')).toStdString();
}

TEST_F(StudentRecordSlotsTest, AStudentWithoutReadyCardsGetsTheSettingsButtonAboveAnEmptyList)
{
    catalog["rulebook_stale"] = true;
    // The 4 untagged records sit on a card that is not ready, so they must not bring up the banner
    // either.
    cards = Json::array({slotsCard("behavior", "행동특성 및 종합의견", "empty", 2, Json{{"ready", false}, {"untagged_count", 4}})});
    openLoaded();
    EXPECT_TRUE(shown(QStringLiteral("record-slots-settings")));
    EXPECT_TRUE(shown(QStringLiteral("record-slots-rulebook-stale")));
    EXPECT_FALSE(listChild(QStringLiteral("record-slots-group-behavior")));
    EXPECT_FALSE(listChild(QStringLiteral("record-slot-card-behavior")));
    EXPECT_FALSE(listChild(QStringLiteral("record-slot-untagged-banner")));
}

// --- loading ---------------------------------------------------------------------------

TEST_F(StudentRecordSlotsTest, AsksForSettingsAndCatalogueTogetherThenForTheCards)
{
    // Neither answer comes until both requests wait at once.
    dev.service.holdAnswersUntilWaiting(2);
    // If the list asked for the second only after the first was answered, neither would ever be
    // answered and the wait below would run out.
    open();
    settle();
    EXPECT_TRUE(shown(QStringLiteral("record-slots-loading")));
    ASSERT_TRUE(waitUntil([this] { return loaded(); }));
    settle();
    EXPECT_TRUE(list->shownLoad());
    // The cards are asked for once, after both first answers, and not again while the list
    // settles.
    EXPECT_EQ(cardLoads, 1);
    EXPECT_TRUE(shown(QStringLiteral("record-slot-card-behavior")));
}

TEST_F(StudentRecordSlotsTest, ACatalogueThatNeedsSetUpShowsOnlyTheFormUntilItIsSaved)
{
    // The flag on the catalogue is the one the PUT route clears. The level is null as well, so the
    // form opens with nothing chosen.
    catalog["needs_setup"] = true;
    settings["school_level"] = nullptr;
    settings["needs_setup"] = true;
    openLoaded();
    auto *form = listChild<RecordSettingsForm>(QStringLiteral("record-slots-setup"));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    // While setup is needed the list does not even ask for the cards, which is also why
    // reloaded(0) is correct below.
    EXPECT_EQ(cardLoads, 0);
    EXPECT_FALSE(listChild(QStringLiteral("record-slots-settings")));
    EXPECT_FALSE(listChild(QStringLiteral("record-slot-card-behavior")));

    auto *middle = form->findChild<ui::phone::PillChip *>(QStringLiteral("record-school-level-middle"));
    ASSERT_NE(middle, nullptr);
    press(middle->pressable());
    settle();
    auto *save = form->findChild<ui::phone::PrimaryButton *>(QStringLiteral("save-record-settings"));
    ASSERT_NE(save, nullptr);
    saveScreen(window.get(), QStringLiteral("record-slots-setup"));
    press(save->pressable());
    // The first card request only happens once the save has been answered and the catalogue read
    // again.
    ASSERT_TRUE(reloaded(0));
    EXPECT_EQ(settingsSaves, 1);
    EXPECT_FALSE(listChild(QStringLiteral("record-slots-setup")));
    EXPECT_TRUE(shown(QStringLiteral("record-slot-card-behavior")));
}

TEST_F(StudentRecordSlotsTest, AFailedLoadShowsItsReasonAndReloadsOnRequest)
{
    catalogFailure = fake::FakeResponse::json(
        409, Json{{"code", "rulebook_missing"}, {"message", "기준 없음"}, {"retryable", false}});
    openLoaded();
    ASSERT_TRUE(shown(QStringLiteral("record-slots-error")));
    // The text shown is chosen by the error code rulebook_missing and is not the message the
    // service sent, which was 기준 없음.
    EXPECT_EQ(listChild<KoreanWordText>(QStringLiteral("record-slots-error"))->text(),
              QStringLiteral("올해 기재 기준을 준비하고 있어요."));
    // A failed catalogue ends the load before the cards are asked for.
    EXPECT_EQ(cardLoads, 0);

    // Has to come before the press, because the handler looks at the field when the retry arrives.
    catalogFailure.reset();
    press(listChild(QStringLiteral("record-slots-retry")));
    ASSERT_TRUE(reloaded(0));
    EXPECT_FALSE(listChild(QStringLiteral("record-slots-error")));
    EXPECT_TRUE(shown(QStringLiteral("record-slot-card-behavior")));
}

// --- untagged records and the class settings --------------------------------------------

TEST_F(StudentRecordSlotsTest, TheBannerCountsTheLargestUntaggedNumberAndItsDialogReloadsOnClose)
{
    // Counts of 0, 0, 0 show no banner. Counts of 2, 5, 5 show 5, the largest, and neither the
    // first value nor the sum of 12, as one record may be waiting on several slots.
    for (const auto &counts : {std::array<int, 3>{0, 0, 0}, std::array<int, 3>{2, 5, 5}}) {
        for (int i = 0; i < 3; ++i)
            cards[i]["untagged_count"] = counts[i];
        openLoaded();
        auto *banner = listChild<RecordSlotUntaggedBanner>(QStringLiteral("record-slot-untagged-banner"));
        if (counts[0] == 0) {
            EXPECT_FALSE(banner);
            // The next round opens a second list, and `list` would lose track of this one while it
            // stayed in the window. The list of the last round is kept for the dialog below.
            delete list.data();
            continue;
        }
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(listChild<KoreanWordText>(QStringLiteral("record-slot-untagged-headline"))->text(),
                  QStringLiteral("어느 항목에 쓸지 골라 줄 기록이 5건 있어요"));
    }
    const int before = cardLoads;
    press(listChild<RecordSlotUntaggedBanner>(QStringLiteral("record-slot-untagged-banner"))->button()->pressable());
    ASSERT_TRUE(waitUntil([this] { return card() != nullptr; }));
    EXPECT_EQ(dialogTitle(), QStringLiteral("어느 항목에 쓸까요?"));
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("기록마다 쓸 항목을 골라 주세요. 여러 개 골라도 돼요."));
    EXPECT_EQ(card()->closeButton(), nullptr);
    ASSERT_NE(button(QStringLiteral("한 번에 저장")), nullptr);
    // Nothing has been picked yet, so there is nothing to save.
    EXPECT_FALSE(button(QStringLiteral("한 번에 저장"))->isEnabled());
    // Cancelling reloads the list just as saving would, since the reload hangs on the dialog
    // closing and not on its result.
    press(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    EXPECT_TRUE(reloaded(before));
}

TEST_F(StudentRecordSlotsTest, TheSettingsDialogSavesThroughItsOwnButtonAndReloads)
{
    openLoaded();
    const int before = cardLoads;
    press(listChild(QStringLiteral("record-slots-settings")));
    ASSERT_TRUE(waitUntil([this] { return card() != nullptr; }));
    EXPECT_EQ(dialogTitle(), QStringLiteral("반 설정"));
    EXPECT_EQ(card()->closeButton(), nullptr);
    EXPECT_TRUE(button(QStringLiteral("취소")));
    auto *form = find<RecordSettingsForm>(QStringLiteral("record-settings-form"));
    ASSERT_NE(form, nullptr);
    // The form brings its own save button during setup but not here, where the dialog's footer has
    // one. Two buttons would be two ways to save.
    EXPECT_FALSE(form->findChild<QWidget *>(QStringLiteral("save-record-settings")));
    // 800 high: the body is the window less 190.
    EXPECT_EQ(form->height(), 610);

    // Set before the press, since the handler reads it when the save arrives. Without the delay
    // the dialog could close before the test sees the label 저장 중.
    saveDelayMs = 300;
    QPushButton *save = find<QPushButton>(QStringLiteral("record-slots-settings-save"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), QStringLiteral("저장"));
    ASSERT_TRUE(save->isEnabled());
    press(save);
    ASSERT_TRUE(waitUntil([&] { return save->text() == QStringLiteral("저장 중"); }));
    // Disabled while saving, so a second press cannot send the settings twice; settingsSaves is
    // checked to be 1 below.
    EXPECT_FALSE(save->isEnabled());
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    EXPECT_EQ(settingsSaves, 1);
    EXPECT_TRUE(reloaded(before));
}

// --- generation ------------------------------------------------------------------------

TEST_F(StudentRecordSlotsTest, GenerationAsksForTheLengthAndTheSemesterWhereASubjectMaySplit)
{
    // Three definitions that differ in whether a split is allowed. The split club shows that the
    // permission counts only for subjects: it gets no selector and sends semester 0.
    const Json splitMath = slotsDefinition("subject:math", "수학 세부능력 및 특기사항", true);
    const Json wholeMath = slotsDefinition("subject:math", "수학 세부능력 및 특기사항", false);
    const Json splitClub = slotsDefinition("creative:club", "동아리활동 특기사항", true);
    const struct {
        const char *trace;
        Json card;
        Json definitions;
        // The selector starts within 1 and 2: a default of 0 starts at 1, a default of 5 starts at
        // 2, and an absent one starts at 1. Without a selector the default is ignored and semester
        // 0 is sent, even when it is 2.
        Json defaultSemester;
        const char *pick; // the length segment pressed, or none
        // "0" stands for the whole year. It is only reached by choosing it, since no default leads
        // there. It may be set only in a case that has a selector, because the press below goes
        // through it.
        const char *semesterPick;
        QString title;
        std::optional<qint64> shownSemester; // the selector's start, none when absent
        // The first case has neither evidence nor achievements and is refused. The last has no
        // evidence but one achievement, and that is enough to generate.
        Json sent;                           // the request body, null when nothing is sent
    } cases[] = {
        {"no evidence", slotsCard("behavior", "행동특성 및 종합의견", "ai", 0), Json::array(), 1, nullptr, nullptr,
         QString(), std::nullopt, nullptr},
        {"an empty behaviour", slotsCard("behavior", "행동특성 및 종합의견"), Json::array(), 1, "short", nullptr,
         QStringLiteral("행동특성 및 종합의견 AI 초안 만들기"), std::nullopt,
         Json{{"semester", 0}, {"length_preset", "short"}}},
        {"a drafted split subject", slotsCard("subject:math", "수학 세부능력 및 특기사항", "ai"), Json::array({splitMath}),
         0, "long", nullptr, QStringLiteral("수학 세부능력 및 특기사항 AI 새 초안 만들기"), 1,
         Json{{"semester", 1}, {"length_preset", "long"}}},
        {"a default of 5", slotsCard("subject:math", "수학 세부능력 및 특기사항"), Json::array({splitMath}), 5, nullptr,
         nullptr, QStringLiteral("수학 세부능력 및 특기사항 AI 초안 만들기"), 2,
         Json{{"semester", 2}, {"length_preset", "normal"}}},
        {"an absent default, whole year picked", slotsCard("subject:math", "수학 세부능력 및 특기사항"),
         Json::array({splitMath}), nullptr, nullptr, "0", QStringLiteral("수학 세부능력 및 특기사항 AI 초안 만들기"), 1,
         Json{{"semester", 0}, {"length_preset", "normal"}}},
        {"a subject without split", slotsCard("subject:math", "수학 세부능력 및 특기사항"), Json::array({wholeMath}), 2,
         nullptr, nullptr, QStringLiteral("수학 세부능력 및 특기사항 AI 초안 만들기"), std::nullopt,
         Json{{"semester", 0}, {"length_preset", "normal"}}},
        {"a subject missing from the catalogue", slotsCard("subject:math", "수학 세부능력 및 특기사항"), Json::array(), 2,
         nullptr, nullptr, QStringLiteral("수학 세부능력 및 특기사항 AI 초안 만들기"), std::nullopt,
         Json{{"semester", 0}, {"length_preset", "normal"}}},
        {"a split creative area", slotsCard("creative:club", "동아리활동 특기사항", "empty", 0,
                                            Json{{"achievement_count", 1}}),
         Json::array({splitClub}), 2, "normal", nullptr, QStringLiteral("동아리활동 특기사항 AI 초안 만들기"),
         std::nullopt, Json{{"semester", 0}, {"length_preset", "normal"}}},
    };
    openLoaded();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        // Lets each case expect exactly one request. Job numbers start again at 1, which does no
        // harm here because each job succeeds at whichever poll reads it.
        generations.clear();
        const RecordSlotCardDto slot = RecordSlotCardDto::fromJson(c.card);
        // A copy, so the catalogue the service sends stays as it was. Only the call to _generate
        // sees the case's definitions.
        Json catalogJson = catalog;
        catalogJson["slots"] = c.definitions;
        catalogJson["default_semester"] = c.defaultSemester;
        // Turns the null in the table into a field that is really absent.
        if (c.defaultSemester.is_null())
            catalogJson.erase("default_semester");
        // The coroutine gets everything as parameters, which are copied into its frame. Captures
        // would live in the temporary lambda and be gone once it is suspended. Calling _generate
        // directly also lets a case use a card that the list itself does not show.
        auto flow = start([](DesktopStudentRecordSlots *slots, RecordSlotCardDto card, Json catalogJson) -> QCoro::Task<bool> {
            auto generating = slots->_generate(card, RecordSlotCatalogDto::fromJson(catalogJson));
            co_await std::move(generating);
            co_return true;
        }(list, slot, catalogJson));
        // The refusal comes without a dialog: it is a message kept by slot and shown on the card,
        // and no request is sent.
        if (c.sent.is_null()) {
            ASSERT_TRUE(waitUntil([&] { return flow->done; }));
            settle();
            EXPECT_EQ(top(), nullptr);
            EXPECT_EQ(list->message(slot.slotKey), QStringLiteral("검토한 근거가 없어 초안을 만들 수 없어요."));
            EXPECT_EQ(listChild<KoreanWordText>(QStringLiteral("record-slot-message-") + slot.slotKey)->text(),
                      QStringLiteral("검토한 근거가 없어 초안을 만들 수 없어요."));
            EXPECT_TRUE(generations.isEmpty());
            continue;
        }
        ASSERT_TRUE(waitUntil([this] { return generateDialogOpen(); }));
        EXPECT_EQ(dialogTitle(), c.title);
        EXPECT_EQ(card()->closeButton(), nullptr);
        EXPECT_EQ(card()->width(), _dims(DModalSize::xlarge).width);
        // The button repeats the title from "AI" onwards, so 행동특성 및 종합의견 AI 초안 만들기 gives AI 초안
        // 만들기.
        EXPECT_EQ(find<QPushButton>(QStringLiteral("record-slot-generate-submit"))->text(),
                  c.title.mid(c.title.indexOf(QStringLiteral("AI"))));
        // An empty slot gets a first draft. In any other state the text promises that the current
        // draft stays and a proposal is added.
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-generate-explanation"))->text(),
                  slot.state == u"empty" ? QStringLiteral("AI가 기록을 모아 초안을 만들어요. 몇 분 걸릴 수 있어요.")
                                         : QStringLiteral("현재 초안은 그대로 두고 AI의 새 제안을 추가해요. 몇 분 걸릴 수 있어요."));
        auto *semester = find<DSegmentedControl>(QStringLiteral("record-slot-semester"));
        // A missing selector becomes nullopt, so one comparison covers both whether it is there
        // and where it starts.
        EXPECT_EQ(semester ? std::optional<qint64>(semester->value().toLongLong()) : std::nullopt, c.shownSemester);
        if (semester)
            EXPECT_EQ(semester->segment(QStringLiteral("0"))->text(), QStringLiteral("학년 전체"));
        auto *length = find<DSegmentedControl>(QStringLiteral("record-slot-length-preset"));
        ASSERT_NE(length, nullptr);
        EXPECT_EQ(length->value(), QStringLiteral("normal"));
        EXPECT_EQ((QStringList{length->segment(QStringLiteral("short"))->text(), length->segment(QStringLiteral("normal"))->text(),
                               length->segment(QStringLiteral("long"))->text()}),
                  (QStringList{"짧게", "보통", "길게"}));
        if (semester && !c.pick)
            saveScreen(window.get(), QStringLiteral("record-slot-generate"));
        if (c.semesterPick)
            press(semester->segment(QString::fromLatin1(c.semesterPick)));
        if (c.pick)
            press(length->segment(QString::fromLatin1(c.pick)));
        submitGeneration();
        // The default course succeeds at the first poll, which comes at once, so the flow ends
        // without the clock being moved.
        ASSERT_TRUE(waitUntil([&] { return flow->done; }));
        ASSERT_EQ(generations.size(), 1);
        EXPECT_EQ(generations[0].first, slot.slotKey);
        EXPECT_EQ(generations[0].second, c.sent);
        // The first case left a refusal on behavior, and the second one generates for the same
        // slot, so this also shows that a new generation clears the old message.
        EXPECT_FALSE(list->message(slot.slotKey));
        EXPECT_FALSE(list->isBusy(slot.slotKey));
        settle();
    }
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QLatin1Char(',')).toStdString();
}

TEST_F(StudentRecordSlotsTest, CancellingTheGenerationDialogSendsNothing)
{
    openLoaded();
    pressCardButton(QStringLiteral("record-slot-generate-behavior"));
    ASSERT_TRUE(waitUntil([this] { return generateDialogOpen(); }));
    press(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    EXPECT_TRUE(generations.isEmpty());
    // The slot has to be free again after cancelling, or its button would stay blocked.
    EXPECT_FALSE(list->isBusy(QStringLiteral("behavior")));
}

// --- job polls on the virtual clock ------------------------------------------------------

TEST_F(StudentRecordSlotsTest, PollsAtOnceThenEveryTwoSecondsAndReloadsOnSuccess)
{
    // A status-less answer is one more answer that is not final.
    courseFor.insert(QStringLiteral("behavior"),
                     {{QStringLiteral("queued"), QString(), QStringLiteral("running"), QStringLiteral("succeeded")}, {}});
    openLoaded();
    pressCardButton(QStringLiteral("record-slot-generate-behavior"));
    ASSERT_TRUE(waitUntil([this] { return generateDialogOpen(); }));
    submitGeneration();
    ASSERT_TRUE(waitUntil([this] { return pollsOf(QStringLiteral("behavior")) == 1; }));
    // The first poll has been counted, but its answer may not have been handled yet. The
    // two-second wait begins only after that.
    ASSERT_TRUE(pollsWaiting());
    EXPECT_TRUE(list->isBusy(QStringLiteral("behavior")));
    auto *busyButton = listChild<ui::phone::PrimaryButton>(QStringLiteral("record-slot-generate-behavior"));
    ASSERT_NE(busyButton, nullptr);
    EXPECT_TRUE(busyButton->isSpinnerShown());
    // Read while the job is still queued, so the reload counted below can only be the one that
    // success brings.
    const int before = cardLoads;

    // The four statuses are read at 0, 2, 4 and 6 seconds. Stopping 1 ms short shows that no poll
    // comes early, and the first step of the loop completes the two seconds.
    advance(1999ms);
    EXPECT_EQ(pollsOf(QStringLiteral("behavior")), 1);
    for (int poll = 2; poll <= 4; ++poll) {
        advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return pollsOf(QStringLiteral("behavior")) == poll; })) << poll;
        // After the fourth poll the job has succeeded and sets no further timer, so waiting for
        // one would time out.
        if (poll < 4) {
            ASSERT_TRUE(pollsWaiting()) << poll;
            advance(1999ms);
            EXPECT_EQ(pollsOf(QStringLiteral("behavior")), poll);
        }
    }
    ASSERT_TRUE(reloaded(before));
    ASSERT_TRUE(waitUntil([this] { return !list->isBusy(QStringLiteral("behavior")); }));
    // Five intervals' worth of time, to show that polling really ended with the success.
    advance(10s);
    EXPECT_EQ(pollsOf(QStringLiteral("behavior")), 4);
    EXPECT_FALSE(list->message(QStringLiteral("behavior")));
}

TEST_F(StudentRecordSlotsTest, AJobThatEndsBadlyLeavesItsMessageUntilTheNextGeneration)
{
    // Superseded and canceled jobs bring no code and share one general message. The failed job
    // brings a code, and its message is chosen by that.
    const struct {
        const char *status;
        std::optional<QString> code;
        QString message;
    } cases[] = {
        {"superseded", std::nullopt, QStringLiteral("현재 상태를 새로 불러온 뒤 다시 해 주세요.")},
        {"failed", QStringLiteral("no_reviewed_evidence"), QStringLiteral("확인된 근거가 없어요. 기록을 먼저 확인해 주세요.")},
        {"canceled", std::nullopt, QStringLiteral("현재 상태를 새로 불러온 뒤 다시 해 주세요.")},
    };
    openLoaded();
    const QString key = QStringLiteral("behavior");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Running comes first so that there is a moment in which the new job is under way and the
        // old message can be seen to be gone.
        courseFor.insert(key, {{QStringLiteral("running"), QString::fromLatin1(c.status)}, c.code});
        // The earlier rounds' jobs count as well, so each round measures from here.
        const int polls = pollsOf(key);
        pressCardButton(QStringLiteral("record-slot-generate-behavior"));
        ASSERT_TRUE(waitUntil([this] { return generateDialogOpen(); }));
        submitGeneration();
        // The next generation clears the earlier message as it starts.
        ASSERT_TRUE(waitUntil([&] { return pollsOf(key) == polls + 1; }));
        EXPECT_FALSE(list->message(key));
        ASSERT_TRUE(pollsWaiting());
        // Brings the second poll, which reads the status the job ends with.
        advance(2s);
        ASSERT_TRUE(waitUntil([&] { return list->message(key) == c.message; }));
        EXPECT_FALSE(list->isBusy(key));
        // A reload keeps it on the card.
        const int before = cardLoads;
        // Messages are kept by slot and not in the card data, so they have to survive cards that
        // are built anew.
        list->_reload();
        ASSERT_TRUE(reloaded(before));
        EXPECT_EQ(listChild<KoreanWordText>(QStringLiteral("record-slot-message-") + key)->text(), c.message);
    }
}

TEST_F(StudentRecordSlotsTest, TwoSlotsPollSideBySideAndLeavingStopsBoth)
{
    // A single status is repeated for good, so these jobs never end by themselves.
    const SlotsJobCourse running{{QStringLiteral("running")}, {}};
    courseFor.insert(QStringLiteral("behavior"), running);
    courseFor.insert(QStringLiteral("subject:math"), running);
    openLoaded();
    int waiting = 0;
    for (const QString key : {QStringLiteral("behavior"), QStringLiteral("subject:math")}) {
        pressCardButton(QStringLiteral("record-slot-generate-") + key);
        ASSERT_TRUE(waitUntil([this] { return generateDialogOpen(); }));
        submitGeneration();
        ASSERT_TRUE(waitUntil([&] { return pollsOf(key) == 1; }));
        // First one timer, then two: the second job must not replace or hold up the wait of the
        // first.
        ASSERT_TRUE(pollsWaiting(++waiting));
    }
    EXPECT_TRUE(list->isBusy(QStringLiteral("behavior")));
    EXPECT_TRUE(list->isBusy(QStringLiteral("subject:math")));
    advance(2s);
    ASSERT_TRUE(waitUntil([this] {
        return pollsOf(QStringLiteral("behavior")) == 2 && pollsOf(QStringLiteral("subject:math")) == 2;
    }));
    // Both polls are waiting on their timers when the list is deleted, which is the state the test
    // is about.
    ASSERT_TRUE(pollsWaiting(2));

    const int loads = cardLoads;
    delete list.data();
    QCoreApplication::processEvents();
    // Twenty seconds in all, enough for several polls of each slot if either loop were still
    // alive.
    advance(10s);
    advance(10s);
    EXPECT_EQ(pollsOf(QStringLiteral("behavior")), 2);
    EXPECT_EQ(pollsOf(QStringLiteral("subject:math")), 2);
    EXPECT_EQ(cardLoads, loads);
    // Leaving is not a failure, so it must not leave a message behind either.
    EXPECT_EQ(snack(), QString());
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QLatin1Char(',')).toStdString();
}

TEST_F(StudentRecordSlotsTest, AnswersThatArriveAfterTheListIsGoneAreDropped)
{
    // Wraps the handler a route has now. The old one is kept by value in the new one, so the
    // scripted answer is unchanged and only arrives 300 ms later.
    const auto slow = [this](const QByteArray &method, const QString &route) {
        const fake::FakeHandler real = dev.service.handler(method, route);
        dev.service.on(method, route, [real](const fake::FakeRequest &request) {
            fake::FakeResponse response = real(request);
            response.delayMs = 300;
            return response;
        });
    };
    // A load, then an opening, each under way when the list goes.
    slow("GET", QStringLiteral("/students/{id}/record-slots"));
    open();
    // The list is deleted only once the request has reached the service, so that an answer is
    // certain to be under way.
    ASSERT_TRUE(waitUntil([this] { return !dev.service.requestsTo(QStringLiteral("/students/s1/record-slots")).isEmpty(); }));
    delete list.data();
    // Longer than the 300 ms delay, so the answer arrives while nobody is left to take it.
    QTest::qWait(500);

    details.insert(QStringLiteral("d-creative:club"),
                   slotsDetail(QStringLiteral("d-creative:club"), "creative:club", slotsOutput("o-1", {"첫 문장."})));
    slow("GET", QStringLiteral("/record-slots/{id}"));
    // The delay on the cards is still in place, so this load takes longer, but it is allowed to
    // finish.
    openLoaded();
    press(listChild(QStringLiteral("record-slot-card-creative:club")));
    ASSERT_TRUE(waitUntil([this] { return !dev.service.requestsTo(QStringLiteral("/record-slots/d-creative:club")).isEmpty(); }));
    delete list.data();
    QTest::qWait(500);
    // A late detail must not open an editor for a list that no longer exists.
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(snack(), QString());
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QLatin1Char(',')).toStdString();
}

// --- opening a slot ---------------------------------------------------------------------

TEST_F(StudentRecordSlotsTest, ADraftWithoutTextOpensTheGenerationInstead)
{
    // The card says "ai" but the detail has no current text. The list goes by the detail in
    // choosing what to open, while the title, with 새 초안, still follows the state on the card.
    details.insert(QStringLiteral("d-creative:club"), slotsDetail(QStringLiteral("d-creative:club"), "creative:club", nullptr));
    openLoaded();
    press(listChild(QStringLiteral("record-slot-card-creative:club")));
    ASSERT_TRUE(waitUntil([this] { return generateDialogOpen(); }));
    EXPECT_EQ(dialogTitle(), QStringLiteral("동아리활동 특기사항 AI 새 초안 만들기"));
    press(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    // The editor factory was never called.
    EXPECT_FALSE(detailArgs);
}

TEST_F(StudentRecordSlotsTest, TheEditorDialogHoldsTheDetailScreenBehindTheSharedGuard)
{
    // The body is the window less 190, kept between 420 and 760: 800 gives 610, 560 would give 370
    // and is raised to 420, and 1100 would give 910 and is cut to 760.
    const struct {
        int windowHeight;
        int bodyHeight;
    } cases[] = {{800, 610}, {560, 420}, {1100, 760}};
    details.insert(QStringLiteral("d-creative:club"),
                   slotsDetail(QStringLiteral("d-creative:club"), "creative:club", slotsOutput("o-1", {"첫 문장."})));
    openLoaded();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.windowHeight);
        window->resize(1000, c.windowHeight);
        QCoreApplication::processEvents();
        // Clears the arguments of the round before, so the checks below can only pass on new ones.
        detailArgs.reset();
        const int before = cardLoads;
        press(listChild(QStringLiteral("record-slot-card-creative:club")));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("test-detail-screen")) != nullptr; }));
        EXPECT_EQ(dialogTitle(), QStringLiteral("동아리활동 특기사항"));
        EXPECT_EQ(card()->width(), _dims(DModalSize::xlarge).width);
        EXPECT_EQ(find(QStringLiteral("test-detail-screen"))->height(), c.bodyHeight);
        ASSERT_TRUE(detailArgs);
        EXPECT_EQ(detailArgs->studentId, kSlotsStudent);
        EXPECT_EQ(detailArgs->card.slotKey, QStringLiteral("creative:club"));
        EXPECT_EQ(detailArgs->schoolLevel, QStringLiteral("middle"));
        EXPECT_EQ(detailArgs->catalog.readySlots().size(), 3);
        EXPECT_TRUE(detailArgs->desktop);
        EXPECT_EQ(detailArgs->pollInterval, 2000ms);
        ASSERT_TRUE(detailArgs->dismissalGuard);
        EXPECT_FALSE(detailArgs->dismissalGuard->value());
        // The callback given to the editor leads to the one the list was created with. takeLast
        // empties the log again for the next round.
        detailArgs->openRecordId(QStringLiteral("r-9"));
        EXPECT_EQ(openedRecords.takeLast(), QStringLiteral("r-9"));

        // While the editor holds the guard nothing closes the dialog.
        detailArgs->dismissalGuard->setValue(true);
        pressEscape();
        clickBarrier();
        QCoreApplication::processEvents();
        EXPECT_NE(top(), nullptr);
        // With the guard released the same key closes the dialog, so it was the guard that held it
        // open before.
        detailArgs->dismissalGuard->setValue(false);
        pressEscape();
        ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
        EXPECT_TRUE(reloaded(before));
        // The copied arguments are still there, but the guard in them reads as null once the
        // dialog is gone. They do not keep it alive.
        EXPECT_FALSE(detailArgs->dismissalGuard);
    }
    // A change inside the editor reloads the list too.
    const int before = cardLoads;
    press(listChild(QStringLiteral("record-slot-card-creative:club")));
    // detailArgs is still set from the last round, with its guard gone. Only a live guard shows
    // that the new dialog has opened.
    ASSERT_TRUE(waitUntil([this] { return detailArgs && detailArgs->dismissalGuard; }));
    // Reloads while the dialog is still open, so the list behind it is up to date before the
    // editor closes.
    detailArgs->onChanged();
    EXPECT_TRUE(reloaded(before));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
}

TEST_F(StudentRecordSlotsTest, WithoutAnEditorOfItsOwnTheDialogShowsTheSlotEditor)
{
    // Set before openLoaded, because open() reads the flag when it builds the options.
    useDetailFactory = false;
    details.insert(QStringLiteral("d-creative:club"),
                   slotsDetail(QStringLiteral("d-creative:club"), "creative:club",
                               slotsOutput("o-1", {"동아리 시간에 실험을 설계함.", "결과를 친구들에게 설명함."})));
    openLoaded();
    press(listChild(QStringLiteral("record-slot-card-creative:club")));
    // Finding the screen is not enough, as it may still be loading. The second sentence on display
    // shows that the draft's text has arrived in it.
    ASSERT_TRUE(waitUntil([this] {
        if (!find<RecordSlotDetailScreen>(QStringLiteral("record-slot-detail")))
            return false;
        for (BiasHighlightedSentence *text : top()->card()->findChildren<BiasHighlightedSentence *>())
            if (text->text() == QStringLiteral("결과를 친구들에게 설명함."))
                return true;
        return false;
    }));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
}

TEST_F(StudentRecordSlotsTest, AFailedOpeningShowsItsReasonAtTheFoot)
{
    openLoaded();
    press(listChild(QStringLiteral("record-slot-card-creative:club")));
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty(); }));
    // Here the service's own message is shown, unlike a code such as rulebook_missing, for which
    // the app has its own words.
    EXPECT_EQ(snack(), QStringLiteral("초안이 없어요."));
    EXPECT_EQ(top(), nullptr);
}

// --- confirming an empty subject ---------------------------------------------------------

TEST_F(StudentRecordSlotsTest, ConfirmingEmptyIsOfferedOnlyForHighSchoolSubjectsWithoutEvidence)
{
    // All three conditions have to hold: a high school, a subject key and no evidence. Each
    // refused case breaks one of them.
    const struct {
        const char *level;
        const char *key;
        qint64 evidence;
        bool offered;
    } cases[] = {
        {"high", "subject:math", 0, true},  {"middle", "subject:math", 0, false},
        {"high", "subject:math", 1, false}, {"high", "creative:club", 0, false},
        {"high", "behavior", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.level) + " " + c.key + " " + std::to_string(c.evidence));
        // Settings and cards are set before the list opens, as they are read during its load.
        settings["school_level"] = c.level;
        cards = Json::array({slotsCard(c.key, "항목", "empty", c.evidence)});
        openLoaded();
        EXPECT_EQ(listChild(QStringLiteral("record-slot-confirm-empty-") + QString::fromLatin1(c.key)) != nullptr,
                  c.offered);
        // Each case needs a list of its own, and the old one would otherwise stay in the window.
        delete list.data();
    }
}

TEST_F(StudentRecordSlotsTest, ConfirmingEmptyShowsTheTextAndReloadsWhateverTheAnswer)
{
    settings["school_level"] = "high";
    cards = Json::array({slotsCard("subject:math", "수학 세부능력 및 특기사항", "empty", 0)});
    // Stored under d-empty, the draft the generate answer names, and not under the card's
    // d-subject:math. Its two sentences are joined with a space in the dialog: 해당 사항 and 없음.
    // become 해당 사항 없음.
    details.insert(QStringLiteral("d-empty"),
                   slotsDetail(QStringLiteral("d-empty"), "subject:math", slotsOutput("o-empty", {"해당 사항", "없음."})));
    openLoaded();
    // Cancelling goes first, so the log of confirmations is still empty when it is checked for 0
    // and holds one entry after the second round.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        const int before = cardLoads;
        pressCardButton(QStringLiteral("record-slot-confirm-empty-subject:math"));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-confirm-empty-dialog")) != nullptr; }));
        // The slot stays busy while the question is open, which keeps a second action on the same
        // card from starting.
        EXPECT_TRUE(list->isBusy(QStringLiteral("subject:math")));
        EXPECT_EQ(dialogTitle(), QStringLiteral("이 내용으로 확정할까요?"));
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-confirm-empty-text"))->text(),
                  QStringLiteral("해당 사항 없음."));
        if (yes) {
            // Each statement is ticked before submitting. They come back as the three true fields
            // in the body checked below.
            for (DsCheckRow *row : top()->card()->findChildren<DsCheckRow *>())
                press(row);
            auto *submit = find<ui::phone::PrimaryButton>(QStringLiteral("record-slot-confirm-submit"));
            ASSERT_NE(submit, nullptr);
            press(submit->pressable());
        } else {
            press(button(QStringLiteral("취소")));
        }
        ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
        // Reloads after cancelling too, because the empty text was already created on the service
        // before the dialog asked.
        ASSERT_TRUE(reloaded(before));
        ASSERT_TRUE(waitUntil([this] { return !list->isBusy(QStringLiteral("subject:math")); }));
        // This request skips the generation dialog, so semester and length have fixed values and
        // empty_text marks it.
        EXPECT_EQ(generations.last().second, (Json{{"semester", 0}, {"length_preset", "normal"}, {"empty_text", true}}));
        EXPECT_EQ(confirms.size(), yes ? 1 : 0);
    }
    // The id comes from the generate answer and not from the card.
    EXPECT_EQ(confirms[0].first, QStringLiteral("o-empty"));
    EXPECT_EQ(confirms[0].second,
              (Json{{"actual_performance", true}, {"school_activity_only", true}, {"no_school_identity", true}}));

    // A refusal is shown at the foot and leaves the card free.
    generateFailure = fake::FakeResponse::json(
        422, Json{{"code", "not_required"}, {"message", "안 쓰는 과목"}, {"retryable", false}});
    // The refusal arrives before any dialog opens. As with rulebook_missing, the words are chosen
    // by the code not_required, not taken from the service's 안 쓰는 과목.
    pressCardButton(QStringLiteral("record-slot-confirm-empty-subject:math"));
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), QStringLiteral("이 학생은 쓰지 않는 과목이에요."));
    EXPECT_FALSE(list->isBusy(QStringLiteral("subject:math")));
    EXPECT_EQ(top(), nullptr);
}

} // namespace
