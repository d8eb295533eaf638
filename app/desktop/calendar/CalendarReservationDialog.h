#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

class CalendarPage;
class DemoStore;

// The start a new reservation proposes: a day and an "HH:mm" time.
struct ReservationStart {
    QDate date;
    QString time;

    bool operator==(const ReservationStart &) const = default;
};

// For today from 07:00 the next full hour up to 19:00, later in the evening
// tomorrow at 14:00; for any other day (and early today) that day at 14:00.
ReservationStart _defaultReservationStart(QDate day, const QDateTime &now);

// Whether the day at the "H:mm" time lies before `now`; a time text that is
// not two whole numbers around ":" never counts as past.
bool _isPastReservation(QDate date, const QString &time, const QDateTime &now);

// "김민준 · 7번" for a student of the store; none for an unknown id.
std::optional<QString> _studentLabelForId(const DemoStore &store, const QString &id);

// "상담 예약": one student, the time on the proposed day and an optional
// pre-memo, written as a new counselling reservation under the dialog's own
// mutation controller. Without a roster, a short dialog that leads to the
// settings instead. Completes once closed. The dialog belongs to the window:
// it stays open if the page goes away, but writes nothing afterwards.
QCoro::Task<> showCalendarReservationDialog(CalendarPage &page);

} // namespace norvash
