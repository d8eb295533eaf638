// The schedule import page's pure parts: its hold on the current batch and
// the preview lines made from parsed and from journalled rows.
#include "desktop/calendar/ExcelImportPageRows.h"
#include "desktop/calendar/ImportBatchRunState.h"
#include "services/scheduleimport/ImportPreviewParser.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvash {
namespace {

using RunStep = std::function<void(ImportBatchRunState &)>;

// One script of steps for a fresh state, with the batch id and completion flag that must hold
// after its last step. An empty script checks the state as constructed.
struct RunStateCase {
    const char *name;
    QList<RunStep> steps;
    std::optional<QString> batchId;
    bool completed;
};

// The step keeps the bare pointer and reads it only when run, so the id must outlive the step. The
// string literals passed in this test do.
RunStep beginWith(const char *id)
{
    return [id](ImportBatchRunState &state) { state.begin(QString::fromLatin1(id)); };
}
// The steps without an id are shared constants. They hold no state of their own, so one may stand
// in several scripts.
const RunStep kMarkCompleted = [](ImportBatchRunState &state) { state.markCompleted(); };
const RunStep kReset = [](ImportBatchRunState &state) { state.reset(); };
RunStep restoreWith(const char *id)
{
    return [id](ImportBatchRunState &state) { state.restore(QString::fromLatin1(id)); };
}

// An open batch wins over a new id, so a retry goes on under the id it started with. Only
// completion, reset or restore changes that: begin a, complete, begin b ends with b and not
// completed, while begin a, begin b ends with a.
TEST(ImportBatchRunStateTest, KeepsABatchUntilItIsCompleted)
{
    const QList<RunStateCase> cases{
        {"nothing yet", {}, std::nullopt, false},
        {"begin with none takes the new id", {beginWith("a")}, QStringLiteral("a"), false},
        {"a retried begin keeps the open batch", {beginWith("a"), beginWith("b")}, QStringLiteral("a"), false},
        {"completed", {beginWith("a"), kMarkCompleted}, QStringLiteral("a"), true},
        {"begin after completion takes the new id", {beginWith("a"), kMarkCompleted, beginWith("b")},
         QStringLiteral("b"), false},
        {"reset forgets the batch", {beginWith("a"), kMarkCompleted, kReset}, std::nullopt, false},
        {"begin after reset takes the new id", {beginWith("a"), kReset, beginWith("b")}, QStringLiteral("b"), false},
        {"restore replaces a completed batch", {beginWith("a"), kMarkCompleted, restoreWith("r")},
         QStringLiteral("r"), false},
        {"begin after restore continues the restored batch", {restoreWith("r"), beginWith("b")},
         QStringLiteral("r"), false},
        {"a restored batch completes and then gives way", {restoreWith("r"), kMarkCompleted, beginWith("b")},
         QStringLiteral("b"), false},
    };
    // A new state for each script, so that no batch carries over from the case before.
    for (const RunStateCase &c : cases) {
        ImportBatchRunState state;
        for (const RunStep &step : c.steps)
            step(state);
        EXPECT_EQ(state.batchId(), c.batchId) << c.name;
        EXPECT_EQ(state.completed(), c.completed) << c.name;
    }
    // What begin returns matters as much as what it stores: the second call passes "b" and gets
    // "a" back, the id the caller has to go on using.
    ImportBatchRunState state;
    EXPECT_EQ(state.begin(QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(state.begin(QStringLiteral("b")), QStringLiteral("a"));
}

// Builds a parsed row from header and cell pairs. A header left out is missing from the map
// altogether, which is a different input from a cell holding only spaces, and the cases below use
// both.
ImportPreviewRow previewRow(std::initializer_list<std::pair<QString, XlsxValue>> values, QStringList errors,
                            std::optional<ImportScheduleRow> schedule)
{
    ImportPreviewRow row;
    // The same number as in kGaonAtNine, so that the row and its schedule agree on where they came
    // from.
    row.rowNumber = 2;
    for (const auto &[header, value] : values)
        row.values.insert(header, value);
    row.errors = std::move(errors);
    row.schedule = std::move(schedule);
    return row;
}

// Serves both as the parser's result in the input and as the schedule expected on the line, which
// shows that the row is carried over unchanged.
const ImportScheduleRow kGaonAtNine{2, QStringLiteral("st-1"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)),
                                    QStringLiteral("진로")};

// Each case compares a whole line, so a field that an expected row does not set must keep its
// default. That is how the error rows assert that they are neither ticked nor importable and carry
// no schedule.
TEST(ExcelImportRowsTest, MakesAPreviewLineFromEachParsedRow)
{
    using P = ImportPreviewParser;
    struct Case {
        const char *name;
        ImportPreviewRow row;
        _PreviewRow expected;
    };
    _PreviewRow importable;
    importable.dateText = QStringLiteral("3/5");
    // The cell says "9:00", but the line shows the hour with two digits.
    importable.timeText = QStringLiteral("09:00");
    importable.studentText = QStringLiteral("가온");
    importable.classText = QStringLiteral("3-2");
    importable.memoText = QStringLiteral("진로");
    importable.statusText = QStringLiteral("반영 가능");
    importable.badge = desktop::DBadgeVariant::green;
    // A row that can be imported starts out ticked.
    importable.ticked = importable.importable = true;
    importable.schedule = kGaonAtNine;

    _PreviewRow unknown;
    unknown.dateText = QStringLiteral("3/6");
    unknown.timeText = QStringLiteral("10:30");
    unknown.studentText = QStringLiteral("하람");
    unknown.classText = QStringLiteral("3-2");
    // The memo cell of this case holds two spaces, and a blank memo is shown as a dash, just like
    // a missing one.
    unknown.memoText = QStringLiteral("—");
    unknown.statusText = P::kNoStudent;
    unknown.badge = desktop::DBadgeVariant::red;
    unknown.studentError = true;

    // Cells that could not be read are shown as they stand: the date text is untouched and the
    // number 0.5 appears as "0.5", not as a time of day. The name and class cells are absent and
    // become dashes.
    _PreviewRow badDateAndTime;
    badDateAndTime.dateText = QStringLiteral("3월 7일");
    badDateAndTime.timeText = QStringLiteral("0.5");
    badDateAndTime.studentText = QStringLiteral("—");
    badDateAndTime.classText = QStringLiteral("—");
    // Markup in a cell must reach the line as literal text, with its tags neither dropped nor
    // escaped.
    badDateAndTime.memoText = QStringLiteral("<b>굵게</b>");
    // The status joins the row's errors with a middle dot, in the order in which the row lists
    // them.
    badDateAndTime.statusText = P::kBadDate + QStringLiteral(" · ") + P::kBadTime + QStringLiteral(" · ") + P::kManyStudents;
    badDateAndTime.badge = desktop::DBadgeVariant::red;
    // Three errors, but two flags: date and student. The bad time is told by the status text.
    badDateAndTime.dateError = badDateAndTime.studentError = true;

    // No errors, yet no schedule row: not importable, with an empty status.
    _PreviewRow noSchedule = unknown;
    // The copy keeps the name, class, dashed memo and red badge of the unknown student, so a row
    // without a schedule is red even though it reports no error.
    noSchedule.dateText = QStringLiteral("—");
    noSchedule.timeText = QStringLiteral("—");
    noSchedule.statusText = QString();
    noSchedule.studentError = false;

    // In the decomposed case the two-syllable name arrives as five code units instead of two.
    // QString compares code units, so the line equals the composed one only if fromPreview
    // composes the text first.
    const QList<Case> cases{
        {"importable",
         previewRow({{P::kDateHeader, QStringLiteral("3/5")}, {P::kTimeHeader, QStringLiteral("9:00")},
                     {P::kNameHeader, QStringLiteral("가온")}, {P::kClassHeader, QStringLiteral("3-2")},
                     {P::kMemoHeader, QStringLiteral("진로")}},
                    {}, kGaonAtNine),
         importable},
        {"unknown student",
         previewRow({{P::kDateHeader, QStringLiteral("3/6")}, {P::kTimeHeader, QStringLiteral("10:30")},
                     {P::kNameHeader, QStringLiteral("하람")}, {P::kClassHeader, QStringLiteral("3-2")},
                     {P::kMemoHeader, QStringLiteral("  ")}},
                    {P::kNoStudent}, std::nullopt),
         unknown},
        {"bad date and time, raw cells",
         previewRow({{P::kDateHeader, QStringLiteral("3월 7일")}, {P::kTimeHeader, 0.5},
                     {P::kMemoHeader, QStringLiteral("<b>굵게</b>")}},
                    {P::kBadDate, P::kBadTime, P::kManyStudents}, std::nullopt),
         badDateAndTime},
        {"decomposed texts, shown composed",
         previewRow({{P::kDateHeader, QStringLiteral("3/5")}, {P::kTimeHeader, QStringLiteral("9:00")},
                     {P::kNameHeader, QStringLiteral("가온").normalized(QString::NormalizationForm_D)},
                     {P::kClassHeader, QStringLiteral("3-2")},
                     {P::kMemoHeader, QStringLiteral("진로").normalized(QString::NormalizationForm_D)}},
                    {}, kGaonAtNine),
         importable},
        {"no schedule row",
         previewRow({{P::kNameHeader, QStringLiteral("하람")}, {P::kClassHeader, QStringLiteral("3-2")}}, {},
                    std::nullopt),
         noSchedule},
    };
    for (const Case &c : cases) {
        const _PreviewRow line = _PreviewRow::fromPreview(c.row);
        EXPECT_EQ(line, c.expected) << c.name << ": " << qPrintable(line.statusText);
    }
}

// A journalled row holds a student id but no names, so restored() looks the student up in the
// roster and then the class through the student's class_id. Either lookup may fail without losing
// the line.
TEST(ExcelImportRowsTest, NamesARestoredRowByTheLiveRoster)
{
    const QList<LocalMirrorRow> classes{
        {QStringLiteral("classes"), QStringLiteral("c1"), MirrorPayload{{QStringLiteral("name"), QStringLiteral("2")}}}};
    // st-1 points to the class above. The class_id of st-2 matches no class row, which gives a
    // student who is found without a class.
    const QList<LocalMirrorRow> students{
        {QStringLiteral("students"), QStringLiteral("st-1"),
         MirrorPayload{{QStringLiteral("name"), QStringLiteral("가온")}, {QStringLiteral("class_id"), QStringLiteral("c1")}}},
        {QStringLiteral("students"), QStringLiteral("st-2"),
         MirrorPayload{{QStringLiteral("name"), QStringLiteral("나래")},
                       {QStringLiteral("class_id"), QStringLiteral("gone")}}}};
    struct Case {
        const char *name;
        ImportScheduleRow row;
        QString student;
        QString className;
        QString memo;
    };
    // Chosen to show the padding: month and day stay without zeros, "3/9", while the minutes get
    // one, "13:05".
    const QDateTime at(QDate(2026, 3, 9), QTime(13, 5));
    // A missing memo and an empty one both end as a dash. For st-9, which is not in the roster,
    // the name becomes the deleted-student text and the class a dash.
    const QList<Case> cases{
        {"live student and class", {2, QStringLiteral("st-1"), at, QStringLiteral("진로")}, QStringLiteral("가온"),
         QStringLiteral("2"), QStringLiteral("진로")},
        {"class gone", {3, QStringLiteral("st-2"), at, std::nullopt}, QStringLiteral("나래"), QStringLiteral("—"),
         QStringLiteral("—")},
        {"student deleted", {4, QStringLiteral("st-9"), at, QString()}, QStringLiteral("삭제된 학생"),
         QStringLiteral("—"), QStringLiteral("—")},
    };
    for (const Case &c : cases) {
        const _PreviewRow line = _PreviewRow::restored(c.row, students, classes);
        EXPECT_EQ(line.dateText, QStringLiteral("3/9")) << c.name;
        EXPECT_EQ(line.timeText, QStringLiteral("13:05")) << c.name;
        EXPECT_EQ(line.studentText, c.student) << c.name;
        EXPECT_EQ(line.classText, c.className) << c.name;
        EXPECT_EQ(line.memoText, c.memo) << c.name;
        // The status, badge and tick do not depend on the lookups: the line of the deleted student
        // is green and ticked as well.
        EXPECT_EQ(line.statusText, QStringLiteral("중단된 가져오기 복구됨")) << c.name;
        EXPECT_EQ(line.badge, desktop::DBadgeVariant::green) << c.name;
        EXPECT_TRUE(line.ticked && line.importable) << c.name;
        EXPECT_FALSE(line.dateError || line.studentError) << c.name;
        // The line keeps the journalled row as it was, row number and student id included, even
        // where the roster no longer knows the student.
        EXPECT_EQ(line.schedule, c.row) << c.name;
    }
}

// The apply count looks at ticked rows and the text at importable ones. Of the four rows below
// three are importable and two of those are ticked, so the count is 2 and the text says 3 of 4.
TEST(ExcelImportRowsTest, CountsImportableAndTickedRows)
{
    _PreviewRow ticked;
    ticked.importable = ticked.ticked = true;
    _PreviewRow unticked = ticked;
    unticked.ticked = false;
    // A default row is neither importable nor ticked, yet it still counts towards the total in the
    // text.
    const _PreviewRow error;
    EXPECT_EQ(excelImportApplyCount({ticked, unticked, error, ticked}), 2);
    EXPECT_EQ(excelImportCountText({ticked, unticked, error, ticked}), QStringLiteral("(4행 중 3행 반영 가능)"));
    // An empty list gives zero and a full sentence with zeros, not an empty text.
    EXPECT_EQ(excelImportApplyCount({}), 0);
    EXPECT_EQ(excelImportCountText({}), QStringLiteral("(0행 중 0행 반영 가능)"));
}

} // namespace
} // namespace norvash
