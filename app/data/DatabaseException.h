#pragma once

#include "core/Errors.h"

namespace norvash {

// An error reported by SQLite (SQL error, constraint violation, I/O) or by
// opening the account database. `sqliteCode` is SQLite's extended result code
// as text when the driver gave one (for example "787" for a foreign-key
// failure, "275" for a CHECK failure, "1299" for NOT NULL).
class DatabaseException : public Exception {
public:
    DatabaseException(QString message, QString sqliteCode = {});
    const QString &sqliteCode() const noexcept { return m_sqliteCode; }

private:
    QString m_sqliteCode;
};

// One value list of a batch failed: `failedIndex` is its position in the
// batch (from 0); the message says why.
class BatchException final : public DatabaseException {
public:
    BatchException(qsizetype failedIndex, const QString &reason, QString sqliteCode = {});
    qsizetype failedIndex() const noexcept { return m_failedIndex; }

private:
    qsizetype m_failedIndex;
};

// The file was written by a newer release (its user_version is above the
// schema version this release knows). The open is refused before anything is
// written; the message is for the teacher.
class NewerSchemaException final : public DatabaseException {
public:
    explicit NewerSchemaException(int storedVersion);
    int storedVersion() const noexcept { return m_storedVersion; }

private:
    int m_storedVersion;
};

} // namespace norvash
