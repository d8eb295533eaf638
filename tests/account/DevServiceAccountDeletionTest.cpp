// The development service's account deletion, which the desktop's deletion
// runs against on this machine.
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "dev-service/DevServiceState.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

const QString kEmail = QStringLiteral("teacher@example.com");
const QString kDevServiceAccountDeletionPassword = QStringLiteral("password-s3cr3t");

TEST(DevServiceAccountDeletionTest, TheRightPasswordDeletesTheAccountAndEndsItsSessions)
{
    fake::FakeService service;
    ASSERT_TRUE(service.listen());
    // Declared before the service state, whose callback holds a reference to it, so it is
    // destroyed after that state.
    QHash<QString, QString> mailed;
    // A fixed service time lets the purge date be compared exactly.
    const QDateTime now(QDate(2026, 3, 3), QTime(15, 30), Qt::UTC);
    fake::DevServiceOptions options;
    options.now = [now] { return now; };
    fake::DevServiceState state(service, [&mailed](const QString &email, const QString &code) { mailed.insert(email, code); },
                                options);
    auto store = std::make_shared<InMemorySecureStore>();
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
    settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
    ApiClient client(std::nullopt, settings);
    runCoro(client.startSignup(kEmail));
    // The code is in the map only once startSignup has finished, so the order of these two calls
    // matters.
    runCoro(client.verifySignup(kEmail, mailed.value(kEmail), kDevServiceAccountDeletionPassword));

    const AppConfig config = runCoro(client.fetchConfig());
    EXPECT_EQ(config.wholeDays(QStringLiteral("account.purge_grace_days")), 30);
    EXPECT_EQ(config.wholeDays(QStringLiteral("trash_retention_days")), 30);

    // Caught by hand because the status and the error code are checked as well as the type.
    try {
        runCoro(client.deleteAccount(QStringLiteral("wrong-s3cr3t")));
        ADD_FAILURE() << "a wrong password deleted the account";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 401);
        EXPECT_EQ(error.code().value_or(QString()), QStringLiteral("password_incorrect"));
    }
    // A refused deletion must leave the session working.
    EXPECT_NO_THROW(runCoro(client.fetchMe()));

    const AccountDeletionResult result = runCoro(client.deleteAccount(kDevServiceAccountDeletionPassword));
    // 30 days after 2026-03-03 15:30 UTC is 2026-04-02 15:30 UTC, matching the grace period in the
    // config above.
    EXPECT_EQ(result.purgeAfter, now.addDays(30));
    EXPECT_THROW(runCoro(client.fetchMe()), ApiException);
    // Shares the first client's secure store, so it would pick up any session still usable from
    // there.
    ApiClient again(std::nullopt, settings);
    EXPECT_FALSE(runCoro(again.restoreSession()));
    // Even the right password no longer signs in, although the purge date has not been reached.
    EXPECT_THROW(runCoro(again.login(kEmail, kDevServiceAccountDeletionPassword)), ApiException);
}

} // namespace
} // namespace norvash::test
