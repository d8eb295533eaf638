#pragma once

// Account database files as earlier releases left them, written from the
// column sets that the upgrade steps imply (what each step adds, converts or
// rebuilds was missing or different before it). Header-only so the
// benchmarks can build the same files.

#include "data/DeclaredTables.h"
#include "data/TableDeclaration.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariantMap>
#include <QStringList>
#include <QVariantList>

#include <stdexcept>

namespace norvash::test {

// A plain SQLite connection on the calling thread, for writing fixtures and
// reading files behind the database's back.
class RawSqlite final {
public:
    explicit RawSqlite(const QString &path)
    {
        static QAtomicInteger<quint64> counter;
        m_name = QStringLiteral("raw-sqlite-%1").arg(counter.fetchAndAddRelaxed(1));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(path);
            if (!db.open())
                throw std::runtime_error(db.lastError().text().toStdString());
        }
    }
    ~RawSqlite()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    RawSqlite(const RawSqlite &) = delete;
    RawSqlite &operator=(const RawSqlite &) = delete;

    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        run(query, sql, values);
    }

    QList<QVariantMap> select(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.setForwardOnly(true);
        run(query, sql, values);
        QList<QVariantMap> rows;
        while (query.next()) {
            QVariantMap row;
            const QSqlRecord record = query.record();
            for (int i = 0; i < record.count(); ++i)
                row.insert(record.fieldName(i), query.isNull(i) ? QVariant() : query.value(i));
            rows.append(row);
        }
        return rows;
    }

private:
    // Prepares, binds and runs; throws with the driver's message and the SQL.
    static void run(QSqlQuery &query, const QString &sql, const QVariantList &values)
    {
        if (!query.prepare(sql))
            throw std::runtime_error(QString(query.lastError().text() + QStringLiteral(": ") + sql).toStdString());
        for (qsizetype i = 0; i < values.size(); ++i)
            query.bindValue(int(i), values.at(i));
        if (!query.exec())
            throw std::runtime_error(QString(query.lastError().text() + QStringLiteral(": ") + sql).toStdString());
    }

    QString m_name;
};

namespace legacy {

// The table's current definition without `without`, plus `extra` plain
// definitions at the end. `loose` drops the CHECK and REFERENCES constraints
// (a definition a later rebuild replaced). Unique keys whose columns are
// gone are left out.
inline QString createTable(const QString &name, const QStringList &without = {}, const QStringList &extra = {},
                           bool loose = false)
{
    const TableDeclaration *table = findDeclaredTable(name);
    if (!table)
        throw std::runtime_error(QString(QStringLiteral("No declared table ") + name).toStdString());
    QStringList definitions;
    for (const ColumnDeclaration &column : table->columns()) {
        if (without.contains(column.name()))
            continue;
        QString definition = column.definition();
        if (loose) {
            definition = QString(quoteIdentifier(column.name()) + QLatin1Char(' ') + column.sqlType());
            if (!column.isNullable())
                definition += QStringLiteral(" NOT NULL");
            if (column.defaultLiteral())
                definition += QString(QStringLiteral(" DEFAULT ") + *column.defaultLiteral());
        }
        definitions.append(definition);
    }
    definitions.append(extra);
    QStringList key;
    for (const QString &column : table->primaryKey())
        key.append(quoteIdentifier(column));
    definitions.append(QString(QStringLiteral("PRIMARY KEY (") + key.join(QStringLiteral(", ")) + QLatin1Char(')')));
    for (const QStringList &unique : table->uniqueKeys()) {
        bool present = true;
        for (const QString &column : unique)
            present = present && !without.contains(column);
        if (present) {
            QStringList quoted;
            for (const QString &column : unique)
                quoted.append(quoteIdentifier(column));
            definitions.append(QString(QStringLiteral("UNIQUE (") + quoted.join(QStringLiteral(", ")) + QLatin1Char(')')));
        }
    }
    return QString(QStringLiteral("CREATE TABLE ") + quoteIdentifier(name) + QStringLiteral(" (")
                   + definitions.join(QStringLiteral(", ")) + QStringLiteral(")"));
}

inline QStringList sessionsWithout(int version)
{
    if (version <= 3)
        return {QStringLiteral("record_id"), QStringLiteral("pipeline"), QStringLiteral("pending_confirmation"),
                QStringLiteral("topics"), QStringLiteral("suggested_topics"), QStringLiteral("format_key"),
                QStringLiteral("transcript_asr_text")};
    if (version <= 8)
        return {QStringLiteral("record_id"), QStringLiteral("pipeline"), QStringLiteral("transcript_asr_text")};
    if (version <= 10)
        return {QStringLiteral("pipeline"), QStringLiteral("transcript_asr_text")};
    if (version <= 12)
        return {QStringLiteral("transcript_asr_text")};
    return {};
}

inline QStringList outboxWithout(int version)
{
    QStringList missing;
    if (version <= 11)
        missing << QStringLiteral("transcript");
    if (version <= 10)
        missing << QStringLiteral("content_type") << QStringLiteral("pipeline") << QStringLiteral("capture_source")
                << QStringLiteral("record_kind");
    if (version <= 9)
        missing << QStringLiteral("sha256") << QStringLiteral("upload_headers") << QStringLiteral("checksum_retries");
    if (version <= 8)
        missing << QStringLiteral("counsel_kind");
    if (version <= 3)
        missing << QStringLiteral("reformat_job_id") << QStringLiteral("expected_format_key")
                << QStringLiteral("topics") << QStringLiteral("format_key");
    return missing;
}

inline const QStringList &methodologyColumns()
{
    static const QStringList names{
        QStringLiteral("source_grade"),     QStringLiteral("evidentiality"),     QStringLiteral("speaker"),
        QStringLiteral("reported_speech"),  QStringLiteral("setting"),           QStringLiteral("impact"),
        QStringLiteral("teacher_response"), QStringLiteral("antecedent"),        QStringLiteral("consequence"),
        QStringLiteral("behavior_category"), QStringLiteral("severity"),         QStringLiteral("abuse_suspected"),
    };
    return names;
}

// The schema statements of a file at `version` (1 to 14).
inline QStringList schema(int version)
{
    QStringList sql;
    const QStringList legacyTopic{QStringLiteral("topic TEXT"), QStringLiteral("preset_key TEXT")};
    // Tables that belong to the schema from its first version.
    sql << createTable(QStringLiteral("classes")) << createTable(QStringLiteral("students"))
        << createTable(QStringLiteral("schedules"), {}, {}, version < 8)
        << createTable(QStringLiteral("sessions"), sessionsWithout(version), version <= 8 ? legacyTopic : QStringList());
    for (const QString &name : {QStringLiteral("attendance"), QStringLiteral("timetable_slots"), QStringLiteral("memos"),
                                QStringLiteral("todos")}) {
        if (findDeclaredTable(name))
            sql << createTable(name);
    }
    sql << createTable(QStringLiteral("sync_state_rows")) << createTable(QStringLiteral("cache_rows"));
    if (version >= 3) {
        QStringList extra;
        if (version <= 8)
            extra = legacyTopic;
        if (version == 3)
            extra << QStringLiteral("expected_preset_key TEXT");
        sql << createTable(QStringLiteral("recording_outbox_rows"), outboxWithout(version), extra);
    }
    if (version >= 5)
        sql << QStringLiteral("CREATE TABLE import_journal (id TEXT NOT NULL PRIMARY KEY, file_name TEXT NOT NULL, "
                              "state TEXT NOT NULL, rows_json TEXT NOT NULL, errors_json TEXT NOT NULL, last_error TEXT, "
                              "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
    if (version >= 6)
        sql << QStringLiteral("CREATE TABLE purged_tombstones (entity_table TEXT NOT NULL, entity_id TEXT NOT NULL, "
                              "version INTEGER, deleted_at INTEGER NOT NULL, server_updated_at INTEGER, "
                              "PRIMARY KEY (entity_table, entity_id))");
    if (version >= 9) {
        sql << createTable(QStringLiteral("records"),
                           version < 14 ? QStringList{QStringLiteral("record_no"), QStringLiteral("revision_count")}
                                        : QStringList())
            << createTable(QStringLiteral("record_students")) << createTable(QStringLiteral("promises"))
            << QStringLiteral("CREATE UNIQUE INDEX ux_record_students_active_pair ON record_students(record_id, "
                              "student_id) WHERE deleted_at IS NULL")
            << QStringLiteral("CREATE INDEX ix_records_timeline ON records(occurred_at DESC) WHERE deleted_at IS NULL")
            << QStringLiteral("CREATE INDEX ix_record_students_student_record ON record_students(student_id, "
                              "record_id) WHERE deleted_at IS NULL")
            << QStringLiteral("CREATE INDEX ix_promises_student_due ON promises(student_id, due_on) WHERE deleted_at "
                              "IS NULL");
    }
    if (version >= 10) {
        // A file at 14 may already hold some methodology columns: an
        // upgrade to 15 that died part-way added them.
        const QStringList early{QStringLiteral("source_grade TEXT"), QStringLiteral("severity TEXT")};
        sql << createTable(QStringLiteral("record_extractions"))
            << createTable(QStringLiteral("evidence_items"), methodologyColumns(), version == 14 ? early : QStringList())
            << QStringLiteral("CREATE UNIQUE INDEX ux_record_extractions_record ON record_extractions(record_id)")
            << QStringLiteral("CREATE INDEX ix_evidence_record_review ON evidence_items(record_id, review_state) "
                              "WHERE deleted_at IS NULL")
            << QStringLiteral("CREATE INDEX ix_evidence_student_filter ON evidence_items(student_id, domain, "
                              "valence, occurred_at DESC) WHERE deleted_at IS NULL");
    }
    if (version >= 11) {
        sql << createTable(QStringLiteral("attachments")) << createTable(QStringLiteral("asset_outbox_rows"))
            << QStringLiteral("CREATE INDEX ix_attachments_record_ord ON attachments(record_id, ord) WHERE "
                              "deleted_at IS NULL")
            << QStringLiteral("CREATE INDEX ix_asset_outbox_state_created ON asset_outbox_rows(state, created_at)");
    }
    if (version >= 14)
        sql << createTable(QStringLiteral("record_seals"))
            << QStringLiteral("CREATE INDEX ix_record_seals_record ON record_seals(record_id)");
    return sql;
}

} // namespace legacy

// Writes a file at `version` with the schema of that release and no rows.
inline void writeLegacyFile(const QString &path, int version)
{
    RawSqlite db(path);
    for (const QString &statement : legacy::schema(version))
        db.exec(statement);
    db.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

} // namespace norvash::test
