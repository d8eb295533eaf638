#pragma once

#include <QIcon>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace norvash {

// One entry of a record-choice modal: its icon, title and second line, the
// object name of its button and the answer it closes the modal with.
struct RecordChoiceEntry {
    QIcon icon;
    QString title;
    QString detail;
    QString objectName;
    QString result;
};

// A large modal "기록" whose entries each close it with their answer; none
// when dismissed. `bodyName` names the column of entries.
QCoro::Task<std::optional<QString>> showRecordChoiceModal(QWidget *context, QList<RecordChoiceEntry> entries,
                                                          QString bodyName);

// The large modal "기록" of the students page with its three ways to add a
// record; answers "memo", "counsel" or "import", or none when dismissed.
QCoro::Task<std::optional<QString>> showStudentAddRecordChoice(QWidget *context);

} // namespace norvash
