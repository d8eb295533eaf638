/*
 * Gives account tests a seeded database and a RepositorySet over it, with time, generated ids and
 * storage faults under the test's control. SetUp opens the database with a hook that numbers
 * statements and can throw, builds the set on that database, then inserts the class and the
 * students with plain SQL. Tests write and read through the set, or go beneath it with exec and
 * raw to plant or inspect stored values. The helpers wait for their coroutines through runCoro, so
 * a test body reads as straight-line code. LocalZone is independent of the database and changes
 * the TZ variable of the whole process while it lives.
 */
#pragma once

#include "account/repositories/MirrorSqlValues.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Clock.h"
#include "data/DatabaseException.h"
#include "data/DatabaseFixture.h"

#include <QByteArray>
#include <QTimeZone>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

namespace norvash::test {

// Switches the process's local zone for one scope.
class LocalZone {
public:
    explicit LocalZone(const char *zone)
        : m_previous(qgetenv("TZ"))
    {
        // Changing TZ is not enough by itself: tzset makes the C library read it again, so that
        // local times built from here on use the new zone.
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        qputenv("TZ", m_previous);
        tzset();
    }

private:
    QByteArray m_previous;
};

// An account database with one class (c1) and three students (s1 to s3)
// inserted raw, and a RepositorySet over it on a virtual clock. Every
// statement run for a request is counted; `failAtStatement` > 0 fails that
// statement (counted from 1 after it is set through failStatementAfter).
class MirrorTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        AppDatabaseOptions options;
        options.clock = &clock;
        options.statementHook = [this](const QString &sql) {
            // The number is taken before the checks, so a failing statement uses one up too. With
            // the counter at 12, failStatementAfter(1) arms 13; the next statement throws, and a
            // retry gets 14 and passes that check.
            const int number = ++statementCount;
            if (std::getenv("NORVASH_TRACE_SQL"))
                qWarning("%d %s", number, qPrintable(sql.left(60)));
            if ((failAtStatement > 0 && number == failAtStatement) || (failWhen && failWhen(sql)))
                throw DatabaseException(QStringLiteral("Injected storage fault at: %1").arg(sql));
        };
        db = open(QStringLiteral("teacher-1"), options);
        // Generated ids count up from uuid-1, which lets a test name them in advance.
        set = std::make_unique<RepositorySet>(
            db, QStringLiteral("teacher-1"), clock, [this] { return QStringLiteral("uuid-%1").arg(++uuidCounter); },
            [](const QString &text) {
                // The removed text starts with its space, so a phrase cut from the middle of a
                // sentence leaves one space behind, not two.
                QString cleaned = text;
                return cleaned.remove(QStringLiteral(" 장소(미상)"));
            });
        set->onMutation = [this] { ++mutations; };
        exec("INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2025, '3-2')");
        for (const char *id : {"s1", "s2", "s3"})
            exec(QStringLiteral("INSERT INTO students (id, local_updated_at, class_id, name) VALUES ('%1', 0, 'c1', '학생')")
                     .arg(QLatin1String(id)));
    }

    void exec(const QString &sql, const QVariantList &values = {}) { runCoro(db->runStatement(sql, values)); }
    void exec(const char *sql, const QVariantList &values = {}) { exec(QString::fromUtf8(sql), values); }

    QVariant raw(const QString &table, const QString &id, const QString &column)
    {
        // Table and column names cannot be bound as parameters, so they are joined into the SQL
        // and must come from the test itself. A missing row gives an invalid QVariant, which
        // toString and toLongLong turn into an empty string and 0.
        const auto rows = runCoro(db->selectRows(QString(u"SELECT " + column + u" AS v FROM " + table + u" WHERE id = ?"), {id}));
        return rows.isEmpty() ? QVariant() : rows.first().value(QStringLiteral("v"));
    }

    std::optional<LocalMirrorRow> row(const QString &table, const QString &id)
    {
        return runCoro(set->get(table, id));
    }

    QStringList stateKeys()
    {
        QStringList keys;
        for (const SqlRow &row : runCoro(db->selectRows(QStringLiteral("SELECT key FROM sync_state_rows ORDER BY key"))))
            keys.append(row.text(QStringLiteral("key")));
        return keys;
    }

    // Fails the n-th statement from now on (1 = the next one).
    void failStatementAfter(int n) { failAtStatement = statementCount + n; }

    // A minimal live record r<n> and its voice or text session.
    void addRecord(const QString &id, const QString &primaryStudent = QStringLiteral("s1"))
    {
        runCoro(set->put(QStringLiteral("records"),
                         {{QStringLiteral("kind"), QStringLiteral("counsel_unknown")},
                          {QStringLiteral("capture_source"), QStringLiteral("typed")},
                          {QStringLiteral("occurred_at"), clock.now()},
                          {QStringLiteral("academic_year"), 2025},
                          {QStringLiteral("primary_student_id"), primaryStudent},
                          {QStringLiteral("review_state"), QStringLiteral("draft")},
                          {QStringLiteral("ai_fields"), Json::object()},
                          {QStringLiteral("sensitive"), false},
                          {QStringLiteral("risk_flag"), false}},
                         id, false));
    }
    // The session belongs to s1 whichever student the record names, so a test about another
    // student has to write its own session.
    void addSession(const QString &id, const QString &recordId, const QString &source = QStringLiteral("voice"),
                    const QString &status = QStringLiteral("draft_ready"))
    {
        runCoro(set->put(QStringLiteral("sessions"),
                         {{QStringLiteral("student_id"), QStringLiteral("s1")},
                          {QStringLiteral("record_id"), recordId},
                          {QStringLiteral("topics"), QStringList()},
                          {QStringLiteral("source"), source},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("occurred_at"), clock.now()},
                          {QStringLiteral("academic_year"), 2025}},
                         id, false));
    }

    // Declared ahead of db and set because both are given this clock: members are destroyed in
    // reverse order, so the clock outlives them.
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC)};
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
    int mutations = 0;
    int uuidCounter = 0;
    // Atomic so that the hook may count on a different thread from the one that arms the fault.
    std::atomic<int> statementCount{0};
    std::atomic<int> failAtStatement{0};
    // Fails every statement whose SQL it accepts; set it before the work starts.
    std::function<bool(const QString &sql)> failWhen;
};

} // namespace norvash::test
