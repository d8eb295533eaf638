#pragma once

#include "core/Json.h"

#include <QList>

#include <optional>

namespace norvash {

// Minutes before a counselling session for its reminder when neither the
// teacher nor the service says otherwise.
inline constexpr int kDefaultReminderLeadMinutes = 10;
// The "evening before" reminder is stored as this lead.
inline constexpr int kEveningBeforeReminderMinutes = 1440;

// The reminder lead in minutes: `override` when given and 0 or more; else the
// configured value (a JSON number counts by its whole part, anything else is
// read as text holding a whole number) when it is 0 or more; else 10. A JSON
// null stands for "not configured".
int resolveCounselReminderLead(const Json &configured, std::optional<int> override = std::nullopt);

// The default lead from the service configuration alone.
int resolveDesktopReminderLead(const Json &configured);

// A reminder policy setting in whole minutes (or days): the configured value
// read as above when it is 0 or more, else `fallback`.
int resolveReminderPolicyMinutes(const Json &configured, int fallback);

// The reminder list a new schedule starts with: the resolved lead, then 1440
// when the evening-before reminder is on.
QList<int> defaultScheduleReminderMinutes(bool eveningBefore, const Json &configured,
                                          std::optional<int> override = std::nullopt);

} // namespace norvash
