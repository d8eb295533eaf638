/*
 * Sends desktop notices over D-Bus and leads the server's signals back to the callers' callbacks.
 * initialize() must run first: it subscribes to the signals, and show() throws without it. show()
 * records a notice under both the caller's id and the server's number once the reply is in;
 * remove() and the closed signal drop those records, while a click only looks one up.
 */
#include "platform/linux/FreedesktopNotifier.h"

#include "core/Errors.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace norvash {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage method(const QString &name)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, name);
}

QString errorText(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
}

FreedesktopNotifier::~FreedesktopNotifier() = default;

QCoro::Task<> FreedesktopNotifier::initialize(QString applicationName)
{
    if (!m_connection.isConnected())
        throw StateException(QStringLiteral("No session bus for desktop notices: ")
                             + m_connection.lastError().message());
    m_applicationName = std::move(applicationName);
    // A later call changes only the application name; the signals are subscribed to once.
    if (!m_initialized) {
        // The slots are named by text and looked up at run time, so these signatures must match
        // the declarations in the header.
        m_connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                             SLOT(onActionInvoked(uint, QString)));
        m_connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                             SLOT(onNotificationClosed(uint, uint)));
        m_initialized = true;
    }
    co_return;
}

QCoro::Task<> FreedesktopNotifier::show(DesktopNotice notice)
{
    if (!m_initialized)
        throw StateException(QStringLiteral("Desktop notices are not set up"));
    QDBusMessage call = method(QStringLiteral("Notify"));
    // 0 asks for a new notice. If the server answered 7 for this id before, 7 is sent and the new
    // notice takes the old one's place.
    const uint replaces = m_serverIds.value(notice.id, 0);
    QVariantMap hints;
    if (notice.silent)
        hints.insert(QStringLiteral("suppress-sound"), true);
    // The "default" action is the click on the notice itself.
    const QStringList actions{QStringLiteral("default"), QStringLiteral("열기")};
    call << m_applicationName << replaces << QString() << notice.title.toHtmlEscaped() << notice.body.toHtmlEscaped()
         << actions << hints << -1;
    // The notifier may be destroyed while the reply is awaited. Until self has been checked, the
    // code after the wait uses only the reply and the coroutine's own values.
    QPointer<FreedesktopNotifier> self(this);
    const QDBusPendingCall pending = m_connection.asyncCall(call);
    const QDBusMessage reply = co_await qCoro(pending).waitForFinished();
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw StateException(QStringLiteral("Showing a desktop notice failed: ") + errorText(reply));
    if (reply.arguments().isEmpty())
        throw StateException(QStringLiteral("Showing a desktop notice failed: no id in the answer"));
    const uint serverId = reply.arguments().constFirst().toUInt();
    if (!self)
        co_return;
    // The server may answer with a new number, say 9 for 7; the callbacks kept under 7 are then
    // dropped without running onClose. With the same number, the insert below overwrites them.
    if (replaces != 0 && replaces != serverId)
        m_shown.remove(replaces);
    m_serverIds.insert(notice.id, serverId);
    m_shown.insert(serverId, Shown{notice.id, std::move(notice.onClick), std::move(notice.onClose)});
}

QCoro::Task<> FreedesktopNotifier::remove(QString id)
{
    // Both records go before the request is sent, so the closed signal that follows finds nothing
    // and onClose does not run. An unknown id yields 0 and sends nothing.
    const uint serverId = m_serverIds.take(id);
    if (serverId == 0)
        co_return;
    m_shown.remove(serverId);
    QDBusMessage call = method(QStringLiteral("CloseNotification"));
    call << serverId;
    const QDBusPendingCall pending = m_connection.asyncCall(call);
    const QDBusMessage reply = co_await qCoro(pending).waitForFinished();
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw StateException(QStringLiteral("Closing a desktop notice failed: ") + errorText(reply));
}

void FreedesktopNotifier::onActionInvoked(uint serverId, const QString &actionKey)
{
    if (actionKey != QStringLiteral("default"))
        return;
    const auto found = m_shown.constFind(serverId);
    if (found == m_shown.constEnd() || !found->onClick)
        return;
    // Copied first, because the callback may call show() or remove() and so change the map that
    // holds it.
    const auto click = found->onClick;
    click();
}

void FreedesktopNotifier::onNotificationClosed(uint serverId, uint)
{
    const auto found = m_shown.find(serverId);
    if (found == m_shown.end())
        return;
    // The record is copied and erased before onClose runs, so the callback can show the same id
    // again without losing the new record.
    const Shown shown = *found;
    m_shown.erase(found);
    // The id is forgotten only while it still leads to this number; a newer notice under the same
    // id stays known.
    if (m_serverIds.value(shown.id) == serverId)
        m_serverIds.remove(shown.id);
    if (shown.onClose)
        shown.onClose();
}

} // namespace norvash
