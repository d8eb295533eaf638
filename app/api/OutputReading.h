#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QList>
#include <QString>

#include <optional>
#include <string_view>

// The output and record-slot answers' own reading rules, on top of
// WireRead.h and DtoRead.h.
namespace norvash::outputread {

// A JSON object whose values must all be numbers, or missing / null.
void validateNumberMap(const Json &object, std::string_view key);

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
