/*
 * Keeps a mutex-guarded running count for each table name and sums the counts of chosen tables.
 */
#include "data/TableChangeCounts.h"

#include <QMutexLocker>

#include <string_view>

namespace norvash {

void TableChangeCounts::add(const char *table)
{
    const std::string_view name(table);
    const QMutexLocker lock(&m_mutex);
    // The map's transparent comparison accepts a view, so only a table's first change builds a
    // std::string.
    const auto found = m_counts.find(name);
    if (found != m_counts.end())
        ++found->second;
    else
        m_counts.emplace(std::string(name), 1);
}

// Sums under one lock; a table without a count adds nothing, and one listed twice adds twice.
quint64 TableChangeCounts::countOf(const QStringList &tables) const
{
    quint64 sum = 0;
    const QMutexLocker lock(&m_mutex);
    for (const QString &table : tables) {
        const QByteArray name = table.toUtf8();
        const auto found = m_counts.find(std::string_view(name.constData(), std::size_t(name.size())));
        if (found != m_counts.end())
            sum += found->second;
    }
    return sum;
}

} // namespace norvash
