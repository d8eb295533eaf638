/*
 * Computes the plain values behind the date, time and option pickers, without touching a widget.
 * The month steps and the grid go through firstOfMonth, so a caller may pass a date from anywhere
 * in the month. For times, timeFieldFilter narrows raw input and _parsed decides whether the text
 * is acceptable.
 */
#include "ui/PickerMath.h"

#include "core/Text.h"

#include <QLocale>
#include <QRegularExpression>

namespace norvash {

const QStringList &weekdayInitials()
{
    static const QStringList initials{QStringLiteral("일"), QStringLiteral("월"), QStringLiteral("화"),
                                      QStringLiteral("수"), QStringLiteral("목"), QStringLiteral("금"),
                                      QStringLiteral("토")};
    return initials;
}

QDate firstOfMonth(QDate date)
{
    return QDate(date.year(), date.month(), 1);
}

QDate previousMonth(QDate firstDay)
{
    // Going to day 1 first matters because addMonths clamps the day: 31 March minus a month would
    // give 28 or 29 February.
    return firstOfMonth(firstDay).addMonths(-1);
}

QDate nextMonth(QDate firstDay)
{
    return firstOfMonth(firstDay).addMonths(1);
}

MonthGrid MonthGrid::of(QDate anyDayOfMonth)
{
    MonthGrid grid;
    grid.firstDay = firstOfMonth(anyDayOfMonth);
    grid.days = grid.firstDay.daysInMonth();
    // Qt numbers Monday 1 … Sunday 7; Sunday leads with no blanks.
    grid.leading = grid.firstDay.dayOfWeek() % 7;
    // Adding 6 rounds up to whole weeks: 6 blanks and 30 days give 42 / 7 = 6 rows, 0 blanks and
    // 28 days give 4.
    grid.rows = (grid.leading + grid.days + 6) / 7;
    return grid;
}

QDate MonthGrid::dayAt(int row, int column) const
{
    // With 3 leading blanks, row 0 column 3 is day 1, while column 2 gives 0 and so an empty cell.
    const int day = row * 7 + column - leading + 1;
    if (day < 1 || day > days)
        return {};
    return QDate(firstDay.year(), firstDay.month(), day);
}

QString _rangeDay(QDate date, int currentYear)
{
    const QLocale korean(QLocale::Korean);
    return korean.toString(date, date.year() == currentYear ? QStringLiteral("M월 d일 (ddd)")
                                                            : QStringLiteral("yyyy년 M월 d일 (ddd)"));
}

QString _hhmm(QTime time)
{
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

std::optional<QTime> _parsed(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text::trim(text));
    if (!match.hasMatch())
        return std::nullopt;
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).toInt();
    // "9:05" passes, while "9:07" is refused for its minutes and "24:00" for its hour.
    if (hour > 23 || minute > 59 || minute % 5 != 0)
        return std::nullopt;
    return QTime(hour, minute);
}

QString timeFieldFilter(const QString &text)
{
    QString kept;
    for (QChar c : text)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(':'))
            kept += c;
    // Cutting comes after filtering, so dropped characters don't use up the limit.
    return kept.left(5);
}

QStringList timePresets()
{
    QStringList presets;
    for (int minutes = 8 * 60; minutes <= 17 * 60 + 30; minutes += 30)
        presets.append(_hhmm(QTime(minutes / 60, minutes % 60)));
    return presets;
}

bool _isPickerPlaceholder(const QString &label)
{
    static const QStringList placeholders{QStringLiteral("학생 선택"), QStringLiteral("학생 고르기"),
                                          QStringLiteral("학년도 선택"), QStringLiteral("학기 선택"),
                                          QStringLiteral("학년도·학기 선택")};
    return placeholders.contains(text::trim(label));
}

bool selectNeedsSearch(const QString &title, int optionCount)
{
    // The lookahead rejects 학생 only where 부 follows directly; another 학생 in the title still
    // matches.
    static const QRegularExpression students(QStringLiteral("학생(?!부)"));
    return optionCount > 10 && students.match(title).hasMatch();
}

QList<int> selectFilter(const QStringList &labels, const QString &query)
{
    // A query of blanks trims to empty and keeps every label. The indexes answered point into the
    // unfiltered list.
    const QString q = text::trim(query).toLower();
    QList<int> visible;
    for (int i = 0; i < labels.size(); ++i)
        if (q.isEmpty() || labels[i].toLower().contains(q))
            visible.append(i);
    return visible;
}

} // namespace norvash
