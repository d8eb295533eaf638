/*
 * Checks how ApiClient fetches legal documents, reads the user's consent status and sends
 * agreements, using a fake service that listens locally. The fixture starts the service, points a
 * client at it and gives that client a session; its helpers register an answer and run the
 * matching fetch in one step. Small builders supply valid documents, which the tests then extend
 * or damage. Exceptions pass through the helpers unchanged, so a test can compare their type and
 * message.
 */
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::fake;

namespace {

// Builds one document in wire form. The title has a default because it matters to few cases;
// passing "" gives the empty-title case.
Json document(const char *type, const char *version, const char *url, const char *title = "이용약관")
{
    return Json{{"doc_type", type}, {"version", version}, {"title", title}, {"url", url}};
}

// A complete set, one document for each type that isComplete needs. The versions differ so that a
// lookup returning the wrong document is noticed, and the last address uses plain http to show
// that this scheme is accepted too.
Json threeDocuments()
{
    return Json::array({document("terms", "2025-01", "https://example.com/terms"),
                        document("privacy", "2025-02", "https://example.com/privacy"),
                        document("ai_notice", "2025-03", "http://example.com/ai")});
}

// Returns the message of the expected exception type, which EXPECT_THROW would not reveal. A
// different exception or none gives a marker text in angle brackets, so the caller's comparison
// fails and prints which of the two happened.
template<typename Exception>
QString failureText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Exception &e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    return QStringLiteral("<no exception>");
}

// Members are destroyed in reverse order, so the client goes before the service it talks to. Keep
// the service declared first.
class ApiClientConsentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before baseUrl is read. A fatal failure in SetUp also keeps the test body from
        // running against a service that is not there.
        ASSERT_TRUE(service.listen());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        client = std::make_unique<ApiClient>(std::nullopt, settings);
        // Sets the token without a sign-in exchange, so the request log starts empty; the tests
        // later look for it as "Bearer access-1".
        ApiClientTesting::adoptSession(*client, QStringLiteral("access-1"));
    }

    // Wraps the list under "documents", so an answer without that key has to be registered by
    // hand.
    LegalDocuments legalWith(const Json &documents)
    {
        service.onJson("GET", QStringLiteral("/legal/current"), 200, Json{{"documents", documents}});
        return test::runCoro(client->fetchLegalDocuments());
    }

    // Takes the complete answer body, unlike legalWith, because the tests vary the "pending" and
    // "agreed" keys as well.
    ConsentStatus consentsWith(const Json &answer)
    {
        service.onJson("GET", QStringLiteral("/me/consents"), 200, answer);
        return test::runCoro(client->fetchConsents());
    }

    FakeService service;
    std::unique_ptr<ApiClient> client;
};

TEST_F(ApiClientConsentsTest, LegalDocumentsAreFetchedWithoutTheTokenAndFoundByType)
{
    Json documents = threeDocuments();
    // A second "terms" entry with an older version: it stays in the list, making four, but forType
    // must still return the first one, 2025-01.
    documents.push_back(document("terms", "2024-12", "https://example.com/old-terms"));
    const LegalDocuments legal = legalWith(documents);

    ASSERT_EQ(legal.documents.size(), 4);
    EXPECT_TRUE(legal.isComplete());
    // The first document of a type wins.
    EXPECT_EQ(legal.forType(LegalDocumentType::terms)->version, QStringLiteral("2025-01"));
    EXPECT_EQ(legal.forType(LegalDocumentType::aiNotice)->url, QUrl(QStringLiteral("http://example.com/ai")));

    const FakeRequest &request = service.requests().constFirst();
    EXPECT_EQ(request.target, "/legal/current");
    EXPECT_FALSE(request.hasHeader("authorization"));

    const LegalDocuments partial = legalWith(Json::array({document("terms", "1", "https://example.com/t"),
                                                          document("privacy", "1", "https://example.com/p")}));
    EXPECT_FALSE(partial.isComplete());
    EXPECT_FALSE(partial.forType(LegalDocumentType::aiNotice).has_value());

    // A missing "documents" key counts as an empty list and is not an error.
    service.onJson("GET", QStringLiteral("/legal/current"), 200, Json::object());
    EXPECT_TRUE(test::runCoro(client->fetchLegalDocuments()).documents.isEmpty());
}

TEST_F(ApiClientConsentsTest, AnInvalidDocumentFailsTheWholeAnswer)
{
    // The next four values are valid documents with a single key removed, so that key alone can be
    // the cause of the failure.
    Json withoutType = document("terms", "1", "https://example.com/t");
    withoutType.erase("doc_type");
    Json withoutTitle = document("terms", "1", "https://example.com/t");
    withoutTitle.erase("title");
    Json withoutVersion = document("terms", "1", "https://example.com/t");
    withoutVersion.erase("version");
    Json withoutUrl = document("terms", "1", "https://example.com/t");
    withoutUrl.erase("url");

    const std::vector<std::pair<const char *, Json>> cases{
        {"no type", withoutType},
        {"unknown type", document("cookies", "1", "https://example.com/c")},
        {"no version", withoutVersion},
        {"empty version", document("terms", "", "https://example.com/t")},
        {"no title", withoutTitle},
        {"empty title", document("terms", "1", "https://example.com/t", "")},
        {"no address", withoutUrl},
        {"bare host name", document("terms", "1", "example.com/terms")},
        // Only a web page may ever be opened from a document's address.
        {"file address", document("terms", "1", "file:///C:/Windows/System32/calc.exe")},
        {"script address", document("terms", "1", "javascript:alert(1)")},
        {"custom scheme", document("terms", "1", "ms-settings:privacy")},
        {"mail address", document("terms", "1", "mailto:help@example.com")},
        {"web scheme without host", document("terms", "1", "https:///terms")},
    };
    // The bad entry is added after three good ones, so a reader that stops early or skips bad
    // entries would be caught. Most rows are a second "terms" document, which shows that
    // duplicates are checked although forType would pass them over.
    for (const auto &[name, bad] : cases) {
        Json documents = threeDocuments();
        documents.push_back(bad);
        service.onJson("GET", QStringLiteral("/legal/current"), 200, Json{{"documents", documents}});
        EXPECT_EQ(failureText<FormatException>([&] { test::runCoro(client->fetchLegalDocuments()); }),
                  QStringLiteral("Invalid legal document."))
            << name;
    }
}

TEST_F(ApiClientConsentsTest, ConsentStatusKeepsKnownPendingTypesAndNeedsTheirDocuments)
{
    // Of the five pending entries, the unknown "newsletter", the number and the null are dropped
    // without an error. The two known types remain in the order sent, ai_notice before terms.
    const ConsentStatus status = consentsWith(Json{
        {"documents", threeDocuments()},
        {"pending", Json::array({"ai_notice", "newsletter", 3, nullptr, "terms"})},
        {"agreed", Json::array({Json{{"doc_type", "privacy"}, {"version", "2025-02"},
                                     {"agreed_at", "2025-03-01T09:00:00+09:00"}}})},
    });
    EXPECT_EQ(status.pending, (QList<LegalDocumentType>{LegalDocumentType::aiNotice, LegalDocumentType::terms}));
    // Fatal because the next line indexes the list.
    ASSERT_EQ(status.agreed.size(), 1);
    // 09:00 at offset +09:00 is midnight UTC, which is the given number of seconds. An offset that
    // was ignored would shift the result.
    EXPECT_EQ(status.agreed[0].agreedAt, QDateTime::fromSecsSinceEpoch(1'740'787'200));
    EXPECT_EQ(service.requests().constFirst().header("authorization"), "Bearer access-1");

    EXPECT_TRUE(consentsWith(Json::object()).pending.isEmpty());

    // Privacy is pending but the answer carries only the terms document. Unlike an unknown type, a
    // known one without its document fails the whole answer.
    EXPECT_EQ(failureText<FormatException>([&] {
                  consentsWith(Json{{"documents", Json::array({document("terms", "1", "https://example.com/t")})},
                                    {"pending", Json::array({"privacy"})}});
              }),
              QStringLiteral("Pending legal document is missing."));

    // An agreement on record must be complete and carry a real date.
    for (const Json &agreed : {Json{{"doc_type", "terms"}, {"version", "1"}},
                               Json{{"doc_type", "terms"}, {"version", "1"}, {"agreed_at", "yesterday"}}}) {
        service.onJson("GET", QStringLiteral("/me/consents"), 200,
                       Json{{"documents", threeDocuments()}, {"agreed", Json::array({agreed})}});
        // Any exception type will do here, as the two records break in different ways: one has no
        // date and the other has a text that is not a date.
        EXPECT_ANY_THROW(test::runCoro(client->fetchConsents())) << agreed.dump();
    }
}

TEST_F(ApiClientConsentsTest, AgreeingSendsTheItemsInOrderWithThePlatform)
{
    service.onJson("POST", QStringLiteral("/me/consents"), 200, Json{{"documents", threeDocuments()}});
    // Agreeing to nothing still sends a request, with "items" as an empty list rather than left
    // out.
    test::runCoro(client->agreeToConsents({}, QStringLiteral("windows")));
    EXPECT_EQ(service.requests().constLast().body, QByteArrayLiteral(R"({"items":[],"platform":"windows"})"));

    // Privacy is given before terms, the reverse of the order in threeDocuments, so the body check
    // shows that the caller's order is kept.
    const ConsentStatus status = test::runCoro(client->agreeToConsents(
        {{QStringLiteral("privacy"), QStringLiteral("2025-02")}, {QStringLiteral("terms"), QStringLiteral("2025-01")}},
        QStringLiteral("windows")));
    EXPECT_TRUE(status.pending.isEmpty());
    // The log now holds two requests, hence constLast. The bytes are compared raw, which fixes key
    // order and spacing too.
    EXPECT_EQ(service.requests().constLast().body,
              QByteArrayLiteral(R"({"items":[{"doc_type":"privacy","version":"2025-02"},)"
                                R"({"doc_type":"terms","version":"2025-01"}],"platform":"windows"})"));

    // A 409 must surface as an OutputConflictException that carries the "code" of the body, so a
    // caller can tell a stale version from other conflicts.
    service.onJson("POST", QStringLiteral("/me/consents"), 409,
                   Json{{"code", "consent_version_stale"}, {"message", "stale"}});
    try {
        test::runCoro(client->agreeToConsents({{QStringLiteral("terms"), QStringLiteral("old")}}, QStringLiteral("windows")));
        ADD_FAILURE() << "no conflict";
    } catch (const OutputConflictException &conflict) {
        EXPECT_EQ(conflict.code(), QStringLiteral("consent_version_stale"));
    }
}

TEST(LegalDocumentTypeTest, WireNamesAndTextForms)
{
    EXPECT_EQ(LegalDocumentTypeWire::parse(u"ai_notice"), LegalDocumentType::aiNotice);
    // Parsing is case-sensitive, and an unknown name gives an empty optional instead of an
    // exception.
    EXPECT_FALSE(LegalDocumentTypeWire::parse(u"Terms").has_value());
    EXPECT_EQ(LegalDocumentTypeWire::debugText(LegalDocumentType::aiNotice), QStringLiteral("LegalDocumentType.aiNotice"));
    // Round trip over values(): a type listed there whose wire name parse does not know fails
    // here.
    for (LegalDocumentType type : LegalDocumentTypeWire::values())
        EXPECT_EQ(LegalDocumentTypeWire::parse(LegalDocumentTypeWire::wire(type)), type);
}

} // namespace
