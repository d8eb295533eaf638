#pragma once

#include <QDateTime>
#include <QString>

namespace norvash::mobile {

// A day memo of the phone calendar.
struct CalendarMemo {
    QString id;
    QDateTime date;
    QString content;

    bool operator==(const CalendarMemo &) const = default;
};

} // namespace norvash::mobile
