#pragma once

#include "core/Json.h"

#include <QString>

#include <functional>
#include <optional>

namespace norvash {

// The catalogue's on-device speech pipeline settings ("stt"). The object is
// kept exactly as the server sent it, so the catalogue can write it back
// unchanged; what its settings mean is the speech engine's business, which
// installs the validator.
class SttPipelineConfig {
public:
    // Throws (any exception) when a setting of the object is invalid.
    using Validator = std::function<void(const Json &object)>;

    // A config when `value` is an object that the validator accepts; none
    // otherwise. Validation errors stay inside.
    static std::optional<SttPipelineConfig> tryParse(const Json &value);

    // Installed once by the speech engine at start; an empty validator
    // accepts every object. Gives back the one it replaced.
    static Validator setValidator(Validator validator);

    // The very object the settings were read from.
    const Json &raw() const { return m_raw; }

private:
    explicit SttPipelineConfig(Json raw);

    Json m_raw;
};

// Which speech engine transcribes: the on-device one or the server's.
class SttEngineMode {
public:
    enum Value { onDevice, server };

    SttEngineMode(Value value) // NOLINT(google-explicit-constructor): used like the enum
        : m_value(value)
    {
    }

    // A text gives a mode: "on_device" the on-device engine, any other text
    // the server engine. Anything else gives none.
    static std::optional<SttEngineMode> tryParse(const Json &value);

    Value value() const { return m_value; }
    // "on_device" or "clova".
    QString wireName() const;

    friend bool operator==(SttEngineMode, SttEngineMode) = default;

private:
    Value m_value;
};

} // namespace norvash
