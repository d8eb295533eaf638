/*
 * Parses and checks the times typed for a timetable period. A range is split at "~", each side is
 * normalized to "HH:MM", and the two sides are then compared as text. The check for the current
 * period works on minutes since midnight instead and parses its text separately, without
 * normalizing it. The functions keep no state between calls apart from a compiled pattern.
 */
#include "desktop/timetable/TimetableTimes.h"

#include "core/Text.h"

#include <QRegularExpression>
#include <QStringList>

namespace norvash {

std::optional<QString> _normalizeTimetableTime(const QString &text)
{
    // [0-9] rather than \d: full-width and other Unicode digits are refused.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,2}):?([0-9]{2})$"));
    // The colon is optional and the last two digits are always the minutes: "900" splits into 9
    // and 00 and gives "09:00", while "1260" is refused for its minute 60.
    const QRegularExpressionMatch match = pattern.match(text::trim(text));
    if (!match.hasMatch())
        return std::nullopt;
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).toInt();
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

std::optional<QString> normalizeTimetableTimeRange(const QString &text)
{
    // Exactly one "~" is required. Because the end must be later on the same day, "23:30~00:10" is
    // refused.
    const QStringList parts = text.split(QLatin1Char('~'));
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<QString> start = _normalizeTimetableTime(parts.at(0));
    const std::optional<QString> end = _normalizeTimetableTime(parts.at(1));
    if (!start || !end)
        return std::nullopt;
    // Zero-padded times order as text.
    if (*end <= *start)
        return std::nullopt;
    return *start + QLatin1Char('~') + *end;
}

namespace {

// Turns "09:50" into 9 * 60 + 50 = 590. It checks only that both pieces are integers, not that
// they form a valid time of day.
std::optional<int> minutesOf(const QString &part)
{
    const QStringList pieces = text::trim(part).split(QLatin1Char(':'));
    if (pieces.size() != 2)
        return std::nullopt;
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = pieces.at(0).toInt(&hourOk);
    const int minute = pieces.at(1).toInt(&minuteOk);
    if (!hourOk || !minuteOk)
        return std::nullopt;
    return hour * 60 + minute;
}

} // namespace

bool _isCurrentPeriod(const QString &periodTime, const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    // Qt numbers the days from Monday as 1 to Sunday as 7, so this covers Saturday and Sunday.
    if (local.date().dayOfWeek() >= Qt::Saturday)
        return false;
    const QStringList parts = periodTime.split(QLatin1Char('~'));
    if (parts.size() != 2)
        return false;
    const std::optional<int> start = minutesOf(parts.at(0));
    const std::optional<int> end = minutesOf(parts.at(1));
    if (!start || !end)
        return false;
    // Seconds are ignored, so 09:50:59 still falls inside "09:00~09:50".
    const int minute = local.time().hour() * 60 + local.time().minute();
    return *start <= minute && minute <= *end;
}

std::pair<QString, QString> _timeParts(const QString &periodTime)
{
    const QStringList parts = periodTime.split(QLatin1Char('~'));
    if (parts.size() == 2)
        return {parts.at(0), parts.at(1)};
    return {periodTime, QString()};
}

} // namespace norvash
