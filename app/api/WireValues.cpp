/*
 * Handles values whose JSON form may vary: whole numbers sent with a fraction, and header values
 * sent as other types than text. The keyed number readers use find for absence and leave type and
 * range to truncatedInteger, which throws on overflow. Header maps pass through optionalObject and
 * then textForm for each value.
 */
#include "api/WireValues.h"

#include "api/WireRead.h"
#include "core/Errors.h"

#include <cmath>
#include <limits>

namespace norvash::wire {

qint64 truncatedInteger(const Json &value, std::string_view what)
{
    // Integers skip the double path, which is exact only up to 2^53: 9007199254740993 would come
    // out as 9007199254740992.
    if (value.is_number_integer() || value.is_number_unsigned())
        return as<qint64>(value, what);
    const double number = as<double>(value, what);
    const double whole = std::trunc(number);
    // 2^63 itself does not fit; the bounds are exact doubles.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
        throw TypeException(QStringLiteral("Expected a number within 64 bits at \"%1\"")
                                .arg(QString::fromUtf8(what.data(), qsizetype(what.size()))));
    return qint64(whole);
}

qint64 requiredTruncated(const Json &object, std::string_view key)
{
    const Json *value = find(object, key);
    if (!value)
        failMissing(key);
    return truncatedInteger(*value, key);
}

std::optional<qint64> optionalTruncated(const Json &object, std::string_view key)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    return truncatedInteger(*value, key);
}

QString textForm(const Json &value)
{
    if (value.is_string())
        return json::string(value);
    // Texts are returned above because a JSON dump would put quotes around them.
    return json::dumpString(value);
}

Json textArray(const QStringList &values)
{
    // Starting from array() makes an empty list an empty JSON array instead of null.
    Json array = Json::array();
    for (const QString &value : values)
        array.push_back(json::from(value));
    return array;
}

QMap<QString, QString> headerMap(const Json &object, std::string_view key)
{
    QMap<QString, QString> headers;
    const std::optional<Json> values = optionalObject(object, key);
    if (!values)
        return headers;
    for (auto it = values->begin(); it != values->end(); ++it)
        headers.insert(json::toQString(it.key()), textForm(it.value()));
    return headers;
}

} // namespace norvash::wire
