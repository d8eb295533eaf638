#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <QHash>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace norvash {

// The column names of one result, shared by all of its rows.
class SqlColumns {
public:
    SqlColumns() = default;
    explicit SqlColumns(QStringList names);

    const QStringList &names() const { return m_names; }
    qsizetype size() const { return m_names.size(); }
    // The position of `name`, or -1.
    qsizetype indexOf(const QString &name) const { return m_index.value(name, -1); }
    // Appends `name` (which must be new) and returns its position.
    qsizetype append(const QString &name);

private:
    QStringList m_names;
    QHash<QString, qsizetype> m_index;
};

// One row: column name (or alias) to value. Rows read from the database hold
// stored values (text, integer, real or an invalid QVariant for NULL); the
// typed getters convert them by the stored value forms. Rows written through a
// table may hold program values (QDateTime, bool, QStringList, Json), which
// bind by the same forms.
//
// A row is a vector of values with a column index that all rows of one result
// share; a row built with set() keeps its columns in the order first set.
class SqlRow {
public:
    SqlRow() = default;
    explicit SqlRow(const QVariantMap &values);
    SqlRow(std::initializer_list<std::pair<QString, QVariant>> values);
    // A row of a result: `cells` in the order of `columns`.
    SqlRow(std::shared_ptr<const SqlColumns> columns, QVariantList cells);

    // Column name to value (built on each call).
    QVariantMap values() const;
    // Names and values in the same order.
    QStringList columns() const;
    const QVariantList &cells() const { return m_cells; }
    bool contains(const QString &column) const { return indexOf(column) >= 0; }
    bool isNull(const QString &column) const;
    QVariant value(const QString &column) const;
    void set(const QString &column, const QVariant &value);

    // Typed reads. The plain getters throw StateException for a missing column
    // or NULL; the optional ones give none for NULL (and still throw for a
    // missing column, which is a programming fault).
    QString text(const QString &column) const;
    std::optional<QString> optionalText(const QString &column) const;
    qint64 integer(const QString &column) const;
    std::optional<qint64> optionalInteger(const QString &column) const;
    double real(const QString &column) const;
    bool boolean(const QString &column) const;
    std::optional<bool> optionalBoolean(const QString &column) const;
    QDateTime dateTime(const QString &column) const;
    std::optional<QDateTime> optionalDateTime(const QString &column) const;
    QStringList stringList(const QString &column) const;
    std::optional<QStringList> optionalStringList(const QString &column) const;
    Json jsonMap(const QString &column) const;
    std::optional<Json> optionalJsonMap(const QString &column) const;
    QList<qint64> intList(const QString &column) const;

    // Same columns with equal values, in any order.
    friend bool operator==(const SqlRow &a, const SqlRow &b) { return a.values() == b.values(); }

private:
    qsizetype indexOf(const QString &column) const { return m_columns ? m_columns->indexOf(column) : -1; }
    const QVariant &required(const QString &column) const;
    const QVariant &present(const QString &column) const;

    std::shared_ptr<const SqlColumns> m_columns;
    QVariantList m_cells;
};

// Turns one result row into a program value. Used by the mapped selects: it
// runs on the database's worker thread, so it must be pure and thread-safe
// (no access to UI objects or shared state; capture by value only).
template<typename T>
using RowMapper = std::function<T(const SqlRow &row)>;

// The same over a row read by position (SqlCursor, in SqlConnection.h).
class SqlCursor;
template<typename T>
using CursorMapper = std::function<T(const SqlCursor &row)>;

} // namespace norvash
