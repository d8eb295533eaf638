// The NEIS rows of a class as the panel orders, shows, copies and exports
// them: pure functions and the table's model, without a service.
#include "desktop/recordslots/RecordSlotNeisRows.h"
#include "desktop/recordslots/RecordSlotNeisTable.h"
#include "shared/recordslots/RecordSlotLabels.h"

#include <QAbstractItemModelTester>
#include <QColor>

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Feeds hand-built rows through the functions that order, label, copy and export a class's NEIS
// rows, and through the table model, and compares the results with literal values. neisRow fills a
// row from its arguments; number, text, bytes and limit stay absent unless given, and an absent
// value must stay distinct from zero. The ordering rule comes first because table, copy and export
// all rely on it: their tests pass rows out of order and expect them sorted by number.
RecordSlotNeisRowDto neisRow(std::optional<qint64> number, const char *name, const char *state = "ai",
                             std::optional<QString> text = std::nullopt, std::optional<qint64> bytes = std::nullopt,
                             std::optional<qint64> limit = std::nullopt, QStringList warnings = {})
{
    RecordSlotNeisRowDto row;
    row.number = number;
    row.name = QString::fromUtf8(name);
    row.state = QString::fromUtf8(state);
    row.text = std::move(text);
    row.bytes = bytes;
    row.limitBytes = limit;
    row.warnings = std::move(warnings);
    return row;
}

// Shows number and name together, so that a tie settled the wrong way is visible: two rows
// numbered 5 differ only in the name part.
QStringList neisOrderOf(const QList<RecordSlotNeisRowDto> &rows)
{
    QStringList shown;
    for (const RecordSlotNeisRowDto &row : rows)
        shown.append((row.number ? QString::number(*row.number) : QStringLiteral("-")) + QLatin1Char(' ') + row.name);
    return shown;
}

TEST(RecordSlotNeisRowsTest, NumberOrderPutsUnnumberedRowsLastAndTiesByName)
{
    const struct {
        QList<RecordSlotNeisRowDto> rows;
        QStringList expected;
    } cases[] = {
        {{neisRow(3, "나"), neisRow(std::nullopt, "가"), neisRow(1, "다")}, {"1 다", "3 나", "- 가"}},
        {{neisRow(5, "하늘"), neisRow(5, "가온"), neisRow(2, "나래")}, {"2 나래", "5 가온", "5 하늘"}},
        // Above the stand-in number of an unnumbered row.
        {{neisRow(std::nullopt, "가"), neisRow(qint64(1) << 31, "나")}, {"- 가", "2147483648 나"}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        const QList<RecordSlotNeisRowDto> before = c.rows;
        EXPECT_EQ(neisOrderOf(_numberOrdered(c.rows)), c.expected);
        // The given list stays as it was.
        EXPECT_EQ(neisOrderOf(c.rows), neisOrderOf(before));
    }
}

TEST(RecordSlotNeisRowsTest, WarningAndStateLabels)
{
    // Different codes may share one label, as the two style codes do. The colon matters:
    // "forbidden:absolute" gets its own label, while a bare "forbidden" gets the same fallback as
    // an unknown code.
    const std::pair<const char *, const char *> warnings[] = {
        {"not_confirmed", "미확정"},
        {"over_limit", "한도 초과"},
        {"evidence_gone", "근거 사라짐"},
        {"dup_in_class", "같은 반 다른 학생과 문장이 비슷해요"},
        {"missing_merged_part", "빠진 영역이 있어요"},
        {"career_hope_missing", "진로 희망분야를 넣어 주세요"},
        {"style_ending", "문체"},
        {"style_symbol", "문체"},
        {"forbidden:absolute", "금지 표현"},
        {"forbidden", "확인 필요"},
        {"something_new", "확인 필요"},
    };
    // The code is printed on failure because the label alone can't tell which entry broke; several
    // entries share one.
    for (const auto &[code, label] : warnings)
        EXPECT_EQ(recordSlotWarningLabel(QString::fromUtf8(code)), QString::fromUtf8(label)) << code;
    const std::pair<const char *, const char *> states[] = {
        {"ai", "초안"}, {"edited", "고침"}, {"confirmed", "확정"}, {"not_required", "안 씀"}, {"empty", "없음"}, {"", "없음"},
    };
    for (const auto &[state, label] : states)
        EXPECT_EQ(recordSlotStateLabel(QString::fromUtf8(state)), QString::fromUtf8(label)) << state;
}

TEST(RecordSlotNeisRowsTest, BadgesShowEachLabelOnceAndLeaveNotConfirmedOut)
{
    using desktop::DBadgeVariant;
    // Six warnings leave three badges after the state badge: style_symbol repeats the label of
    // style_ending, forbidden:y repeats that of forbidden:x, and not_confirmed is dropped. Badges
    // keep the order in which their labels first appear.
    const RecordSlotNeisRowDto styled =
        neisRow(1, "가", "edited", QStringLiteral("문장"), 10, std::nullopt,
                {"style_ending", "not_confirmed", "forbidden:x", "style_symbol", "forbidden:y", "new_code"});
    EXPECT_EQ(recordSlotNeisBadges(styled),
              (QList<RecordSlotNeisBadge>{{"고침", DBadgeVariant::neutral},
                                          {"문체", DBadgeVariant::orange},
                                          {"금지 표현", DBadgeVariant::orange},
                                          {"확인 필요", DBadgeVariant::orange}}));
    EXPECT_EQ(recordSlotNeisBadges(neisRow(2, "나", "confirmed", std::nullopt, std::nullopt, std::nullopt, {"not_confirmed"})),
              (QList<RecordSlotNeisBadge>{{"확정", DBadgeVariant::green}}));
    // The export keeps "미확정".
    EXPECT_EQ(recordSlotNeisWarningLabels(styled, true),
              (QStringList{"문체", "미확정", "금지 표현", "확인 필요"}));
}

TEST(RecordSlotNeisRowsTest, TableCellsHeadingsAndTheOverLimitColour)
{
    // The unnumbered row is given first but read back as row 4, so the model must sort in setRows.
    // Table rows 0 to 3 are then the numbers 1 to 4.
    const QList<RecordSlotNeisRowDto> rows{
        neisRow(std::nullopt, "무번호"),
        neisRow(1, "가", "confirmed", QStringLiteral("문장"), 412, 500),
        neisRow(2, "나", "ai", QStringLiteral("긴 문장"), 520, 500),
        neisRow(3, "다", "ai", QStringLiteral("딱 맞음"), 500, 500),
        neisRow(4, "라", "ai", QStringLiteral("한도 없음"), 412),
    };
    RecordSlotNeisModel model;
    // Attached before setRows so that it watches the rows being replaced. In Warning mode it logs
    // a broken model rule instead of failing the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.setRows(rows);
    // Makes a fresh index on each call, so it can still be used after setRows has replaced the
    // rows.
    const auto cell = [&model](int row, int column, int role = Qt::DisplayRole) {
        return model.data(model.index(row, column), role);
    };
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.headerData(RecordSlotNeisModel::bytesColumn, Qt::Horizontal).toString(), QStringLiteral("Byte/한도"));
    EXPECT_EQ(cell(4, RecordSlotNeisModel::numberColumn).toString(), QStringLiteral("—"));
    EXPECT_EQ(cell(4, RecordSlotNeisModel::textColumn).toString(), QStringLiteral("—"));
    EXPECT_EQ(cell(4, RecordSlotNeisModel::bytesColumn).toString(), QStringLiteral("—"));
    EXPECT_EQ(cell(0, RecordSlotNeisModel::bytesColumn).toString(), QStringLiteral("412 / 500 Byte"));
    EXPECT_EQ(cell(3, RecordSlotNeisModel::bytesColumn).toString(), QStringLiteral("412 Byte"));
    const QColor red = QColor::fromRgba(0xFFFF4242);
    // Only a count above the limit is red: 520 of 500 is, 500 of 500 is not.
    EXPECT_EQ(cell(1, RecordSlotNeisModel::bytesColumn, Qt::ForegroundRole).value<QColor>(), red);
    EXPECT_NE(cell(2, RecordSlotNeisModel::bytesColumn, Qt::ForegroundRole).value<QColor>(), red);
    EXPECT_NE(cell(0, RecordSlotNeisModel::bytesColumn, Qt::ForegroundRole).value<QColor>(), red);

    // The heading depends on the rows: without a limit in them it shrinks to "Byte", so it must
    // change when setRows does.
    model.setRows({neisRow(1, "가", "ai", QStringLiteral("문장"), 412)});
    EXPECT_EQ(model.headerData(RecordSlotNeisModel::bytesColumn, Qt::Horizontal).toString(), QStringLiteral("Byte"));
    model.setRows({neisRow(1, "가")});
    EXPECT_EQ(cell(0, RecordSlotNeisModel::bytesColumn).toString(), QStringLiteral("—"));
}

TEST(RecordSlotNeisRowsTest, TextColumnFollowsThePanelWithinItsBounds)
{
    // These points fit the panel width less 480, held between 320 and 760: 1000 gives 520 and 1240
    // gives 760, while 600 would give 120 and is raised to 320.
    const std::pair<int, int> widths[] = {{600, 320}, {800, 320}, {1000, 520}, {1240, 760}, {2000, 760}};
    for (const auto &[panel, column] : widths)
        EXPECT_EQ(recordSlotNeisTextColumnWidth(panel), column) << panel;
}

TEST(RecordSlotNeisRowsTest, CopyTextHoldsTheConfirmedRowsInNumberOrder)
{
    // The draft row 3 is left out. Tabs part the fields and a newline parts the rows, with none
    // after the last.
    EXPECT_EQ(recordSlotNeisCopyText({neisRow(2, "나", "confirmed", QStringLiteral("문장2")),
                                      neisRow(3, "다", "ai", QStringLiteral("초안 문장")),
                                      neisRow(1, "가", "confirmed", QStringLiteral("문장1"))}),
              QStringLiteral("1\t가\t문장1\n2\t나\t문장2"));
    // A missing text or number leaves its field blank but keeps the tabs, so the columns still
    // line up when pasted. The table's dash is not used here.
    EXPECT_EQ(recordSlotNeisCopyText({neisRow(3, "다", "confirmed"), neisRow(std::nullopt, "라", "confirmed", QStringLiteral("끝"))}),
              QStringLiteral("3\t다\t\n\t라\t끝"));
    EXPECT_EQ(recordSlotNeisCopyText({neisRow(1, "가")}), QString());
    EXPECT_EQ(recordSlotNeisSummary({}), QStringLiteral("확정 0 / 전체 0"));
}

TEST(RecordSlotNeisRowsTest, ExportRowsKeepNumbersAsNumbersAndTextOnlyWhenConfirmed)
{
    const QList<QList<XlsxValue>> sheet = recordSlotNeisExportRows(
        {neisRow(2, "나", "ai", QStringLiteral("초안은 빠짐"), 30, std::nullopt, {"not_confirmed", "style_ending"}),
         neisRow(1, "가", "confirmed", QStringLiteral("=SUM(A1)"), 8, 1500),
         neisRow(std::nullopt, "다", "empty")});
    // Values are compared with their type: numbers must be qint64 and missing ones an empty
    // XlsxValue, not zero or text. The unconfirmed row 2 loses its text but keeps its byte count
    // of 30. Text starting with "=" is passed on unchanged as a string.
    const QList<QList<XlsxValue>> expected{
        {QStringLiteral("번호"), QStringLiteral("이름"), QStringLiteral("내용"), QStringLiteral("Byte"), QStringLiteral("한도"),
         QStringLiteral("상태"), QStringLiteral("확인")},
        {qint64(1), QStringLiteral("가"), QStringLiteral("=SUM(A1)"), qint64(8), qint64(1500), QStringLiteral("확정"), QString()},
        {qint64(2), QStringLiteral("나"), QString(), qint64(30), XlsxValue(), QStringLiteral("초안"), QStringLiteral("미확정, 문체")},
        {XlsxValue(), QStringLiteral("다"), QString(), XlsxValue(), XlsxValue(), QStringLiteral("없음"), QString()},
    };
    EXPECT_EQ(sheet, expected);
    // Without a limit anywhere there is no "한도" column.
    EXPECT_EQ(recordSlotNeisExportRows({neisRow(1, "가")}).first(),
              (QList<XlsxValue>{QStringLiteral("번호"), QStringLiteral("이름"), QStringLiteral("내용"), QStringLiteral("Byte"),
                                QStringLiteral("상태"), QStringLiteral("확인")}));
}

TEST(RecordSlotNeisRowsTest, ExportFileNamesAreSafeAndFallBackToTheRecord)
{
    const auto named = [](const char *name) {
        RecordSlotDefinitionDto definition;
        definition.key = QStringLiteral("creative:career");
        definition.displayName = QString::fromUtf8(name);
        return std::optional<RecordSlotDefinitionDto>(definition);
    };
    // The fallback is a fixed word, not the definition's key, and serves both a missing definition
    // and a name with nothing visible in it. Each character a file name can't hold becomes one
    // underscore, so "창체/진로:2" gives "창체_진로_2".
    const std::pair<std::optional<RecordSlotDefinitionDto>, const char *> cases[] = {
        {named("행동특성 및 종합의견"), "나이스입력_행동특성 및 종합의견.xlsx"},
        {named("창체/진로:2"), "나이스입력_창체_진로_2.xlsx"},
        {named("a*b?c\"d<e>f|g\\h"), "나이스입력_a_b_c_d_e_f_g_h.xlsx"},
        {named(" \xEF\xBB\xBF "), "나이스입력_학생부.xlsx"},
        {std::nullopt, "나이스입력_학생부.xlsx"},
    };
    for (const auto &[definition, expected] : cases)
        EXPECT_EQ(recordSlotNeisExportFileName(definition), QString::fromUtf8(expected));
}

} // namespace
