/*
 * Checks the counselling assist rules with hand-built input and no database. Small helpers make
 * reservations, sessions and records, mostly for student "s1", and the tests pass them to
 * buildPendingAiReviews, buildUnrecordedCounsels and buildCounselBrief. The current time, the
 * limits and the lead are plain arguments, so a test can put a value exactly on a boundary and
 * another just beyond it. The results are compared as ordered id lists wherever the order is part
 * of the rule.
 */
#include "desktop/assist/CounselAssistRules.h"

#include "desktop/CounselTestData.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>

using namespace norvash;
using norvash::test::march;

namespace {

// Takes the month as well, for the cases that cross from 31 March into April, which march() cannot
// express.
QDateTime local(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::LocalTime);
}

UnrecordedScheduleInput reservation(const QString &id, const QDateTime &startsAt,
                                    const QString &studentId = QStringLiteral("s1"))
{
    return {id, studentId, QStringLiteral("김하늘"), startsAt, std::nullopt};
}

// Without a schedule id, a session can cover a reservation only through its student and its time.
ScheduleRecordLinkInput unlinkedSession(const QDateTime &occurredAt, const QString &studentId = QStringLiteral("s1"))
{
    return {std::nullopt, studentId, occurredAt};
}

// The student is fixed to s1, so a session linked to "b" would also fit reservation "a" by student
// and time. That case still expects "a" to be listed: a link to one reservation keeps the session
// from covering another.
ScheduleRecordLinkInput linkedSession(const QString &scheduleId, const QDateTime &occurredAt)
{
    return {scheduleId, QStringLiteral("s1"), occurredAt};
}

QStringList ids(const QList<UnrecordedScheduleInput> &schedules)
{
    QStringList result;
    for (const auto &schedule : schedules)
        result.append(schedule.id);
    return result;
}

// The kind also fills the field after it, and the record has no preview and no promise texts,
// since these tests look only at grouping, order and limits.
CounselBriefRecordInput briefRecord(const QString &id, const QString &kind, const QDateTime &occurredAt,
                                    const QString &studentId = QStringLiteral("s1"))
{
    return {id, studentId, occurredAt, kind, kind, std::nullopt, {}};
}

} // namespace

TEST(CounselAssistRules, PendingReviewsComeOldestFirstAndEqualTimesByRecordId)
{
    const auto pending = [](const char *recordId, const QDateTime &readyAt) {
        return PendingAiReviewInput{QString::fromLatin1(recordId), QStringLiteral("학생"), QStringLiteral("상담"),
                                    QStringLiteral("녹음"), readyAt, readyAt};
    };
    // "r-b" is put before "r-a" at the same 10:00, so a stable sort by time alone would return
    // r-c, r-b, r-a and fail.
    const QList<PendingAiReviewInput> input{pending("r-b", march(2, 10, 0)), pending("r-a", march(2, 10, 0)),
                                            pending("r-c", march(2, 9, 59))};
    const QList<PendingAiReviewInput> ordered = buildPendingAiReviews(input);
    QStringList order;
    for (const auto &item : ordered)
        order.append(item.recordId);
    EXPECT_EQ(order, (QStringList{"r-c", "r-a", "r-b"}));
    EXPECT_EQ(input.first().recordId, QStringLiteral("r-b")) << "the input list is left as it was";
}

TEST(CounselAssistRules, ReservationIsListedOnlyInsideItsWindowsAndWithoutARecord)
{
    // followup is in minutes after the start and lookback in whole local days before today. With
    // now at 10:00 on the 10th, 60 and 7 admit starts from 3 March 00:00 up to 10 March 09:00,
    // both ends included.
    struct Case {
        const char *name;
        UnrecordedScheduleInput schedule;
        QList<ScheduleRecordLinkInput> links;
        QDateTime now;
        int followup;
        int lookback;
        bool listed;
    };
    const QDateTime tenOClock = march(10, 10, 0);
    const QDateTime nineOClock = march(10, 9, 0);
    // An unlinked session covers a reservation from 30 minutes before its start up to, but not
    // including, the next local midnight. For a 09:00 start, 08:30 counts and 08:29 does not;
    // 23:59:59 counts and 00:00 of the next day does not. The 31 March pair checks that the next
    // day is found across a month end.
    const Case cases[] = {
        {"follow-up time reached exactly", reservation("a", nineOClock), {}, tenOClock, 60, 7, true},
        {"follow-up time one minute away", reservation("a", march(10, 9, 1)), {}, tenOClock, 60, 7, false},
        {"start at the look-back start", reservation("a", march(3, 0, 0)), {}, tenOClock, 60, 7, true},
        {"start a second before the look-back start", reservation("a", march(2, 23, 59, 59)), {}, tenOClock, 60, 7,
         false},
        {"look-back 0 keeps today's", reservation("a", march(10, 0, 0)), {}, tenOClock, 60, 0, true},
        {"look-back 0 drops yesterday's", reservation("a", march(9, 23, 59)), {}, tenOClock, 60, 0, false},
        {"unlinked session exactly the lead before the start", reservation("a", nineOClock),
         {unlinkedSession(march(10, 8, 30))}, tenOClock, 60, 7, false},
        {"unlinked session a minute before the lead", reservation("a", nineOClock),
         {unlinkedSession(march(10, 8, 29))}, tenOClock, 60, 7, true},
        {"unlinked session just before the next midnight", reservation("a", march(9, 9, 0)),
         {unlinkedSession(march(9, 23, 59, 59))}, tenOClock, 60, 7, false},
        {"unlinked session at the next midnight", reservation("a", march(9, 9, 0)),
         {unlinkedSession(march(10, 0, 0))}, tenOClock, 60, 7, true},
        {"unlinked session of another student", reservation("a", nineOClock),
         {unlinkedSession(nineOClock, QStringLiteral("s2"))}, tenOClock, 60, 7, true},
        {"session linked to another reservation", reservation("a", nineOClock), {linkedSession("b", nineOClock)},
         tenOClock, 60, 7, true},
        {"session linked to this reservation, whenever it took place", reservation("a", nineOClock),
         {linkedSession("a", march(1, 0, 0))}, tenOClock, 60, 7, false},
        {"31 March matched by a session at 23:59", reservation("a", local(3, 31, 15, 0)),
         {unlinkedSession(local(3, 31, 23, 59))}, local(4, 1, 12, 0), 60, 7, false},
        {"31 March not matched at 1 April midnight", reservation("a", local(3, 31, 15, 0)),
         {unlinkedSession(local(4, 1, 0, 0))}, local(4, 1, 12, 0), 60, 7, true},
        {"empty student id", reservation("a", nineOClock, QString()), {}, tenOClock, 60, 7, false},
        // 01:00 on the 11th in Seoul is still the 10th in UTC: the look-back
        // day is the local one.
        {"a UTC now is read in local time", reservation("a", march(10, 23, 0)), {},
         march(11, 1, 0).toUTC(), 60, 0, false},
        {"a UTC now compares as the same instant", reservation("a", nineOClock), {}, tenOClock.toUTC(), 60, 0,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One reservation goes in at a time, so the size alone tells whether it was listed. The
        // final 30 is the lead in minutes.
        const auto result = buildUnrecordedCounsels({c.schedule}, c.links, c.now, c.followup, c.lookback, 30);
        EXPECT_EQ(result.size(), c.listed ? 1 : 0);
    }
}

TEST(CounselAssistRules, UnrecordedReservationsComeNewestFirstThenById)
{
    // By noon all four are past their follow-up time and inside the look-back, so only the order
    // is tested. "c" and "a" share 09:00 and are entered in reverse id order, which makes the
    // tie-break visible.
    const QList<UnrecordedScheduleInput> schedules{reservation("b", march(10, 8, 0)), reservation("c", march(10, 9, 0)),
                                                   reservation("a", march(10, 9, 0)), reservation("d", march(9, 15, 0))};
    EXPECT_EQ(ids(buildUnrecordedCounsels(schedules, {}, march(10, 12, 0), 60, 7, 30)),
              (QStringList{"a", "c", "b", "d"}));
}

TEST(CounselAssistRules, BriefCutsEachListToItsLimit)
{
    // Four counselling records compete for three places, and c1 of 1 March, the oldest, drops out.
    // The unknown counselling kind counts as counselling, while a parent call goes to the other
    // records. The record of "s2" is the newest of all, so it would come first if the student were
    // not checked.
    const QList<CounselBriefRecordInput> records{
        briefRecord("c1", "counsel_student", march(1, 9, 0)),
        briefRecord("c2", "counsel_parent", march(4, 9, 0)),
        briefRecord("c3", "counsel_unknown", march(3, 9, 0)),
        briefRecord("c4", "counsel_student", march(4, 9, 0)),
        briefRecord("other-student", "counsel_student", march(9, 9, 0), QStringLiteral("s2")),
        briefRecord("o1", "observation", march(2, 9, 0)),
        briefRecord("o2", "parent_call", march(5, 9, 0)),
    };
    // The "present" row is the newest but must not use up a place: the five kept are the late days
    // 7 to 3.
    QList<CounselBriefAttendanceInput> attendance{{march(9, 0, 0), QStringLiteral("present"), QStringLiteral("출석"), {}}};
    for (int day = 1; day <= 7; ++day)
        attendance.append({march(day, 0, 0), QStringLiteral("late"), QStringLiteral("지각"), std::nullopt});
    // The dated p2 stands between undated promises. The result must equal this list, so the
    // builder keeps the order it is given and sorting is up to its caller.
    const QList<CounselBriefPromiseInput> promises{{QStringLiteral("p1"), QStringLiteral("숙제 확인"), std::nullopt},
                                                   {QStringLiteral("p2"), QStringLiteral("면담"), QDate(2026, 3, 20)},
                                                   {QStringLiteral("p3"), QStringLiteral("상담"), std::nullopt},
                                                   {QStringLiteral("p4"), QStringLiteral("연락"), std::nullopt}};

    const auto recordIds = [](const QList<CounselBriefRecordInput> &list) {
        QStringList result;
        for (const auto &record : list)
            result.append(record.id);
        return result;
    };

    // The 5 limits the other records, not the counselling ones, which stop at three here. No value
    // for the last argument means that no promise is cut.
    const CounselBriefData brief = buildCounselBrief(QStringLiteral("s1"), records, attendance, promises, 5, std::nullopt);
    EXPECT_EQ(recordIds(brief.recentCounsels), (QStringList{"c2", "c4", "c3"}));
    EXPECT_EQ(recordIds(brief.otherRecords), (QStringList{"o2", "o1"}));
    ASSERT_EQ(brief.attendance.size(), 5);
    EXPECT_EQ(brief.attendance.first().date, march(7, 0, 0));
    EXPECT_EQ(brief.attendance.last().date, march(3, 0, 0));
    EXPECT_EQ(brief.openPromises, promises);

    // A limit of 0 leaves no other records at all; it does not mean unlimited. The promise limit
    // of 2 keeps p1 and p2, the first two as given.
    const CounselBriefData limited = buildCounselBrief(QStringLiteral("s1"), records, attendance, promises, 0, 2);
    EXPECT_TRUE(limited.otherRecords.isEmpty());
    EXPECT_EQ(limited.openPromises, promises.mid(0, 2));
}

TEST(CounselAssistRules, BriefIsEmptyOnlyWithNothingInAnyList)
{
    EXPECT_TRUE(buildCounselBrief(QStringLiteral("s1"), {}, {}, {}, 3, std::nullopt).isEmpty());
    // The only attendance row is "present" and gets dropped, so the single promise is what keeps
    // this brief from being empty.
    const CounselBriefData onePromise = buildCounselBrief(
        QStringLiteral("s1"), {}, {{march(2, 0, 0), QStringLiteral("present"), QStringLiteral("출석"), {}}},
        {{QStringLiteral("p1"), QStringLiteral("숙제 확인"), std::nullopt}}, 3, std::nullopt);
    EXPECT_FALSE(onePromise.isEmpty());
    EXPECT_TRUE(onePromise.attendance.isEmpty());
}
