/*
 * Converts each value of an optional map to double only to provoke the type error, keeping no
 * result.
 */
#include "api/OutputReading.h"

#include "api/WireRead.h"

namespace norvash::outputread {

void validateNumberMap(const Json &object, std::string_view key)
{
    const auto values = wire::optionalObject(object, key);
    if (!values)
        return;
    for (const auto &[name, value] : values->items())
        wire::as<double>(value, key);
}

} // namespace norvash::outputread
