/*
 * Runs the client's support-rating calls against a scripted fake service and checks both
 * directions: what is sent, often down to the exact body bytes, and how the answers are read. Each
 * test scripts its routes before it makes the calls that hit them. Scripting a route again
 * replaces its earlier answer, so one path can deliver several answers in turn. The last test
 * moves a virtual clock by hand to reach a ninety-second limit without waiting for it.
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

// Builds the smallest rating the tests need. Keys in `extra` replace the defaults of the same
// name, so passing a status of "confirmed" overrides "draft" and leaves the other three alone.
Json ratingAnswer(Json extra = Json::object())
{
    Json rating{{"id", "r1"}, {"student_id", "s1"}, {"type_key", "reading"}, {"status", "draft"}};
    rating.update(extra);
    return rating;
}

class ApiClientSupportRatingsTest : public test::SignedInFixture {
protected:
    // Every client of these tests is signed in.
    std::unique_ptr<ApiClient> makeClient(Clock *clock)
    {
        // The qualification is needed: an unqualified call would find this method itself and
        // recurse without end.
        auto made = SignedInFixture::makeClient(clock);
        signIn(*made);
        return made;
    }

    SupportRatingDto fetchRatingWith(const Json &answer)
    {
        // Registered anew on each call, so one test can read several different answers through the
        // same path.
        service.onJson("GET", QStringLiteral("/support-ratings/r1"), 200, answer);
        return test::runCoro(client->fetchSupportRating(QStringLiteral("r1")));
    }

    // Needs at least one request to have arrived, since constLast() must not be called on an empty
    // list.
    const FakeRequest &lastRequest() const { return service.requests().constLast(); }
};

TEST_F(ApiClientSupportRatingsTest, RequestsCarryOnlyTheGivenOptionalKeys)
{
    service.onJson("POST", QStringLiteral("/students/{id}/support-ratings/start"), 200, ratingAnswer());
    service.onJson("PUT", QStringLiteral("/support-ratings/{id}/teacher"), 200, ratingAnswer());
    service.onJson("PATCH", QStringLiteral("/support-ratings/{id}"), 200, ratingAnswer());
    service.onJson("POST", QStringLiteral("/support-ratings/{id}/confirm"), 200, ratingAnswer({{"status", "confirmed"}}));

    test::runCoro(client->startSupportRating(QStringLiteral("s1"), QStringLiteral("reading")));
    EXPECT_EQ(lastRequest().target, "/students/s1/support-ratings/start");
    // Comparing raw bytes also proves absence: an other_name sent as null or as an empty string
    // would fail here.
    EXPECT_EQ(lastRequest().body, QByteArrayLiteral(R"({"type_key":"reading"})"));

    test::runCoro(client->startSupportRating(QStringLiteral("s1"), QStringLiteral("other"), QStringLiteral("손 떨림"),
                                             QStringList{QStringLiteral("질문 1"), QStringLiteral("질문 2")}));
    // The innermost braces hold two plain strings and so become a JSON array, while the
    // surrounding key and value pairs become an object.
    EXPECT_EQ(lastRequest().json(),
              Json({{"type_key", "other"}, {"other_name", "손 떨림"}, {"other_questions", {"질문 1", "질문 2"}}}));

    test::runCoro(client->saveSupportRatingTeacher(QStringLiteral("r1"), {3, 0, 2}));
    EXPECT_EQ(lastRequest().method, "PUT");
    EXPECT_EQ(lastRequest().target, "/support-ratings/r1/teacher");
    EXPECT_EQ(lastRequest().body, QByteArrayLiteral(R"({"teacher_ratings":[3,0,2]})"));

    test::runCoro(client->reviseSupportRating(QStringLiteral("r1"), {1}, QStringLiteral("관찰 더 필요")));
    EXPECT_EQ(lastRequest().method, "PATCH");
    EXPECT_EQ(lastRequest().body, QByteArrayLiteral(R"({"teacher_ratings":[1],"teacher_note":"관찰 더 필요"})"));

    const SupportRatingDto confirmed =
        test::runCoro(client->confirmSupportRating(QStringLiteral("r1"), QStringLiteral("observe_more")));
    // This answer differs from the other scripted ones only in its status, so the confirmed state
    // is read from there and not from the result that was sent.
    EXPECT_TRUE(confirmed.isConfirmed());
    EXPECT_EQ(lastRequest().body, QByteArrayLiteral(R"({"result":"observe_more"})"));
    EXPECT_EQ(lastRequest().header("authorization"), "Bearer access-1");

    // An id never reaches another route.
    service.onJson("GET", QStringLiteral("/support-ratings/{id}"), 200, ratingAnswer());
    // The slash goes out as %2F and keeps the id in one segment. Sent raw, the target would be the
    // confirm path of r1.
    test::runCoro(client->fetchSupportRating(QStringLiteral("r1/confirm")));
    EXPECT_EQ(lastRequest().target, "/support-ratings/r1%2Fconfirm");
}

TEST_F(ApiClientSupportRatingsTest, RatingAnswersAreReadByTheirLooseRules)
{
    const SupportRatingDto rating = fetchRatingWith(ratingAnswer({
        {"teacher_original", Json::array({3, "4", 2.5})},
        {"teacher_revised", "3,2"},
        {"other_questions", Json::array({"질문", 7})},
        {"approved_at", "not a date"},
        {"ai", {{"items", Json::array({Json{{"item_no", 1}, {"value", "no_record"}}, Json{{"item_no", 2.9}, {"value", 2.0}}, 5})},
                {"caution_keys", Json::array({"c1", false})},
                {"verify_skipped", true}}},
    }));
    // The 3 is kept, the text "4" is dropped rather than parsed, and 2.5 is cut to 2.
    EXPECT_EQ(rating.teacherOriginal, (QList<qint64>{3, 2}));
    // Text in place of this list reads as absent, unlike the wrongly typed members further down,
    // which fail the call.
    EXPECT_FALSE(rating.teacherRevised.has_value());
    EXPECT_EQ(rating.otherQuestions, QStringList{QStringLiteral("질문")});
    EXPECT_FALSE(rating.result.has_value());
    ASSERT_TRUE(rating.ai.has_value());
    // The bare 5 is skipped, leaving two of three entries. The assertion stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(rating.ai->items.size(), 2);
    EXPECT_FALSE(rating.ai->items[0].numericValue().has_value());
    // Fractions are cut, not rounded: 2.9 becomes item 2.
    EXPECT_EQ(rating.ai->items[1].itemNo, 2);
    EXPECT_EQ(rating.ai->items[1].numericValue(), 2);
    EXPECT_EQ(rating.ai->cautionKeys, QStringList{QStringLiteral("c1")});
    EXPECT_TRUE(rating.ai->verifySkipped);

    // A list where the object belongs counts as no AI part at all, and the empty answer after it
    // still gives a rating, only with an empty id.
    EXPECT_FALSE(fetchRatingWith(ratingAnswer({{"ai", Json::array()}})).ai.has_value());
    EXPECT_TRUE(fetchRatingWith(Json::object()).id.isEmpty());

    // A present member of the wrong type fails the call, even one not used.
    for (const Json &bad : {ratingAnswer({{"status", 1}}), ratingAnswer({{"teacher_note", false}}),
                            ratingAnswer({{"ai", {{"items", {{"x", 1}}}}}}),
                            ratingAnswer({{"ai", {{"comparison", "none"}}}})}) {
        // The four answers carry a number as status, a boolean as note, an object as the item list
        // and text as the comparison.
        service.onJson("GET", QStringLiteral("/support-ratings/r1"), 200, bad);
        EXPECT_THROW(test::runCoro(client->fetchSupportRating(QStringLiteral("r1"))), TypeException) << bad.dump();
    }
}

TEST_F(ApiClientSupportRatingsTest, CatalogueAndListsSkipWhatIsNotTheirs)
{
    service.onJson("GET", QStringLiteral("/support-ratings/catalog"), 200,
                   Json{{"messages", {{"intro", "안내"}, {"count", 3}}},
                        {"anchors", Json::array({Json{{"value", 0}, {"label", "없음"}}, "x"})},
                        {"types", Json::array({Json{{"key", "other"}, {"teacher_supplied_questions", true},
                                                    {"questions", Json::array({Json{{"item_no", 1}, {"prompt", "p"}}})}},
                                               Json{{"key", "abuse"}, {"procedure_only", true}, {"guidance_key", "g1"}}})}});
    const SupportRatingCatalogDto catalog = test::runCoro(client->fetchSupportRatingCatalog());
    // The message `count` holds a number and is left out, and the rest of the catalogue is still
    // read.
    EXPECT_EQ(catalog.messages, (QMap<QString, QString>{{QStringLiteral("intro"), QStringLiteral("안내")}}));
    ASSERT_EQ(catalog.anchors.size(), 1);
    EXPECT_EQ(catalog.anchors[0].label, QStringLiteral("없음"));
    ASSERT_EQ(catalog.types.size(), 2);
    EXPECT_TRUE(catalog.types[0].teacherSuppliedQuestions);
    EXPECT_EQ(catalog.types[0].questions[0].prompt, QStringLiteral("p"));
    EXPECT_EQ(catalog.types[1].guidanceKey, QStringLiteral("g1"));

    // A missing item list means nothing is due. Entries that are not objects are skipped, but an
    // object in place of the list itself throws.
    service.onJson("GET", QStringLiteral("/support-ratings/due"), 200, Json::object());
    EXPECT_TRUE(test::runCoro(client->fetchDueSupportRatings()).isEmpty());
    service.onJson("GET", QStringLiteral("/support-ratings/due"), 200,
                   Json{{"items", Json::array({Json{{"id", "r1"}, {"student_id", "s1"}, {"type_key", "t"}}, 4, "x"})}});
    const QList<SupportRatingDueDto> due = test::runCoro(client->fetchDueSupportRatings());
    ASSERT_EQ(due.size(), 1);
    EXPECT_EQ(due[0].studentId, QStringLiteral("s1"));
    service.onJson("GET", QStringLiteral("/support-ratings/due"), 200, Json{{"items", {{"id", "r1"}}}});
    EXPECT_THROW(test::runCoro(client->fetchDueSupportRatings()), TypeException);

    service.onJson("GET", QStringLiteral("/students/{id}/support-ratings"), 200,
                   Json{{"items", Json::array({Json{{"id", "r1"}, {"type_key", "other"}, {"other_name", "손 떨림"},
                                                    {"result", "not_applicable"}, {"approved_at", "2025-03-01T09:00:00+09:00"}}})}});
    const QList<SupportRatingHistoryDto> history = test::runCoro(client->fetchSupportRatingHistory(QStringLiteral("s1")));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].otherName, QStringLiteral("손 떨림"));
    // 09:00 at an offset of nine hours is midnight UTC on 1 March 2025. QDateTime compares
    // instants, so the zone of the parsed value does not matter.
    EXPECT_EQ(history[0].approvedAt, QDateTime::fromSecsSinceEpoch(1'740'787'200));
    EXPECT_EQ(lastRequest().target, "/students/s1/support-ratings");
}

TEST_F(ApiClientSupportRatingsTest, AProcedureOnlyTypeIsRefusedWithItsGuidance)
{
    service.onJson("POST", QStringLiteral("/students/{id}/support-ratings/start"), 409,
                   Json{{"detail", {{"code", "procedure_only"}, {"message", "절차 안내"}, {"guidance_key", "abuse_report"}}}});
    try {
        test::runCoro(client->startSupportRating(QStringLiteral("s1"), QStringLiteral("abuse")));
        // Reached only if the call succeeds. An exception of another type passes the catch below
        // and fails the test by itself.
        ADD_FAILURE() << "no conflict";
    } catch (const OutputConflictException &conflict) {
        EXPECT_EQ(conflict.statusCode(), 409);
        EXPECT_EQ(conflict.code(), QStringLiteral("procedure_only"));
        ASSERT_TRUE(conflict.detail().has_value());
        // The default makes a missing key show up as a failed comparison instead of an exception.
        EXPECT_EQ(conflict.detail()->value("guidance_key", ""), "abuse_report");
    }
}

TEST_F(ApiClientSupportRatingsTest, RevealingTheAiWaitsNinetySeconds)
{
    // Declared before the client that holds a pointer to it, so it is destroyed after that client.
    VirtualClock clock;
    auto slowClient = makeClient(&clock);
    service.on("POST", QStringLiteral("/support-ratings/{id}/reveal-ai"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, ratingAnswer());
        response.delayMs = 60'000;
        return response;
    });
    std::exception_ptr error;
    bool done = false;
    // The pointers are parameters, not captures, because a coroutine copies its parameters into
    // its own frame.
    auto run = [](ApiClient *c, std::exception_ptr *out, bool *finished) -> QCoro::Task<> {
        try {
            auto reveal = c->revealSupportRatingAi(QStringLiteral("r1"));
            co_await reveal;
        } catch (...) {
            *out = std::current_exception();
        }
        *finished = true;
    };
    auto task = run(slowClient.get(), &error, &done);
    // The clock may move only once the call is truly in flight.
    ASSERT_TRUE(test::waitUntil([&] { return service.requests().size() == 1; }));
    EXPECT_TRUE(service.requests().constFirst().body.isEmpty());
    clock.advance(89'999ms); // far past the usual 8 seconds
    // Gives a limit that fired too early the chance to finish the call before `done` is checked.
    // The last millisecond then completes 90,000.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    try {
        std::rethrow_exception(error);
    } catch (const ApiNetworkException &network) {
        EXPECT_TRUE(network.isTimeout());
    } catch (...) {
        ADD_FAILURE() << "not a network failure";
    }
}

} // namespace
