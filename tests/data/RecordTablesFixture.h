#pragma once

#include "data/AccountSchema.h"
#include "data/AppDatabase.h"
#include "data/AssetOutboxRows.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace norvash::test {

// The account schema; `failRecordFts` makes the full-text preparation fail
// after it has created the table and its triggers.
class RecordTablesSchema : public AccountSchema {
public:
    explicit RecordTablesSchema(bool failRecordFts = false);
    // Collects the SQL of every statement the open's preparation runs (the
    // worker writes it before the first statement's reply; read it after).
    void observeOpen(std::shared_ptr<QStringList> statements) { m_openStatements = std::move(statements); }
    void prepare(SqlConnection &connection) override;

protected:
    bool prepareRecordFts(SqlConnection &connection) override;

private:
    bool m_failRecordFts;
    std::shared_ptr<QStringList> m_openStatements;
};

// A fresh account database in its own temporary support directory.
struct TestDatabase {
    std::unique_ptr<QTemporaryDir> directory;
    std::shared_ptr<AppDatabase> db;

    // Opens (or reopens) "user-1" in `directory`.
    static std::shared_ptr<AppDatabase> open(const QString &supportDirectory, bool failRecordFts = false,
                                             std::shared_ptr<QStringList> openStatements = {});
    static TestDatabase create(bool failRecordFts = false);
    void close();
};

// Row helpers that fill every required column.
QCoro::Task<> insertClassAndStudent(std::shared_ptr<AppDatabase> db, QString studentId);
QCoro::Task<> insertRecord(std::shared_ptr<AppDatabase> db, QString id, std::optional<QString> body,
                           std::optional<QString> summary = std::nullopt, bool deleted = false);
QCoro::Task<> insertSession(std::shared_ptr<AppDatabase> db, QString id, std::optional<QString> recordId,
                            QString status, std::optional<QString> finalText);
QCoro::Task<> insertExtraction(std::shared_ptr<AppDatabase> db, QString id, QString recordId, QString status,
                               std::optional<QString> summary);

// An outbox row for one image of `recordId`, every required column filled.
AssetOutboxRowsCompanion assetOutboxRow(const QString &id, const QString &recordId, const QDateTime &createdAt);

// The record ids whose index row matches `term`, sorted.
QCoro::Task<QStringList> searchRecords(std::shared_ptr<AppDatabase> db, QString term);

} // namespace norvash::test
