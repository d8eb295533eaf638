/*
 * Builds the reminder policy by looking up three configuration keys, each falling back on its own,
 * so one unusable value does not affect the other two.
 */
#include "mobile/services/CounselReminderPolicy.h"

#include "api/AppConfig.h"
#include "domain/ReminderLead.h"

namespace norvash::mobile {

CounselReminderPolicy CounselReminderPolicy::fromConfig(const std::optional<AppConfig> &config)
{
    // The fallbacks come from the member initialisers, so the default numbers stand only in the
    // header.
    const CounselReminderPolicy defaults;
    const auto read = [&config](const char *key, int fallback) {
        return resolveReminderPolicyMinutes(config ? config->value(QString::fromLatin1(key)) : Json(), fallback);
    };
    return CounselReminderPolicy{
        .startNudgeMinutes = read("reminder.start_nudge_minutes", defaults.startNudgeMinutes),
        .followupMemoMinutes = read("reminder.followup_memo_minutes", defaults.followupMemoMinutes),
        .longRecordingMinutes = read("recording.long_running_prompt_minutes", defaults.longRecordingMinutes),
    };
}

} // namespace norvash::mobile
