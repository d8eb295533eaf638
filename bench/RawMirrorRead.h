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

inline RawReadResult rawStoreRead(const QString &filePath)
{
    RawReadResult result;
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(filePath.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return result;
    }
    result.ok = true;
    for (const QString &table : DemoStoreRows::tables()) {
        sqlite3_stmt *statement = nullptr;
        const QByteArray sql = storeSelectSql(table).toUtf8();
        if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
            result.ok = false;
            break;
        }
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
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
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(handle);
    return result;
}

} // namespace norvash
