/*
 * Checks the guidance calls: listing items, creating and patching a hand-off, and closing an item.
 * A small fixture starts a fake service, points a real client at it and gives that client a
 * session; two helpers set an answer and run the call that reads it. Tests look at the most recent
 * request, so they need no clearing between calls but must check a request before making the next
 * one.
 */
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::fake;

namespace {

class ApiClientGuidanceTest : public ::testing::Test {
protected:
    // A failed listen is fatal and gtest then skips the test body, so no test runs with a null
    // client.
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        client = std::make_unique<ApiClient>(std::nullopt, settings);
        ApiClientTesting::adoptSession(*client, QStringLiteral("access-1"));
    }

    QList<GuidanceDto> guidanceWith(const Json &answer)
    {
        service.onJson("GET", QStringLiteral("/guidance"), 200, answer);
        return test::runCoro(client->fetchGuidance());
    }

    GuidanceHandoffDto handoffWith(const Json &answer)
    {
        service.onJson("POST", QStringLiteral("/guidance/{id}/handoff"), 200, answer);
        return test::runCoro(client->createGuidanceHandoff(QStringLiteral("g1")));
    }

    // Needs at least one recorded request, since constLast must not be called on an empty list.
    const FakeRequest &lastRequest() const { return service.requests().constLast(); }

    // Declared before the client so that it is destroyed after it.
    FakeService service;
    std::unique_ptr<ApiClient> client;
};

TEST_F(ApiClientGuidanceTest, FetchAsksForOpenItemsThenTheStudent)
{
    service.onJson("GET", QStringLiteral("/guidance"), 200, Json::array());
    test::runCoro(client->fetchGuidance());
    EXPECT_EQ(lastRequest().target, "/guidance?status=open");
    // The student id holds a space, "&" and "=". Encoded as %20, %26 and %3D they stay one value
    // and cannot add a second parameter x.
    test::runCoro(client->fetchGuidance(QStringLiteral("s 1&x=2")));
    EXPECT_EQ(lastRequest().target, "/guidance?status=open&student_id=s%201%26x%3D2");
    EXPECT_EQ(lastRequest().header("authorization"), "Bearer access-1");
}

TEST_F(ApiClientGuidanceTest, GuidanceItemsAreReadInOrderSkippingNonObjects)
{
    // Entries of the wrong kind in a list are passed over: "noise" among the items, 2 among the
    // evidence ids, 3 among the nested items. An unreadable created_at does not fail its item
    // either.
    const QList<GuidanceDto> items = guidanceWith(Json::array({
        Json{{"id", "g1"}, {"kind", "abuse_risk"}, {"message", "신고 검토"}, {"evidence_ids", Json::array({"e1", 2})}},
        "noise",
        Json{{"id", "g2"}, {"kind", "observation"}, {"handoff_available", true},
             {"next_actions", Json::array({"상담"})}, {"created_at", "garbage"},
             {"facts", {{"from_date", "2025-03-01"}, {"evidence_count", 4.7}, {"settings", Json::array({"교실"})}}},
             {"items", Json::array({Json{{"id", "i1"}, {"previous_occurrences", 2}}, 3})}},
    }));
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0].isAbuseRisk());
    EXPECT_EQ(items[0].evidenceIds, QStringList{QStringLiteral("e1")});
    // Without "handoff_available" no hand-off, without "facts" no facts.
    EXPECT_FALSE(items[0].handoffAvailable);
    EXPECT_FALSE(items[0].facts.has_value());
    EXPECT_FALSE(items[1].isAbuseRisk());
    EXPECT_TRUE(items[1].handoffAvailable);
    ASSERT_TRUE(items[1].facts.has_value());
    // 4.7 is cut to 4, not rounded to 5.
    EXPECT_EQ(items[1].facts->evidenceCount, 4);
    EXPECT_EQ(items[1].facts->settings, QStringList{QStringLiteral("교실")});
    EXPECT_FALSE(items[1].facts->responseCount.has_value());
    ASSERT_EQ(items[1].items.size(), 1);

    // The leniency ends at the outer shape and at known fields: an object in place of the list,
    // "yes" for a flag and "4" for a count throw.
    for (const Json &bad : {Json{{"items", Json::array()}}, Json::array({Json{{"handoff_available", "yes"}}}),
                            Json::array({Json{{"facts", {{"evidence_count", "4"}}}}})}) {
        service.onJson("GET", QStringLiteral("/guidance"), 200, bad);
        EXPECT_THROW(test::runCoro(client->fetchGuidance()), TypeException) << bad.dump();
    }
}

TEST_F(ApiClientGuidanceTest, OnlyAnApprovedHandoffTheServiceAllowsCanBeExported)
{
    // Missing content becomes an empty object, while a missing screening stays unset, so that no
    // answer is not taken for false.
    const GuidanceHandoffDto draft = handoffWith(Json{{"id", "h1"}, {"status", "draft"}});
    EXPECT_EQ(draft.content, Json::object());
    EXPECT_FALSE(draft.emotionalBehaviorScreening.has_value());
    EXPECT_TRUE(lastRequest().body.isEmpty());

    // Both conditions are needed: approval without can_export fails, as does can_export on a
    // draft.
    EXPECT_FALSE(handoffWith(Json{{"status", "approved"}}).isExportable());
    EXPECT_FALSE(handoffWith(Json{{"status", "draft"}, {"can_export", true}}).isExportable());
    const GuidanceHandoffDto approved = handoffWith(
        Json{{"status", "approved"}, {"can_export", true}, {"content", {{"summary", "요약"}}}, {"approved_at", "2025-03-01"}});
    EXPECT_TRUE(approved.isExportable());
    EXPECT_EQ(approved.content, Json({{"summary", "요약"}}));
    EXPECT_TRUE(approved.approvedAt.has_value());

    service.onJson("POST", QStringLiteral("/guidance/{id}/handoff"), 200, Json{{"content", "요약"}});
    EXPECT_THROW(test::runCoro(client->createGuidanceHandoff(QStringLiteral("g1"))), TypeException);
}

TEST_F(ApiClientGuidanceTest, PatchAndCloseSendTheirBodiesExactly)
{
    service.onJson("PATCH", QStringLiteral("/guidance/{id}/handoff"), 200, Json{{"status", "approved"}});
    // An unset screening is sent as null, and the key is not left out; false below is a real
    // answer. The content keeps the order b, a in which it was built.
    test::runCoro(client->patchGuidanceHandoff(QStringLiteral("g1"), Json{{"b", 1}, {"a", "x"}}, std::nullopt,
                                               QStringLiteral("approved")));
    EXPECT_EQ(lastRequest().target, "/guidance/g1/handoff");
    EXPECT_EQ(lastRequest().body,
              QByteArrayLiteral(R"({"content":{"b":1,"a":"x"},"emotional_behavior_screening":null,"status":"approved"})"));
    test::runCoro(client->patchGuidanceHandoff(QStringLiteral("g1"), Json::object(), false, QStringLiteral("draft")));
    EXPECT_EQ(lastRequest().body, QByteArrayLiteral(R"({"content":{},"emotional_behavior_screening":false,"status":"draft"})"));

    service.onJson("PATCH", QStringLiteral("/guidance/{id}/close"), 200, Json{{"id", "g1"}});
    // Without a detail the key is absent from the body.
    test::runCoro(client->closeGuidance(QStringLiteral("g1"), QStringLiteral("resolved")));
    EXPECT_EQ(lastRequest().target, "/guidance/g1/close");
    EXPECT_EQ(lastRequest().body, QByteArrayLiteral(R"({"reason":"resolved"})"));
    const GuidanceDto closed =
        test::runCoro(client->closeGuidance(QStringLiteral("g1"), QStringLiteral("other"), QStringLiteral("전학")));
    EXPECT_EQ(closed.id, QStringLiteral("g1"));
    EXPECT_EQ(lastRequest().json(), Json({{"reason", "other"}, {"detail", "전학"}}));
}

} // namespace
