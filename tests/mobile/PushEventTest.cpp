/*
 * Checks how the data map of a push message is turned into an event, one map per case, and that a
 * map that is incomplete or unknown gives no event instead of a default one.
 */
#include "mobile/services/PushEvent.h"

#include <QList>

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

TEST(PushEventTest, DataMapsReadAsTheirEvents)
{
    struct Case {
        const char *data;
        std::optional<PushEvent> expected;
    };
    // A numeric seq of 7 becomes the text "7" and a missing one stays empty, yet an empty
    // session_id or an unknown event name refuses the whole map. For phone_relay the event may be
    // left out, but a wrong one is refused, as is a recording_id that is a number.
    const QList<Case> cases{
        {R"({"type":"resync"})", PushEvent{ResyncPushEvent{}}},
        {R"({"type":"job_event","event":"draft_ready","session_id":"s1","seq":7})",
         PushEvent{JobPushEvent{QStringLiteral("draft_ready"), QStringLiteral("s1"), QStringLiteral("7")}}},
        {R"({"type":"job_event","event":"topic_suggestion_ready","session_id":"s1"})",
         PushEvent{JobPushEvent{QStringLiteral("topic_suggestion_ready"), QStringLiteral("s1"), std::nullopt}}},
        {R"({"type":"job_event","event":"draft_ready","session_id":""})", std::nullopt},
        {R"({"type":"job_event","event":"other","session_id":"s1"})", std::nullopt},
        {R"({"type":"import_event","event":"import_failed","record_id":"r1"})",
         PushEvent{ImportPushEvent{QStringLiteral("r1"), false}}},
        {R"({"type":"import_event","event":"import_ready","record_id":"r1"})",
         PushEvent{ImportPushEvent{QStringLiteral("r1"), true}}},
        {R"({"type":"import_event","event":"import_ready"})", std::nullopt},
        {R"({"type":"phone_relay","recording_id":"c1"})", PushEvent{PhoneRelayPushEvent{}}},
        {R"({"type":"phone_relay","event":"phone_relay_ready","recording_id":"c1"})", PushEvent{PhoneRelayPushEvent{}}},
        {R"({"type":"phone_relay","event":"other","recording_id":"c1"})", std::nullopt},
        {R"({"type":"phone_relay","recording_id":5})", std::nullopt},
        {R"({"type":"other"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case &c : cases) {
        // Names the failing case by its own JSON, so the table needs no separate labels.
        SCOPED_TRACE(c.data);
        EXPECT_EQ(PushEvent::fromData(Json::parse(c.data)), c.expected);
    }
}

} // namespace
} // namespace norvash::mobile
