#pragma once

#include "SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "core/Errors.h"
#include "data/DatabaseException.h"
#include "domain/Entities.h"
#include "domain/SchoolYear.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace norvash::test {

// A signed-in session coordinator against the fake service, a desktop store
// of its own (not the program's instance) on the test's clocks, and a storage
// fault switch for the account database.
class DemoStoreTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        service.on("POST", QStringLiteral("/auth/login"), [this](const fake::FakeRequest &) {
            return fake::FakeResponse::json(
                200, Json{{"access_token", accessTokenFor(QStringLiteral("teacher-1")).toStdString()},
                          {"refresh_token", "refresh-new"},
                          {"token_type", "bearer"},
                          {"user", Json{{"id", "teacher-1"}, {"email", "teacher@example.com"},
                                        {"display_name", "담임"}, {"password_must_change", false}}}});
        });
        service.on("POST", QStringLiteral("/auth/logout"),
                   [](const fake::FakeRequest &) { return fake::FakeResponse::empty(204); });
        service.on("GET", QStringLiteral("/config"),
                   [this](const fake::FakeRequest &) { return fake::FakeResponse::json(200, Json{{"config", config}}); });
        service.on("GET", QStringLiteral("/formats"),
                   [](const fake::FakeRequest &) { return fake::FakeResponse::json(200, Json::array()); });
        service.on("GET", QStringLiteral("/me"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, Json{{"email", "teacher@example.com"},
                                                      {"display_name", "담임"},
                                                      {"password_must_change", false},
                                                      {"has_mobile_device", false}});
        });
        service.on("GET", QStringLiteral("/catalog/config"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(
                200, Json{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}});
        });
        service.on("POST", QStringLiteral("/sync"), [this](const fake::FakeRequest &) {
            ++syncRequests;
            return fake::FakeResponse::json(200, Json{{"changes", Json::object()},
                                                      {"server_time", "2026-01-01T00:00:00Z"}});
        });
        instance = std::make_unique<SessionInstance>(service.baseUrl(), clock);
        instance->statementHook = [this](const QString &sql) {
            std::lock_guard lock(faultMutex);
            statements.append(sql);
            if (!failingSql.isEmpty() && sql.contains(failingSql) && failuresLeft != 0) {
                if (failuresLeft > 0)
                    --failuresLeft;
                throw DatabaseException(QStringLiteral("Injected storage fault at: %1").arg(sql.left(80)));
            }
        };
        store.setNow([this] { return now; });
        store.setClock(clock);
    }

    void TearDown() override
    {
        store.clearScope();
        instance.reset();
    }

    void signIn() { runCoro(session().signIn(QStringLiteral("teacher@example.com"), QStringLiteral("secret-7"))); }

    // Binds the store and waits until its first load has ended.
    void bindAndLoad()
    {
        store.bindSession(session());
        ASSERT_TRUE(waitUntil([this] { return store.state() != DemoStoreState::loading; }));
    }

    // Fails statements whose SQL contains `sql`: `times` of them, or all with -1.
    void failStatements(const QString &sql, int times = -1)
    {
        std::lock_guard lock(faultMutex);
        failingSql = sql;
        failuresLeft = times;
    }
    void stopFailing() { failStatements(QString(), 0); }
    int failuresLeftToInject()
    {
        std::lock_guard lock(faultMutex);
        return failuresLeft;
    }

    // How often the store's own read of `table` ran since the last call of
    // clearStatements (students and schedules with their deleted rows).
    int storeReadsOf(const QString &table)
    {
        QString sql = RepositorySet::_selectSql(MirrorTableSpec::require(table));
        if (table != u"students" && table != u"schedules")
            sql += QStringLiteral(" WHERE deleted_at IS NULL");
        std::lock_guard lock(faultMutex);
        return int(statements.count(sql));
    }
    int storeReads()
    {
        int reads = 0;
        for (const QString &table : DemoStoreRows::tables())
            reads += storeReadsOf(table);
        return reads;
    }
    void clearStatements()
    {
        std::lock_guard lock(faultMutex);
        statements.clear();
    }
    // Until no load runs or is due.
    bool settle() { return waitUntil([this] { return !store.isReloading(); }); }

    QString storeError() const { return store.hydrationError() ? describeException(store.hydrationError()) : QString(); }

    SessionCoordinator &session() { return *instance->session; }
    RepositorySet &repos() { return *session().repositories(); }
    AppDatabase &db() { return session().scope()->database(); }
    void exec(const QString &sql, const QVariantList &values = {}) { runCoro(db().runStatement(sql, values)); }

    // Rows written straight through the repository set (raising the data
    // revision like any local write).
    // Students belong to the class c1, which is made on first use.
    QString putStudent(const QString &id, const QString &name, std::optional<int> number,
                       const QString &classId = QStringLiteral("c1"))
    {
        if (classId == u"c1" && !runCoro(repos().get(QStringLiteral("classes"), classId)))
            putClass(classId, 2, QStringLiteral("3반"));
        return runCoro(repos().students().put(StudentEntity{id, classId, name, number}));
    }
    // A class of the school year of the store's clock (the roster's class),
    // unless another year is given.
    void putClass(const QString &id, std::optional<int> grade, const QString &name,
                  std::optional<int> academicYear = std::nullopt)
    {
        runCoro(repos().classes().put(ClassEntity{id, academicYear.value_or(academicYearFor(now)), grade, name}));
    }
    void putSession(const QString &id, MirrorPayload extra)
    {
        MirrorPayload payload{{QStringLiteral("student_id"), QStringLiteral("s1")},
                              {QStringLiteral("topics"), QStringList()},
                              {QStringLiteral("source"), QStringLiteral("text")},
                              {QStringLiteral("status"), QStringLiteral("confirmed")},
                              {QStringLiteral("occurred_at"), QDateTime(QDate(2026, 3, 9), QTime(15, 0))},
                              {QStringLiteral("academic_year"), 2026}};
        for (const auto &[key, value] : extra)
            payload.set(key, value);
        runCoro(repos().put(QStringLiteral("sessions"), std::move(payload), id));
    }

    // A full reload, awaited; a newer reload (a sync pass ending meanwhile)
    // may take its place, so it waits until the store has settled.
    void reload()
    {
        runCoro(store.retryHydration());
        waitUntil([this] { return store.state() != DemoStoreState::loading; });
    }

    VirtualClock clock;
    fake::FakeService service;
    LogCapture logs;
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    // Local "now" of the store: Monday 9 March 2026, 10:00.
    QDateTime now = QDateTime(QDate(2026, 3, 9), QTime(10, 0));
    Json config = Json::object();
    int syncRequests = 0;

private:
    std::mutex faultMutex;
    QStringList statements;
    QString failingSql;
    int failuresLeft = 0;
};

} // namespace norvash::test
