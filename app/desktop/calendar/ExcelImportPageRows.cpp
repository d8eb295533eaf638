/*
 * Turns an import row into one finished preview line: its texts, badge and flags. A line starts
 * either from a row of a workbook just read, where canImport decides badge, tick and importable
 * together, or from a journalled row, which counts as importable from the start. The two functions
 * at the end read only the flags of the finished lines, so they treat both kinds alike.
 */
#include "desktop/calendar/ExcelImportPageRows.h"

#include "core/Text.h"
#include "services/scheduleimport/ImportPreviewParser.h"

#include <algorithm>

namespace norvash {

namespace {

const QString kExcelImportEmptyCell = QStringLiteral("—");

// A cell as the grid shows it: a text whose syllables come as separate jamo is
// shown composed, as the font draws syllables and not loose jamo.
QString excelImportCellText(const ImportPreviewRow &row, const QString &header)
{
    // Trimming only decides whether the cell is blank: spaces alone give the dash, while a text
    // with spaces around it is shown with them.
    const QString cell = xlsxValueText(row.values.value(header)).normalized(QString::NormalizationForm_C);
    return text::trim(cell).isEmpty() ? kExcelImportEmptyCell : cell;
}

QString excelImportDateText(const QDateTime &startsAt)
{
    // No leading zeros and no year: 5 March shows as "3/5".
    return startsAt.toString(QStringLiteral("M/d"));
}

QString excelImportTimeText(const QDateTime &startsAt)
{
    return startsAt.toString(QStringLiteral("HH:mm"));
}

// The result points into `rows`, so it holds only while that list lives unchanged; nullptr means
// that no row has the id.
const LocalMirrorRow *excelImportRowWithId(const QList<LocalMirrorRow> &rows, const QString &id)
{
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const LocalMirrorRow &row) { return row.id == id; });
    return found == rows.end() ? nullptr : &*found;
}

} // namespace

_PreviewRow _PreviewRow::fromPreview(const ImportPreviewRow &row)
{
    _PreviewRow line;
    const bool importable = row.canImport();
    // A worked-out schedule gives one uniform date and time form; without one the sheet's own text
    // is shown, so that the teacher sees what was entered.
    if (row.schedule) {
        line.dateText = excelImportDateText(row.schedule->startsAt);
        line.timeText = excelImportTimeText(row.schedule->startsAt);
    } else {
        line.dateText = excelImportCellText(row, ImportPreviewParser::kDateHeader);
        line.timeText = excelImportCellText(row, ImportPreviewParser::kTimeHeader);
    }
    line.studentText = excelImportCellText(row, ImportPreviewParser::kNameHeader);
    line.classText = excelImportCellText(row, ImportPreviewParser::kClassHeader);
    line.memoText = excelImportCellText(row, ImportPreviewParser::kMemoHeader);
    line.statusText = importable ? QStringLiteral("반영 가능") : row.errors.join(QStringLiteral(" · "));
    line.badge = importable ? desktop::DBadgeVariant::green : desktop::DBadgeVariant::red;
    line.ticked = importable;
    line.importable = importable;
    // The flags come from words inside the error messages, so rewording a message without "날짜" or
    // "학생" also loses its colour.
    line.dateError = std::any_of(row.errors.begin(), row.errors.end(),
                                 [](const QString &error) { return error.contains(QStringLiteral("날짜")); });
    line.studentError = std::any_of(row.errors.begin(), row.errors.end(),
                                    [](const QString &error) { return error.contains(QStringLiteral("학생")); });
    line.schedule = row.schedule;
    return line;
}

_PreviewRow _PreviewRow::restored(const ImportScheduleRow &row, const QList<LocalMirrorRow> &students,
                                  const QList<LocalMirrorRow> &classes)
{
    _PreviewRow line;
    line.dateText = excelImportDateText(row.startsAt);
    line.timeText = excelImportTimeText(row.startsAt);
    // These two texts stand when no student matches; a match replaces the name, and the class only
    // if its row is found too.
    line.studentText = QStringLiteral("삭제된 학생");
    line.classText = kExcelImportEmptyCell;
    if (const LocalMirrorRow *student = excelImportRowWithId(students, row.studentId)) {
        line.studentText = student->payload.value(QStringLiteral("name")).text().value_or(QString());
        const QString classId = student->payload.value(QStringLiteral("class_id")).text().value_or(QString());
        if (const LocalMirrorRow *classRow = excelImportRowWithId(classes, classId))
            line.classText = classRow->payload.value(QStringLiteral("name")).text().value_or(kExcelImportEmptyCell);
    }
    line.memoText = row.memo && !text::trim(*row.memo).isEmpty() ? *row.memo : kExcelImportEmptyCell;
    line.statusText = QStringLiteral("중단된 가져오기 복구됨");
    line.badge = desktop::DBadgeVariant::green;
    // Ticked and importable together make excelImportApplyCount include the restored line.
    line.ticked = true;
    line.importable = true;
    line.schedule = row;
    return line;
}

int excelImportApplyCount(const QList<_PreviewRow> &rows)
{
    // Of 5 rows with 3 importable, unticking one of those leaves 2.
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const _PreviewRow &row) { return row.importable && row.ticked; }));
}

QString excelImportCountText(const QList<_PreviewRow> &rows)
{
    // Ticks play no part here, so the heading stays the same while the teacher ticks.
    const auto importable =
        std::count_if(rows.begin(), rows.end(), [](const _PreviewRow &row) { return row.importable; });
    return QStringLiteral("(%1행 중 %2행 반영 가능)").arg(rows.size()).arg(importable);
}

} // namespace norvash
