#pragma once

#include "api/RecordDetailDtos.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QBoxLayout;

namespace norvash {

class ApiClient;

// The kinds of student work, in the order offered; the first, none, is
// "고르지 않음".
const QList<std::pair<std::optional<QString>, QString>> &studentWorkTypes();

// Under a document record: what kind of student-written material it is
// (key "student-work-picker", the field "student-work-type"). It loads the
// record's detail from the service when made and again after each save, and
// shows nothing (taking no space) while loading, after a failed load and for
// any record that is not a document. Picking a kind saves it at once; a
// refused save says so at the window's foot and keeps the shown kind.
class StudentWorkPicker final : public QWidget {
    Q_OBJECT
public:
    StudentWorkPicker(ApiClient &api, QString recordId, QWidget *parent = nullptr);

    bool isSaving() const { return m_saving; }
    // The loaded detail; none while loading or after a failed load.
    const std::optional<RemoteRecordDetailDto> &detail() const { return m_detail; }

private:
    QCoro::Task<> _load();
    QCoro::Task<> _save(std::optional<QString> workType);
    void _show();

    QPointer<ApiClient> m_api;
    QString m_recordId;
    // The answer of the latest detail request, none while it runs or when it failed.
    std::optional<RemoteRecordDetailDto> m_detail;
    // Counts the detail requests, so that only the latest one is shown.
    int m_loads = 0;
    bool m_saving = false;
    QBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace norvash
