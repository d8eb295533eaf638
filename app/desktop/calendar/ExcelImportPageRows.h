#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "services/scheduleimport/ImportPreview.h"
#include "ui/DesktopWidgets.h"

#include <QList>
#include <QString>

#include <optional>

namespace norvash {

// One line of the schedule import preview, in sheet order: what the grid
// shows and whether (and what) it imports.
struct _PreviewRow {
    QString dateText;
    QString timeText;
    QString studentText;
    QString classText;
    QString memoText;
    // The result column: "반영 가능" or the row's errors.
    QString statusText;
    desktop::DBadgeVariant badge = desktop::DBadgeVariant::green;
    // The teacher's choice; only importable rows can change it.
    bool ticked = false;
    bool importable = false;
    // The date text, and the class text, in the error colour.
    bool dateError = false;
    bool studentError = false;
    std::optional<ImportScheduleRow> schedule;

    // A row of a workbook just read.
    static _PreviewRow fromPreview(const ImportPreviewRow &row);
    // A row of an unfinished journal, shown while its import is completed;
    // named by the live students and classes.
    static _PreviewRow restored(const ImportScheduleRow &row, const QList<LocalMirrorRow> &students,
                                const QList<LocalMirrorRow> &classes);

    friend bool operator==(const _PreviewRow &, const _PreviewRow &) = default;
};

// The rows both importable and ticked: what an apply writes.
int excelImportApplyCount(const QList<_PreviewRow> &rows);
// "(5행 중 3행 반영 가능)": all rows and the importable ones.
QString excelImportCountText(const QList<_PreviewRow> &rows);

} // namespace norvash
