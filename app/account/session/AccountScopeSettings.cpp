/*
 * Reads timing settings out of an optional server configuration and falls back to fixed defaults,
 * or to none, when there is nothing to read.
 */
#include "account/session/AccountScopeSettings.h"

#include "core/Errors.h"

#include <cmath>

namespace norvash::scopesettings {

namespace {
constexpr int kDefaultOverlapSeconds = 30;
constexpr std::chrono::seconds kDefaultImportPoll{3};
} // namespace

int syncOverlapSeconds(const std::optional<AppConfig> &appConfig)
{
    if (!appConfig)
        return kDefaultOverlapSeconds;
    const Json value = appConfig->value(QStringLiteral("sync_overlap_seconds"));
    if (value.is_null())
        return kDefaultOverlapSeconds;
    if (value.is_number_integer())
        return int(value.get<qint64>());
    // Cut toward zero, not rounded: 12.9 gives 12.
    if (value.is_number_float())
        return int(std::trunc(value.get<double>()));
    throw TypeException(QStringLiteral("sync_overlap_seconds must be a number, got %1")
                            .arg(QString::fromUtf8(value.type_name())));
}

std::optional<int> statusPollIntervalSeconds(const std::optional<AppConfig> &appConfig)
{
    if (!appConfig)
        return std::nullopt;
    // The policy decides which values count; its empty answer is passed on, so that
    // importPollInterval can choose its own default.
    const auto seconds = AppConfigPollingPolicy::statusPollIntervalSeconds(*appConfig);
    if (!seconds)
        return std::nullopt;
    return int(*seconds);
}

std::chrono::seconds importPollInterval(const std::optional<AppConfig> &appConfig)
{
    // A status interval of 10 gives 10 seconds; a missing configuration and a value the policy
    // turns down both end at 3.
    if (const auto seconds = statusPollIntervalSeconds(appConfig))
        return std::chrono::seconds(*seconds);
    return kDefaultImportPoll;
}

} // namespace norvash::scopesettings
