#pragma once
// The desktop store's reads done with SQLite's C interface alone, as the
// floor the store's own load is measured against: the same SELECTs over the
// same file, every cell stepped through and touched, no value made.
#include "account/repositories/MirrorTableColumns.h"
#include "account/repositories/RepositorySet.h"
#include "account/store/DemoStore.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <vector>

namespace norvash {

struct RawReadResult {
    qint64 rows = 0;
    qint64 cells = 0;
    // Text and blob bytes plus eight per number: the rows' raw size.
    qint64 bytes = 0;
    bool ok = false;
};

// The SELECT the store runs for `table` (students and schedules with their
// deleted rows, the others without).
inline QString storeSelectSql(const QString &table)
{
    QString sql = RepositorySet::_selectSql(MirrorTableSpec::require(table));
    if (table != u"students" && table != u"schedules")
        sql += QStringLiteral(" WHERE deleted_at IS NULL");
    return sql;
}

// A read-only connection to an account database that reads the store's rows
// as the account's own connection would: opened once, with the same page
// cache, each statement prepared once and stepped again on every read, so
// that a read pays for stepping the rows and nothing else.
class RawStoreReader {
public:
    // `cacheKiB`: the page cache of the account's own connection.
    RawStoreReader(const QString &filePath, qint64 cacheKiB)
    {
        if (sqlite3_open_v2(filePath.toUtf8().constData(), &m_handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return;
        // The account's own connection may still be writing (a start's sync
        // pass): wait for its lock rather than read nothing.
        sqlite3_busy_timeout(m_handle, 10'000);
        const QByteArray cache = "PRAGMA cache_size = -" + QByteArray::number(cacheKiB);
        if (sqlite3_exec(m_handle, cache.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return;
        for (const QString &table : DemoStoreRows::tables()) {
            sqlite3_stmt *statement = nullptr;
            const QByteArray sql = storeSelectSql(table).toUtf8();
            if (sqlite3_prepare_v3(m_handle, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                                   nullptr)
                != SQLITE_OK) {
                sqlite3_finalize(statement);
                return;
            }
            m_statements.push_back(statement);
        }
        m_ok = true;
    }
    ~RawStoreReader()
    {
        for (sqlite3_stmt *statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_handle);
    }
    RawStoreReader(const RawStoreReader &) = delete;
    RawStoreReader &operator=(const RawStoreReader &) = delete;

    RawReadResult read()
    {
        RawReadResult result;
        result.ok = m_ok;
        if (!m_ok)
            return result;
        for (sqlite3_stmt *statement : m_statements) {
            const int columns = sqlite3_column_count(statement);
            int stepped = SQLITE_ROW;
            while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
                ++result.rows;
                for (int i = 0; i < columns; ++i) {
                    ++result.cells;
                    switch (sqlite3_column_type(statement, i)) {
                    case SQLITE_INTEGER:
                    case SQLITE_FLOAT:
                        result.bytes += 8 + (sqlite3_column_int64(statement, i) & 0);
                        break;
                    case SQLITE_TEXT: {
                        const unsigned char *text = sqlite3_column_text(statement, i);
                        const int size = sqlite3_column_bytes(statement, i);
                        result.bytes += size + (size > 0 ? (text[size - 1] & 0) : 0);
                        break;
                    }
                    case SQLITE_BLOB:
                        sqlite3_column_blob(statement, i);
                        result.bytes += sqlite3_column_bytes(statement, i);
                        break;
                    default:
                        break;
                    }
                }
            }
            if (stepped != SQLITE_DONE)
                result.ok = false;
            sqlite3_reset(statement);
        }
        return result;
    }

private:
    sqlite3 *m_handle = nullptr;
    std::vector<sqlite3_stmt *> m_statements;
    bool m_ok = false;
};

// One read over a connection of its own (SQLite's default page cache).
inline RawReadResult rawStoreRead(const QString &filePath)
{
    RawStoreReader reader(filePath, 2000);
    return reader.read();
}

} // namespace norvash
