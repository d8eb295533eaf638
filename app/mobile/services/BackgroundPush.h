#pragma once
// Push messages that arrive while the phone edition is not in the
// foreground: handled for the teacher signed in on this device only.

#include "core/Json.h"
#include "mobile/services/PushEvent.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace norvash {
class Clock;
class SecureStore;
}

namespace norvash::mobile {

class NotificationService;

// Marks in secure storage that the account should sync again when the
// program next comes to the foreground.
class SecurePendingResyncStore {
public:
    static const QString keyPrefix;

    explicit SecurePendingResyncStore(SecureStore &store);

    // "norvash.fcm_resync_pending_nonce.<user id, URI-component encoded>".
    static QString keyFor(const QString &userId);
    // Writes a fresh random UUID under the user's key and gives it back.
    QCoro::Task<QString> markPending(QString userId);

private:
    SecureStore &m_store;
};

using ImportPushHandler = std::function<QCoro::Task<>(ImportPushEvent)>;
using JobPushHandler = std::function<QCoro::Task<>(JobPushEvent)>;

// Handles one push's data for the account of the device's login marker: a
// resync push marks a resync pending, job and import pushes are handed to
// their handlers (awaited); pushes for another account, without a signed-in
// account or with data PushEvent does not read do nothing. A failing marker
// read is logged and ends it; other failures reach the caller.
QCoro::Task<> handleBackgroundPushData(Json data, SecureStore &secureStore, ImportPushHandler onImport,
                                       JobPushHandler onJob);

// The push messaging service's side: starting its app in a background context.
class PushBackend {
public:
    virtual ~PushBackend() = default;
    virtual QCoro::Task<> initializeApp() = 0;
};

// This computer has no push messaging service: starting it always fails.
class UnavailablePushBackend final : public PushBackend {
public:
    QCoro::Task<> initializeApp() override;
};

// What the background entry point runs over; `notifications` makes the
// notice service for one notice (the current platform's by default).
struct BackgroundPushContext {
    PushBackend &backend;
    SecureStore &secureStore;
    Clock &clock;
    std::function<std::shared_ptr<NotificationService>()> notifications;
};

// The background entry point for one push message's data: starts the push
// service's app (a failure is logged and passed over), then handles the data,
// showing a notice for a job or import push. Never throws: failures are logged.
QCoro::Task<> firebaseMessagingBackgroundHandler(Json data, BackgroundPushContext context);

} // namespace norvash::mobile
