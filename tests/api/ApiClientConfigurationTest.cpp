/*
 * Runs ApiClient's config, format, model, topic, record-settings and catalog calls against a fake
 * service and checks both sides of each exchange. A test first registers an answer for a method
 * and path, drives the coroutine to its end with runCoro, then compares the decoded value or the
 * exception and the request the service recorded. The service, the client and the list of reported
 * failures come from the fixture. Recorded requests pile up until clearRequests, so checks on a
 * lone request come before a second call or after a clear.
 */
#include "api/ApiClient.h"
#include "api/EndpointFixture.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::fake;
using namespace std::chrono_literals;

namespace {

using ApiClientConfigurationTest = test::SignedInFixture;

TEST_F(ApiClientConfigurationTest, FetchConfigIsUnauthenticatedAndKeepsTheMap)
{
    // The key "b" stands before "a" on purpose: the dump below is compared as bytes, so a map that
    // sorts its keys would fail. The "etag" beside the map must not show up in the result.
    service.onJson("GET", QStringLiteral("/config"), 200,
                   json::parse(QByteArrayLiteral(R"({"config": {"b": 1, "a": {"x": true}}, "etag": "v2"})")));
    const AppConfig config = test::runCoro(client->fetchConfig());
    EXPECT_EQ(json::dump(config.toJson()), QByteArrayLiteral(R"({"config":{"b":1,"a":{"x":true}}})"));

    const FakeRequest &request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/config");
    EXPECT_FALSE(request.hasHeader("authorization"));
    EXPECT_EQ(request.header("x-request-id").size(), 16);
    EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(ApiClientConfigurationTest, FetchFormatsIsUnauthenticatedAndAllOrNothing)
{
    // The second entry has no description. It is expected as an empty QString, and since Qt treats
    // null and empty strings as equal, the comparison does not tell the two apart.
    service.onJson("GET", QStringLiteral("/formats"), 200,
                   json::parse(QByteArrayLiteral(
                       R"([{"key": "soap", "name": "SOAP", "description": "d"}, {"key": "free", "name": "자유"}])")));
    const QList<AiFormat> formats = test::runCoro(client->fetchFormats());
    EXPECT_EQ(formats, (QList<AiFormat>{{QStringLiteral("soap"), QStringLiteral("SOAP"), QStringLiteral("d")},
                                        {QStringLiteral("free"), QStringLiteral("자유"), QString()}}));
    EXPECT_FALSE(onlyRequest().hasHeader("authorization"));

    // The bodies are valid JSON of the wrong shape: an entry without its key, a number in place of
    // an entry, and an object in place of the list. The first two begin with a good entry, so the
    // throw proves that no shortened list is returned.
    for (const char *body : {R"([{"key": "soap", "name": "SOAP"}, {"name": "자유"}])", R"([{"key": "soap", "name": "SOAP"}, 3])",
                             R"({"formats": []})"}) {
        // The test relies on a new answer for the same route taking the place of the previous one.
        service.onJson("GET", QStringLiteral("/formats"), 200, json::parse(QByteArray(body)));
        EXPECT_THROW(test::runCoro(client->fetchFormats()), TypeException) << body;
    }
    // Reading errors are the caller's, not failures of the request.
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(ApiClientConfigurationTest, FetchSttModelDiscoveryIsUnauthenticatedAndWantsAnObject)
{
    const Json answer = json::parse(QByteArrayLiteral(R"({"engine": "on_device", "version": "v1", "files": []})"));
    // The route is registered by path alone, yet it answers the target with its query string that
    // is checked below.
    service.onJson("GET", QStringLiteral("/stt/models"), 200, answer);
    EXPECT_EQ(test::runCoro(client->fetchSttModelDiscovery()), answer);
    const FakeRequest &request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/stt/models?asr=online");
    EXPECT_FALSE(request.hasHeader("authorization"));

    // An empty array parses well, so the failure comes from the kind of the value and is a
    // TypeException.
    service.onJson("GET", QStringLiteral("/stt/models"), 200, Json::array());
    EXPECT_THROW(test::runCoro(client->fetchSttModelDiscovery()), TypeException);
}

TEST_F(ApiClientConfigurationTest, SuggestTopicsPostsTheTextWithTheBearerToken)
{
    service.onJson("POST", QStringLiteral("/ai/suggest"), 200,
                   json::parse(QByteArrayLiteral(R"({"suggested_topics": ["교우 관계", "진로"], "counsel_kind": "peer"})")));
    const AiTopicSuggestion suggestion = test::runCoro(client->suggestTopics(QStringLiteral("친구와 다퉜어요")));
    EXPECT_EQ(suggestion.suggestedTopics, (QStringList{QStringLiteral("교우 관계"), QStringLiteral("진로")}));

    const FakeRequest &request = onlyRequest();
    EXPECT_EQ(request.header("authorization"), "Bearer access-1");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Comparing the whole object also rules out extra fields in the body.
    EXPECT_EQ(request.json(), Json({{"text", "친구와 다퉜어요"}}));
}

// Checks the time limit without a real wait: the client runs on a virtual clock, which is moved to
// one millisecond before the limit and then onto it.
TEST_F(ApiClientConfigurationTest, SuggestTopicsWaitsThirtySeconds)
{
    // Declared before the client that holds its address, so that it is destroyed after it.
    VirtualClock clock;
    auto slowClient = makeClient(&clock);
    service.on("POST", QStringLiteral("/ai/suggest"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, Json::object());
        // Twice the limit under test, so the answer cannot arrive before the timeout.
        response.delayMs = 60'000;
        return response;
    });
    std::exception_ptr error;
    bool done = false;
    // The lambda captures nothing and takes pointers instead: parameters are copied into the
    // coroutine frame, while captures would live in the closure object. The outcome goes into the
    // caller's variables because the test must keep control while the call is pending.
    auto run = [](ApiClient *c, std::exception_ptr *out, bool *finished) -> QCoro::Task<> {
        try {
            auto suggest = c->suggestTopics(QStringLiteral("text"));
            co_await suggest;
        } catch (...) {
            *out = std::current_exception();
        }
        *finished = true;
    };
    auto task = run(slowClient.get(), &error, &done);
    // Virtual time may move only once the call is under way, and a recorded request proves that it
    // is.
    ASSERT_TRUE(test::waitUntil([&] { return service.requests().size() == 1; }));
    clock.advance(29'999ms); // well past the usual 8 seconds
    // Gives a timeout that fired too early the chance to be delivered; without this, done could be
    // false merely because no event had run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    // Completes 29'999 + 1 = 30'000 ms.
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    try {
        std::rethrow_exception(error);
    } catch (const ApiNetworkException &network) {
        EXPECT_TRUE(network.isTimeout());
        EXPECT_EQ(network.path(), QStringLiteral("/ai/suggest"));
    } catch (...) {
        ADD_FAILURE() << "not a network failure";
    }
}

TEST_F(ApiClientConfigurationTest, FetchRecordSettings)
{
    // The grade arrives as 2.0 and must be read as the integer 2. The two flags checked below are
    // absent from the answer and must read as false.
    service.onJson("GET", QStringLiteral("/classes/{id}/record-settings"), 200,
                   json::parse(QByteArrayLiteral(R"({"class_id": "c1", "academic_year": 2026, "grade": 2.0})")));
    const QString classId = QStringLiteral("0b7c1f7e-3f6c-4d7a-9f53-1c2a4e5b6d7f");
    const RecordSettingsDto settings = test::runCoro(client->fetchRecordSettings(classId));
    EXPECT_EQ(settings.grade, 2);
    EXPECT_FALSE(settings.needsSetup);
    EXPECT_FALSE(settings.defaults);
    const FakeRequest &request = onlyRequest();
    EXPECT_EQ(request.target, QByteArray("/classes/" + classId.toLatin1() + "/record-settings"));
    EXPECT_EQ(request.header("authorization"), "Bearer access-1");

    // An id can never reach another route.
    service.clearRequests();
    // Whether this call succeeds is of no interest, so an ApiException is swallowed; what counts
    // is the target it sent.
    try {
        test::runCoro(client->fetchRecordSettings(QStringLiteral("../x")));
    } catch (const ApiException &) {
    }
    // Fatal on purpose, as constFirst must not be called on an empty list.
    ASSERT_EQ(service.requests().size(), 1);
    // The slash is sent as %2F, which keeps the whole id within one path segment.
    EXPECT_EQ(service.requests().constFirst().target, "/classes/..%2Fx/record-settings");
}

TEST_F(ApiClientConfigurationTest, PutRecordSettingsSendsSubjectsOnlyWhenGiven)
{
    // The handler returns the id taken from the path, so the check of saved.classId also covers
    // the way the id travels.
    service.on("PUT", QStringLiteral("/classes/{id}/record-settings"), [](const FakeRequest &request) {
        return FakeResponse::json(200, Json{{"class_id", request.params.value(QStringLiteral("id")).toStdString()},
                                            {"academic_year", 2026}, {"school_level", "high"}});
    });
    const QString classId = QStringLiteral("c1");
    const QStringList areas{QStringLiteral("career")};
    const QStringList identifiers{QStringLiteral("한빛고")};
    const RecordSubjectDto subject{QStringLiteral("s1"), QStringLiteral("국어"), QStringLiteral("general"), false, true};

    // An absent list and an empty one mean different things: nullopt leaves the "subjects" key
    // out, while an empty list sends "subjects":[]. The key has a fixed place between
    // "school_level" and "creative_areas".
    const struct {
        std::optional<QList<RecordSubjectDto>> subjects;
        QByteArray body;
    } cases[] = {
        {std::nullopt, R"({"school_level":"high","creative_areas":["career"],"school_identifiers":["한빛고"]})"},
        {QList<RecordSubjectDto>{}, R"({"school_level":"high","subjects":[],"creative_areas":["career"],"school_identifiers":["한빛고"]})"},
        {QList<RecordSubjectDto>{subject},
         R"({"school_level":"high","subjects":[{"id":"s1","name":"국어","kind":"general","free_semester":false,"hidden":true}],)"
         R"("creative_areas":["career"],"school_identifiers":["한빛고"]})"},
    };
    for (const auto &c : cases) {
        service.clearRequests();
        const RecordSettingsDto saved =
            test::runCoro(client->putRecordSettings(classId, QStringLiteral("high"), areas, identifiers, c.subjects));
        EXPECT_EQ(saved.classId, classId);
        const FakeRequest &request = onlyRequest();
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.target, "/classes/c1/record-settings");
        EXPECT_EQ(request.header("authorization"), "Bearer access-1");
        // The body is parsed and dumped again, so spacing does not matter but the order of the
        // keys does.
        EXPECT_EQ(json::dump(request.json()), c.body);
    }
}

TEST_F(ApiClientConfigurationTest, FetchCatalogConfig)
{
    service.onJson("GET", QStringLiteral("/catalog/config"), 200,
                   json::parse(QByteArrayLiteral(R"({"taxonomy": {}, "risk": {}, "errors": [], "features": {"seal": true}})")));
    const CatalogConfig catalog = test::runCoro(client->fetchCatalogConfig());
    EXPECT_TRUE(catalog.features.isOn(QStringLiteral("seal")));
    EXPECT_EQ(onlyRequest().header("authorization"), "Bearer access-1");
    EXPECT_EQ(onlyRequest().target, "/catalog/config");

    // Here "risk" is a list where the first answer had an object, and the keys "errors" and
    // "features" are gone. The expected type is FormatException, unlike the TypeException of the
    // formats and model calls.
    service.onJson("GET", QStringLiteral("/catalog/config"), 200, json::parse(QByteArrayLiteral(R"({"taxonomy": {}, "risk": []})")));
    EXPECT_THROW(test::runCoro(client->fetchCatalogConfig()), FormatException);
}

TEST_F(ApiClientConfigurationTest, FailuresReachTheCallerAndTheReporter)
{
    // Three routes fail by status and the fourth answers 200 with a body that is not JSON, which
    // separates failed requests from unreadable answers.
    service.onJson("GET", QStringLiteral("/config"), 503, Json{{"detail", "maintenance"}});
    service.onJson("GET", QStringLiteral("/catalog/config"), 500, Json::object());
    service.onJson("GET", QStringLiteral("/formats"), 404, Json::object());
    service.on("GET", QStringLiteral("/classes/{id}/record-settings"),
               [](const FakeRequest &) { return FakeResponse::text(200, "<html>"); });

    // Caught by hand rather than with EXPECT_THROW because the status code has to be read from the
    // exception.
    try {
        test::runCoro(client->fetchConfig());
        ADD_FAILURE() << "no error";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 503);
    }
    EXPECT_THROW(test::runCoro(client->fetchCatalogConfig()), ApiException);
    EXPECT_THROW(test::runCoro(client->fetchFormats()), ApiException);
    // A body that is no JSON is a reading error of the call, not a reported request failure.
    EXPECT_THROW(test::runCoro(client->fetchRecordSettings(QStringLiteral("c1"))), FormatException);
    // Entries have the form "METHOD path" and follow the order of the calls. Exact equality also
    // proves that the record-settings call added nothing.
    EXPECT_EQ(reported, (QStringList{QStringLiteral("GET /config"), QStringLiteral("GET /catalog/config"),
                                     QStringLiteral("GET /formats")}));
}

} // namespace
