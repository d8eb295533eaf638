#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace norvash {

// Rows changed per table on one account database's connection, as SQLite
// reports each inserted, updated or deleted row (a change later rolled back
// counts too). Counted on the database's worker thread, read from any
// thread. A count only grows: two equal counts of the same tables mean that
// none of their rows changed in between.
class TableChangeCounts final {
public:
    TableChangeCounts() = default;
    TableChangeCounts(const TableChangeCounts &) = delete;
    TableChangeCounts &operator=(const TableChangeCounts &) = delete;

    void add(const char *table);
    // The sum over `tables`.
    quint64 countOf(const QStringList &tables) const;

private:
    mutable QMutex m_mutex;
    std::map<std::string, quint64, std::less<>> m_counts;
};

} // namespace norvash
