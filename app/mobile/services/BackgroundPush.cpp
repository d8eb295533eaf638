/*
 * Handles one push message outside the foreground, from raw JSON to a stored mark or a notice. The
 * entry point tries to start the push backend, then passes the data on with two handlers that show
 * notices. The data is checked against the login marker in secure storage before it is parsed into
 * an event and dispatched by kind. Exceptions from either stage end in the log at the entry point.
 */
#include "mobile/services/BackgroundPush.h"

#include "api/SecureLoginMarkerStorage.h"
#include "core/Errors.h"
#include "mobile/services/NotificationService.h"
#include "platform/SecureStore.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QUuid>

Q_LOGGING_CATEGORY(lcBackgroundPush, "norvash.mobile.push")

namespace norvash::mobile {

namespace {

// The account a push is meant for: "user_id", else "userId", else "uid",
// the first present with a value; none when none is.
std::optional<QString> pushTarget(const Json &data)
{
    // A key holding null counts as absent, so {"user_id": null, "userId": 7} goes on to the second
    // key and gives "7".
    for (const char *key : {"user_id", "userId", "uid"}) {
        const auto found = data.find(key);
        if (found == data.end() || found->is_null())
            continue;
        if (found->is_string())
            return json::toQString(found->get<std::string>());
        // A value that is not a string, such as a number, becomes its JSON text so that it can be
        // compared with the marker.
        return json::dumpString(*found);
    }
    return std::nullopt;
}

// One notice through a service of its own, which is disposed whatever
// happens; a failure is passed on after that.
QCoro::Task<> showOneNotice(const BackgroundPushContext &context,
                            std::function<QCoro::Task<>(NotificationService &)> show)
{
    const std::shared_ptr<NotificationService> service =
        context.notifications ? context.notifications() : NotificationService::forCurrentPlatform(context.clock);
    // The exception is held so that dispose runs on both paths, including when initialize itself
    // fails, and is rethrown afterwards.
    std::exception_ptr failure;
    try {
        auto initializing = service->initialize();
        co_await initializing;
        auto showing = show(*service);
        co_await showing;
    } catch (...) {
        failure = std::current_exception();
    }
    service->dispose();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

const QString SecurePendingResyncStore::keyPrefix = QStringLiteral("norvash.fcm_resync_pending_nonce");

SecurePendingResyncStore::SecurePendingResyncStore(SecureStore &store)
    : m_store(store)
{
}

// Percent-encoding leaves plain ASCII, so the Latin-1 conversion loses nothing. The id "a/b" gives
// a key ending in ".a%2Fb".
QString SecurePendingResyncStore::keyFor(const QString &userId)
{
    // As encodeURIComponent: these marks stay as they are.
    return keyPrefix + u'.' + QString::fromLatin1(QUrl::toPercentEncoding(userId, QByteArrayLiteral("!*'()")));
}

QCoro::Task<QString> SecurePendingResyncStore::markPending(QString userId)
{
    // A later mark for the same account replaces the earlier one under the same key, but with a
    // different value, so the two can be told apart.
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto writing = m_store.write(keyFor(userId), nonce);
    co_await writing;
    co_return nonce;
}

QCoro::Task<> handleBackgroundPushData(Json data, SecureStore &secureStore, ImportPushHandler onImport,
                                       JobPushHandler onJob)
{
    std::optional<QString> marker;
    try {
        auto reading = secureStore.read(SecureLoginMarkerStorage::userIdKey);
        marker = co_await reading;
    } catch (...) {
        // Without the marker the push cannot be matched to an account, so it is dropped rather
        // than handled.
        qCWarning(lcBackgroundPush).noquote()
            << QStringLiteral("Could not read background login marker: ") + describeException(std::current_exception());
        co_return;
    }
    if (!marker || marker->isEmpty())
        co_return;
    const std::optional<QString> target = data.is_object() ? pushTarget(data) : std::nullopt;
    // A push naming no account, or an empty one, is taken as meant for the signed-in account; only
    // a differing id is turned away.
    if (target && !target->isEmpty() && *target != *marker)
        co_return;

    const std::optional<PushEvent> event = PushEvent::fromData(data);
    if (!event)
        co_return;
    if (std::holds_alternative<ResyncPushEvent>(event->kind)) {
        SecurePendingResyncStore pending(secureStore);
        // The mark goes under the marker's id, not the push's, which may be absent.
        auto marking = pending.markPending(*marker);
        co_await marking;
    } else if (const auto *job = std::get_if<JobPushEvent>(&event->kind)) {
        // An empty handler means the event is ignored; calling it would throw.
        if (onJob) {
            auto handling = onJob(*job);
            co_await handling;
        }
    } else if (const auto *import = std::get_if<ImportPushEvent>(&event->kind)) {
        if (onImport) {
            auto handling = onImport(*import);
            co_await handling;
        }
    }
}

QCoro::Task<> UnavailablePushBackend::initializeApp()
{
    // The co_return below makes this a coroutine, so the exception is kept in the task and
    // surfaces when the caller awaits it, not at the call.
    throw Exception(QStringLiteral("No push messaging service on this computer"));
    co_return;
}

QCoro::Task<> firebaseMessagingBackgroundHandler(Json data, BackgroundPushContext context)
{
    try {
        auto starting = context.backend.initializeApp();
        co_await starting;
    } catch (...) {
        // Starting the backend is not a condition for the rest: with UnavailablePushBackend this
        // branch is taken on each message and the data is still handled.
        qCWarning(lcBackgroundPush).noquote() << QStringLiteral("Background Firebase initialization skipped: ")
                + describeException(std::current_exception());
    }
    try {
        // A lambda coroutine reads its captures from the closure, which must therefore outlive the
        // run. handleBackgroundPushData keeps its copy while awaiting it, and context stays in
        // this function's frame throughout.
        const ImportPushHandler onImport = [&context](ImportPushEvent event) -> QCoro::Task<> {
            auto showing = showOneNotice(context, [event](NotificationService &service) {
                return service.showImportReady(event.recordId, event.succeeded);
            });
            co_await showing;
        };
        const JobPushHandler onJob = [&context](JobPushEvent event) -> QCoro::Task<> {
            auto showing = showOneNotice(context, [event](NotificationService &service) {
                return service.showJobEvent(event.event, event.sessionId);
            });
            co_await showing;
        };
        auto handling = handleBackgroundPushData(std::move(data), context.secureStore, onImport, onJob);
        co_await handling;
    } catch (...) {
        qCWarning(lcBackgroundPush).noquote()
            << QStringLiteral("Background FCM handling failed: ") + describeException(std::current_exception());
    }
}

} // namespace norvash::mobile
