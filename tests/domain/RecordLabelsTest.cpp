/*
 * Checks the Korean texts shown for records: the kind, the time relative to a clock, the weekday,
 * the time of day and the evidence numbers. The kind also decides which kinds a filter chip asks
 * for, and whether the time label includes the hour. A virtual clock fixes the current day, so the
 * expected labels do not depend on when the tests run.
 */
#include "domain/RecordLabels.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

TEST(RecordLabelsTest, EveryKindHasItsKoreanLabel)
{
    // No kind at all is a valid input and gets the label for all kinds.
    const QList<std::pair<std::optional<RecordKind>, QString>> cases{
        {std::nullopt, QStringLiteral("모든 종류")},
        {RecordKind::observation, QStringLiteral("관찰")},
        {RecordKind::voiceMemo, QStringLiteral("말 메모")},
        {RecordKind::counselStudent, QStringLiteral("학생 상담")},
        {RecordKind::counselParent, QStringLiteral("학부모 상담")},
        {RecordKind::counselUnknown, QStringLiteral("상담(종류 미정)")},
        {RecordKind::parentCall, QStringLiteral("통화")},
        {RecordKind::parentChat, QStringLiteral("대화")},
        {RecordKind::document, QStringLiteral("서류")},
    };
    for (const auto &[kind, label] : cases)
        EXPECT_EQ(recordKindLabel(kind), label);
}

TEST(RecordLabelsTest, StudentCounsellingChipListsEveryCounsellingKind)
{
    // No kind stays no kind rather than becoming an empty set. The widening goes one way: the
    // student chip also asks for parent and undecided counselling, while the parent chip asks for
    // itself alone.
    EXPECT_EQ(queryKindsFor(std::nullopt), std::nullopt);
    EXPECT_EQ(queryKindsFor(RecordKind::counselStudent),
              (std::set<RecordKind>{RecordKind::counselStudent, RecordKind::counselParent, RecordKind::counselUnknown}));
    EXPECT_EQ(queryKindsFor(RecordKind::counselParent), std::set<RecordKind>{RecordKind::counselParent});
    EXPECT_EQ(queryKindsFor(RecordKind::document), std::set<RecordKind>{RecordKind::document});
}

TEST(RecordLabelsTest, WhenLabelAgainstAFixedDay)
{
    // Wednesday 2025-03-12, 10:00 in Seoul.
    VirtualClock clock(QDateTime(QDate(2025, 3, 12), QTime(10, 0)));
    const auto at = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); };
    // Today and yesterday go by calendar day, not by elapsed hours: 11 March 00:00 is 34 hours
    // before the clock's time and still counts as yesterday. A date in another year gets a
    // two-digit year in front, so 2005 gives "05". Documents drop the time of day but keep the
    // period. Hour 0 shows as 12 in the morning, hour 12 as 12 in the afternoon.
    const struct {
        QDateTime when;
        std::optional<RecordKind> kind;
        std::optional<qint64> period;
        const char *label;
    } cases[] = {
        {at(2025, 3, 12, 15, 5), std::nullopt, std::nullopt, "오늘 오후 3:05"},
        {at(2025, 3, 12, 12, 0), RecordKind::observation, std::nullopt, "오늘 오후 12:00"},
        {at(2025, 3, 11, 0, 0), std::nullopt, std::nullopt, "어제 오전 12:00"},
        {at(2025, 3, 11, 0, 30), std::nullopt, std::nullopt, "어제 오전 12:30"},
        {at(2025, 3, 5, 9, 0), RecordKind::counselStudent, 2, "3.5 (수) 오전 9:00 · 2교시"},
        {at(2024, 12, 31, 23, 59), std::nullopt, std::nullopt, "24.12.31 (화) 오후 11:59"},
        {at(2005, 1, 3, 8, 0), std::nullopt, std::nullopt, "05.1.3 (월) 오전 8:00"},
        {at(2025, 3, 5, 9, 0), RecordKind::document, std::nullopt, "3.5 (수)"},
        {at(2025, 3, 12, 9, 0), RecordKind::document, std::nullopt, "오늘"},
        {at(2025, 3, 12, 9, 0), RecordKind::document, 3, "오늘 · 3교시"},
        // Next week and tomorrow are in the date form.
        {at(2025, 3, 19, 14, 0), std::nullopt, std::nullopt, "3.19 (수) 오후 2:00"},
        {at(2025, 3, 13, 8, 0), std::nullopt, std::nullopt, "3.13 (목) 오전 8:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(recordWhenLabel(c.when, c.kind, c.period, clock), QString::fromUtf8(c.label));
    }
}

TEST(RecordLabelsTest, WeekdayLetterRunsFromMonday)
{
    // 9 March 2026 is a Monday, so the day offset is also the index of the expected letter.
    const QString letters = QStringLiteral("월화수목금토일");
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(_koreanWeekday(QDateTime(QDate(2026, 3, 9).addDays(day), QTime(12, 0))), letters.mid(day, 1));
}

TEST(RecordLabelsTest, ClockLabelReadsHourAndMinute)
{
    // The minute is padded to two digits, so "9:5" gives 9:05, and seconds are dropped. Text
    // without a readable hour and minute comes back unchanged, the empty string included.
    const struct {
        const char *text;
        const char *label;
    } cases[] = {
        {"14:05", "오후 2:05"}, {"00:30", "오전 12:30"}, {"9:5", "오전 9:05"},   {"12:00", "오후 12:00"},
        {"11:59", "오전 11:59"}, {"08:15:30", "오전 8:15"}, {"abc", "abc"},       {"7", "7"},
        {"ab:cd", "ab:cd"},      {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(clockLabel(QString::fromUtf8(c.text)), QString::fromUtf8(c.label));
    }
}

TEST(RecordLabelsTest, EvidenceNumbersShowDigitsAndDropRepeats)
{
    // The letter E is dropped from its token and the words around tokens go, while a year-style
    // number stays whole. A label without tokens is shown as it is.
    EXPECT_EQ(evidenceNumber(QStringLiteral("E3, E12")), QStringLiteral("3, 12"));
    EXPECT_EQ(evidenceNumber(QStringLiteral("근거 2024-0007")), QStringLiteral("2024-0007"));
    EXPECT_EQ(evidenceNumber(QStringLiteral("수업 태도")), QStringLiteral("수업 태도"));
    // The second E1 is dropped and the order of first appearance kept. An empty list gives no text
    // at all, not a bare prefix.
    EXPECT_EQ(evidenceNumbersLabel({QStringLiteral("E1"), QStringLiteral("E3"), QStringLiteral("E1")}),
              QStringLiteral("근거 1, 3"));
    EXPECT_EQ(evidenceNumbersLabel({}), QString());
}

} // namespace
} // namespace norvash
