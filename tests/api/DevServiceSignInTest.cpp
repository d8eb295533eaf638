/*
 * Takes an ApiClient through sign-up, restart, sign-out and sign-in against a fake service owned
 * by the fixture. Mailed codes land in a map, where the test reads them as the recipient would.
 * All clients share one secure store, so a second client acts as the restarted app. Tokens are
 * registered with the log guard after sign-up, restore and login.
 */
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "SecretLogGuard.h"
#include "dev-service/DevServiceState.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::fake;
using namespace std::chrono_literals;

namespace {

class DevServiceSignInTest : public ::testing::Test {
protected:
    // The service must be listening before makeClient asks for its address; a failure here keeps
    // the test body from running.
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    std::unique_ptr<ApiClient> makeClient()
    {
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        return std::make_unique<ApiClient>(std::nullopt, settings);
    }

    // The tokens the service made up join the secrets the log guard looks for.
    void guardTokens(const ApiClient &client)
    {
        // A missing token becomes an empty string, so this helper does not itself check that the
        // sign-in worked.
        test::addSecret(ApiClientTesting::accessToken(client).value_or(QString()));
        test::addSecret(ApiClientTesting::refreshToken(client).value_or(QString()));
    }

    // Declared before the state that refers to it, so it is destroyed after that state.
    FakeService service;
    // Keyed by address; a newer code replaces the older one.
    QHash<QString, QString> mailed;
    DevServiceState state{service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }};
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
};

template<typename T>
std::optional<ApiException> apiFailure(QCoro::Task<T> task)
{
    // Only ApiException becomes a result. Any other exception passes through and fails the test,
    // and nullopt means the call succeeded.
    try {
        test::runCoro(std::move(task));
    } catch (const ApiException &e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST_F(DevServiceSignInTest, NewcomerSignsUpSignsOutAndSignsInAgain)
{
    const QString email = QStringLiteral("teacher@example.com");
    const QString password = QStringLiteral("password-s3cr3t");
    auto client = makeClient();

    test::runCoro(client->startSignup(email));
    ASSERT_TRUE(mailed.contains(email));
    const auto wrongCode = apiFailure(client->verifySignup(email, QStringLiteral("abc"), password));
    ASSERT_TRUE(wrongCode.has_value());
    EXPECT_EQ(wrongCode->code(), QStringLiteral("invalid_code"));
    // The code is right this time, so the refusal comes from the password alone.
    const auto weak = apiFailure(client->verifySignup(email, mailed.value(email), QStringLiteral("s3cr3t")));
    ASSERT_TRUE(weak.has_value());
    EXPECT_EQ(weak->code(), QStringLiteral("weak_password"));

    // The mailed code still works after two refused attempts: failures do not use it up.
    const AuthUser user = test::runCoro(client->verifySignup(email, mailed.value(email), password));
    guardTokens(*client);
    EXPECT_FALSE(user.id.isEmpty());
    EXPECT_EQ(client->authenticatedUserId(), user.id);
    EXPECT_EQ(test::runCoro(client->fetchMe()).email, email);
    const auto again = apiFailure(client->startSignup(email));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->code(), QStringLiteral("email_taken"));

    // A restart restores the session from the stored token.
    auto restarted = makeClient();
    // The new client was given no token; it finds the one the first client left in the shared
    // store.
    EXPECT_TRUE(test::runCoro(restarted->restoreSession()));
    guardTokens(*restarted);
    EXPECT_EQ(restarted->authenticatedUserId(), user.id);
    EXPECT_EQ(test::runCoro(restarted->fetchMe()).email, email);

    test::runCoro(restarted->logout());
    EXPECT_FALSE(restarted->hasRefreshToken());
    const auto wrongPassword = apiFailure(restarted->login(email, QStringLiteral("wrong-s3cr3t")));
    ASSERT_TRUE(wrongPassword.has_value());
    EXPECT_EQ(wrongPassword->statusCode(), 401);
    EXPECT_EQ(wrongPassword->code(), QStringLiteral("invalid_credentials"));

    // The address is sent with spaces and capitals, yet it must lead to the same account id.
    const AuthUser signedIn = test::runCoro(restarted->login(QStringLiteral(" Teacher@Example.com "), password));
    guardTokens(*restarted);
    EXPECT_EQ(signedIn.id, user.id);
    // No name was ever sent; the expected one equals the part of the address before the @.
    EXPECT_EQ(test::runCoro(restarted->fetchMe()).displayName, QStringLiteral("teacher"));
}
