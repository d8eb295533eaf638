#pragma once

#include <optional>

namespace norvash {
class AppConfig;
}

namespace norvash::mobile {

// Minutes of the reminders around a one-tap-recording session; none below 0.
struct CounselReminderPolicy {
    // After the start, while no recording has begun.
    int startNudgeMinutes = 5;
    // After the start, to write the session down.
    int followupMemoMinutes = 60;
    // How long a recording runs before the teacher is asked about it.
    int longRecordingMinutes = 60;

    // Each value from the service configuration when it is a whole number
    // (or a text holding one) of 0 or more, else its default.
    static CounselReminderPolicy fromConfig(const std::optional<AppConfig> &config);

    bool operator==(const CounselReminderPolicy &) const = default;
};

} // namespace norvash::mobile
