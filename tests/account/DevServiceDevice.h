#pragma once
// The development service in process, and program instances signed in to it:
// each with its own support folder, database, mirror, client and sync engine.
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "data/DatabaseException.h"
#include "dev-service/DevServiceState.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace norvash::test {

// One storage fault, armed for the n-th statement (from 0) that the database
// is asked to run after arming, or the n-th of those whose SQL begins with a
// given text; it fails that statement before it runs, once.
struct StatementFault {
    void arm(int index, const QString &sqlPrefix = {})
    {
        std::lock_guard lock(mutex);
        seen = 0;
        failAt = index;
        prefix = sqlPrefix;
        fired = false;
    }
    // Whether the armed fault was met; disarms it.
    bool disarm()
    {
        std::lock_guard lock(mutex);
        failAt = -1;
        return fired;
    }
    void before(const QString &sql)
    {
        std::lock_guard lock(mutex);
        if (failAt < 0 || !sql.startsWith(prefix) || seen++ != failAt)
            return;
        failAt = -1;
        fired = true;
        throw DatabaseException(QStringLiteral("Injected storage fault before: %1").arg(sql.left(60)));
    }

    std::mutex mutex;
    int seen = 0;
    int failAt = -1;
    QString prefix;
    bool fired = false;
};

struct DevServiceDevice {
    DevServiceDevice(const QString &deviceId, const QString &baseUrl, VirtualClock &clock)
        : store(std::make_shared<InMemorySecureStore>()), clock(&clock)
    {
        ApiClientSettings settings;
        settings.baseUrl = baseUrl;
        settings.allowLoopbackHttpTransfers = true;
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        client = std::make_unique<ApiClient>(deviceId, settings);
    }

    // Opens the account's database and starts a sync engine over it.
    void open(const QString &userId)
    {
        AppDatabaseOptions options;
        options.supportDirectory = folder.path();
        options.clock = clock;
        options.beforeStatementHook = [fault = fault](const QString &sql) { fault->before(sql); };
        db = runCoro(AppDatabase::openForUser(userId, options));
        set = std::make_unique<RepositorySet>(db, userId, *clock);
        engine = std::make_unique<SyncEngine>(*client, *db, [] {}, 30, *set, 3, *clock);
        engine->start(false);
    }

    void close()
    {
        runCoro(engine->stopAndWait());
        runCoro(db->close());
    }

    void sync()
    {
        runCoro(engine->syncForRemoteSignal());
        ASSERT_EQ(engine->status(), SyncStatus::idle) << syncStatusText(engine->status()).toStdString();
    }

    QString put(const char *table, MirrorPayload payload, const QString &id = {})
    {
        return runCoro(set->put(QString::fromLatin1(table), std::move(payload),
                                id.isEmpty() ? set->newUuid() : id, false));
    }

    // A class "3-2" of 2026 with one student, 김하늘 (7); returns the student's id.
    QString putStudent()
    {
        const QString classId = put("classes", {{"academic_year", 2026}, {"grade", 3}, {"name", QStringLiteral("3-2")}});
        return put("students", {{"class_id", classId}, {"name", QStringLiteral("김하늘")}, {"number", 7}});
    }

    QTemporaryDir folder;
    std::shared_ptr<InMemorySecureStore> store;
    // Reached from the database's thread.
    std::shared_ptr<StatementFault> fault = std::make_shared<StatementFault>();
    VirtualClock *clock = nullptr;
    std::unique_ptr<ApiClient> client;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
    std::unique_ptr<SyncEngine> engine;
};

// The development service's state on an in-process fake, with the sign-up
// codes it mails kept for the tests and its clock at 2026-03-02 01:00 UTC.
struct DevServiceHarness {
    static constexpr auto kEmail = "teacher@example.com";
    static constexpr auto kPassword = "password-s3cr3t";

    // Signs `device` up as kEmail; returns the new account.
    AuthUser signUp(DevServiceDevice &device)
    {
        const QString email = QString::fromLatin1(kEmail);
        runCoro(device.client->startSignup(email));
        return runCoro(device.client->verifySignup(email, mailed.value(email), QString::fromLatin1(kPassword)));
    }

    fake::FakeService service;
    bool listening = service.listen();
    QDateTime serviceNow = QDateTime(QDate(2026, 3, 2), QTime(1, 0), Qt::UTC);
    QHash<QString, QString> mailed;
    fake::DevServiceState state{service,
                                [this](const QString &email, const QString &code) { mailed.insert(email, code); },
                                {30, [this] { return serviceNow; }}};
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC)};
};

} // namespace norvash::test
