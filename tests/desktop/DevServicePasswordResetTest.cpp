/*
 * Runs the development service inside the test process and drives it through ApiClient calls,
 * checking password resets by mailed code, resets by temporary password when mail is off, and the
 * spacing of sign-up starts. The service's clock and outgoing messages are lambdas over fixture
 * fields, so a test moves time by assigning `now` and reads codes from hashes keyed by address.
 * Each test builds the state first and holds it in a local while requests run. signUp then depends
 * on that state having filled signupCodes.
 */
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "api/SecretLogGuard.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "dev-service/DevServiceState.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::fake;

namespace {

// The development service in this process, its time set by the test.
class DevServicePasswordResetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Listening comes first because makeClient reads the service's base URL. A fatal failure
        // here also keeps the test body from running.
        ASSERT_TRUE(service.listen());
        client = makeClient();
    }

    std::unique_ptr<DevServiceState> makeState(bool mailEnabled)
    {
        DevServiceOptions options;
        // Read through `this` at each call, so assigning `now` later takes effect without building
        // the state again.
        options.now = [this] { return now; };
        options.mailEnabled = mailEnabled;
        options.resetMailSink = [this](const QString &email, const QString &code) {
            test::addSecret(code);
            // insert replaces the earlier entry, so only the newest code per address is kept. A
            // test that needs an older code copies it before asking again.
            resetCodes.insert(email, code);
        };
        options.temporaryPasswordSink = [this](const QString &email, const QString &password) {
            test::addSecret(password);
            temporaryPasswords.insert(email, password);
        };
        // The lambdas capture `this`, so the returned state must not outlive the fixture. A local
        // in the test body is destroyed before the fixture's fields are.
        return std::make_unique<DevServiceState>(service, [this](const QString &email, const QString &code) {
            signupCodes.insert(email, code);
        }, options);
    }

    // Without an argument the client uses the fixture's store; a store of its own makes it act as
    // a separate device. Tokens and login markers of one client go to the same store.
    std::unique_ptr<ApiClient> makeClient(std::shared_ptr<InMemorySecureStore> secrets = {})
    {
        if (!secrets)
            secrets = store;
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(secrets);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(secrets);
        return std::make_unique<ApiClient>(std::nullopt, settings);
    }

    // Leaves the account existing but the client signed out, so the reset requests that follow
    // come without a session. `email` must be spelled as the service reports it, since it is also
    // the lookup key for the code.
    void signUp(const QString &email, const QString &password)
    {
        test::runCoro(client->startSignup(email));
        test::runCoro(client->verifySignup(email, signupCodes.value(email), password));
        test::runCoro(client->logout());
    }

    // Gives the ApiException the task ended with, or nullopt when it completed. Other exception
    // types pass through and fail the test.
    template<typename T>
    std::optional<ApiException> refusal(QCoro::Task<T> task)
    {
        try {
            test::runCoro(std::move(task));
        } catch (const ApiException &e) {
            return e;
        }
        return std::nullopt;
    }

    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
    // Declared before `client`, so it is destroyed after it.
    FakeService service;
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<ApiClient> client;
    QHash<QString, QString> signupCodes;
    QHash<QString, QString> resetCodes;
    QHash<QString, QString> temporaryPasswords;
};

const QString kDevServicePasswordResetEmail = QStringLiteral("teacher@school.kr");
const QString kDevServicePasswordResetPassword = QStringLiteral("first-s3cr3t");
const QString kDevServicePasswordResetNewPassword = QStringLiteral("second-s3cr3t");

} // namespace

TEST_F(DevServicePasswordResetTest, MailedCodeResetsThePasswordOnceAndSignsOtherDevicesOut)
{
    auto state = makeState(true);
    signUp(kDevServicePasswordResetEmail, kDevServicePasswordResetPassword);
    // An own store keeps this login's tokens apart from those of `client`, which makes it the
    // second device.
    auto other = makeClient(std::make_shared<InMemorySecureStore>());
    test::runCoro(other->login(kDevServicePasswordResetEmail, kDevServicePasswordResetPassword));

    // Unknown addresses get the same answer, and no code.
    EXPECT_EQ(test::runCoro(client->requestPasswordReset(QStringLiteral("nobody@school.kr"))), QStringLiteral("email"));
    EXPECT_TRUE(resetCodes.isEmpty());
    // Spaces and capitals differ from the signed-up address, yet the code must be filed under the
    // plain lower-case one.
    EXPECT_EQ(test::runCoro(client->requestPasswordReset(QStringLiteral(" Teacher@School.kr "))), QStringLiteral("email"));
    ASSERT_TRUE(resetCodes.contains(kDevServicePasswordResetEmail));
    const QString code = resetCodes.value(kDevServicePasswordResetEmail);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch());

    // Guarantees a well-formed code that differs from the real one: a real 000000 gives 000001,
    // any other gives 000000.
    const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    EXPECT_EQ(refusal(client->confirmPasswordReset(wrong, kDevServicePasswordResetNewPassword))->code(), QStringLiteral("reset_token_invalid"));
    // The service judges the new password; the code stays usable.
    const auto weak = refusal(client->confirmPasswordReset(code, QStringLiteral("abc")));
    ASSERT_TRUE(weak.has_value());
    EXPECT_EQ(weak->statusCode(), 422);

    // Uses the same code that was just sent with the weak password, which proves that refusal did
    // not spend it.
    test::runCoro(client->confirmPasswordReset(code, kDevServicePasswordResetNewPassword));
    EXPECT_EQ(refusal(client->confirmPasswordReset(code, kDevServicePasswordResetNewPassword))->code(), QStringLiteral("reset_token_invalid"));
    EXPECT_EQ(refusal(client->login(kDevServicePasswordResetEmail, kDevServicePasswordResetPassword))->statusCode(), 401);
    EXPECT_FALSE(test::runCoro(client->login(kDevServicePasswordResetEmail, kDevServicePasswordResetNewPassword)).passwordMustChange);
    // The other device's refresh token no longer works: once its access token
    // is refused, the refresh is refused too and it is signed out.
    ApiClientTesting::replaceAccessToken(*other, QStringLiteral("expired"));
    EXPECT_EQ(refusal(other->fetchMe())->statusCode(), 401);
    EXPECT_FALSE(other->hasRefreshToken());
}

TEST_F(DevServicePasswordResetTest, CodesExpireAfterThirtyMinutesAndANewOneReplacesTheOld)
{
    auto state = makeState(true);
    signUp(kDevServicePasswordResetEmail, kDevServicePasswordResetPassword);
    test::runCoro(client->requestPasswordReset(kDevServicePasswordResetEmail));
    const QString first = resetCodes.value(kDevServicePasswordResetEmail);
    // 1799 seconds, one short of the limit, so the first code is refused below for being replaced
    // and not for its age.
    now = now.addSecs(30 * 60 - 1);
    test::runCoro(client->requestPasswordReset(kDevServicePasswordResetEmail));
    const QString second = resetCodes.value(kDevServicePasswordResetEmail);
    // Two codes can come out equal. The old one would then be the valid one, and trying it would
    // spend it.
    if (second != first) {
        EXPECT_EQ(refusal(client->confirmPasswordReset(first, kDevServicePasswordResetNewPassword))->code(),
                  QStringLiteral("reset_token_invalid"));
    }

    // 1801 seconds after the second code was issued, just past the limit.
    now = now.addSecs(30 * 60 + 1);
    EXPECT_EQ(refusal(client->confirmPasswordReset(second, kDevServicePasswordResetNewPassword))->code(), QStringLiteral("reset_token_expired"));
    // The first late attempt answers expired and drops the code, so the same code is unknown the
    // second time.
    EXPECT_EQ(refusal(client->confirmPasswordReset(second, kDevServicePasswordResetNewPassword))->code(), QStringLiteral("reset_token_invalid"));
    // Refused resets leave the old password in force; a refusal here would throw and fail the
    // test.
    test::runCoro(client->login(kDevServicePasswordResetEmail, kDevServicePasswordResetPassword));
}

TEST_F(DevServicePasswordResetTest, WithMailOffAnAdministratorsTemporaryPasswordMustBeChanged)
{
    auto state = makeState(false);
    signUp(kDevServicePasswordResetEmail, kDevServicePasswordResetPassword);
    EXPECT_EQ(test::runCoro(client->requestPasswordReset(QStringLiteral("nobody@school.kr"))), QStringLiteral("admin"));
    EXPECT_TRUE(temporaryPasswords.isEmpty());
    EXPECT_EQ(test::runCoro(client->requestPasswordReset(kDevServicePasswordResetEmail)), QStringLiteral("admin"));
    ASSERT_TRUE(temporaryPasswords.contains(kDevServicePasswordResetEmail));
    EXPECT_TRUE(resetCodes.isEmpty());

    // The old password stops working once the temporary one is issued, before anyone has signed in
    // with it.
    EXPECT_EQ(refusal(client->login(kDevServicePasswordResetEmail, kDevServicePasswordResetPassword))->statusCode(), 401);
    EXPECT_TRUE(test::runCoro(client->login(kDevServicePasswordResetEmail, temporaryPasswords.value(kDevServicePasswordResetEmail))).passwordMustChange);
    EXPECT_TRUE(test::runCoro(client->fetchMe()).passwordMustChange);
}

TEST_F(DevServicePasswordResetTest, SignUpStartsForOneAddressAreTenSecondsApart)
{
    auto state = makeState(true);
    test::runCoro(client->startSignup(kDevServicePasswordResetEmail));
    now = now.addSecs(9);
    const auto tooSoon = refusal(client->startSignup(kDevServicePasswordResetEmail));
    ASSERT_TRUE(tooSoon.has_value());
    EXPECT_EQ(tooSoon->statusCode(), 429);
    // Another address is not held up.
    test::runCoro(client->startSignup(QStringLiteral("other@school.kr")));
    // Exactly ten seconds after the first start, which is accepted. The refused try at nine
    // seconds therefore did not restart the wait.
    now = now.addSecs(1);
    test::runCoro(client->startSignup(kDevServicePasswordResetEmail));
    // Counts addresses, not starts: three were accepted, but the repeated address overwrote its
    // own entry.
    EXPECT_EQ(signupCodes.size(), 2);
}
