/*
 * Checks the rules for following up on students: weighted text length, school terms, feedback
 * summaries, promises, batches and the preparation card. Small builders make evidence and promise
 * items with sensible defaults, and the results are mostly compared as lists of ids, which tests
 * the choice and the order at once. The term decides which evidence counts as current or previous,
 * and the summaries in turn feed the search for students without a recent strength. Dates are in
 * local time, and day limits fall on local midnight.
 */
#include "domain/followup/AcademicTerm.h"
#include "domain/followup/FollowupRules.h"
#include "domain/followup/NeisBytes.h"

#include "core/Errors.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <ctime>

namespace norvash {
namespace {

QDateTime followupRulesLocal(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

// Switches the process's followupRulesLocal zone for one scope.
class FollowupRulesLocalZone {
public:
    // The old value is read in the initializer, before the body replaces it. The C library may
    // keep the zone it read earlier, so tzset is needed after the change. The setting holds for
    // the whole process, and local times have to be built inside the scope to mean the new zone.
    explicit FollowupRulesLocalZone(const char *zone) : m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~FollowupRulesLocalZone()
    {
        qputenv("TZ", m_previous);
        tzset();
    }

private:
    QByteArray m_previous;
};

// Each value differs from its neighbours where the cases need it, so a character put in the wrong
// class changes the sum.
struct Weights {
    qint64 hangul = 3;
    qint64 nonAscii = 2;
    qint64 ascii = 1;
    qint64 newline = 2;
};

TEST(NeisBytesTest, CountsCodePointsByTheirWeights)
{
    // Syllables and the separate letters from U+3131 count as Hangul, but the joining letter
    // U+1100 only as non-ASCII. The emoji is two UTF-16 units yet one code point, so it costs 2
    // and not 4. CR LF is a single break, which makes \"a\\r\\nb\" 1 + 2 + 1 = 4, while two
    // carriage returns are two breaks and give 6.
    const std::pair<QString, qint64> cases[] = {
        {QString(), 0},
        {QString(QChar(0xAC00)), 3},
        {QString(QChar(0x3131)), 3},
        {QString(QChar(0x1100)), 2},
        {QStringLiteral("é"), 2},
        {QString::fromUcs4(U"\U0001F600"), 2},
        {QStringLiteral("a\r\nb"), 4},
        {QStringLiteral("a\r\rb"), 6},
        {QStringLiteral("a\nb"), 4},
        {QStringLiteral("a\r"), 3},
        {QStringLiteral("\t "), 2},
        {QStringLiteral("수학 1등"), 3 + 3 + 1 + 1 + 3},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(neisBytes(text, Weights{}), expected) << text.toStdString();
    // The weights are added unchanged.
    EXPECT_EQ(neisBytes(QStringLiteral("가a"), Weights{100, 0, 7, 0}), 107);
}

TEST(AcademicTermTest, StandardTermsFollowTheSchoolCalendar)
{
    // New York changes its clocks inside both semesters, so a term limit worked out by adding
    // spans of 24 hours would miss midnight there.
    for (const char *zone : {"Asia/Seoul", "America/New_York"}) {
        SCOPED_TRACE(zone);
        FollowupRulesLocalZone scope(zone);
        // January and February still belong to the school year that began the March before, so 28
        // February 2026 falls in the second semester of 2025.
        const AcademicTerm lateFebruary = AcademicTerm::forDate(followupRulesLocal(2026, 2, 28, 12));
        EXPECT_EQ(lateFebruary.year(), 2025);
        EXPECT_EQ(lateFebruary.semester(), 2);
        EXPECT_EQ(lateFebruary.start(), followupRulesLocal(2025, 9, 1));
        // The end is stored as midnight at the start of the last day, not as its last moment, so
        // code that compares with it directly would cut that day off.
        EXPECT_EQ(lateFebruary.end(), followupRulesLocal(2026, 2, 28));
        EXPECT_EQ(lateFebruary.label(), QStringLiteral("2025학년도 2학기"));

        const AcademicTerm march = AcademicTerm::forDate(followupRulesLocal(2026, 3, 1));
        EXPECT_EQ(march.year(), 2026);
        EXPECT_EQ(march.semester(), 1);
        EXPECT_EQ(march.label(), QStringLiteral("2026학년도 1학기"));
        EXPECT_EQ(AcademicTerm::forDate(followupRulesLocal(2026, 8, 31, 23, 59)).semester(), 1);
        // The last day of February is looked up for the year: 2028 is a leap year and gives the
        // 29th.
        EXPECT_EQ(AcademicTerm::forDate(followupRulesLocal(2027, 10, 1)).end(), followupRulesLocal(2028, 2, 29));

        EXPECT_EQ(march.previous(), lateFebruary);
        EXPECT_EQ(AcademicTerm::standard(2025, 1).previous().end(), followupRulesLocal(2025, 2, 28));
        EXPECT_EQ(lateFebruary.previous(), AcademicTerm::standard(2025, 1));
        // A custom range is ignored by previous.
        EXPECT_EQ(AcademicTerm(2025, 1, followupRulesLocal(2025, 4, 1), followupRulesLocal(2025, 4, 30)).previous(), AcademicTerm::standard(2024, 2));

        // Both ends count whole days.
        EXPECT_TRUE(march.contains(followupRulesLocal(2026, 8, 31, 18)));
        EXPECT_TRUE(march.contains(followupRulesLocal(2026, 3, 1)));
        EXPECT_FALSE(march.contains(followupRulesLocal(2026, 9, 1)));
    }
}

// Items are reviewed unless a test says otherwise, and the record id is derived from the item id.
// The override stands for a teacher's correction; in the tests below its values win over those of
// the item.
M3EvidenceItem evidence(const char *id, const char *student, const char *valence, std::optional<QString> competency,
                        const QDateTime &at, const char *review = "reviewed", std::optional<Json> override = std::nullopt)
{
    M3EvidenceItem item;
    item.id = QString::fromUtf8(id);
    item.recordId = QStringLiteral("r-") + item.id;
    item.studentId = QString::fromUtf8(student);
    item.valence = QString::fromUtf8(valence);
    item.competency = std::move(competency);
    item.content = QStringLiteral("내용");
    item.reviewState = QString::fromUtf8(review);
    item.occurredAt = at;
    item.teacherOverride = std::move(override);
    return item;
}

// Keeps the order of the list, so a comparison also checks the sorting.
QStringList recordIds(const QList<M3EvidenceDate> &dates)
{
    QStringList ids;
    for (const M3EvidenceDate &date : dates)
        ids.append(date.recordId);
    return ids;
}

TEST(FollowupFeedbackTest, GroupsReviewedEvidenceByCompetencyAndTerm)
{
    // The current term runs from 1 March to 31 August 2026, and the previous one from 1 September
    // 2025 to 28 February 2026. Each item below is named after the reason it is counted, moved or
    // left out.
    const AcademicTerm term = AcademicTerm::standard(2026, 1);
    const QString co = QStringLiteral("cooperation");
    const QList<M3EvidenceItem> items{
        evidence("cur1", "s1", "strength", co, followupRulesLocal(2026, 3, 10)),
        evidence("cur2", "s1", "strength", co, followupRulesLocal(2026, 8, 31, 18)),
        evidence("prev", "s1", "strength", co, followupRulesLocal(2025, 12, 1)),
        evidence("old", "s1", "strength", co, followupRulesLocal(2024, 5, 1)),
        evidence("pendingOld", "s1", "strength", co, followupRulesLocal(2020, 1, 1), "pending"),
        evidence("pending", "s1", "strength", co, followupRulesLocal(2026, 3, 1), "pending"),
        evidence("rejected", "s1", "strength", co, followupRulesLocal(2026, 3, 2), "rejected"),
        evidence("cleared", "s1", "strength", co, followupRulesLocal(2026, 3, 3), "reviewed", Json{{"competency", nullptr}}),
        evidence("moved", "s1", "strength", QStringLiteral("other"), followupRulesLocal(2026, 3, 4), "reviewed",
                 Json{{"competency", "cooperation"}}),
        evidence("concern", "s1", "strength", co, followupRulesLocal(2026, 3, 5), "reviewed", Json{{"valence", "concern"}}),
        evidence("unknownKey", "s1", "strength", QStringLiteral("nope"), followupRulesLocal(2026, 3, 6)),
        evidence("otherStudent", "s2", "strength", co, followupRulesLocal(2026, 3, 7)),
    };
    const StudentFeedbackSummary summary =
        aggregateStudentFeedback({co, QStringLiteral("care"), co}, term, items, QStringLiteral("s1"), followupRulesLocal(2025, 3, 2));
    EXPECT_EQ(summary.studentId, QStringLiteral("s1"));
    // Both pending items count, even the one from 2020, so this number does not depend on the
    // term.
    EXPECT_EQ(summary.pendingCount, 2);
    EXPECT_EQ(summary.trackedSince, followupRulesLocal(2025, 3, 2));
    EXPECT_EQ(summary.lastStrengthAt, followupRulesLocal(2026, 8, 31, 18));

    // Three keys were asked for, one of them twice, and the bucket for concerns comes last as the
    // fourth.
    ASSERT_EQ(summary.buckets.size(), 4);
    QStringList keys;
    for (const FeedbackBucket &bucket : summary.buckets)
        keys.append(bucket.key);
    EXPECT_EQ(keys, QStringList({"cooperation", "care", "cooperation", "concern"}));
    // Newest first. The moved item is here only through its override, while the cleared one has a
    // null competency in its override and so belongs to no bucket.
    EXPECT_EQ(recordIds(summary.buckets.at(0).current), QStringList({"r-cur2", "r-cur1", "r-moved"}));
    EXPECT_EQ(recordIds(summary.buckets.at(0).previous), QStringList({"r-prev"}));
    EXPECT_EQ(summary.buckets.at(0).previousCount(), 1);
    // A key listed twice shares one list.
    EXPECT_EQ(summary.buckets.at(2).current, summary.buckets.at(0).current);
    EXPECT_TRUE(summary.buckets.at(1).current.isEmpty());
    EXPECT_EQ(recordIds(summary.buckets.at(3).current), QStringList({"r-concern"}));

    // Evidence older than the previous term still moves the last strength.
    const StudentFeedbackSummary onlyOld = aggregateStudentFeedback({co}, term, {items.at(3)}, QStringLiteral("s1"), std::nullopt);
    EXPECT_EQ(onlyOld.lastStrengthAt, followupRulesLocal(2024, 5, 1));
    EXPECT_TRUE(onlyOld.buckets.at(0).current.isEmpty() && onlyOld.buckets.at(0).previous.isEmpty());
}

TEST(FollowupFeedbackTest, StrengthGapsCountFromLocalMidnight)
{
    // Thirty days back from 31 March is 1 March, and the cutoff is the midnight that starts it,
    // not 10:00. A strength at exactly that moment is still recent enough.
    const QDateTime now = followupRulesLocal(2026, 3, 31, 10);
    struct Case {
        const char *name;
        std::optional<QDateTime> lastStrength;
        std::optional<QDateTime> trackedSince;
        bool gap;
    };
    // The start of tracking only stands in when there is no strength at all. With neither time
    // nothing can be measured, and no gap is reported.
    const Case cases[] = {
        {"neither time", std::nullopt, std::nullopt, false},
        {"exactly at the cutoff", followupRulesLocal(2026, 3, 1), std::nullopt, false},
        {"a minute before it", followupRulesLocal(2026, 2, 28, 23, 59), std::nullopt, true},
        {"tracked since long ago", std::nullopt, followupRulesLocal(2025, 3, 2), true},
        {"a recent strength wins over tracking", followupRulesLocal(2026, 3, 20), followupRulesLocal(2025, 3, 2), false},
    };
    for (const Case &c : cases) {
        StudentFeedbackSummary summary;
        summary.lastStrengthAt = c.lastStrength;
        summary.trackedSince = c.trackedSince;
        EXPECT_EQ(isStrengthGap(summary, 30, now), c.gap) << c.name;
    }

    StudentFeedbackSummary a, b, c;
    a.studentId = QStringLiteral("a");
    a.lastStrengthAt = followupRulesLocal(2026, 1, 5);
    b.studentId = QStringLiteral("b");
    b.trackedSince = followupRulesLocal(2025, 9, 1);
    c.studentId = QStringLiteral("c");
    c.lastStrengthAt = followupRulesLocal(2026, 3, 30);
    QStringList ordered;
    for (const StudentFeedbackSummary &summary : strengthGapStudents(30, now, {a, b, c}))
        ordered.append(summary.studentId);
    // The longest wait comes first: b counts from September 2025, when tracking began, and a from
    // January 2026. The strength of c is one day old, so c is left out.
    EXPECT_EQ(ordered, QStringList({"b", "a"}));
}

// The review state and the status are both plain strings and stand in a different order in the
// item than in these parameters, so a swap would still compile.
M3PromiseItem promise(const char *id, const char *status, std::optional<QDateTime> due, const char *review = "accepted",
                      std::optional<QString> student = QStringLiteral("s1"))
{
    return {QString::fromUtf8(id), QStringLiteral("약속"), QString::fromUtf8(review), QString::fromUtf8(status),
            std::move(student), std::move(due)};
}

QStringList promiseIds(const QList<M3PromiseItem> &items)
{
    QStringList ids;
    for (const M3PromiseItem &item : items)
        ids.append(item.id);
    return ids;
}

TEST(FollowupPromisesTest, GroupsAcceptedPromisesWithAMondayWeek)
{
    // Monday 30 March 2026, 10:00.
    const QDateTime now = followupRulesLocal(2026, 3, 30, 10);
    // Listed out of order on purpose, with the limits of the week as due times: it starts at
    // midnight on Monday 30 March and ends before midnight on 6 April. Promises that are only
    // suggested or were dismissed must not appear in a group.
    const QList<M3PromiseItem> promises{
        promise("undated", "open", std::nullopt),
        promise("sunday", "open", followupRulesLocal(2026, 3, 29)),
        promise("today", "open", followupRulesLocal(2026, 3, 30)),
        promise("nextMonday", "open", followupRulesLocal(2026, 4, 6)),
        promise("sunday2", "open", followupRulesLocal(2026, 4, 5, 23, 59)),
        promise("done", "done", followupRulesLocal(2026, 3, 1)),
        promise("canceled", "canceled", std::nullopt),
        promise("suggested", "open", followupRulesLocal(2026, 3, 30), "suggested"),
        promise("dismissed", "open", followupRulesLocal(2026, 3, 30), "dismissed"),
        promise("nobody", "open", followupRulesLocal(2026, 3, 31), "accepted", std::nullopt),
        promise("other", "open", followupRulesLocal(2026, 3, 31), "accepted", QStringLiteral("s2")),
    };
    const PromiseOverview overview = queryPromises(promises, now, QStringLiteral("s1"));
    EXPECT_EQ(promiseIds(overview.open), QStringList({"sunday", "today", "sunday2", "nextMonday", "undated"}));
    // The one due today has a due time of midnight, ten hours before now, yet is not overdue,
    // since whole days are compared.
    EXPECT_EQ(promiseIds(overview.overdue), QStringList({"sunday"}));
    EXPECT_EQ(promiseIds(overview.thisWeek), QStringList({"today", "sunday2"}));
    EXPECT_EQ(promiseIds(overview.done), QStringList({"done"}));
    EXPECT_EQ(promiseIds(overview.canceled), QStringList({"canceled"}));

    // Without a student every accepted promise counts.
    EXPECT_EQ(queryPromises(promises, now).open.size(), 7);
    // Earlier this week, before today: both overdue and this week.
    const PromiseOverview wednesday = queryPromises(promises, followupRulesLocal(2026, 4, 1, 9), QStringLiteral("s1"));
    EXPECT_EQ(promiseIds(wednesday.overdue), QStringList({"sunday", "today"}));
    EXPECT_EQ(promiseIds(wednesday.thisWeek), QStringList({"today", "sunday2"}));

    // A promise without a due date sorts after one that has it, and two without are equal. The
    // last pair is one open and one canceled promise, so the status plays no part.
    EXPECT_LT(_promiseDueCompare(promises.at(1), promises.at(0)), 0);
    EXPECT_GT(_promiseDueCompare(promises.at(0), promises.at(1)), 0);
    EXPECT_EQ(_promiseDueCompare(promises.at(0), promises.at(6)), 0);
}

TEST(FollowupBatchesTest, SplitsInOrderAndRefusesAnEmptyBatch)
{
    const QStringList items{"a", "b", "c", "d", "e"};
    EXPECT_EQ(splitBatches(items, 2), (QList<QStringList>{{"a", "b"}, {"c", "d"}, {"e"}}));
    EXPECT_EQ(splitBatches(items, 10), (QList<QStringList>{items}));
    // No items give no batches, not one empty batch.
    EXPECT_TRUE(splitBatches({}, 3).isEmpty());
    // Caught by hand because EXPECT_THROW would only check the type, and the argument name and
    // message matter too. FAIL records an error and leaves the test if the call returns.
    try {
        splitBatches(items, 0);
        FAIL() << "no error";
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.argumentName(), QStringLiteral("batchMax"));
        EXPECT_TRUE(error.message().contains(u'0'));
    }
}

TEST(FollowupPreparationCardTest, CollectsRecentRecordsStrengthsConcernsAndOpenPromises)
{
    const auto record = [](const char *id, int day, bool risk) {
        return PreparationRecord{QString::fromUtf8(id), followupRulesLocal(2026, 3, day), risk};
    };
    // One record a day, so the number in the id is also the day. Only r2 carries the risk flag.
    const QList<PreparationRecord> records{record("r1", 1, false), record("r2", 2, true), record("r3", 3, false),
                                           record("r4", 4, false), record("r5", 5, false), record("r6", 6, false),
                                           record("r7", 7, false)};
    // Replaces the derived record id, because the evidence has to point to one of the records
    // above to have an effect on the card.
    auto item = [](const char *id, const char *recordId, const char *valence, int day, const char *content) {
        M3EvidenceItem e = evidence(id, "s1", valence, std::nullopt, followupRulesLocal(2026, 3, day));
        e.recordId = QString::fromUtf8(recordId);
        e.content = QString::fromUtf8(content);
        return e;
    };
    QList<M3EvidenceItem> items{
        item("c1", "r3", "concern", 3, " 오래된 걱정 "),
        item("c2", "r3", "concern", 4, " 새 걱정 "),
        item("c3", "r5", "concern", 5, "   "),
        item("s1", "r1", "strength", 1, "강점1"),
        item("s2", "r4", "strength", 4, "강점2"),
        item("s3", "r6", "strength", 6, "강점3"),
        item("s4", "r7", "strength", 7, "강점4"),
        item("other", "r7", "concern", 7, "남의 걱정"),
    };
    // Has to stay directly after the list, while the row meant for the other student is still the
    // last one. The same applies to the override set after the append below.
    items.last().studentId = QStringLiteral("s2");
    items.append(item("overridden", "r6", "strength", 6, "바뀐 걱정"));
    items.last().teacherOverride = Json{{"valence", "concern"}};
    // The promise due later is listed first to test the sorting. Due dates in 2099 keep both in
    // the future whenever the test runs.
    const QList<M3PromiseItem> promises{promise("p2", "open", followupRulesLocal(2099, 1, 2)), promise("p1", "open", followupRulesLocal(2099, 1, 1)),
                                        promise("p3", "done", std::nullopt)};

    const PreparationCardData card = buildPreparationCard(items, std::nullopt, promises, 5, records, QStringLiteral("s1"));
    QStringList recent;
    for (const PreparationRecord &r : card.recentRecords)
        recent.append(r.recordId);
    EXPECT_EQ(recent, QStringList({"r7", "r6", "r5", "r4", "r3"}));
    QStringList concerns;
    for (const PreparationRecord &r : card.concernRecords)
        concerns.append(r.recordId);
    // Newest first and three in number: r6 through its override, r5 and r3 through their concerns.
    // The risk flag of r2 would make it the fourth, and r7 has only the other student's concern.
    EXPECT_EQ(concerns, QStringList({"r6", "r5", "r3"}));
    // Two concerns point to r3. The newer one supplies the note, without its outer spaces.
    EXPECT_EQ(card.concernNotes.value(QStringLiteral("r3")), QStringLiteral("새 걱정"));
    EXPECT_EQ(card.concernNotes.value(QStringLiteral("r6")), QStringLiteral("바뀐 걱정"));
    // A blank concern still marks its record but leaves no note.
    EXPECT_FALSE(card.concernNotes.contains(QStringLiteral("r5")));
    QStringList strengths;
    for (const M3EvidenceItem &e : card.strengths)
        strengths.append(e.id);
    // The three newest strengths; s1 is the fourth. The overridden item has become a concern and
    // may not show up here as well.
    EXPECT_EQ(strengths, QStringList({"s4", "s3", "s2"}));
    EXPECT_EQ(promiseIds(card.openPromises), QStringList({"p1", "p2"}));

    // No recent records, still concern records; a risk flag alone makes one without a note.
    const PreparationCardData bare = buildPreparationCard({}, 1, promises, 0, records, QStringLiteral("s1"));
    EXPECT_TRUE(bare.recentRecords.isEmpty());
    ASSERT_EQ(bare.concernRecords.size(), 1);
    EXPECT_EQ(bare.concernRecords.first().recordId, QStringLiteral("r2"));
    EXPECT_TRUE(bare.concernNotes.isEmpty());
    EXPECT_EQ(promiseIds(bare.openPromises), QStringList({"p1"}));
}

} // namespace
} // namespace norvash
