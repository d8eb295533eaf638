#pragma once

#include "account/store/DemoStoreViews.h"
#include "ui/DesktopWidgets.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace norvash {

class Clock;
class DemoStore;

// What the counselling sessions linked to a reservation say about it.
struct _ScheduleLinkState {
    bool confirmed = false;
    bool reviewNeeded = false;
    bool inProgress = false;

    bool linked() const { return confirmed || reviewNeeded || inProgress; }
};
_ScheduleLinkState _scheduleLinkState(const DemoStore &store, const Schedule &schedule);

// Whether the reservation's day and time text lie before `now`; a time text
// that is not "H:mm" never counts as passed.
bool _scheduleHasPassed(const Schedule &schedule, const QDateTime &now);

// The status badge of a reservation: "기록 ✓", "지난 일정", "검토 필요", "처리 중" or "예정".
struct _ScheduleStatus {
    QString label;
    desktop::DBadgeVariant variant = desktop::DBadgeVariant::neutral;
};
_ScheduleStatus _scheduleStatus(const _ScheduleLinkState &link, bool passed);

// One key-value row: the label in a fixed column, the value wrapping beside it.
QWidget *_kv(const QString &label, const QString &value);

// Asks before a reservation is deleted; true only when confirmed.
QCoro::Task<bool> _confirmScheduleDelete(QWidget *context);

// A counselling reservation with its time, type, pre-memo, reminder and
// status, and the actions that fit it: edit, prepare ("상담 준비"), write the
// record, delete. Follows the store while open. Completes once closed.
// `store` null: the process-wide store.
QCoro::Task<> showScheduleDetail(QWidget *context, Schedule schedule, DemoStore *store = nullptr);

// The edit dialog "일정 편집" of a reservation: student, date, time and
// pre-memo. Completes once closed. `clock` gives the date picker's today
// (null: the system clock).
QCoro::Task<> _editSchedule(QWidget *context, Schedule schedule, DemoStore &store, Clock *clock = nullptr);

} // namespace norvash
