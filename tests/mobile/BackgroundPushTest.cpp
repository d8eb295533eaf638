/*
 * Runs push data through the account check and on to the job and import handlers, then through the
 * full background entry point that shows a notice. The signed-in user is whatever id the in-memory
 * secure store holds under the login marker key, so a test must set it before it sends a push.
 * Handlers that merely record show which events got through, while resync pushes leave their trace
 * in the store instead. Failures are expected to end in the log, not in the caller.
 */
#include "mobile/services/BackgroundPush.h"

#include "RecordingNotificationsPlatform.h"
#include "SessionFixture.h"

#include "api/SecureLoginMarkerStorage.h"
#include "core/Clock.h"
#include "mobile/services/NotificationService.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using test::runCoro;

// The events a push handed on, and the store it ran over.
struct PushRun {
    // Starts without a login marker, which means nobody is signed in until a test writes one.
    InMemorySecureStore store;
    QList<JobPushEvent> jobs;
    QList<ImportPushEvent> imports;

    // Parses the text and waits for the coroutine, so the lists can be read as soon as this
    // returns. The handlers capture this and must not outlive the run.
    void handle(const char *data)
    {
        runCoro(handleBackgroundPushData(
            Json::parse(data), store,
            [this](ImportPushEvent event) -> QCoro::Task<> {
                imports.append(event);
                co_return;
            },
            [this](JobPushEvent event) -> QCoro::Task<> {
                jobs.append(event);
                co_return;
            }));
    }
    // Counts both kinds of event. A resync push reaches neither handler and is not counted.
    int handled() const { return int(jobs.size() + imports.size()); }
};

TEST(BackgroundPushTest, OnlyPushesForTheSignedInAccountAreHandled)
{
    const char *job = R"({"type":"job_event","event":"draft_ready","session_id":"s1"})";
    {
        PushRun run; // nobody signed in
        run.handle(job);
        run.store.setValue(SecureLoginMarkerStorage::userIdKey, QString());
        run.handle(job);
        EXPECT_EQ(run.handled(), 0);
    }
    {
        PushRun run;
        // A store that cannot be read is treated like a signed-out one: the push is dropped and
        // the reason logged, with no exception reaching the caller.
        run.store.setFailing(InMemorySecureStore::Operation::Read, true, QStringLiteral("locked"));
        test::LogCapture logs;
        run.handle(job);
        EXPECT_EQ(run.handled(), 0);
        EXPECT_TRUE(logs.contains(QStringLiteral("Could not read background login marker: ")));
    }

    struct Case {
        const char *data;
        bool handled;
    };
    // All run with u1 signed in. A push that names no user is accepted; one that does must match,
    // whether the id is in user_id, userId or uid. A null user_id does not end the search: the uid
    // u2 behind it still rejects the push.
    const QList<Case> cases{
        {R"({"type":"job_event","event":"draft_ready","session_id":"s1","user_id":"u2"})", false},
        {R"({"type":"job_event","event":"draft_ready","session_id":"s1","user_id":"u1"})", true},
        {R"({"type":"job_event","event":"draft_ready","session_id":"s1","userId":"u2"})", false},
        {R"({"type":"job_event","event":"draft_ready","session_id":"s1","uid":"u2"})", false},
        {R"({"type":"job_event","event":"draft_ready","session_id":"s1","user_id":null,"uid":"u2"})", false},
        {R"({"type":"job_event","event":"draft_ready","session_id":"s1"})", true},
        {R"({"type":"import_event","event":"import_ready","record_id":"r1"})", true},
        {R"({"type":"phone_relay","recording_id":"c1"})", false},
        {R"({"type":"job_event","event":"draft_ready","session_id":""})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        // A new run for each case, so the count is 0 or 1 and nothing carries over from the case
        // before.
        PushRun run;
        run.store.setValue(SecureLoginMarkerStorage::userIdKey, QStringLiteral("u1"));
        run.handle(c.data);
        EXPECT_EQ(run.handled(), c.handled ? 1 : 0);
    }

    PushRun run;
    run.store.setValue(SecureLoginMarkerStorage::userIdKey, QStringLiteral("u1"));
    run.handle(R"({"type":"job_event","event":"draft_ready","session_id":"s1","seq":7})");
    run.handle(R"({"type":"import_event","event":"import_failed","record_id":"r1"})");
    ASSERT_EQ(run.jobs.size(), 1);
    // The number 7 in seq arrives as the string "7".
    EXPECT_EQ(run.jobs[0], (JobPushEvent{QStringLiteral("draft_ready"), QStringLiteral("s1"), QStringLiteral("7")}));
    ASSERT_EQ(run.imports.size(), 1);
    // The flag is false because the event was import_failed.
    EXPECT_EQ(run.imports[0], (ImportPushEvent{QStringLiteral("r1"), false}));
}

TEST(BackgroundPushTest, ResyncPushesWriteAFreshNonceUnderTheEncodedUser)
{
    PushRun run;
    run.store.setValue(SecureLoginMarkerStorage::userIdKey, QStringLiteral("a/b"));
    // The user id is percent-encoded in the key, so the slash of "a/b" becomes %2F.
    const QString key = QStringLiteral("norvash.fcm_resync_pending_nonce.a%2Fb");
    EXPECT_EQ(SecurePendingResyncStore::keyFor(QStringLiteral("a/b")), key);
    // Fixes the version digit to 4 and the variant digit to 8, 9, a or b, in lower case and
    // without braces.
    const QRegularExpression uuidV4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

    run.handle(R"({"type":"resync"})");
    const QString first = run.store.values().value(key);
    EXPECT_TRUE(uuidV4.match(first).hasMatch()) << first.toStdString();
    // Naming the signed-in user leads to the same key as naming nobody. The second nonce replaces
    // the first, and the check below proves it is newly made and not reused.
    run.handle(R"({"type":"resync","user_id":"a/b"})");
    const QString second = run.store.values().value(key);
    EXPECT_TRUE(uuidV4.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

TEST(BackgroundPushTest, BackgroundHandlerShowsOneNoticeAndAlwaysDisposesItsService)
{
    InMemorySecureStore store;
    store.setValue(SecureLoginMarkerStorage::userIdKey, QStringLiteral("u1"));
    // This backend cannot be initialized. The handler is expected to log that and go on to show
    // the notice all the same.
    UnavailablePushBackend backend;
    auto platform = std::make_shared<test::RecordingNotificationsPlatform>();
    // Holds on to each service the factory makes, so that its disposal can still be checked after
    // the handler has let go of it.
    QList<std::shared_ptr<NotificationService>> services;
    BackgroundPushContext context{backend, store, Clock::system(), [&] {
                                      services.append(std::make_shared<NotificationService>(platform, Clock::system()));
                                      return services.last();
                                  }};
    // all_of is true for an empty list, so this proves something only together with the check on
    // the number of services.
    const auto allDisposed = [&] {
        return std::all_of(services.begin(), services.end(), [](const auto &service) { return service->isDisposed(); });
    };

    test::LogCapture logs;
    runCoro(firebaseMessagingBackgroundHandler(
        Json::parse(R"({"type":"job_event","event":"draft_ready","session_id":"s1"})"), context));
    EXPECT_TRUE(logs.contains(QStringLiteral("Background Firebase initialization skipped: ")));
    ASSERT_EQ(platform->shown.size(), 1);
    EXPECT_EQ(platform->shown[0].title, QStringLiteral("AI 초안이 완성됐어요"));
    EXPECT_EQ(services.size(), 1);
    EXPECT_TRUE(allDisposed());

    // Makes the next show call fail. The count of notices stays at 1, the failure is logged, and
    // the second service must be disposed even on this path.
    platform->failNext = QStringLiteral("show");
    logs.clear();
    runCoro(firebaseMessagingBackgroundHandler(
        Json::parse(R"({"type":"import_event","event":"import_ready","record_id":"r1"})"), context));
    EXPECT_EQ(platform->shown.size(), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("Background FCM handling failed: ")));
    EXPECT_EQ(services.size(), 2);
    EXPECT_TRUE(allDisposed());
}

} // namespace
} // namespace norvash::mobile
