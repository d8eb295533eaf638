#pragma once

#include "stt/SttModelManifest.h"

#include <QString>

#include <optional>

namespace norvash {

// The service's answer about speech models (GET "/stt/models?asr=online").
// The engine stays a wire name here; the session turns it into the engine
// mode (any name other than "on_device" means the server engine).
struct SttModelDiscovery {
    // The "engine" text when the answer named one.
    std::optional<QString> engine;
    // The model set, unless the answer names the server engine.
    std::optional<SttModelManifest> manifest;

    bool namesEngine() const { return engine.has_value(); }
    bool namesServerEngine() const { return engine && *engine != QLatin1String("on_device"); }

    // Reads the manifest from the same object unless the engine is the
    // server's; its FormatException passes on. A missing or non-text
    // "engine" is no failure: the answer then names no engine.
    static SttModelDiscovery fromJson(const Json &object);
};

} // namespace norvash
