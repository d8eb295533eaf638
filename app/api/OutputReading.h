#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

// The reading rules of the output and record-slot answers, on top of
// WireRead.h. They are stricter than the configuration answers: a flag of
// another type fails, and whole numbers take any JSON number and drop the
// fraction (2.0 is 2) while a text "2" fails.
namespace norvash::outputread {

// A JSON string; missing or null gives the fallback; another type fails.
QString text(const Json &object, std::string_view key, const QString &fallback = QString());
// A JSON boolean; missing or null gives false; another type fails.
bool flag(const Json &object, std::string_view key);
// A whole number with default 0.
qint64 wholeOrZero(const Json &object, std::string_view key);
// A JSON array whose non-text entries are dropped; missing or null gives an
// empty list; another type fails.
QStringList texts(const Json &object, std::string_view key);
// A JSON object kept as decoded; missing or null gives an empty object;
// another type fails.
Json map(const Json &object, std::string_view key);
// A JSON object whose values must all be numbers, or missing / null.
void validateNumberMap(const Json &object, std::string_view key);

// A JSON array of texts for a request body.
Json textArray(const QStringList &values);

// A whole answer that must be a JSON array of objects, each read by T.
template<typename T>
QList<T> arrayOf(const Json &values)
{
    if (!values.is_array())
        throw TypeException(QStringLiteral("Expected a JSON array answer, got %1")
                                .arg(QString::fromUtf8(values.type_name())));
    QList<T> items;
    items.reserve(qsizetype(values.size()));
    for (const Json &value : values)
        items.append(T::fromJson(value));
    return items;
}

} // namespace norvash::outputread
