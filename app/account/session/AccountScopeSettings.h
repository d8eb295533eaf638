#pragma once

#include "api/AppConfig.h"

#include <chrono>
#include <optional>

namespace norvash {

// Settings an account scope takes from the server configuration it opens with.
namespace scopesettings {

// "sync_overlap_seconds" truncated to whole seconds; 30 without a
// configuration or value. Any other kind of value throws TypeException.
int syncOverlapSeconds(const std::optional<AppConfig> &appConfig);
// "status_poll_interval_seconds" as a whole number of at least 1, else none.
std::optional<int> statusPollIntervalSeconds(const std::optional<AppConfig> &appConfig);
// How often the import repository polls an extraction: the status poll
// interval, 3 seconds without one.
std::chrono::seconds importPollInterval(const std::optional<AppConfig> &appConfig);

} // namespace scopesettings
} // namespace norvash
