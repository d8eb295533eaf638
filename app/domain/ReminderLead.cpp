#include "domain/ReminderLead.h"

#include <QString>

#include <cmath>
#include <limits>

namespace norvash {

namespace {

// A whole number from a JSON value, or none when it holds none that fits.
std::optional<qint64> wholeNumber(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto unsignedValue = value.get<std::uint64_t>();
            if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return static_cast<qint64>(unsignedValue);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        if (!std::isfinite(truncated) || std::fabs(truncated) > 9.0e15)
            return std::nullopt;
        return static_cast<qint64>(truncated);
    }
    // Anything else counts by its text: a string as it is, other kinds in
    // their JSON form (which never reads as a number for booleans, arrays
    // and objects).
    const QString text = value.is_string() ? json::toQString(value.get<std::string>())
                                           : json::dumpString(value);
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return parsed;
}

} // namespace

int resolveCounselReminderLead(const Json &configured, std::optional<int> override)
{
    if (override && *override >= 0)
        return *override;
    return resolveReminderPolicyMinutes(configured, kDefaultReminderLeadMinutes);
}

int resolveReminderPolicyMinutes(const Json &configured, int fallback)
{
    const auto number = wholeNumber(configured);
    if (number && *number >= 0 && *number <= std::numeric_limits<int>::max())
        return static_cast<int>(*number);
    return fallback;
}

int resolveDesktopReminderLead(const Json &configured)
{
    return resolveCounselReminderLead(configured, std::nullopt);
}

QList<int> defaultScheduleReminderMinutes(bool eveningBefore, const Json &configured, std::optional<int> override)
{
    QList<int> minutes{resolveCounselReminderLead(configured, override)};
    if (eveningBefore)
        minutes.append(kEveningBeforeReminderMinutes);
    return minutes;
}

} // namespace norvash
