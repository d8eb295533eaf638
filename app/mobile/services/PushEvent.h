#pragma once
// What a push message's data asks of the phone.

#include "core/Json.h"

#include <QString>

#include <optional>
#include <variant>

namespace norvash::mobile {

// The account's mirror should be synced again.
struct ResyncPushEvent {
    bool operator==(const ResyncPushEvent &) const = default;
};

// An AI job of a counselling session has finished a step
// ("topic_suggestion_ready" or "draft_ready").
struct JobPushEvent {
    QString event;
    QString sessionId;
    // The push's sequence mark in its text form, when it has one.
    std::optional<QString> seq;
    bool operator==(const JobPushEvent &) const = default;
};

// An import was put in order, or failed.
struct ImportPushEvent {
    QString recordId;
    bool succeeded = false;
    bool operator==(const ImportPushEvent &) const = default;
};

// A recording relayed from another device is ready.
struct PhoneRelayPushEvent {
    bool operator==(const PhoneRelayPushEvent &) const = default;
};

struct PushEvent {
    std::variant<ResyncPushEvent, JobPushEvent, ImportPushEvent, PhoneRelayPushEvent> kind;

    // The event of a push's data map (key to value, values normally texts);
    // none for a type it does not know or data that lacks what its type needs.
    static std::optional<PushEvent> fromData(const Json &data);

    bool operator==(const PushEvent &) const = default;
};

} // namespace norvash::mobile
