/*
 * Reads the engine name first, because it decides whether the rest of the answer must be a valid
 * manifest.
 */
#include "stt/SttModelDiscovery.h"

#include "core/Errors.h"

namespace norvash {

SttModelDiscovery SttModelDiscovery::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatException(QStringLiteral("bad model discovery"));
    SttModelDiscovery discovery;
    const auto engine = object.find("engine");
    if (engine != object.end() && engine->is_string())
        discovery.engine = json::string(*engine);
    // A missing engine or "on_device" requires a manifest; another name leaves it empty.
    if (!discovery.namesServerEngine())
        discovery.manifest = SttModelManifest::fromJson(object);
    return discovery;
}

} // namespace norvash
