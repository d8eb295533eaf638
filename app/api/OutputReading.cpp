#include "api/OutputReading.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"

namespace norvash::outputread {

QString text(const Json &object, std::string_view key, const QString &fallback)
{
    return wire::optional<QString>(object, key).value_or(fallback);
}

bool flag(const Json &object, std::string_view key)
{
    return wire::optional<bool>(object, key).value_or(false);
}

qint64 wholeOrZero(const Json &object, std::string_view key)
{
    return wirenumber::optional(object, key).value_or(0);
}

QStringList texts(const Json &object, std::string_view key)
{
    return wire::list<QString>(object, key, wire::BadElement::Skip);
}

Json map(const Json &object, std::string_view key)
{
    return wire::optionalObject(object, key).value_or(Json::object());
}

void validateNumberMap(const Json &object, std::string_view key)
{
    const auto values = wire::optionalObject(object, key);
    if (!values)
        return;
    for (const auto &[name, value] : values->items())
        wire::as<double>(value, key);
}

Json textArray(const QStringList &values)
{
    Json array = Json::array();
    for (const QString &value : values)
        array.push_back(json::from(value));
    return array;
}

} // namespace norvash::outputread
