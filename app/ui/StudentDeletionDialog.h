#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

struct StudentDeletionChoice {
    bool deleteLinkedData = false;
};

// Asks before a student leaves the roster, optionally with their records.
// None when the teacher cancels or dismisses the dialog.
QCoro::Task<std::optional<StudentDeletionChoice>> showStudentDeletionDialog(QWidget *context,
                                                                             std::optional<int> retentionDays,
                                                                             QString studentName);

// The explanation line under the title for the box state.
QString studentDeletionNote(bool deleteLinkedData, std::optional<int> retentionDays);

} // namespace norvash
