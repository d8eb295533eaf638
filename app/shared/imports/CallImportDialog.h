#pragma once

#include "core/Clock.h"
#include "shared/models/Student.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace norvash {

// What the teacher confirmed for an imported call.
struct _CallImportDetails {
    std::optional<QString> studentId;
    QDateTime occurredAt;

    bool operator==(const _CallImportDetails &) const = default;
};

struct CallImportDialogArgs {
    // In roster-number order.
    QList<mobile::Student> students;
    std::optional<QString> initialStudentId;
    QDateTime callTime;
    // Who and when, read from the file name.
    std::optional<QString> label;
    // Today and the latest day of the date sheet (null: the system clock).
    Clock *clock = nullptr;
};

// The body of the "통화 파일 저장" dialog: the call's label, the student
// ("학생 미지정" allowed) and the call date, whose day the teacher may change
// while its time of day stays.
class CallImportDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CallImportDialog)

public:
    explicit CallImportDialog(CallImportDialogArgs args, QWidget *parent = nullptr);

    // Opens the medium dialog; none for "취소", Escape or a click beside it.
    static QCoro::Task<std::optional<_CallImportDetails>> show(QWidget *context, CallImportDialogArgs args);

    _CallImportDetails details() const { return {m_studentId, m_callTime}; }

private:
    void _rebuildStudent();
    void _rebuildDate();
    void _focusField(QWidget *field);
    void _pickDate();
    QCoro::Task<> _askDate();

    CallImportDialogArgs m_args;
    std::optional<QString> m_studentId;
    QDateTime m_callTime;
    QVBoxLayout *m_studentSlot = nullptr;
    QVBoxLayout *m_dateSlot = nullptr;
    QWidget *m_studentField = nullptr;
    QWidget *m_dateField = nullptr;
};

} // namespace norvash
