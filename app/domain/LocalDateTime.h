#pragma once

#include <QDateTime>

#include <optional>

namespace norvash {

// A local date-time built from parts that may be out of range. QDate rejects
// 30 February; here out-of-range parts roll over into the next unit the way
// the school-year and import rules expect (month 13 is January of the next
// year, day 0 is the last day of the previous month, 30 February is 1 or
// 2 March, hour 24 is midnight of the next day). The time of day is a wall
// clock time on the resulting day. Callers that must reject impossible dates
// compare the parts of the result with what they passed in.
QDateTime rolledLocalDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              int millisecond = 0);

// Both none, or the same local calendar day.
bool sameLocalDay(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b);

} // namespace norvash
