// The attendance page's pure rules: the status palette, the memo keys, the
// sync and save rules of a memo field and the monthly summary.
#include "desktop/attendance/AttendanceRules.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

using AttendanceRulesS = AttendanceStatus;

// The order of the rows is part of what is tested, so a new status needs its row at the position
// it takes in the menu; anywhere else, the rows after it are compared with the wrong entries.
TEST(AttendanceRulesTest, StatusPaletteInMenuOrder)
{
    const struct {
        AttendanceRulesS status;
        AttendanceStatusStyle style;
    } cases[] = {
        {AttendanceRulesS::present, {QStringLiteral("출석"), 0x0D70737C, 0x9C37383C}},
        {AttendanceRulesS::late, {QStringLiteral("지각"), 0x1AFF9200, 0xFFD17600}},
        {AttendanceRulesS::earlyLeave, {QStringLiteral("조퇴"), 0xFFFEEFE1, 0xFF292D37}},
        {AttendanceRulesS::absent, {QStringLiteral("결석"), 0x1AFF4242, 0xFFE52222}},
        {AttendanceRulesS::etc, {QStringLiteral("기타"), 0x2970737C, 0xE12E2F33}},
    };
    int position = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style.label.toStdString());
        // Walks attendanceStatuses in step with the table: row 0 has to meet present and row 4
        // etc.
        EXPECT_EQ(attendanceStatuses[position++], c.status);
        EXPECT_EQ(attendanceStatusStyle(c.status), c.style);
    }
}

// By day and student id: two students of one number never share a memo field.
TEST(AttendanceRulesTest, MemoKeysHaveNoLeadingZeros)
{
    // Month and day stay unpadded, so 5 March gives "3-5" and not "03-05".
    EXPECT_EQ(attendanceMemoKey(QDate(2026, 3, 5), QStringLiteral("s12")), QStringLiteral("2026-3-5-s12"));
    EXPECT_EQ(attendanceMemoKey(QDate(2025, 12, 31), QStringLiteral("s3")), QStringLiteral("2025-12-31-s3"));
    // Without padding, the dashes alone keep these days apart: "2026-1-11-1" against
    // "2026-11-1-1", which would be the same digits if run together.
    EXPECT_NE(attendanceMemoKey(QDate(2026, 1, 11), QStringLiteral("1")),
              attendanceMemoKey(QDate(2026, 11, 1), QStringLiteral("1")));
}

// (field text, last synced, stored memo) → what the field does.
TEST(AttendanceRulesTest, MemoRulesTable)
{
    // No value means the field was never synced, which differs from a last sync to an empty text
    // as in the "kept untrimmed" row.
    const std::optional<QString> none;
    const auto t = [](const char *text) { return QString::fromUtf8(text); };
    const struct Case {
        const char *name;
        QString field;
        std::optional<QString> lastSynced;
        QString stored;
        // The first value is the text to put into the field, the second the new last synced text;
        // an absent value leaves that side as it is.
        MemoSync sync;
        MemoSaveAction save;
        bool unsaved;
    } cases[] = {
        {"new field agrees with the store", t("버스"), none, t("버스"), {std::nullopt, t("버스")}, MemoSaveAction::none,
         false},
        {"in step", t("버스"), t("버스"), t("버스"), {}, MemoSaveAction::none, false},
        {"changed elsewhere, untouched field", t("버스"), t("버스"), t("병원"), {t("병원"), t("병원")},
         MemoSaveAction::takeStored, false},
        {"teacher's unsaved text", t("늦잠"), t("버스"), t("버스"), {}, MemoSaveAction::write, true},
        {"unsaved text against a changed store", t("늦잠"), t("버스"), t("병원"), {}, MemoSaveAction::write, true},
        {"typed before any sync", t("늦잠"), none, QString(), {}, MemoSaveAction::write, true},
        {"cleared by the teacher", QString(), t("버스"), t("버스"), {}, MemoSaveAction::write, true},
        {"saved elsewhere to the same text", t("늦잠"), t("버스"), t("늦잠"), {std::nullopt, t("늦잠")},
         MemoSaveAction::none, false},
        {"kept untrimmed", t("  늦잠  "), t(""), t("늦잠"), {}, MemoSaveAction::write, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The three calls get the same inputs and the sync result isn't applied in between. In the
        // row with 버스 in the field, 버스 last synced and 병원 stored, the field still equals its last
        // sync, so both rules take 병원 and nothing counts as unsaved. Throughout the table, unsaved
        // is true exactly where the save action is write.
        EXPECT_EQ(attendanceMemoSync(c.field, c.lastSynced, c.stored), c.sync);
        EXPECT_EQ(attendanceMemoSaveAction(c.field, c.lastSynced, c.stored), c.save);
        EXPECT_EQ(attendanceMemoUnsaved(c.field, c.lastSynced, c.stored), c.unsaved);
    }
}

TEST(AttendanceRulesTest, MonthSummaryCountsExceptionsByStudent)
{
    // "x9" is not on the roster (a student of another class).
    const QString s1 = QStringLiteral("s1"), s3 = QStringLiteral("s3"), s5 = QStringLiteral("s5"), x9 = QStringLiteral("x9");
    QMap<QDate, QHash<QString, AttendanceEntry>> attendance;
    attendance[QDate(2026, 3, 3)] = {{s3, {AttendanceRulesS::late, {}}}, {s5, {AttendanceRulesS::absent, QStringLiteral("독감")}}, {s1, {AttendanceRulesS::present, {}}}};
    attendance[QDate(2026, 3, 4)] = {{s3, {AttendanceRulesS::late, {}}}, {x9, {AttendanceRulesS::etc, {}}}};
    // This day and the next one lie outside March 2026, one by month and one by year. If either
    // were counted, s3 would show an absence beside its two late marks.
    attendance[QDate(2026, 4, 1)] = {{s3, {AttendanceRulesS::absent, {}}}};
    attendance[QDate(2025, 3, 4)] = {{s3, {AttendanceRulesS::absent, {}}}};
    // The totals are handed in ready-made and agree with the two March 2026 days: s1 present, s3
    // late twice, s5 absent and x9 etc.
    const QMap<AttendanceRulesS, int> totals{{AttendanceRulesS::present, 1}, {AttendanceRulesS::late, 2}, {AttendanceRulesS::earlyLeave, 0}, {AttendanceRulesS::absent, 1}, {AttendanceRulesS::etc, 1}};
    const QHash<QString, AttendanceRosterEntry> roster{{s1, {1, QStringLiteral("김하나")}}, {s3, {3, QStringLiteral("박민지")}},
                                                       {s5, {5, QStringLiteral("오민수")}}};

    const AttendanceMonthSummary summary = attendanceMonthSummary(totals, attendance, roster, 2026, 3);
    // Present and the zero count of earlyLeave drop out; the rest keep the menu order.
    EXPECT_EQ(summary.totals, (QList<std::pair<AttendanceRulesS, int>>{{AttendanceRulesS::late, 2}, {AttendanceRulesS::absent, 1}, {AttendanceRulesS::etc, 1}}));
    // Fatal on a mismatch, because the checks below index into the lines. s1 was only present and
    // gets no line, which leaves s3, s5 and x9.
    ASSERT_EQ(summary.lines.size(), 3);
    EXPECT_EQ(summary.lines[0].number, 3);
    EXPECT_EQ(summary.lines[0].studentId, s3);
    EXPECT_EQ(attendanceCountsText(summary.lines[0].counts), QStringLiteral("지각 2"));
    EXPECT_EQ(summary.lines[1].name, QStringLiteral("오민수"));
    EXPECT_EQ(attendanceCountsText(summary.lines[1].counts), QStringLiteral("결석 1"));
    // A student missing from the roster still gets a line, after the numbered ones, with a
    // placeholder name and no number.
    EXPECT_EQ(summary.lines[2].name, QStringLiteral("(명단에 없음)"));
    EXPECT_EQ(summary.lines[2].number, std::nullopt);
    // The counts go in out of order and with a zero: the text puts late before etc and leaves
    // absent out.
    EXPECT_EQ(attendanceCountsText({{AttendanceRulesS::etc, 1}, {AttendanceRulesS::late, 2}, {AttendanceRulesS::absent, 0}}), QStringLiteral("지각 2 · 기타 1"));

    // Four present marks alone still make an empty summary.
    const QMap<AttendanceRulesS, int> quiet{{AttendanceRulesS::present, 4}, {AttendanceRulesS::late, 0}, {AttendanceRulesS::earlyLeave, 0}, {AttendanceRulesS::absent, 0}, {AttendanceRulesS::etc, 0}};
    EXPECT_TRUE(attendanceMonthSummary(quiet, {}, roster, 2026, 5).isEmpty());
}

} // namespace
