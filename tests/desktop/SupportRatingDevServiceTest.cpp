// The development service's support-need ratings through the program's
// service client, and a whole rating on the students page: from the row in a
// student's timeline through the teacher's answers, the AI opinion, a
// revision and the confirmation to the history row and the due badge.
#include "StudentsPageFixture.h"

#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "shared/supportrating/SupportRatingScreen.h"
#include "shared/supportrating/SupportRatingSection.h"
#include "ui/DPressable.h"
#include "ui/PhoneKit.h"
#include "ui/UiTestSupport.h"

#include <QPlainTextEdit>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// The failure of the call as an ApiException, or none when it did not fail so.
template<typename T>
std::optional<ApiException> ratingRefusal(QCoro::Task<T> task)
{
    // Success and a failure of another type both come back as nullopt, so a caller has to check
    // the optional before reading a status or code from it.
    try {
        runCoro(std::move(task));
    } catch (const ApiException &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// Extends the students page fixture with direct access to the service's state and the client, so a
// test can prepare data on the service side and then act either through the client or through the
// page.
class SupportRatingDevServiceTest : public StudentsPageTest {
protected:
    SupportRatingDevServiceTest()
    {
        // The constructor runs before SetUp, so the three students are in place when the base
        // fixture starts.
        seeds = {{"s1", "김하늘", 3}, {"s2", "이도윤", 7}, {"s3", "최지우", 12}};
    }

    void SetUp() override
    {
        StudentsPageTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the next line could use an instance that was never set up.
        if (HasFatalFailure())
            return;
        userId = instance->session->scope()->userId();
        // The class and its students reach the service.
        sync();
    }

    void sync() { runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal()); }
    ApiClient &client() { return *instance->client; }
    fake::DevSupportRatings &ratings() { return dev.state.supportRatings(); }
    // Writes the row straight into the service's store, under this test's account. The service can
    // read it at once, while the program only learns of it through sync(). A null body makes a
    // record without text.
    void serviceRecord(const QString &id, const QString &studentId, const Json &body)
    {
        dev.state.sync().writeServiceRow(userId, QStringLiteral("records"), id,
                                         Json{{"kind", "observation"},
                                              {"occurred_at", "2026-03-03T01:00:00Z"},
                                              {"primary_student_id", studentId.toStdString()},
                                              {"body", body}});
    }
    // Takes the shortest path to a confirmed learning rating: start, teacher's answers, AI
    // opinion, result, with no revision. The order is fixed, since the service refuses a reveal
    // before the answers and a confirmation before the opinion. The answers must be three values
    // from 0 to 3.
    SupportRatingDto confirmedRating(const QString &studentId, QList<qint64> answers, const QString &result)
    {
        const SupportRatingDto started = runCoro(client().startSupportRating(studentId, QStringLiteral("learning")));
        runCoro(client().saveSupportRatingTeacher(started.id, answers));
        runCoro(client().revealSupportRatingAi(started.id));
        return runCoro(client().confirmSupportRating(started.id, result));
    }

    // The signed-in account's id, read once in SetUp; serviceRecord files its rows under it.
    QString userId;
};

TEST_F(SupportRatingDevServiceTest, TheServiceWalksARatingThroughItsStepsInOrder)
{
    const SupportRatingCatalogDto catalog = runCoro(client().fetchSupportRatingCatalog());
    ASSERT_EQ(catalog.types.size(), 3);
    EXPECT_EQ(catalog.types.at(0).name, QStringLiteral("학습 지원"));
    EXPECT_EQ(catalog.types.at(0).questions.size(), 3);
    EXPECT_TRUE(catalog.types.at(1).teacherSuppliedQuestions);
    EXPECT_EQ(catalog.types.at(2).name, QStringLiteral("긴급 보호"));
    // Asserted rather than expected, because the next line and the procedure-only check further
    // down dereference the key.
    ASSERT_TRUE(catalog.types.at(2).guidanceKey);
    EXPECT_TRUE(catalog.messages.contains(*catalog.types.at(2).guidanceKey));
    EXPECT_EQ(catalog.anchors.size(), 4);

    // Refusals before anything is stored.
    dev.state.sync().writeServiceRow(QStringLiteral("someone-else"), QStringLiteral("students"), QStringLiteral("x1"),
                                     Json{{"class_id", "c9"}, {"name", "남의 학생"}, {"number", 1}});
    struct Refusal {
        const char *name;
        std::optional<ApiException> error;
        int status;
        const char *code;
    };
    // The calls run while the table is being built, in the order listed, so all the refusals are
    // already collected when the loop starts comparing them.
    const Refusal refusals[] = {
        {"another account's student",
         ratingRefusal(client().startSupportRating(QStringLiteral("x1"), QStringLiteral("learning"))), 404,
         "student_not_found"},
        {"procedure only", ratingRefusal(client().startSupportRating(QStringLiteral("s1"), QStringLiteral("urgent_protection"))),
         409, "procedure_only"},
        {"an unknown type", ratingRefusal(client().startSupportRating(QStringLiteral("s1"), QStringLiteral("nothing"))),
         422, "unknown_type"},
        {"four questions of the teacher's own",
         ratingRefusal(client().startSupportRating(QStringLiteral("s1"), QStringLiteral("other"), QStringLiteral("손 떨림"),
                                                   QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                                               QStringLiteral("4")})),
         422, "validation_error"},
        {"another account's history", ratingRefusal(client().fetchSupportRatingHistory(QStringLiteral("x1"))), 404,
         "student_not_found"},
    };
    for (const Refusal &refusal : refusals) {
        // A call that went through, or failed in some other way, leaves the optional empty;
        // stopping here keeps the next two lines from dereferencing it.
        ASSERT_TRUE(refusal.error) << refusal.name;
        EXPECT_EQ(refusal.error->statusCode(), refusal.status) << refusal.name;
        EXPECT_EQ(refusal.error->code(), QString::fromLatin1(refusal.code)) << refusal.name;
    }
    // The table compares only status and code. This repeats the call to look at the detail, which
    // must name the same guidance key as the catalog so that the matching message can be found.
    const std::optional<ApiException> procedure =
        ratingRefusal(client().startSupportRating(QStringLiteral("s1"), QStringLiteral("urgent_protection")));
    ASSERT_TRUE(procedure && procedure->detail());
    EXPECT_EQ(procedure->detail()->value("guidance_key", Json()), Json(catalog.types.at(2).guidanceKey->toStdString()));

    // An open rating of the type is answered again.
    const SupportRatingDto started = runCoro(client().startSupportRating(QStringLiteral("s1"), QStringLiteral("learning")));
    EXPECT_EQ(runCoro(client().startSupportRating(QStringLiteral("s1"), QStringLiteral("learning"))).id, started.id);
    EXPECT_FALSE(started.teacherOriginal);

    // Each step refuses what comes too early or does not fit.
    const auto status = [](const std::optional<ApiException> &error) { return error ? error->statusCode() : 0; };
    // The helper gives 0 when no ApiException was thrown, so a step that is wrongly accepted shows
    // up as 0 against the expected status. A step out of order is answered with 409, and content
    // that does not fit with 422.
    EXPECT_EQ(status(ratingRefusal(client().revealSupportRatingAi(started.id))), 409) << "before the teacher";
    EXPECT_EQ(status(ratingRefusal(client().reviseSupportRating(started.id, {1, 1, 1}))), 409) << "before the AI";
    EXPECT_EQ(status(ratingRefusal(client().saveSupportRatingTeacher(started.id, {1, 1}))), 422) << "two answers";
    // The catalog has four anchors, so answers run from 0 to 3 and 4 is the first value outside
    // the range.
    EXPECT_EQ(status(ratingRefusal(client().saveSupportRatingTeacher(started.id, {1, 1, 4}))), 422) << "no such anchor";
    const SupportRatingDto saved = runCoro(client().saveSupportRatingTeacher(started.id, {2, 0, 1}, QStringLiteral("메모")));
    EXPECT_EQ(saved.teacherOriginal, (QList<qint64>{2, 0, 1}));
    // The teacher's answers alone are not enough: the result is accepted only once the AI opinion
    // has been revealed.
    EXPECT_EQ(status(ratingRefusal(client().confirmSupportRating(started.id, QStringLiteral("observe_more")))), 409)
        << "before the AI";

    // The opinion is read from the student's records on the service.
    serviceRecord(QStringLiteral("r1"), QStringLiteral("s1"), Json("숙제를 또 빠뜨림. 준비물도 없음."));
    serviceRecord(QStringLiteral("r2"), QStringLiteral("s1"), Json("숙제 검사 때 숙제를 안 가져옴."));
    // A record without a body gives the AI nothing to read; it is what makes the opinion report
    // verifySkipped below.
    serviceRecord(QStringLiteral("r3"), QStringLiteral("s1"), nullptr);
    // This record belongs to s2 and speaks of starting a task. The first value for s1 staying 0
    // shows that another student's records are not counted.
    serviceRecord(QStringLiteral("r4"), QStringLiteral("s2"), Json("과제를 빨리 시작함."));
    const SupportRatingDto revealed = runCoro(client().revealSupportRatingAi(started.id));
    ASSERT_TRUE(revealed.ai);
    ASSERT_EQ(revealed.ai->items.size(), 3);
    EXPECT_EQ(revealed.ai->items.at(0).numericValue(), 0);
    EXPECT_EQ(revealed.ai->items.at(1).numericValue(), 0);
    // Records are counted, not occurrences: r1 has the word for homework once and r2 has it twice,
    // which makes three occurrences but a value of 2.
    EXPECT_EQ(revealed.ai->items.at(2).numericValue(), 2) << "two records mention homework";
    EXPECT_TRUE(revealed.ai->verifySkipped) << "one record has no body";
    // The teacher answered 2, 0, 1 and the AI found 0, 0, 2, so the differences are 2, 0 and 1;
    // the widest is on the first question.
    EXPECT_EQ(revealed.ai->cautionKeys, QStringList{QStringLiteral("caution_large_gap")});
    EXPECT_EQ(revealed.ai->lowerBoundCopyKey, QStringLiteral("lower_bound_records"));
    // Once the opinion is visible the original answers are locked. Later changes go through the
    // revision, which is stored apart from them in teacherRevised.
    EXPECT_EQ(status(ratingRefusal(client().saveSupportRatingTeacher(started.id, {1, 1, 1}))), 409) << "after the AI";

    const SupportRatingDto revised = runCoro(client().reviseSupportRating(started.id, {1, 0, 2}));
    EXPECT_EQ(revised.teacherRevised, (QList<qint64>{1, 0, 2}));
    // The rating is ready to confirm here, so the refusal concerns only the unknown result. It
    // leaves the rating open, and the confirmation below still succeeds.
    EXPECT_EQ(status(ratingRefusal(client().confirmSupportRating(started.id, QStringLiteral("done")))), 422);
    // The second of slack keeps the comparison valid if the service's stamp is cut to whole
    // seconds: 10:00:05.7 stored as 10:00:05 would otherwise seem to lie before the call.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const SupportRatingDto confirmed = runCoro(client().confirmSupportRating(started.id, QStringLiteral("observe_more")));
    EXPECT_TRUE(confirmed.isConfirmed());
    EXPECT_EQ(confirmed.result, QStringLiteral("observe_more"));
    const QList<SupportRatingHistoryDto> history = runCoro(client().fetchSupportRatingHistory(QStringLiteral("s1")));
    ASSERT_EQ(history.size(), 1);
    ASSERT_TRUE(history.at(0).approvedAt);
    EXPECT_GE(*history.at(0).approvedAt, before);

    // A student without records: no value the AI could check.
    const SupportRatingDto other = runCoro(client().startSupportRating(QStringLiteral("s2"), QStringLiteral("other"),
                                                                       QStringLiteral("손 떨림"),
                                                                       QStringList{QStringLiteral("가"), QStringLiteral("나"),
                                                                                   QStringLiteral("다"), QStringLiteral("라"),
                                                                                   QStringLiteral("마")}));
    // Four questions were refused above and five are accepted; the teacher's answers that follow
    // must then be five as well.
    EXPECT_EQ(other.otherQuestions->size(), 5);
    runCoro(client().saveSupportRatingTeacher(other.id, {0, 1, 2, 3, 0}));
    const SupportRatingDto s2Opinion = runCoro(client().revealSupportRatingAi(other.id));
    for (const SupportRatingAiItemDto &item : s2Opinion.ai->items)
        EXPECT_EQ(item.numericValue(), 0) << "s2 has a record; words of one letter find nothing";
    // s3 has no records at all, which the service keeps apart from finding nothing: the items hold
    // the text no_record instead of the number 0.
    const SupportRatingDto lonely = runCoro(client().startSupportRating(QStringLiteral("s3"), QStringLiteral("learning")));
    runCoro(client().saveSupportRatingTeacher(lonely.id, {0, 0, 0}));
    const SupportRatingDto lonelyOpinion = runCoro(client().revealSupportRatingAi(lonely.id));
    for (const SupportRatingAiItemDto &item : lonelyOpinion.ai->items)
        EXPECT_EQ(item.value, Json("no_record"));
    // Nothing was skipped because there was nothing to read, and without records there is no lower
    // bound to explain either.
    EXPECT_FALSE(lonelyOpinion.ai->verifySkipped);
    EXPECT_FALSE(lonelyOpinion.ai->lowerBoundCopyKey);
}

TEST_F(SupportRatingDevServiceTest, ARatingFallsDueNinetyDaysAfterItsConfirmation)
{
    const SupportRatingDto older = confirmedRating(QStringLiteral("s1"), {1, 1, 1}, QStringLiteral("observe_more"));
    // The result is not_applicable on purpose of contrast with s1: both outcomes fall due again
    // after the same time.
    const SupportRatingDto s2 = confirmedRating(QStringLiteral("s2"), {0, 0, 0}, QStringLiteral("not_applicable"));
    EXPECT_TRUE(runCoro(client().fetchDueSupportRatings()).isEmpty());

    ASSERT_TRUE(ratings().backdate(s2.id, 89));
    EXPECT_TRUE(runCoro(client().fetchDueSupportRatings()).isEmpty()) << "one day early";
    // Backdating adds up: 89 days and 1 more put the confirmation 90 days back, which is the first
    // day it counts as due.
    ASSERT_TRUE(ratings().backdate(s2.id, 1));
    ASSERT_TRUE(ratings().backdate(older.id, 120));
    QList<SupportRatingDueDto> due = runCoro(client().fetchDueSupportRatings());
    ASSERT_EQ(due.size(), 2);
    // At 120 days s1 is 30 days overdue, while s2 has only just reached its ninetieth day.
    EXPECT_EQ(due.at(0).id, older.id) << "the longest overdue first";
    EXPECT_EQ(due.at(0).studentId, QStringLiteral("s1"));
    EXPECT_EQ(due.at(1).id, s2.id);
    EXPECT_EQ(due.at(1).typeKey, QStringLiteral("learning"));

    // A newer confirmation of the same support settles the re-check.
    const SupportRatingDto newer = confirmedRating(QStringLiteral("s1"), {2, 2, 2}, QStringLiteral("observe_more"));
    due = runCoro(client().fetchDueSupportRatings());
    // The older s1 rating still lies 120 days back but is no longer reported, since the same
    // student has a fresh one of the same type. The s2 rating is untouched by it.
    ASSERT_EQ(due.size(), 1);
    EXPECT_EQ(due.at(0).id, s2.id);
    const QList<SupportRatingHistoryDto> history = runCoro(client().fetchSupportRatingHistory(QStringLiteral("s1")));
    // Settling the re-check removes nothing from the history; both confirmed ratings stay listed.
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history.at(0).id, newer.id) << "newest first";
    EXPECT_EQ(history.at(1).id, older.id);
}

// --- on the students page -----------------------------------------------------------------

TEST_F(SupportRatingDevServiceTest, ATeacherRatesAStudentFromTheTimelineAndSeesTheRecheckLater)
{
    serviceRecord(QStringLiteral("r1"), QStringLiteral("s1"), Json("과제를 시작하지 못하고 자리에서 멈춰 있음."));
    serviceRecord(QStringLiteral("r2"), QStringLiteral("s1"), Json("읽기 자료를 설명해 보라고 하자 머뭇거림."));
    sync();
    window->resize(1280, 900);
    open(args(QStringLiteral("s1")));
    // Looks the row up afresh on each call and gives null while there is no page, so the waits
    // below never hold on to a row that the page has replaced.
    const auto rowOf = [this]() -> SupportRatingSection * {
        return page ? page->findChild<SupportRatingSection *>(QStringLiteral("support-rating-s1")) : nullptr;
    };
    // The due list is optional: unset means not loaded yet, empty means nothing is due. Waiting
    // for it to be set makes the emptiness check below meaningful.
    ASSERT_TRUE(waitUntil([&] { return rowOf() && rowOf()->isOpenable() && rowOf()->due(); }));
    SupportRatingSection *row = rowOf();
    EXPECT_TRUE(row->isVisible());
    EXPECT_TRUE(row->due()->isEmpty());
    auto *openRow = row->findChild<Pressable *>(QStringLiteral("support-rating-open"));
    ASSERT_NE(openRow, nullptr);
    QTest::mouseClick(openRow, Qt::LeftButton, {}, openRow->rect().center());
    ASSERT_EQ(navigator->pushed.size(), 1);
    // A guarded pointer, because popPage deletes the page later through the event loop; the test
    // recognises the closing by this pointer turning null.
    QPointer<SupportRatingScreen> screen = qobject_cast<SupportRatingScreen *>(navigator->pushed.constFirst().data());
    ASSERT_NE(screen, nullptr);
    // The test's navigator only parents the page: lay it over the students page.
    screen->setGeometry(navigator->rect());
    // Giving a widget a new parent hides it, as pushPage does, so it has to be shown before it can
    // be drawn and clicked.
    screen->show();
    screen->raise();
    // Several widgets may carry the same name, so the last one not hidden within the screen is
    // clicked. A missing widget gives false, which lets the caller's assertion name the failing
    // step.
    const auto tapNamed = [&](const QString &name) {
        QWidget *widget = nullptr;
        for (QWidget *candidate : screen->findChildren<QWidget *>(name))
            if (candidate->isVisibleTo(screen))
                widget = candidate;
        if (!widget)
            return false;
        // A primary button wraps the part that reacts to the mouse, so the click has to go to that
        // inner pressable.
        if (auto *primary = qobject_cast<ui::phone::PrimaryButton *>(widget))
            widget = primary->pressable();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        return true;
    };
    // Joined to each step's own condition in the waits, so that the next tap is not made while a
    // call is still running.
    const auto idle = [&] { return !screen->state().busy && screen->state().history.has_value(); };
    ASSERT_TRUE(waitUntil(idle));

    ASSERT_TRUE(tapNamed(QStringLiteral("support-rating-type-learning")));
    ASSERT_TRUE(waitUntil([&] { return screen->state().rating && idle(); }));
    // The names hold the question, counted from 1, and then the answer, so these taps give 3, 0,
    // 0.
    for (const QString &chip : {QStringLiteral("support-rating-answer-1-3"), QStringLiteral("support-rating-answer-2-0"),
                                QStringLiteral("support-rating-answer-3-0")})
        ASSERT_TRUE(tapNamed(chip)) << chip.toStdString();
    screen->memoField()->setFocus();
    typeText(screen->memoField(), QStringLiteral(" 과제 시작 전 안내가 필요함 "));
    ASSERT_TRUE(tapNamed(QStringLiteral("support-rating-save-teacher")));
    ASSERT_TRUE(waitUntil([&] { return screen->state().rating->teacherOriginal && idle(); }));
    ASSERT_TRUE(tapNamed(QStringLiteral("support-rating-reveal-ai")));
    ASSERT_TRUE(waitUntil([&] { return screen->state().rating->ai && idle(); }));
    // The records speak of starting tasks once and of explaining once, and
    // nowhere of homework, as the teacher chose.
    EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("support-rating-ai-1")), nullptr);
    // An AI row appears where the opinion differs from the teacher: 1 against 3 on the first
    // question and 1 against 0 on the second. The third is 0 on both sides and has no row.
    EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("support-rating-ai-2")), nullptr);
    EXPECT_EQ(screen->findChild<QWidget *>(QStringLiteral("support-rating-ai-3")), nullptr);
    // Only the first answer is changed, from 3 to 2; the other two questions are not tapped again
    // before saving.
    ASSERT_TRUE(tapNamed(QStringLiteral("support-rating-revised-answer-1-2")));
    ASSERT_TRUE(tapNamed(QStringLiteral("support-rating-save-revision")));
    ASSERT_TRUE(waitUntil([&] { return screen->state().rating->teacherRevised && idle(); }));
    ASSERT_TRUE(tapNamed(QStringLiteral("support-rating-result-observe-more")));
    QCoreApplication::processEvents();
    saveScreen(screen, QStringLiteral("support-rating-form"));

    ASSERT_TRUE(tapNamed(QStringLiteral("support-rating-confirm")));
    ASSERT_TRUE(waitUntil([&] { return screen->state().rating->isConfirmed() && idle(); }));
    // The history is already set from the first load, so idle alone could hold with the old empty
    // list; the size shows that the confirmed rating has arrived.
    ASSERT_TRUE(waitUntil([&] { return screen->state().history && screen->state().history->size() == 1; }));
    // Copied now, because the screen is destroyed below and the next one holds a different rating.
    const QString ratingId = screen->state().rating->id;

    // Three months later the rating is due again; the row shows it once the page closes.
    ASSERT_TRUE(ratings().backdate(ratingId, 90));
    ASSERT_TRUE(tapNamed(QStringLiteral("support-rating-back")));
    ASSERT_TRUE(waitUntil([&] { return screen.isNull(); }));
    // The badge's name ends in the rating's id, so the wait ends only when this very rating is
    // shown as due, not just when the row is back.
    ASSERT_TRUE(waitUntil([&] {
        return rowOf() && rowOf()->findChild<ui::phone::DBadge *>(QStringLiteral("support-rating-due-") + ratingId);
    }));
    QCoreApplication::processEvents();
    saveScreen(window.get(), QStringLiteral("support-rating-section"));

    // Opened from the badge, the page starts the due type again and lists the confirmed one.
    QTest::mouseClick(openRow, Qt::LeftButton, {}, openRow->rect().center());
    // Still one page, because popPage took the first one out of the list. This screen is not laid
    // out or shown, as only its state is read.
    ASSERT_EQ(navigator->pushed.size(), 1);
    screen = qobject_cast<SupportRatingScreen *>(navigator->pushed.constFirst().data());
    ASSERT_NE(screen, nullptr);
    // No type is tapped this time; the rating has to appear from opening the page alone.
    ASSERT_TRUE(waitUntil([&] { return screen->state().rating && idle(); }));
    // Only an open rating is handed out again. The earlier one is confirmed, so the start creates
    // a new one, which the history leaves out until it is confirmed too.
    EXPECT_NE(screen->state().rating->id, ratingId);
    EXPECT_EQ(screen->state().history->size(), 1);
    // The coroutine in pushPage stays suspended until its page is popped, so the page is closed
    // rather than left open at the end of the test.
    screen->goBack();
}

} // namespace
