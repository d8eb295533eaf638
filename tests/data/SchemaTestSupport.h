#pragma once

// Shared by the schema tests: what a file's schema and rows look like, and
// account database files of earlier releases.

#include "data/AccountSchema.h"
#include "data/AppDatabase.h"
#include "DatabaseFixture.h"
#include "LegacySchemaFixtures.h"

#include <QDir>
#include <QMap>
#include <QSet>

namespace norvash::test {

inline constexpr qint64 kOccurred = 1'700'000'000;
inline constexpr qint64 kLocalUpdated = 1'700'000'100;

// What sqlite_master and PRAGMA table_info say about a file.
struct SchemaSnapshot {
    QMap<QString, QStringList> columns; // table -> column names in order
    QMap<QString, QString> sql;         // every named object -> its SQL text
    QMap<QString, QString> type;        // every named object -> table, index or trigger

    QStringList namesOf(const QString &kind) const
    {
        QStringList names;
        for (auto it = type.begin(); it != type.end(); ++it) {
            if (it.value() == kind)
                names.append(it.key());
        }
        return names;
    }
    QMap<QString, QSet<QString>> columnSets() const
    {
        QMap<QString, QSet<QString>> sets;
        for (auto it = columns.begin(); it != columns.end(); ++it)
            sets.insert(it.key(), QSet<QString>(it.value().begin(), it.value().end()));
        return sets;
    }
};

// Read straight from the file (the database is opened first), which is much
// quicker than a round trip to the database's worker per table.
inline SchemaSnapshot snapshot(AppDatabase &db)
{
    runCoro(db.runStatement(QStringLiteral("SELECT 1")));
    RawSqlite raw(db.filePath());
    SchemaSnapshot result;
    for (const QVariantMap &object : raw.select(QStringLiteral("SELECT type, name, sql FROM sqlite_master"))) {
        const QString name = object.value(QStringLiteral("name")).toString();
        const QString type = object.value(QStringLiteral("type")).toString();
        // SQLite's own objects and the full-text table's shadow tables.
        if (name.startsWith(QLatin1String("sqlite_")))
            continue;
        if (type == QLatin1String("table") && name.startsWith(QLatin1String("records_fts_")))
            continue;
        result.type.insert(name, type);
        result.sql.insert(name, object.value(QStringLiteral("sql")).toString());
        if (type == QLatin1String("table")) {
            QStringList names;
            for (const QVariantMap &column : raw.select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {name}))
                names.append(column.value(QStringLiteral("name")).toString());
            result.columns.insert(name, names);
        }
    }
    return result;
}

// Every row of every table as text, sorted, to compare two files' contents.
inline QStringList contents(AppDatabase &db, const SchemaSnapshot &schema)
{
    runCoro(db.runStatement(QStringLiteral("SELECT 1")));
    RawSqlite raw(db.filePath());
    QStringList lines;
    for (auto it = schema.columns.begin(); it != schema.columns.end(); ++it) {
        if (it.key() == QLatin1String("records_fts"))
            continue;
        for (const QVariantMap &row : raw.select(QStringLiteral("SELECT * FROM \"%1\"").arg(it.key()))) {
            QStringList cells;
            for (auto cell = row.begin(); cell != row.end(); ++cell)
                cells.append(cell.key() + QLatin1Char('=')
                             + (cell.value().isValid() ? cell.value().toString() : QStringLiteral("NULL")));
            lines.append(it.key() + QStringLiteral(": ") + cells.join(QLatin1Char(' ')));
        }
    }
    lines.sort();
    return lines;
}

inline int userVersion(AppDatabase &db)
{
    return int(runCoro(db.selectOne(QStringLiteral("PRAGMA user_version"))).integer(QStringLiteral("user_version")));
}

inline QVariantList sessionValues(const QString &id, const QVariant &studentId, const QVariant &version,
                           const QString &source = QStringLiteral("text"), const QString &status = QStringLiteral("draft_ready"))
{
    return {id, studentId, version, source, status, kOccurred, 2023, kLocalUpdated};
}

inline const QString kInsertSession = QStringLiteral(
    "INSERT INTO sessions (id, student_id, version, source, status, occurred_at, academic_year, local_updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");

inline void seedRoster(RawSqlite &raw)
{
    raw.exec(QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 1, 2023, '1반')"));
    raw.exec(QStringLiteral("INSERT INTO students (id, local_updated_at, class_id, name) VALUES ('s1', 1, 'c1', '김하나')"));
}

inline void seedPullKeys(RawSqlite &raw)
{
    for (const QString &key : {QStringLiteral("sync_cursor"), QStringLiteral("last_server_time"), QStringLiteral("desktop.theme")})
        raw.exec(QStringLiteral("INSERT INTO sync_state_rows (key, value) VALUES (?, 'x')"), {key});
}

inline QStringList stateKeys(AppDatabase &db)
{
    QStringList keys;
    for (const SqlRow &row : runCoro(db.selectRows(QStringLiteral("SELECT key FROM sync_state_rows ORDER BY key"))))
        keys.append(row.text(QStringLiteral("key")));
    return keys;
}

class SchemaTest : public DatabaseTest {
protected:
    QString pathFor(const QString &user) const { return QDir(dir.path()).filePath(AppDatabase::fileNameForUser(user)); }

    // A file of the given release for `user`.
    QString legacyFile(const QString &user, int version)
    {
        const QString path = pathFor(user);
        test::writeLegacyFile(path, version);
        return path;
    }

    SchemaSnapshot newFileSchema()
    {
        auto db = open(QStringLiteral("reference"));
        return snapshot(*db);
    }
};

} // namespace norvash::test
