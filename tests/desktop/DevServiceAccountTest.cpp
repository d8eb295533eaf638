// The development service's legal documents, consents and password change,
// as the program's client sees them.
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "dev-service/DevServiceState.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"
#include "support/QtPrinters.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using fake::DevServiceState;
using fake::FakeService;
using test::runCoro;

// Each test talks to a service listening in this process, through the program's own client.
// `state` reports each sign-up code through a callback that puts it in `mailed`, and `signedUp`
// reads it from there, so no mail is needed. The tests reach into `state` directly for what a
// client cannot do, such as publishing a version or requiring a password change.
class DevServiceAccountTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    // Every call makes its own in-memory store, shared only by that client's token and login
    // marker storage. Two clients from here therefore act as two devices, even when they sign in
    // to the same account.
    std::unique_ptr<ApiClient> makeClient()
    {
        auto store = std::make_shared<InMemorySecureStore>();
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        return std::make_unique<ApiClient>(std::nullopt, settings);
    }

    std::unique_ptr<ApiClient> signedUp(const QString &email, const QString &password)
    {
        auto client = makeClient();
        // This has to finish before the next line, because the service hands over the code while
        // it handles the request and `mailed` has no entry for the address until then.
        runCoro(client->startSignup(email));
        runCoro(client->verifySignup(email, mailed.value(email), password));
        return client;
    }

    // Only an ApiException becomes a value; any other exception passes through and fails the test.
    // An empty result means that the task completed.
    template<typename T>
    static std::optional<ApiException> failureOf(QCoro::Task<T> task)
    {
        try {
            runCoro(std::move(task));
        } catch (const ApiException &error) {
            return error;
        }
        return std::nullopt;
    }

    static QList<LegalConsentItem> itemsOf(const ConsentStatus &status)
    {
        QList<LegalConsentItem> items;
        // The version comes from the same status that lists the type as pending, so the items name
        // what the service currently asks for. The status must hold a document for each pending
        // type, since the result of `forType` is dereferenced directly.
        for (LegalDocumentType type : status.pending)
            items.append({LegalDocumentTypeWire::wire(type), status.documents.forType(type)->version});
        return items;
    }

    // Whether the service still takes the client's refresh token.
    bool refreshAccepted(const ApiClient &client)
    {
        // The request goes through the fixture's own network manager and not through the client,
        // so asking does not itself change the tokens the client holds.
        QNetworkRequest request(QUrl(service.baseUrl() + QStringLiteral("/auth/refresh")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const Json body{{"refresh_token", ApiClientTesting::refreshToken(client).value_or(QString()).toStdString()}};
        QNetworkReply *reply = network.post(request, json::dump(body));
        test::waitUntil([&] { return reply->isFinished(); });
        // A reply that carries no HTTP status gives an invalid variant, which converts to 0 and so
        // counts as not accepted.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status == 200;
    }

    QNetworkAccessManager network;
    FakeService service;
    QHash<QString, QString> mailed;
    // Declared last because its construction takes `service` and its callback writes to `mailed`:
    // both exist before it and are destroyed after it.
    DevServiceState state{service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }};
};

TEST_F(DevServiceAccountTest, ConsentsArePerAccountAndFollowNewVersions)
{
    auto first = signedUp(QStringLiteral("a@example.com"), QStringLiteral("password-a"));
    auto second = signedUp(QStringLiteral("b@example.com"), QStringLiteral("password-b"));

    const LegalDocuments documents = runCoro(first->fetchLegalDocuments());
    // Guards the dereference of `forType` below, which needs the terms to be present.
    ASSERT_TRUE(documents.isComplete());
    // The documents are pages of the service itself.
    const QUrl terms = documents.forType(LegalDocumentType::terms)->url;
    EXPECT_EQ(terms.host(), QStringLiteral("127.0.0.1"));
    // A plain request without the client's token, so the page has to be readable without signing
    // in.
    QNetworkReply *page = network.get(QNetworkRequest(terms));
    ASSERT_TRUE(test::waitUntil([&] { return page->isFinished(); }));
    EXPECT_EQ(page->error(), QNetworkReply::NoError);
    EXPECT_TRUE(QString::fromUtf8(page->readAll()).contains(QStringLiteral("이용약관")));
    page->deleteLater();

    const ConsentStatus fresh = runCoro(first->fetchConsents());
    ASSERT_EQ(fresh.pending.size(), 3);
    const ConsentStatus agreed = runCoro(first->agreeToConsents(itemsOf(fresh), QStringLiteral("windows")));
    EXPECT_TRUE(agreed.pending.isEmpty());
    EXPECT_EQ(agreed.agreed.size(), 3);
    EXPECT_EQ(state.legal().agreedPlatform(*first->authenticatedUserId(), QStringLiteral("privacy")),
              QStringLiteral("windows"));
    // The other account has agreed to nothing.
    EXPECT_EQ(runCoro(second->fetchConsents()).pending.size(), 3);

    // A new version is pending again, and agreeing to the old one is stale.
    ASSERT_TRUE(state.legal().publishVersion(QStringLiteral("ai_notice"), QStringLiteral("2026-07-01")));
    // A type the service does not know is refused and does not become a fourth document; the next
    // status still has just the one pending entry.
    EXPECT_FALSE(state.legal().publishVersion(QStringLiteral("cookies"), QStringLiteral("1")));
    const ConsentStatus changed = runCoro(first->fetchConsents());
    EXPECT_EQ(changed.pending, QList<LegalDocumentType>{LegalDocumentType::aiNotice});
    const auto stale = failureOf(
        first->agreeToConsents({{QStringLiteral("ai_notice"), QStringLiteral("2026-01-01")}}, QStringLiteral("windows")));
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(stale->statusCode(), 409);
    EXPECT_EQ(stale->code(), QStringLiteral("consent_version_stale"));
    // `itemsOf(changed)` takes the version from the status just fetched, where the refused call
    // above named its version by hand.
    EXPECT_TRUE(runCoro(first->agreeToConsents(itemsOf(changed), QStringLiteral("windows"))).pending.isEmpty());
}

TEST_F(DevServiceAccountTest, PasswordChangeChecksTheCurrentPasswordAndSignsOtherDevicesOut)
{
    auto device = signedUp(QStringLiteral("c@example.com"), QStringLiteral("password-c"));
    auto other = makeClient();
    // A second session of the same account, with its own refresh token, which the password change
    // is later expected to end.
    runCoro(other->login(QStringLiteral("c@example.com"), QStringLiteral("password-c")));
    ASSERT_TRUE(state.setPasswordMustChange(QStringLiteral("c@example.com"), true));
    EXPECT_TRUE(runCoro(device->fetchMe()).passwordMustChange);

    const auto wrong = failureOf(device->changePassword(QStringLiteral("not-it"), QStringLiteral("password-new")));
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(wrong->statusCode(), 401);
    EXPECT_EQ(wrong->code(), QStringLiteral("current_password_invalid"));
    // Still signed in: the refusal was of the typed password.
    EXPECT_TRUE(device->hasAccessToken());
    // A 401 can also mean an expired access token. That no refresh was requested shows the client
    // told this refusal apart by its code and did not try to renew the session.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/auth/refresh")).isEmpty());

    // The current password is right here and the new one has seven characters, so the length alone
    // is what gets refused.
    const auto shortOne = failureOf(device->changePassword(QStringLiteral("password-c"), QStringLiteral("seven77")));
    ASSERT_TRUE(shortOne.has_value());
    EXPECT_EQ(shortOne->statusCode(), 422);
    EXPECT_EQ(shortOne->code(), QStringLiteral("password_too_short"));

    runCoro(device->changePassword(QStringLiteral("password-c"), QStringLiteral("password-new")));
    EXPECT_FALSE(runCoro(device->fetchMe()).passwordMustChange);
    // This device keeps working after a refresh; the other one must sign in again.
    EXPECT_TRUE(refreshAccepted(*device));
    // Asked with the token that `other` got at its login, before the change.
    EXPECT_FALSE(refreshAccepted(*other));
    // Both logins use new clients with empty stores, so the outcome depends on the password alone.
    // The second has no expectation around it: a refusal would be thrown out of `runCoro` and fail
    // the test.
    EXPECT_TRUE(failureOf(makeClient()->login(QStringLiteral("c@example.com"), QStringLiteral("password-c"))).has_value());
    runCoro(makeClient()->login(QStringLiteral("c@example.com"), QStringLiteral("password-new")));
}

} // namespace
} // namespace norvash
