/*
 * Holds the server's configuration map and reads single settings from it. fromJson stores the map
 * unchecked beyond its being an object; values are interpreted only when a reader asks, and an
 * unusable number then gives none instead of an error.
 */
#include "api/AppConfig.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"
#include "core/Errors.h"

namespace norvash {


// Starting from an empty object lets lookups and toJson work without a "config" member; toJson
// then gives {"config":{}}.
AppConfig::AppConfig()
    : m_values(Json::object())
{
}

AppConfig AppConfig::fromJson(const Json &answer)
{
    wire::object(answer, "the configuration answer");
    AppConfig config;
    const Json *map = wire::find(answer, "config");
    if (map == nullptr)
        return config;
    config.m_values = wire::object(*map, "config");
    return config;
}

Json AppConfig::toJson() const
{
    Json result = Json::object();
    result["config"] = m_values;
    return result;
}

Json AppConfig::value(const QString &key) const
{
    const auto it = m_values.find(key.toStdString());
    // A missing key and a stored null look the same to the caller.
    return it == m_values.end() ? Json() : *it;
}

bool AppConfig::recordSlotsEnabled() const
{
    return wire::flag(m_values, "record.slots_enabled");
}

std::optional<qint64> AppConfig::wholeDays(const QString &key) const
{
    const Json *raw = wire::find(m_values, key.toStdString());
    if (raw == nullptr || raw->is_null())
        return std::nullopt;
    std::optional<qint64> days;
    // The number 7.9 gives 7. Values such as true are read through their JSON text, which holds no
    // whole number.
    if (raw->is_number())
        days = wirenumber::truncate(*raw);
    else
        days = wirenumber::parseIntegerLiteral(raw->is_string() ? json::string(*raw) : QString::fromStdString(raw->dump()));
    if (!days || *days < 0)
        return std::nullopt;
    return days;
}

std::optional<qint64> AppConfigPollingPolicy::statusPollIntervalSeconds(const AppConfig &config)
{
    const Json *raw = wire::find(config.values(), "status_poll_interval_seconds");
    std::optional<qint64> seconds;
    if (raw != nullptr && raw->is_number()) {
        seconds = wirenumber::truncate(*raw);
    } else {
        QString text;
        if (raw != nullptr && raw->is_string())
            text = json::string(*raw);
        else if (raw != nullptr)
            text = QString::fromStdString(raw->dump());
        seconds = wirenumber::parseIntegerLiteral(text);
    }
    // The lower bound is 1, unlike the 0 that wholeDays accepts: 0.5 truncates to 0 and gives
    // none.
    if (!seconds || *seconds < 1)
        return std::nullopt;
    return seconds;
}

} // namespace norvash
