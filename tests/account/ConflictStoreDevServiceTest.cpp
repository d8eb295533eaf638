// The conflict store of a signed-in program against the development service,
// after two devices changed one record.
#include "SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/ConflictStore.h"
#include "account/sync/SyncEngine.h"
#include "dev-service/DevServiceState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

const QString kRecords = QStringLiteral("records");

// Makes a real conflict by syncing two devices in a fixed order, then checks that the losing
// device's store reports it and leaves it for a person to settle.
TEST(ConflictStoreDevServiceTest, TheLosingDeviceCountsTheOpenConflictAndAcknowledgesNothing)
{
    fake::FakeService service;
    ASSERT_TRUE(service.listen());
    QHash<QString, QString> mailed;
    // The callback writes into the map by reference, so the map is declared before the state and
    // is destroyed after it.
    fake::DevServiceState state(service, [&mailed](const QString &email, const QString &code) {
        mailed.insert(email, code);
    });
    // One clock serves both devices, so the outcome cannot come from a difference between their
    // times.
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC)};
    test::SessionInstance a(service.baseUrl(), clock);
    test::SessionInstance b(service.baseUrl(), clock);

    const QString email = QStringLiteral("teacher@example.com");
    const QString password = QStringLiteral("password-s3cr3t");
    runCoro(a.client->startSignup(email));
    runCoro(a.session->signUp(email, mailed.value(email), password));
    // The second device signs in to the account the first has just created, so both work on the
    // same records.
    runCoro(b.session->signIn(email, password));
    ASSERT_EQ(a.session->status(), SessionStatus::signedIn);
    ASSERT_EQ(b.session->status(), SessionStatus::signedIn);
    // Runs one full pass and waits for it, which lets the test decide whose change reaches the
    // service first.
    const auto syncAll = [](test::SessionInstance &device) {
        runCoro(device.session->scope()->syncEngine().syncForRemoteSignal());
    };
    const auto putRecord = [](test::SessionInstance &device, MirrorPayload payload, const QString &id) {
        return runCoro(device.session->scope()->repositories().put(kRecords, std::move(payload), id, false));
    };

    // The first put carries the whole record under a fresh id. The later ones name only the body,
    // and the returned id ties them to this record.
    const QString recordId = putRecord(a,
                                       {{QStringLiteral("kind"), QStringLiteral("counsel_unknown")},
                                        {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                        {QStringLiteral("occurred_at"), clock.now()},
                                        {QStringLiteral("academic_year"), 2025},
                                        {QStringLiteral("body"), QStringLiteral("A1")},
                                        {QStringLiteral("review_state"), QStringLiteral("draft")},
                                        {QStringLiteral("ai_fields"), Json::object()},
                                        {QStringLiteral("sensitive"), false},
                                        {QStringLiteral("risk_flag"), false}},
                                       a.session->scope()->repositories().newUuid());
    // A must sync first so that B's pass has something to fetch. Without the record on both
    // devices, B could not make a competing change to it.
    syncAll(a);
    syncAll(b);
    ASSERT_TRUE(runCoro(b.session->scope()->repositories().get(kRecords, recordId)).has_value());

    // Both change the record unsynced; A's pass comes first, so B's version loses.
    putRecord(a, {{QStringLiteral("body"), QStringLiteral("A2")}}, recordId);
    putRecord(b, {{QStringLiteral("body"), QStringLiteral("B2")}}, recordId);
    // A's body A2 reaches the service while B still holds B2 unsynced. After the two passes of B
    // its own row reads A2, as the last check shows, and B2 survives only as the losing version.
    syncAll(a);
    syncAll(b);
    syncAll(b);

    ConflictStore store(*b.client, *b.session);
    QSignalSpy changed(&store, &ConflictStore::changed);
    // Drops the sign-up and sync traffic, so the list below holds the refresh's requests alone.
    service.clearRequests();
    runCoro(store.refresh());

    EXPECT_EQ(store.count(), 1);
    // The count is asked for twice, but listeners are told once per refresh.
    EXPECT_EQ(changed.count(), 1);
    // A record conflict is no session conflict: nothing was examined or acknowledged.
    QStringList paths;
    for (const fake::FakeRequest &request : service.requests())
        if (request.path.startsWith(QStringLiteral("/conflicts")))
            paths.append(QString::fromLatin1(request.method) + u' ' + QString::fromLatin1(request.target));
    // Page 1 holds the conflict and page 2 is empty, which ends the listing. No single conflict is
    // fetched and nothing is posted; the closing count is asked for even though nothing was
    // acknowledged.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("GET /conflicts/count"), QStringLiteral("GET /conflicts?page=1"),
                                  QStringLiteral("GET /conflicts?page=2"), QStringLiteral("GET /conflicts/count")}));
    // The conflict belongs to the account and not to the losing device, so the winner sees the
    // same count.
    EXPECT_EQ(runCoro(a.client->fetchConflictCount()), 1);
    const auto local = runCoro(b.session->scope()->repositories().get(kRecords, recordId));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->payload.value(QStringLiteral("body")), MirrorValue(QStringLiteral("A2")));
}

} // namespace
} // namespace norvash
