/*
 * Replaces the window, tray, launch-at-login and notification facilities of the desktop runtime,
 * so tests can drive it without a real desktop. fakeRuntimeDeps builds the fakes and hands them
 * over, with the window, tray and notifier fakes writing to one shared log. The window and tray
 * fakes keep the listener they are given at initialization, and a test plays the user through it.
 * Flags on the fakes make chosen calls throw or hang. A separate clock shifts the time of day
 * without touching running timers.
 */
#pragma once

#include "core/Async.h"
#include "core/Clock.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/runtime/DesktopTrayGateway.h"
#include "desktop/runtime/DesktopWindowGateway.h"
#include "desktop/runtime/LaunchAtLoginGateway.h"
#include "platform/DesktopNotifier.h"

#include <QStringList>

#include <memory>
#include <stdexcept>

namespace norvash::test {

// One log that several fakes write to, so a test sees their order.
using CallLog = std::shared_ptr<QStringList>;

// Calls are logged before anything can fail, so a refused call appears in the log too.
class FakeWindowGateway final : public DesktopWindowGateway {
public:
    explicit FakeWindowGateway(CallLog log) : m_log(std::move(log)) { }

    QCoro::Task<> initialize(DesktopWindowListener &listener) override
    {
        *m_log << QStringLiteral("window.initialize");
        // Thrown inside a coroutine, the error reaches the caller when it awaits the task. The
        // listener stays null in that case.
        if (failInitialize)
            throw std::runtime_error("no window facility");
        // The parameter hides the member of the same name, hence "this->". The pointer is not
        // owned, so a test may use it only while the listener lives.
        this->listener = &listener;
        co_return;
    }
    QCoro::Task<> setMinimumSize(QSize size) override
    {
        *m_log << QStringLiteral("window.minimumSize %1x%2").arg(size.width()).arg(size.height());
        co_return;
    }
    QCoro::Task<> setPreventClose(bool prevent) override
    {
        *m_log << QStringLiteral("window.preventClose %1").arg(prevent ? u"on" : u"off");
        // The last value is kept apart from the log, so a test can ask for the current state
        // without reading through the entries.
        preventClose = prevent;
        co_return;
    }
    QCoro::Task<> show() override
    {
        *m_log << QStringLiteral("window.show");
        co_return;
    }
    QCoro::Task<> focus() override
    {
        *m_log << QStringLiteral("window.focus");
        co_return;
    }
    QCoro::Task<> hide() override
    {
        *m_log << QStringLiteral("window.hide");
        co_return;
    }

    bool failInitialize = false;
    bool preventClose = false;
    DesktopWindowListener *listener = nullptr;

private:
    CallLog m_log;
};

class FakeTrayGateway final : public DesktopTrayGateway {
public:
    explicit FakeTrayGateway(CallLog log) : m_log(std::move(log)) { }

    QCoro::Task<> initialize(DesktopTrayListener &listener) override
    {
        *m_log << QStringLiteral("tray.initialize");
        this->listener = &listener;
        co_return;
    }
    QCoro::Task<> setMenu(QList<DesktopTrayItem> items) override
    {
        *m_log << QStringLiteral("tray.setMenu");
        // Each call replaces the whole menu, so labels() and click() work on the latest one.
        menu = std::move(items);
        co_return;
    }
    QCoro::Task<> popup() override
    {
        *m_log << QStringLiteral("tray.popup");
        co_return;
    }
    QCoro::Task<> destroy() override
    {
        *m_log << QStringLiteral("tray.destroy");
        // The refusal comes after the log entry, so a test can tell a failed destroy from one that
        // was never tried.
        if (failDestroy)
            throw std::runtime_error("tray refused");
        co_return;
    }
    bool isAvailable() const override { return available; }

    // The menu's labels, "-" for a separator.
    QStringList labels() const
    {
        QStringList out;
        for (const DesktopTrayItem &item : menu)
            out << item.label.value_or(QStringLiteral("-"));
        return out;
    }
    // Clicks the entry of that key, as the tray facility would.
    bool click(const QString &key)
    {
        // The first entry with the key wins, and false tells the test that the menu has no such
        // entry. The tray must have been initialized before, since the listener is null until
        // then.
        for (const DesktopTrayItem &item : menu)
            if (item.key == key) {
                listener->onTrayMenuItemClick(item);
                return true;
            }
        return false;
    }

    QList<DesktopTrayItem> menu;
    bool failDestroy = false;
    // A desktop without a tray.
    bool available = true;
    DesktopTrayListener *listener = nullptr;

private:
    CallLog m_log;
};

// Keeps only the current setting and writes nothing to the shared log, so tests check `enabled`
// and not the order of calls.
class FakeLaunchAtLoginGateway final : public LaunchAtLoginGateway {
public:
    QCoro::Task<bool> isEnabled() override { co_return enabled; }
    QCoro::Task<bool> setEnabled(bool value) override
    {
        // The refusal comes before the assignment, so a failed change leaves the old setting in
        // place.
        if (refuse)
            throw std::runtime_error("registry refused");
        enabled = value;
        co_return true;
    }
    bool enabled = false;
    bool refuse = false;
};

// Notices as the system would take them; the next show can fail or hang.
class FakeDesktopNotifier final : public DesktopNotifier {
public:
    explicit FakeDesktopNotifier(CallLog log) : m_log(std::move(log)) { }

    QCoro::Task<> initialize(QString applicationName) override
    {
        *m_log << QStringLiteral("notifier.initialize ") + applicationName;
        if (failInitialize)
            throw std::runtime_error("no notification service");
        co_return;
    }
    QCoro::Task<> show(DesktopNotice notice) override
    {
        // Recorded before it can fail or hang, so this list holds the attempts and not just the
        // notices that got through.
        shown.append(notice);
        // Each show uses up one entry: with {false, true} the first goes through and the second
        // fails. An empty list fails nothing.
        if (!failures.isEmpty() && failures.takeFirst())
            throw std::runtime_error("notice refused");
        if (hangNext) {
            // Cleared at once, so just one show hangs. A show that fails above leaves the flag set
            // for the next one.
            hangNext = false;
            // Nothing here completes it, so the caller waits until a test finishes it through
            // `hanging`.
            auto never = std::make_shared<norvash::detail::Completion<void>>();
            hanging.append(never);
            norvash::detail::Completion<void>::Awaiter waiting{never};
            co_await waiting;
        }
    }
    QCoro::Task<> remove(QString id) override
    {
        removed.append(id);
        co_return;
    }
    // The callback of the last notice shown under `id`.
    void clickLast(const QString &id)
    {
        // Searched from the end because an id can be shown more than once. The search stops at the
        // newest match even when that notice has no callback.
        for (auto it = shown.crbegin(); it != shown.crend(); ++it)
            if (it->id == id) {
                if (it->onClick)
                    it->onClick();
                return;
            }
    }

    QList<DesktopNotice> shown;
    QStringList removed;
    // One entry per coming show: true fails it.
    QList<bool> failures;
    bool hangNext = false;
    bool failInitialize = false;
    QList<std::shared_ptr<norvash::detail::Completion<void>>> hanging;

private:
    CallLog m_log;
};

// The runtime's facilities as fakes that write to `log`, over `clock` and
// `store`; the program's exit does nothing.
inline DesktopRuntimeDeps fakeRuntimeDeps(const CallLog &log, Clock &clock, DemoStore &store)
{
    // The clock and the store are borrowed and must outlive the runtime; the notifier, tray and
    // launch fakes are handed over to it.
    DesktopRuntimeDeps deps;
    deps.clock = &clock;
    deps.notifier = std::make_unique<FakeDesktopNotifier>(log);
    // A factory, because the window exists only later. Copying the log copies the shared pointer,
    // so the window fake writes to the same list as the others.
    deps.windowGateway = [log](QMainWindow &) { return std::make_unique<FakeWindowGateway>(log); };
    deps.trayGateway = std::make_unique<FakeTrayGateway>(log);
    deps.launchAtLoginGateway = std::make_unique<FakeLaunchAtLoginGateway>();
    deps.store = &store;
    deps.exitApplication = [](int) { };
    return deps;
}

// The wall clock of a computer that slept: `jump` moves the time of day,
// while running timers keep their own count, as they do after a suspend.
class SleepingClock final : public Clock {
public:
    explicit SleepingClock(VirtualClock &inner) : m_inner(inner) { }
    // With the inner clock at 10:00, a jump of one hour gives 11:00, while timers from
    // createTimer() still follow the inner clock alone.
    QDateTime now() const override { return m_inner.now().addMSecs(m_offsetMs); }
    std::unique_ptr<Timer> createTimer() override { return m_inner.createTimer(); }
    // Jumps add up, and a negative one moves the time back.
    void jump(std::chrono::milliseconds by) { m_offsetMs += by.count(); }

private:
    VirtualClock &m_inner;
    qint64 m_offsetMs = 0;
};

} // namespace norvash::test
