/*
 * Runs the notifier against a recording notification service on a private D-Bus daemon, so no
 * desktop session is involved. Service and notifier hold separate connections to that daemon
 * within this one process. Calls travel from the notifier to the service, which records them, and
 * the tests send signals back by emitSignal to see which callbacks run. Server ids are
 * predictable, which lets the tests name them in those signals.
 */
#include "core/Errors.h"
#include "platform/linux/FreedesktopNotifier.h"
#include "support/CoroTest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// What a notification server received, and a way to send its signals.
class RecordingNotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    QList<uint> closed;
    // Incremented before use, so the first new notice gets 41 and the next 42.
    uint nextId = 40;

public Q_SLOTS:
    // The parameter types form the D-Bus signature the call is matched against, so the two unused
    // arguments stay in the list, unnamed. The returned id becomes the reply.
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        calls.append({appName, replacesId, summary, body, actions, hints});
        // A replacement keeps its id and uses up no new one.
        return replacesId != 0 ? replacesId : ++nextId;
    }
    // Only records the id and sends no NotificationClosed, so a test that wants that signal emits
    // it itself.
    void CloseNotification(uint id) { closed.append(id); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

// A session bus of the test's own, ended with the test.
class PrivateBus {
public:
    PrivateBus()
    {
        // With nofork the daemon stays the direct child of this QProcess, so killing the process
        // ends the bus. It prints its address to standard output, where it is read below.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000))
            return;
        // Ends once a whole line is there, or when five seconds pass without output. In the latter
        // case the address can stay empty, which SetUp reports as a failure.
        while (!daemon.canReadLine() && daemon.waitForReadyRead(5000)) {
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name, and connectToBus returns the existing one for a known
        // name. Without these calls the next test would get a connection to the daemon killed
        // here.
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    QProcess daemon;
    QString address;
};

class FreedesktopNotifierTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The constructor of PrivateBus cannot fail a test, so its outcome is checked here.
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        serviceConnection = QDBusConnection::connectToBus(bus.address, QStringLiteral("service"));
        ASSERT_TRUE(serviceConnection.isConnected());
        ASSERT_TRUE(serviceConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(serviceConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        notifier = std::make_unique<FreedesktopNotifier>(QDBusConnection::connectToBus(bus.address, QStringLiteral("program")));
        runCoro(notifier->initialize(QStringLiteral("노르바시")));
    }
    void TearDown() override { notifier.reset(); }

    // Sends the signal as a raw message from the service's connection. The argument types must fit
    // the D-Bus signature, which is why callers write ids as unsigned, such as 41u.
    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.Notifications"), name);
        message.setArguments(arguments);
        serviceConnection.send(message);
    }

    // Declared first and so destroyed last: the daemon outlives the service and the notifier.
    PrivateBus bus;
    QDBusConnection serviceConnection{QString()};
    RecordingNotificationService service;
    std::unique_ptr<FreedesktopNotifier> notifier;
};

TEST_F(FreedesktopNotifierTest, showsEscapedTextUnderTheProgramsNameAndReplacesById)
{
    int clicks = 0;
    // Markup characters in both title and text show that each is escaped. The flag is the silent
    // setting, followed by the click callback and an empty closed callback.
    DesktopNotice notice{QStringLiteral("reminder-1"), QStringLiteral("<b>x</b>"), QStringLiteral("09:05 a & b 상담"),
                         true, [&clicks] { ++clicks; }, {}};
    runCoro(notifier->show(notice));
    ASSERT_EQ(service.calls.size(), 1);
    const auto &first = service.calls.at(0);
    EXPECT_EQ(first.appName, QStringLiteral("노르바시"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("&lt;b&gt;x&lt;/b&gt;"));
    EXPECT_EQ(first.body, QStringLiteral("09:05 a &amp; b 상담"));
    EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));
    EXPECT_EQ(first.hints.value(QStringLiteral("suppress-sound")), QVariant(true));

    // The same id again carries the shown notice's server id; with sound on, no hint.
    notice.silent = false;
    runCoro(notifier->show(notice));
    ASSERT_EQ(service.calls.size(), 2);
    // The first call sent 0 and was answered with 41. The notifier must have kept that number
    // under reminder-1 to send it here.
    EXPECT_EQ(service.calls.at(1).replacesId, 41u);
    EXPECT_FALSE(service.calls.at(1).hints.contains(QStringLiteral("suppress-sound")));

    // Another action than the click does nothing; the click runs the callback.
    emitSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("other")});
    emitSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("default")});
    // Signals arrive asynchronously, so the count is waited for, not read at once.
    ASSERT_TRUE(test::waitUntil([&] { return clicks == 1; }));
}

TEST_F(FreedesktopNotifierTest, aClosedOrRemovedNoticeForgetsItsCallbacks)
{
    int clicks = 0;
    bool closed = false;
    runCoro(notifier->show({QStringLiteral("a"), QStringLiteral("t"), QStringLiteral("b"), false,
                            [&clicks] { ++clicks; }, [&closed] { closed = true; }}));
    emitSignal(QStringLiteral("NotificationClosed"), {41u, 2u});
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    // The notice with id 41 is closed by now, so this click must not reach its callback.
    emitSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("default")});

    runCoro(notifier->show({QStringLiteral("b"), QStringLiteral("t"), QStringLiteral("b"), false,
                            [&clicks] { ++clicks; }, {}}));
    runCoro(notifier->remove(QStringLiteral("b")));
    // Notice b was the second new one, hence 42. The notifier has to translate its own string id
    // into that number.
    EXPECT_EQ(service.closed, QList<uint>{42u});
    // The service sent no closed signal for 42, so the callback must have been dropped by remove
    // itself.
    emitSignal(QStringLiteral("ActionInvoked"), {42u, QStringLiteral("default")});
    // A round trip through the bus, so any late signal has arrived.
    runCoro(notifier->show({QStringLiteral("c"), QStringLiteral("t"), QStringLiteral("b"), false, {}, {}}));
    // Zero covers both late clicks, on 41 and on 42. They were sent before the reply to the last
    // show on the same connection, so they reach the notifier ahead of it.
    EXPECT_EQ(clicks, 0);
    // A new notice of a removed id starts afresh.
    EXPECT_EQ(service.calls.last().replacesId, 0u);
}

TEST(FreedesktopNotifierNoBusTest, initializeFailsWithoutABus)
{
    // connectToBus does not throw for an unreachable address; it returns an unconnected object, so
    // the failure first surfaces in initialize.
    FreedesktopNotifier notifier(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/norvash-bus"), QStringLiteral("none")));
    EXPECT_THROW(runCoro(notifier.initialize(QStringLiteral("노르바시"))), StateException);
    // After a failed initialize, show must report the error as well, not drop the notice silently.
    EXPECT_THROW(runCoro(notifier.show({QStringLiteral("a"), QStringLiteral("t"), QStringLiteral("b"), false, {}, {}})),
                 StateException);
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

} // namespace
} // namespace norvash

#include "FreedesktopNotifierTest.moc"
