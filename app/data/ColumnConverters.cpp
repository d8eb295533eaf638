/*
 * Converts string lists, integer lists and JSON maps to the JSON text kept in a column, and back.
 * Each nullable variant handles only SQL NULL itself and leaves the rest to the plain conversion.
 * Reading falls back to an empty value on unusable text, whereas writing a map that is not an
 * object throws.
 */
#include "data/ColumnConverters.h"

#include "core/Errors.h"

namespace norvash {

namespace {

std::optional<Json> parseStored(const QString &text)
{
    return json::tryParse(text.toUtf8());
}

// Both an invalid QVariant and a typed null count as SQL NULL.
bool isNull(const QVariant &stored)
{
    return !stored.isValid() || stored.isNull();
}

} // namespace

QString StringListConverter::toSql(const QStringList &value)
{
    Json array = Json::array();
    for (const QString &item : value)
        array.push_back(json::from(item));
    return json::dumpString(array);
}

QStringList StringListConverter::fromSql(const QString &text)
{
    QStringList result;
    const auto parsed = parseStored(text);
    // Iterating a JSON object would visit its values, so without the array check {"a":"x"} would
    // read as a list holding "x".
    if (!parsed || !parsed->is_array())
        return result;
    for (const Json &item : *parsed) {
        // The type is tested first because get<std::string>() throws on any other element;
        // ["a",1,"b"] gives "a" and "b".
        if (item.is_string())
            result.append(json::toQString(item.get<std::string>()));
    }
    return result;
}

QVariant StringListConverter::toSqlNullable(const std::optional<QStringList> &value)
{
    // An absent list becomes NULL and an empty one "[]", so the two stay distinct when read back.
    return value ? QVariant(toSql(*value)) : QVariant();
}

std::optional<QStringList> StringListConverter::fromSqlNullable(const QVariant &stored)
{
    if (isNull(stored))
        return std::nullopt;
    // Damaged text in a non-NULL cell gives a present but empty list, not std::nullopt.
    return fromSql(stored.toString());
}

QString JsonMapConverter::toSql(const Json &map)
{
    // Refused here because fromSql would read any non-object back as an empty map, losing the
    // value silently.
    if (!map.is_object())
        throw ArgumentException(QStringLiteral("map"), QStringLiteral("A map column needs a JSON object"));
    return json::dumpString(map);
}

Json JsonMapConverter::fromSql(const QString &text)
{
    auto parsed = parseStored(text);
    if (!parsed || !parsed->is_object())
        return Json::object();
    return std::move(*parsed);
}

QVariant JsonMapConverter::toSqlNullable(const std::optional<Json> &map)
{
    return map ? QVariant(toSql(*map)) : QVariant();
}

std::optional<Json> JsonMapConverter::fromSqlNullable(const QVariant &stored)
{
    if (isNull(stored))
        return std::nullopt;
    return fromSql(stored.toString());
}

QString IntListConverter::toSql(const QList<qint64> &value)
{
    Json array = Json::array();
    for (qint64 item : value)
        array.push_back(item);
    return json::dumpString(array);
}

QList<qint64> IntListConverter::fromSql(const QString &text)
{
    QList<qint64> result;
    const auto parsed = parseStored(text);
    if (!parsed || !parsed->is_array())
        return result;
    for (const Json &item : *parsed) {
        // Numbers written with a fraction parse as floating point and are dropped, even whole
        // ones: [10, 20.0, 30] gives 10 and 30.
        if (item.is_number_integer())
            result.append(item.get<qint64>());
    }
    return result;
}

QVariant IntListConverter::toSqlNullable(const std::optional<QList<qint64>> &value)
{
    return value ? QVariant(toSql(*value)) : QVariant();
}

std::optional<QList<qint64>> IntListConverter::fromSqlNullable(const QVariant &stored)
{
    if (isNull(stored))
        return std::nullopt;
    return fromSql(stored.toString());
}

} // namespace norvash
