#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>

namespace norvash {

// The service's free-form configuration of GET "/config": one map from keys
// to JSON values in the server's key order. Each key is read by the part of
// the program that needs it; only two readers live here.
class AppConfig {
public:
    AppConfig();

    // Reads the decoded answer; only its "config" member counts. Throws
    // TypeException when "config" is neither null nor an object.
    static AppConfig fromJson(const Json &answer);
    // {"config": map}, which fromJson reads back to an equal map.
    Json toJson() const;

    // The whole map (a JSON object).
    const Json &values() const { return m_values; }
    // The value under `key`, or JSON null when the key is missing.
    Json value(const QString &key) const;

    // True exactly when "record.slots_enabled" is the boolean true.
    bool recordSlotsEnabled() const;

    // A count of days under `key`: a number counts by its whole part, any
    // other value by its text form read as a whole number. None when the key
    // is missing, the text holds no whole number or the count is below 0.
    std::optional<qint64> wholeDays(const QString &key) const;

    friend bool operator==(const AppConfig &, const AppConfig &) = default;

private:
    Json m_values;
};

// The poll-interval reader: "status_poll_interval_seconds" as whole seconds,
// or none when the server set no usable interval (each caller then keeps its
// own).
class AppConfigPollingPolicy {
public:
    static std::optional<qint64> statusPollIntervalSeconds(const AppConfig &config);
};

} // namespace norvash
