/*
 * Parses, writes and looks up the feature switches by walking knownNames: a name's position there
 * is also its index in m_on, so reordering the names needs no other change here.
 */
#include "api/AppFeatures.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"

namespace norvash {

AppFeatures AppFeatures::fromJson(const Json &value)
{
    AppFeatures features;
    for (std::size_t i = 0; i < knownNames.size(); ++i)
        features.m_on[i] = wire::flag(value, knownNames[i]);
    return features;
}

Json AppFeatures::toJson() const
{
    Json result = Json::object();
    for (std::size_t i = 0; i < knownNames.size(); ++i)
        result[knownNames[i]] = m_on[i];
    return result;
}

bool AppFeatures::isOn(const QString &name) const
{
    for (std::size_t i = 0; i < knownNames.size(); ++i) {
        if (name == QLatin1String(knownNames[i]))
            return m_on[i];
    }
    return false;
}

} // namespace norvash
