#include "api/AppConfig.h"

#include "api/ConfigReading.h"
#include "core/Errors.h"

namespace norvash {

namespace read = configreading;

AppConfig::AppConfig()
    : m_values(Json::object())
{
}

AppConfig AppConfig::fromJson(const Json &answer)
{
    read::requireObject(answer, "the configuration answer");
    AppConfig config;
    const Json *map = read::find(answer, "config");
    if (read::isAbsent(map))
        return config;
    if (!map->is_object())
        throw TypeException(QStringLiteral("Expected \"config\" to be an object or null, got %1").arg(read::typeName(map)));
    config.m_values = *map;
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
    return it == m_values.end() ? Json() : *it;
}

bool AppConfig::recordSlotsEnabled() const
{
    return read::lenientFlag(m_values, "record.slots_enabled");
}

std::optional<qint64> AppConfigPollingPolicy::statusPollIntervalSeconds(const AppConfig &config)
{
    const Json *raw = read::find(config.values(), "status_poll_interval_seconds");
    std::optional<qint64> seconds;
    if (raw != nullptr && raw->is_number()) {
        seconds = read::truncate(*raw);
    } else {
        QString text;
        if (raw != nullptr && raw->is_string())
            text = json::string(*raw);
        else if (!read::isAbsent(raw))
            text = QString::fromStdString(raw->dump());
        seconds = read::parseIntegerLiteral(text);
    }
    if (!seconds || *seconds < 1)
        return std::nullopt;
    return seconds;
}

} // namespace norvash
