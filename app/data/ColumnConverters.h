#pragma once

#include "core/Json.h"

#include <QList>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace norvash {

// JSON text conversions of list and map columns. Reading never fails: a stored
// text that is not the expected JSON reads as an empty value, so one damaged
// cell cannot break a whole screen. A nullable column stores SQL NULL for an
// absent value and reads NULL back as absent.

class StringListConverter {
public:
    static QString toSql(const QStringList &value);
    // String elements in order; every other element is dropped.
    static QStringList fromSql(const QString &text);

    static QVariant toSqlNullable(const std::optional<QStringList> &value);
    static std::optional<QStringList> fromSqlNullable(const QVariant &stored);
};

class JsonMapConverter {
public:
    // Throws ArgumentException when the value is not a JSON object and
    // FormatException when JSON cannot encode it (NaN, infinities).
    static QString toSql(const Json &map);
    // A JSON object with the keys in the text's order.
    static Json fromSql(const QString &text);

    static QVariant toSqlNullable(const std::optional<Json> &map);
    static std::optional<Json> fromSqlNullable(const QVariant &stored);
};

// The integer-list form of reminder lead times.
class IntListConverter {
public:
    static QString toSql(const QList<qint64> &value);
    // Integer elements in order; every other element is dropped.
    static QList<qint64> fromSql(const QString &text);

    static QVariant toSqlNullable(const std::optional<QList<qint64>> &value);
    static std::optional<QList<qint64>> fromSqlNullable(const QVariant &stored);
};

} // namespace norvash
