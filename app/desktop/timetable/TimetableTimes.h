#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>

// The period-time rules of the timetable page, kept free of widgets.

namespace norvash {

// "9:00~9:50" → "09:00~09:50"; none unless both ends are times and the end
// comes after the start. Spaces around either end are allowed.
std::optional<QString> normalizeTimetableTimeRange(const QString &text);

// One time of day typed as H:MM, HH:MM, HMM or HHMM (ASCII digits only) →
// "HH:MM"; none for anything else or an hour above 23 or a minute above 59.
std::optional<QString> _normalizeTimetableTime(const QString &text);

// Whether a weekday's `now` falls inside the period's "HH:MM~HH:MM" time,
// both ends included; never on Saturday or Sunday nor for any other text.
bool _isCurrentPeriod(const QString &periodTime, const QDateTime &now);

// The start and end shown in a period's two time fields: the two sides of
// "start~end", or the whole text as the start and an empty end.
std::pair<QString, QString> _timeParts(const QString &periodTime);

} // namespace norvash
