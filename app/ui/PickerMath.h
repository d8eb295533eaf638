#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace norvash {

// The month grid of the calendar pickers: weeks start on Sunday.
struct MonthGrid {
    QDate firstDay;   // the first day of the month
    int leading = 0;  // empty cells before day 1
    int days = 0;     // days in the month
    int rows = 0;     // 4 to 6

    static MonthGrid of(QDate anyDayOfMonth);
    // The date in row i, column j (0 = Sunday), or an invalid date for an empty cell.
    QDate dayAt(int row, int column) const;
};

// The weekday initials over a month grid's columns, Sunday first: "일" … "토".
const QStringList &weekdayInitials();

QDate firstOfMonth(QDate date);
QDate previousMonth(QDate firstDay);
QDate nextMonth(QDate firstDay);

// "M월 d일 (E)" in the current year, else "y년 M월 d일 (E)", in Korean.
QString _rangeDay(QDate date, int currentYear);

// Two-digit hour and minute: 09:05.
QString _hhmm(QTime time);
// The time a field holds: "H:MM" or "HH:MM", hour ≤ 23, minute ≤ 55 in steps of 5.
std::optional<QTime> _parsed(const QString &text);
// What the time field lets through of a typed or pasted text: [0-9:] only, at most 5 characters.
QString timeFieldFilter(const QString &text);
// The half-hour presets 08:00 … 17:30.
QStringList timePresets();

// Prompt rows ("학생 선택" …) that the select dialog never lists.
bool _isPickerPlaceholder(const QString &label);
// The select dialog offers a name search for a title naming students (not "학생부") with more than 10 options.
bool selectNeedsSearch(const QString &title, int optionCount);
// Indexes of the labels that contain the query (trimmed, case ignored), in order.
QList<int> selectFilter(const QStringList &labels, const QString &query);

} // namespace norvash
