/*
 * Checks how a counselling brief is loaded for a reservation, from rows in a database to the
 * finished bundle. The fixture writes a class, two students and one reservation; each test adds
 * its own rows through the add helpers and then calls load(), which runs loadBrief on a new
 * repository. Rows that the tables cannot hold are handed straight to the static joinBrief
 * instead. The last test joins the two paths: loadBrief must return the same brief as joinBrief
 * does when given the rows of the whole account.
 */
#include "desktop/assist/DesktopCounselAssistRepository.h"

#include "account/MirrorFixture.h"
#include "desktop/CounselTestData.h"

#include "data/DatabaseException.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// Keeps the order of the list, so comparing the ids checks the sorting as well as the selection.
QStringList idsOf(const QList<CounselBriefRecordInput> &records)
{
    QStringList ids;
    for (const auto &record : records)
        ids.append(record.id);
    return ids;
}

QStringList idsOf(const QList<CounselBriefPromiseInput> &promises)
{
    QStringList ids;
    for (const auto &promise : promises)
        ids.append(promise.id);
    return ids;
}

// A real account database; the reserved student is "st" with the
// reservation "sc", and every row goes in through the repositories.
class CounselBriefLoadTest : public MirrorTest {
protected:
    // The base fixture comes first because the helpers write through the set it provides. "other"
    // sits in the same class as "st", so rows that leak between students cannot be told apart by
    // class.
    void SetUp() override
    {
        MirrorTest::SetUp();
        addClass(QStringLiteral("c-23"), 2, QStringLiteral("3반"));
        addStudent(QStringLiteral("st"), QStringLiteral("c-23"), QStringLiteral("김하늘"), 5);
        addStudent(QStringLiteral("other"), QStringLiteral("c-23"), QStringLiteral("이바다"), 6);
        addSchedule(QStringLiteral("sc"), QStringLiteral("counsel"), QStringLiteral("st"));
    }

    // Writing an id that already exists replaces the values given here, which ClassLabels uses to
    // change "c-23" between its cases.
    void addClass(const QString &id, std::optional<int> grade, const QString &name)
    {
        runCoro(set->put(QStringLiteral("classes"),
                         {{QStringLiteral("academic_year"), 2025}, {QStringLiteral("grade"), grade},
                          {QStringLiteral("name"), name}},
                         id));
    }
    void addStudent(const QString &id, const QString &classId, const QString &name, std::optional<int> number)
    {
        runCoro(set->put(QStringLiteral("students"),
                         {{QStringLiteral("class_id"), classId}, {QStringLiteral("name"), name},
                          {QStringLiteral("number"), number}},
                         id));
    }
    // The default title has a space at both ends so that the trimming shows. Each reservation
    // starts on 4 March at 14:30.
    void addSchedule(const QString &id, const QString &type, const std::optional<QString> &studentId,
                     const std::optional<QString> &title = QStringLiteral(" 진로 상담 "),
                     const std::optional<QString> &preMemo = std::nullopt)
    {
        ScheduleEntity schedule;
        schedule.id = id;
        schedule.studentId = studentId;
        schedule.startsAt = march(4, 14, 30);
        schedule.title = title;
        schedule.preMemo = preMemo;
        runCoro(set->schedules().put(schedule));
        // The entity above carries no type, so a second write to the same row sets it. That write
        // names only the type column and leaves the student, start and title in place.
        runCoro(set->put(QStringLiteral("schedules"), {{QStringLiteral("type"), type}}, id));
    }
    // Without a primary student, the record reaches a student only through addLink. The review
    // state matters for whether the brief shows the record; the capture source, year and flags are
    // the same for every record.
    void addRecord(const QString &id, const QString &kind, const QString &reviewState,
                   const std::optional<QString> &primary, const QDateTime &occurredAt,
                   const std::optional<QString> &summary = std::nullopt,
                   const std::optional<QString> &body = std::nullopt)
    {
        runCoro(set->put(QStringLiteral("records"),
                         {{QStringLiteral("kind"), kind},
                          {QStringLiteral("capture_source"), QStringLiteral("typed")},
                          {QStringLiteral("occurred_at"), occurredAt},
                          {QStringLiteral("academic_year"), 2025},
                          {QStringLiteral("primary_student_id"), primary},
                          {QStringLiteral("review_state"), reviewState},
                          {QStringLiteral("summary"), summary},
                          {QStringLiteral("body"), body},
                          {QStringLiteral("ai_fields"), Json::object()},
                          {QStringLiteral("sensitive"), false},
                          {QStringLiteral("risk_flag"), false}},
                         id));
    }
    // The row id is built from both ids, for example "link-r-unlinked-st", so a test can remove
    // one particular link later. Adding the same pair again addresses the same row.
    void addLink(const QString &recordId, const QString &studentId)
    {
        runCoro(set->put(QStringLiteral("record_students"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("student_id"), studentId},
                          {QStringLiteral("role"), QStringLiteral("participant")},
                          {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                         QStringLiteral("link-") + recordId + u'-' + studentId));
    }
    // The id comes from the record, which gives a record at most one session here. The session is
    // dated 1 March whatever the record's date, so a brief that took its time from the session
    // would show the wrong day.
    void addSession(const QString &recordId, const QString &status, const std::optional<QString> &finalText,
                    const std::optional<QString> &draftText = std::nullopt)
    {
        runCoro(set->put(QStringLiteral("sessions"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("topics"), QStringList()},
                          {QStringLiteral("source"), QStringLiteral("text")},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("occurred_at"), march(1)},
                          {QStringLiteral("academic_year"), 2025},
                          {QStringLiteral("final_text"), finalText},
                          {QStringLiteral("draft_text"), draftText}},
                         QStringLiteral("se-") + recordId));
    }
    // Like a session, an extraction takes its id from the record, so a second call for the same
    // record writes to the same row.
    void addExtraction(const QString &recordId, const QString &status, const QString &summary)
    {
        runCoro(set->put(QStringLiteral("record_extractions"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("summary"), summary},
                          {QStringLiteral("domains"), QStringList()},
                          {QStringLiteral("risk_flag"), false},
                          {QStringLiteral("sensitive"), false},
                          {QStringLiteral("risk_reasons"), QStringList()},
                          {QStringLiteral("purged"), false}},
                         QStringLiteral("x-") + recordId));
    }
    // The defaults describe a promise that is accepted, open and undated, which is what the open
    // list accepts. Record and student may each be missing, because whose promise it is can come
    // from either one.
    void addPromise(const QString &id, const std::optional<QString> &recordId, const std::optional<QString> &studentId,
                    const QString &content, const QString &reviewState = QStringLiteral("accepted"),
                    const QString &status = QStringLiteral("open"), const std::optional<QDateTime> &dueOn = std::nullopt)
    {
        runCoro(set->put(QStringLiteral("promises"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("student_id"), studentId},
                          {QStringLiteral("content"), content},
                          {QStringLiteral("review_state"), reviewState},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("due_on"), dueOn}},
                         id));
    }
    // One row per student and day, dated at midnight. A second call for the same day would write
    // over the first.
    void addAttendance(const QString &studentId, int day, const QString &status, const std::optional<QString> &note)
    {
        runCoro(set->put(QStringLiteral("attendance"),
                         {{QStringLiteral("student_id"), studentId},
                          {QStringLiteral("date"), march(day, 0)},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("note"), note}},
                         QStringLiteral("at-%1-%2").arg(studentId).arg(day)));
    }

    // No briefing at all is a case of its own: the repository then uses its built-in limits, for
    // example five other records.
    std::optional<CounselBriefBundle> load(const QString &scheduleId = QStringLiteral("sc"),
                                           std::optional<BriefingConfig> briefing = std::nullopt)
    {
        DesktopCounselAssistRepository repository(*set, briefing);
        return runCoro(repository.loadBrief(scheduleId));
    }
};

} // namespace

TEST_F(CounselBriefLoadTest, TheAppointmentCarriesTheStudentClassAndReservation)
{
    // Only the memo column is written. The title and start checked below still come from SetUp.
    runCoro(set->put(QStringLiteral("schedules"), {{QStringLiteral("pre_memo"), QStringLiteral("반 배정 문의")}},
                     QStringLiteral("sc")));
    const auto bundle = load();
    ASSERT_TRUE(bundle);
    const CounselBriefSchedule &schedule = bundle->schedule;
    EXPECT_EQ(schedule.id, QStringLiteral("sc"));
    EXPECT_EQ(schedule.studentId, QStringLiteral("st"));
    EXPECT_EQ(schedule.studentName, QStringLiteral("김하늘"));
    EXPECT_EQ(schedule.number, 5);
    // The label is put together from the grade 2 and the class name "3반".
    EXPECT_EQ(schedule.classLabel, QStringLiteral("2학년 3반"));
    EXPECT_EQ(schedule.startsAt, march(4, 14, 30));
    EXPECT_EQ(schedule.title, QStringLiteral("진로 상담"));
    EXPECT_EQ(schedule.preMemo, QStringLiteral("반 배정 문의"));
    // A reservation whose student has no records, promises or attendance still opens; only its
    // data part is empty.
    EXPECT_TRUE(bundle->data.isEmpty());

    // A blank title reads "상담".
    runCoro(set->put(QStringLiteral("schedules"), {{QStringLiteral("title"), QStringLiteral("  ")}}, QStringLiteral("sc")));
    EXPECT_EQ(load()->schedule.title, QStringLiteral("상담"));
}

TEST_F(CounselBriefLoadTest, ClassLabels)
{
    // A grade without a name gives an empty label, not "2학년" alone, while a name without a grade
    // stands by itself.
    const struct {
        const char *name;
        std::optional<int> grade;
        QString className;
        const char *label;
    } cases[] = {
        {"grade and name", 2, QStringLiteral("3반"), "2학년 3반"},
        {"grade with an empty name", 2, QString(), ""},
        {"name alone", std::nullopt, QStringLiteral("햇살반"), "햇살반"},
    };
    for (const auto &c : cases) {
        // Rewrites the class that "st" already belongs to, so the student needs no change between
        // cases.
        addClass(QStringLiteral("c-23"), c.grade, c.className);
        EXPECT_EQ(load()->schedule.classLabel, QString::fromUtf8(c.label)) << c.name;
    }
    // A class that is gone, and no number.
    addStudent(QStringLiteral("st"), QStringLiteral("c1"), QStringLiteral("김하늘"), std::nullopt);
    // The student still points at the removed class. The brief must open all the same, with an
    // empty label and no number.
    runCoro(set->softDelete(QStringLiteral("classes"), QStringLiteral("c1")));
    const auto bundle = load();
    EXPECT_EQ(bundle->schedule.classLabel, QString());
    EXPECT_EQ(bundle->schedule.number, std::nullopt);
}

TEST_F(CounselBriefLoadTest, WhichReservationsOpenABrief)
{
    // Removing a reservation or its student does not close the brief: both of these still open. A
    // reservation needs the type "counsel" and a student, so the memo and the one without a
    // student give nothing, and neither does an id that does not exist.
    addSchedule(QStringLiteral("sc-deleted"), QStringLiteral("counsel"), QStringLiteral("st"));
    runCoro(set->schedules().softDelete(QStringLiteral("sc-deleted")));
    addSchedule(QStringLiteral("sc-memo"), QStringLiteral("memo"), QStringLiteral("st"));
    addSchedule(QStringLiteral("sc-nobody"), QStringLiteral("counsel"), std::nullopt);
    addSchedule(QStringLiteral("sc-gone-student"), QStringLiteral("counsel"), QStringLiteral("other"));
    // Done after the reservation for "other" is written, so the reservation points at a student
    // who was there and was then removed.
    runCoro(set->students().softDelete(QStringLiteral("other")));

    const struct {
        const char *id;
        bool opens;
    } cases[] = {
        {"sc", true},          {"sc-deleted", true}, {"sc-gone-student", true},
        {"sc-memo", false},    {"sc-nobody", false}, {"sc-unknown", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(load(QString::fromLatin1(c.id)).has_value(), c.opens) << c.id;
    // The name is still read from the removed student's row.
    EXPECT_EQ(load(QStringLiteral("sc-gone-student"))->schedule.studentName, QStringLiteral("이바다"));

    // Rows the account's tables cannot hold: a cancelled reservation, one of
    // an unknown student, one without a start and one with a title that is
    // no text.
    DesktopCounselAssistRepository::BriefRows rows;
    // "st" is the only student in these rows, which makes "nobody" below an unknown student and
    // not a removed one.
    rows.students = {memoryRow("students", QStringLiteral("st"), {{QStringLiteral("name"), QStringLiteral("김하늘")}})};
    // Leaves out the start on purpose: the brief must then carry an invalid time and still open.
    // The title is passed as a MirrorValue so that it can hold a number.
    const auto reservation = [](const QString &id, const QString &studentId, MirrorValue title) {
        return memoryRow("schedules", id,
                         {{QStringLiteral("type"), QStringLiteral("counsel")},
                          {QStringLiteral("status"), QStringLiteral("canceled")},
                          {QStringLiteral("student_id"), studentId},
                          {QStringLiteral("title"), std::move(title)}});
    };
    rows.schedules = {reservation(QStringLiteral("cancelled"), QStringLiteral("st"), QStringLiteral("상담")),
                      reservation(QStringLiteral("stranger"), QStringLiteral("nobody"), QStringLiteral("상담")),
                      reservation(QStringLiteral("number-title"), QStringLiteral("st"), qint64(7))};
    // joinBrief is static and works on the given rows alone, so no database takes part here. The
    // cancelled status does not keep the brief from opening.
    const auto cancelled = DesktopCounselAssistRepository::joinBrief(rows, QStringLiteral("cancelled"), std::nullopt);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->schedule.startsAt.isValid());
    EXPECT_EQ(cancelled->schedule.studentName, QStringLiteral("김하늘"));
    EXPECT_FALSE(DesktopCounselAssistRepository::joinBrief(rows, QStringLiteral("stranger"), std::nullopt));
    // The integer 7 is turned into the text "7"; it neither fails nor falls back to the title used
    // for blank ones.
    EXPECT_EQ(DesktopCounselAssistRepository::joinBrief(rows, QStringLiteral("number-title"), std::nullopt)->schedule.title,
              QStringLiteral("7"));
}

TEST_F(CounselBriefLoadTest, PromisesTakePartByStudentRecordAndReviewState)
{
    // "r-shared" has two students, "st" as primary and "other" by link, while "r-own" has only
    // "st". This difference decides what happens to a promise that names no student.
    addRecord(QStringLiteral("r-shared"), QStringLiteral("counsel_student"), QStringLiteral("reviewed"),
              QStringLiteral("st"), march(3));
    addLink(QStringLiteral("r-shared"), QStringLiteral("other"));
    addRecord(QStringLiteral("r-own"), QStringLiteral("counsel_student"), QStringLiteral("reviewed"),
              QStringLiteral("st"), march(2));
    addRecord(QStringLiteral("r-deleted"), QStringLiteral("counsel_student"), QStringLiteral("reviewed"),
              QStringLiteral("st"), march(1));
    runCoro(set->records().softDelete(QStringLiteral("r-deleted")));

    // Neither p1 nor p2 names a student. On the shared record it is unclear whose promise it is,
    // so p1 is left out; "r-own" has a single student, so p2 counts as that student's.
    addPromise(QStringLiteral("p1-shared-no-student"), QStringLiteral("r-shared"), std::nullopt, QStringLiteral("공유"));
    addPromise(QStringLiteral("p2-own-no-student"), QStringLiteral("r-own"), std::nullopt, QStringLiteral("혼자"));
    // A suggestion that was not accepted appears nowhere, neither among the open promises nor in
    // the texts of its record.
    addPromise(QStringLiteral("p3-suggested"), QStringLiteral("r-own"), QStringLiteral("st"), QStringLiteral("제안"),
               QStringLiteral("suggested"));
    // A finished promise leaves the open list but stays in the texts of its record; the cancelled
    // one after it is in neither.
    addPromise(QStringLiteral("p4-done"), QStringLiteral("r-own"), QStringLiteral("st"), QStringLiteral("마침"),
               QStringLiteral("accepted"), QStringLiteral("done"));
    addPromise(QStringLiteral("p5-cancelled"), QStringLiteral("r-own"), QStringLiteral("st"), QStringLiteral("취소"),
               QStringLiteral("accepted"), QStringLiteral("canceled"));
    addPromise(QStringLiteral("p6-other-student"), QStringLiteral("r-shared"), QStringLiteral("other"),
               QStringLiteral("남의 약속"));
    // The promise names "st" and is open, but a removed record takes its promises with it. p8,
    // which has no record at all, is kept.
    addPromise(QStringLiteral("p7-deleted-record"), QStringLiteral("r-deleted"), QStringLiteral("st"),
               QStringLiteral("지운 기록"));
    addPromise(QStringLiteral("p8-no-record"), std::nullopt, QStringLiteral("st"), QStringLiteral("기록 없음"));
    // A promise without content is left out of both the open list and the record's texts, although
    // it is accepted and open.
    addPromise(QStringLiteral("p9-empty"), QStringLiteral("r-own"), QStringLiteral("st"), QString());
    // The student's own promise on a record of another student.
    addRecord(QStringLiteral("r-others"), QStringLiteral("observation"), QStringLiteral("reviewed"),
              QStringLiteral("other"), march(4));
    addPromise(QStringLiteral("p10-others-record"), QStringLiteral("r-others"), QStringLiteral("st"),
               QStringLiteral("남의 기록"));

    const CounselBriefData data = load()->data;
    // All three are undated, so the id decides, compared as text: "p10" comes before "p2" because
    // '1' sorts before '2'.
    EXPECT_EQ(idsOf(data.openPromises), (QStringList{"p10-others-record", "p2-own-no-student", "p8-no-record"}));
    // The promise on "r-others" is shown, but the record itself is not: it belongs to "other", and
    // a promise does not make "st" one of its students.
    EXPECT_TRUE(data.otherRecords.isEmpty());
    ASSERT_EQ(idsOf(data.recentCounsels), (QStringList{"r-shared", "r-own"}));
    // p1 has no clear owner and p6 belongs to "other", so the shared record shows no promise texts
    // in the brief of "st".
    EXPECT_EQ(data.recentCounsels[0].promiseTexts, QStringList());
    EXPECT_EQ(data.recentCounsels[1].promiseTexts, (QStringList{"혼자", "마침"}));
}

TEST_F(CounselBriefLoadTest, OpenPromisesOrderByDueDateUndatedLastThenId)
{
    // Written in an order that matches neither the dates nor the ids, so the expected order can
    // only come from sorting. "z-early" has the last id and still comes first, and the two
    // promises due on the 20th and the two undated ones fall back to the id.
    addPromise(QStringLiteral("b-undated"), std::nullopt, QStringLiteral("st"), QStringLiteral("1"));
    addPromise(QStringLiteral("a-undated"), std::nullopt, QStringLiteral("st"), QStringLiteral("2"));
    addPromise(QStringLiteral("z-early"), std::nullopt, QStringLiteral("st"), QStringLiteral("3"),
               QStringLiteral("accepted"), QStringLiteral("open"), march(5, 0));
    addPromise(QStringLiteral("d-late"), std::nullopt, QStringLiteral("st"), QStringLiteral("4"),
               QStringLiteral("accepted"), QStringLiteral("open"), march(20, 0));
    addPromise(QStringLiteral("c-late"), std::nullopt, QStringLiteral("st"), QStringLiteral("5"),
               QStringLiteral("accepted"), QStringLiteral("open"), march(20, 0));
    const CounselBriefData data = load()->data;
    EXPECT_EQ(idsOf(data.openPromises), (QStringList{"z-early", "c-late", "d-late", "a-undated", "b-undated"}));
    // The due date is stored with a time and comes back as a plain date.
    EXPECT_EQ(data.openPromises[0].dueOn, QDate(2026, 3, 5));
    EXPECT_FALSE(data.isEmpty());

    // The limit applies after the sorting. Cutting to two before it would keep the two undated
    // promises, which were written first.
    BriefingConfig two;
    two.openPromises = 2;
    EXPECT_EQ(idsOf(load(QStringLiteral("sc"), two)->data.openPromises), (QStringList{"z-early", "c-late"}));
}

TEST_F(CounselBriefLoadTest, RecordsAreFinalAndPreviewsFallBackInOrder)
{
    // Counselling records: a confirmed session, a draft session under a
    // reviewed record, and no session at all.
    addRecord(QStringLiteral("r-confirmed"), QStringLiteral("counsel_student"), QStringLiteral("draft"),
              QStringLiteral("st"), march(3), QStringLiteral("요약"), QStringLiteral("본문"));
    // The confirmed session makes the record final although the record itself is still a draft.
    // Its final text wins over the draft text, the summary and the body, all of which are filled
    // in here.
    addSession(QStringLiteral("r-confirmed"), QStringLiteral("confirmed"), QStringLiteral("최종"), QStringLiteral("초안"));
    addRecord(QStringLiteral("r-draft-session"), QStringLiteral("counsel_parent"), QStringLiteral("reviewed"),
              QStringLiteral("st"), march(3, 10));
    // The reverse case: the record is reviewed, but its session is only "draft_ready", and that
    // keeps the record out even though a final text exists.
    addSession(QStringLiteral("r-draft-session"), QStringLiteral("draft_ready"), QStringLiteral("최종"));
    // With no session the record's own review state decides, and the preview falls through to the
    // body because there is no summary either.
    addRecord(QStringLiteral("r-no-session"), QStringLiteral("counsel_unknown"), QStringLiteral("reviewed"),
              QStringLiteral("st"), march(2), std::nullopt, QStringLiteral("본문만"));
    addRecord(QStringLiteral("r-draft-text"), QStringLiteral("counsel_student"), QStringLiteral("reviewed"),
              QStringLiteral("st"), march(1));
    // An empty final text counts as missing, so the preview moves on to the draft text of the
    // confirmed session.
    addSession(QStringLiteral("r-draft-text"), QStringLiteral("confirmed"), QString(), QStringLiteral("초안"));
    // Other records, linked rather than primary, and one of another student.
    addRecord(QStringLiteral("r-summary"), QStringLiteral("observation"), QStringLiteral("reviewed"), std::nullopt,
              march(3), QStringLiteral("요약"), QStringLiteral("본문"));
    // The link is the only tie between this record and "st", since it has no primary student.
    addLink(QStringLiteral("r-summary"), QStringLiteral("st"));
    addRecord(QStringLiteral("r-extraction"), QStringLiteral("document"), QStringLiteral("reviewed"),
              QStringLiteral("st"), march(2), std::nullopt, QStringLiteral("본문"));
    // The record has a body but no summary of its own, so the summary of the finished extraction
    // is used ahead of the body.
    addExtraction(QStringLiteral("r-extraction"), QStringLiteral("done"), QStringLiteral("추출 요약"));
    // Has no session that could confirm it, so the draft review state alone leaves it out.
    addRecord(QStringLiteral("r-unreviewed"), QStringLiteral("observation"), QStringLiteral("draft"),
              QStringLiteral("st"), march(2));
    // Summary and body are both empty. The record is still listed, and its preview must be absent,
    // not an empty string.
    addRecord(QStringLiteral("r-empty"), QStringLiteral("parent_chat"), QStringLiteral("reviewed"),
              QStringLiteral("st"), march(1), QString(), QString());
    addRecord(QStringLiteral("r-not-ours"), QStringLiteral("observation"), QStringLiteral("reviewed"),
              QStringLiteral("other"), march(3));
    // Linked once, and the link since removed.
    addRecord(QStringLiteral("r-unlinked"), QStringLiteral("observation"), QStringLiteral("reviewed"), std::nullopt,
              march(3), QStringLiteral("요약"));
    addLink(QStringLiteral("r-unlinked"), QStringLiteral("st"));
    // A removed link must no longer count. It was the record's only tie to "st", so the record
    // disappears from the brief.
    runCoro(set->softDelete(QStringLiteral("record_students"), QStringLiteral("link-r-unlinked-st")));

    const CounselBriefData data = load()->data;
    ASSERT_EQ(idsOf(data.recentCounsels), (QStringList{"r-confirmed", "r-no-session", "r-draft-text"}));
    EXPECT_EQ(data.recentCounsels[0].preview, QStringLiteral("최종"));
    EXPECT_EQ(data.recentCounsels[0].kindLabel, QStringLiteral("학생 상담"));
    // The time is the record's, 3 March, and not the session's, which addSession puts on 1 March.
    EXPECT_EQ(data.recentCounsels[0].occurredAt, march(3));
    EXPECT_EQ(data.recentCounsels[1].preview, QStringLiteral("본문만"));
    EXPECT_EQ(data.recentCounsels[2].preview, QStringLiteral("초안"));
    ASSERT_EQ(idsOf(data.otherRecords), (QStringList{"r-summary", "r-extraction", "r-empty"}));
    EXPECT_EQ(data.otherRecords[0].preview, QStringLiteral("요약"));
    EXPECT_EQ(data.otherRecords[1].preview, QStringLiteral("추출 요약"));
    EXPECT_EQ(data.otherRecords[2].preview, std::nullopt);
    EXPECT_EQ(data.otherRecords[2].kindLabel, QStringLiteral("대화"));
}

TEST_F(CounselBriefLoadTest, RecentRecordLimitComesFromTheBriefing)
{
    // Seven records, one more than the largest limit used below, so each limit really cuts
    // something off.
    for (int i = 1; i <= 7; ++i)
        addRecord(QStringLiteral("r%1").arg(i), QStringLiteral("observation"), QStringLiteral("reviewed"),
                  QStringLiteral("st"), march(i));
    // A limit of 0 means no other records. It must not be read as "not set", which gives five.
    BriefingConfig none;
    none.recentRecords = 0;
    EXPECT_TRUE(load(QStringLiteral("sc"), none)->data.otherRecords.isEmpty());
    EXPECT_EQ(load()->data.otherRecords.size(), 5);
    // A default BriefingConfig gives the same five as no briefing at all.
    EXPECT_EQ(load(QStringLiteral("sc"), BriefingConfig{})->data.otherRecords.size(), 5);
    BriefingConfig six;
    six.recentRecords = 6;
    // The newest six are kept, so only r1 of 1 March is missing.
    EXPECT_EQ(idsOf(load(QStringLiteral("sc"), six)->data.otherRecords),
              (QStringList{"r7", "r6", "r5", "r4", "r3", "r2"}));
}

TEST_F(CounselBriefLoadTest, AttendanceLabels)
{
    // "holiday" stands for a status with no label of its own, which falls back to "출석". It is
    // still listed, because rows are dropped by the status "present" and not by the label.
    const struct {
        const char *status;
        const char *label;
    } cases[] = {
        {"late", "지각"}, {"early_leave", "조퇴"}, {"absent", "결석"}, {"other", "기타"}, {"holiday", "출석"},
    };
    int day = 1;
    // The cases take the days 1 to 5 in order, so "late" is on 1 March and "holiday" on 5 March.
    for (const auto &c : cases)
        addAttendance(QStringLiteral("st"), day++, QString::fromLatin1(c.status), QStringLiteral("메모"));
    // Two rows newer than all the others: one is "present" and one belongs to "other". If either
    // got in, it would come first and push "late" of 1 March out of the five.
    addAttendance(QStringLiteral("st"), 9, QStringLiteral("present"), std::nullopt);
    addAttendance(QStringLiteral("other"), 8, QStringLiteral("late"), std::nullopt);

    const QList<CounselBriefAttendanceInput> attendance = load()->data.attendance;
    // The loop below indexes cases with 4 - i, so it must not run with more than five rows.
    ASSERT_EQ(attendance.size(), 5);
    for (qsizetype i = 0; i < attendance.size(); ++i) {
        // Newest first.
        const auto &c = cases[4 - i];
        // Entry 0 is case 4 on 5 March and entry 4 is case 0 on 1 March.
        EXPECT_EQ(attendance[i].status, QString::fromLatin1(c.status));
        EXPECT_EQ(attendance[i].statusLabel, QString::fromUtf8(c.label)) << c.status;
        EXPECT_EQ(attendance[i].note, QStringLiteral("메모"));
        EXPECT_EQ(attendance[i].date.date(), QDate(2026, 3, int(5 - i)));
    }
}

TEST_F(CounselBriefLoadTest, AFailingReadFailsTheLoadAndNothingIsWritten)
{
    addRecord(QStringLiteral("r1"), QStringLiteral("observation"), QStringLiteral("reviewed"), QStringLiteral("st"),
              march(1));
    // Taken after the setup writes, so a difference at the end could come only from the loads.
    const int before = mutations;
    // Makes just the read of the promises fail. The error must reach the caller; a brief that
    // silently lacked its promises would look like a student who has none.
    failWhen = [](const QString &sql) { return sql.contains(QLatin1String("FROM promises")); };
    DesktopCounselAssistRepository repository(*set);
    EXPECT_THROW(runCoro(repository.loadBrief(QStringLiteral("sc"))), DatabaseException);
    // Cleared before the next load, which reads the promises too and would fail in the same way.
    // That load then shows that the failed one left nothing behind that blocks another.
    failWhen = {};
    EXPECT_TRUE(load().has_value());
    EXPECT_EQ(mutations, before);
}

TEST_F(CounselBriefLoadTest, TheStudentsOwnRowsGiveTheBriefOfTheWholeAccount)
{
    // Three students whose records, links, promises and attendance cross.
    addStudent(QStringLiteral("third"), QStringLiteral("c-23"), QStringLiteral("박구름"), 7);
    addSchedule(QStringLiteral("sc-other"), QStringLiteral("counsel"), QStringLiteral("other"));
    addSchedule(QStringLiteral("sc-third"), QStringLiteral("counsel"), QStringLiteral("third"));
    const QString students[] = {QStringLiteral("st"), QStringLiteral("other"), QStringLiteral("third")};
    const QString kinds[] = {QStringLiteral("counsel_student"), QStringLiteral("observation"),
                             QStringLiteral("document"), QStringLiteral("counsel_parent")};
    // The remainders of i mix the properties so that they meet in many combinations. Day and hour
    // come from i % 9 and i % 7, which repeat together only after 63 steps, so no two of the 24
    // records share a time and their order is fully determined.
    for (int i = 0; i < 24; ++i) {
        const QString id = QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'));
        // Records 4, 9, 14 and 19 have no primary student. 9 and 14 get one through the link
        // below, while 4 and 19 belong to nobody.
        const std::optional<QString> primary =
            i % 5 == 4 ? std::nullopt : std::optional<QString>(students[i % 3]);
        addRecord(id, kinds[i % 4], i % 6 == 5 ? QStringLiteral("draft") : QStringLiteral("reviewed"), primary,
                  march(1 + i % 9, 8 + i % 7), i % 2 ? std::optional<QString>(QStringLiteral("요약 %1").arg(i)) : std::nullopt,
                  QStringLiteral("본문 %1").arg(i));
        // Adds the next student in the row, so record 0 has "st" as primary and "other" by link.
        // Records with i % 3 == 1 get no such link.
        if (i % 3 != 1)
            addLink(id, students[(i + 1) % 3]);
        // For 3, 10 and 17 a link to the third student is written and removed at once. The brief
        // of that student must not pick up the record from it.
        if (i % 7 == 3) {
            addLink(id, students[(i + 2) % 3]);
            runCoro(set->softDelete(QStringLiteral("record_students"),
                                    QStringLiteral("link-") + id + u'-' + students[(i + 2) % 3]));
        }
        // Observations get no session. Where i % 3 is 0 the final text is missing, so the preview
        // has to fall back to the draft or beyond.
        if (i % 4 != 1)
            addSession(id, i % 5 == 2 ? QStringLiteral("draft_ready") : QStringLiteral("confirmed"),
                       i % 3 ? std::optional<QString>(QStringLiteral("최종 %1").arg(i)) : std::nullopt,
                       QStringLiteral("초안 %1").arg(i));
        if (i % 4 == 2)
            addExtraction(id, i % 8 == 2 ? QStringLiteral("done") : QStringLiteral("running"), QStringLiteral("추출 %1").arg(i));
        // The owner often differs from the record's primary student: for i = 3 the record is that
        // of "st" and the promise is that of "other". Every fourth promise names nobody and
        // depends on its record.
        const std::optional<QString> owner = i % 4 == 0 ? std::nullopt : std::optional<QString>(students[(i + i / 3) % 3]);
        // Promises 1, 7, 13 and 19 have no record. Those numbers are odd, so they do name a
        // student, and no promise is left without both.
        addPromise(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), i % 6 == 1 ? std::nullopt : std::optional(id), owner,
                   QStringLiteral("약속 %1").arg(i), i % 5 == 3 ? QStringLiteral("suggested") : QStringLiteral("accepted"),
                   i % 3 == 0 ? QStringLiteral("open") : (i % 3 == 1 ? QStringLiteral("done") : QStringLiteral("canceled")),
                   i % 2 ? std::optional(march(10 + i % 4, 0)) : std::nullopt);
        // A second promise on the record, written later but due earlier.
        if (i % 5 == 0)
            addPromise(QStringLiteral("p%1-b").arg(i, 2, 10, QLatin1Char('0')), id, std::nullopt,
                       QStringLiteral("둘째 약속 %1").arg(i), QStringLiteral("accepted"), QStringLiteral("open"),
                       march(2, 0));
        // Comes last, so the record already has its links, session and promises when it is
        // removed. Those rows stay behind and have to be ignored along with it.
        if (i % 8 == 6)
            runCoro(set->records().softDelete(id));
    }
    // Only "late" and "absent" are used, since "present" rows would not be shown. The days go
    // round the three students, and "st" gets 3 and 6 March.
    for (int day = 1; day <= 8; ++day)
        addAttendance(students[day % 3], day, day % 2 ? QStringLiteral("late") : QStringLiteral("absent"), std::nullopt);

    // The whole account's rows.
    DesktopCounselAssistRepository::BriefRows whole;
    whole.classes = runCoro(set->classes().all());
    whole.students = runCoro(set->students().all(true));
    whole.schedules = runCoro(set->schedules().all(true));
    whole.records = runCoro(set->records().all());
    whole.sessions = runCoro(set->sessions().all());
    whole.recordStudents = runCoro(set->recordStudents().all());
    // A record's promises are listed in the order they were written.
    whole.promises = runCoro(set->readWhereInWriteOrder(QStringLiteral("promises"), {}, QStringLiteral("deleted_at IS NULL")));
    whole.attendance = runCoro(set->attendance().all());
    whole.extractions = runCoro(set->all(QStringLiteral("record_extractions")));

    // More than the 24 records, so the limit cannot hide a record that only one of the two briefs
    // contains.
    BriefingConfig many;
    many.recentRecords = 50;
    for (const char *id : {"sc", "sc-other", "sc-third"}) {
        SCOPED_TRACE(id);
        // Both sides use the same config. Rows of the other students are present only on this
        // side, so a difference means that loadBrief read too little or that joinBrief let a
        // foreign row in.
        const auto expected = DesktopCounselAssistRepository::joinBrief(whole, QString::fromLatin1(id), many);
        const auto loaded = load(QString::fromLatin1(id), many);
        // Both must exist before they are dereferenced below.
        ASSERT_TRUE(expected && loaded);
        EXPECT_EQ(loaded->schedule, expected->schedule);
        EXPECT_EQ(loaded->data.recentCounsels, expected->data.recentCounsels);
        EXPECT_EQ(loaded->data.otherRecords, expected->data.otherRecords);
        EXPECT_EQ(loaded->data.attendance, expected->data.attendance);
        EXPECT_EQ(loaded->data.openPromises, expected->data.openPromises);
        // Two empty lists would also be equal, so these checks make sure that the comparison had
        // something to compare for each student.
        EXPECT_FALSE(loaded->data.otherRecords.isEmpty());
        EXPECT_FALSE(loaded->data.openPromises.isEmpty());
    }
}
