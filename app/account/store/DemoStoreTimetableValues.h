#pragma once

#include <QString>

namespace norvash::demotimetable {

// The desktop store's timetable grid, shared by its loading and its edits.
inline const QString kTimesKey = QStringLiteral("desktop.timetable.times");
inline const QString kEmptyCell = QStringLiteral("—");
constexpr int kMinimumPeriods = 4;
constexpr int kWeekdays = 5;

} // namespace norvash::demotimetable
