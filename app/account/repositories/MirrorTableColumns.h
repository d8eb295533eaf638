#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace norvash {

// The value kind of a mirrored column: how it is stored in SQL and how it
// travels on the wire.
enum class WireKind { text, integer, boolean, date, dateTime, intList, stringList, jsonObject };

// One mirrored table: its name and its payload columns in order. The order is
// that of every SELECT, INSERT and payload of the mirror.
struct MirrorTableSpec {
    QString table;
    QList<std::pair<QString, WireKind>> columns;

    bool hasColumn(const QString &column) const;
    // The column's kind; the column must be one of `columns`.
    WireKind kindOf(const QString &column) const;
    // Server-owned tables are only merged, never pushed.
    bool isServerOwned() const;

    // The fourteen synced tables' column lists, in sync table order.
    static const QList<MirrorTableSpec> &all();
    // The column list of `table`, or null.
    static const MirrorTableSpec *find(const QString &table);
    // The column list of `table`; ArgumentException naming "table" otherwise.
    static const MirrorTableSpec &require(const QString &table);
};

} // namespace norvash
