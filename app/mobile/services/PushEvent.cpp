/*
 * Turns the JSON data of a push message into a typed event, or into none when it is unknown or
 * incomplete. PushEvent::fromData() picks the kind by "type" and then checks the fields that kind
 * needs. A required field of the wrong JSON type counts as missing, so bad data is refused without
 * an exception.
 */
#include "mobile/services/PushEvent.h"

namespace norvash::mobile {

namespace {

// The value under `key` when it is a text.
std::optional<QString> pushText(const Json &data, const char *key)
{
    const auto found = data.find(key);
    if (found == data.end() || !found->is_string())
        return std::nullopt;
    return json::toQString(found->get<std::string>());
}

// The text form of any value under `key`; none when absent or null.
std::optional<QString> pushTextForm(const Json &data, const char *key)
{
    const auto found = data.find(key);
    if (found == data.end() || found->is_null())
        return std::nullopt;
    if (found->is_string())
        return json::toQString(found->get<std::string>());
    // A number is accepted as well as a text: 7 and "7" both give "7".
    return json::dumpString(*found);
}

} // namespace

std::optional<PushEvent> PushEvent::fromData(const Json &data)
{
    if (!data.is_object())
        return std::nullopt;
    const std::optional<QString> type = pushText(data, "type");
    if (!type)
        return std::nullopt;
    const std::optional<QString> event = pushText(data, "event");
    // Needs no other field, so "event" is ignored here.
    if (*type == u"resync")
        return PushEvent{ResyncPushEvent{}};
    if (*type == u"job_event") {
        const std::optional<QString> sessionId = pushText(data, "session_id");
        if (!event || (*event != u"topic_suggestion_ready" && *event != u"draft_ready") || !sessionId
            || sessionId->isEmpty())
            return std::nullopt;
        return PushEvent{JobPushEvent{*event, *sessionId, pushTextForm(data, "seq")}};
    }
    if (*type == u"import_event") {
        const std::optional<QString> recordId = pushText(data, "record_id");
        if (!event || (*event != u"import_ready" && *event != u"import_failed") || !recordId || recordId->isEmpty())
            return std::nullopt;
        return PushEvent{ImportPushEvent{*recordId, *event == u"import_ready"}};
    }
    if (*type == u"phone_relay") {
        // "event" may be absent or null, but any other value must be the expected text; the number
        // 5, for example, is refused. "recording_id" must be a text, though the event does not
        // carry it.
        const bool eventAbsent = !data.contains("event") || data["event"].is_null();
        if ((!eventAbsent && event != QStringLiteral("phone_relay_ready")) || !pushText(data, "recording_id"))
            return std::nullopt;
        return PushEvent{PhoneRelayPushEvent{}};
    }
    return std::nullopt;
}

} // namespace norvash::mobile
