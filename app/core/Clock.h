#pragma once

#include <QDateTime>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace norvash {

// A restartable timer created by a Clock. Its callback runs on the thread
// that owns the clock (the UI thread for every timed behaviour).
class Timer {
public:
    virtual ~Timer() = default;
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }

protected:
    void fire()
    {
        if (m_callback)
            m_callback();
    }
    bool m_singleShot = true;

private:
    std::function<void()> m_callback;
};

// Source of the current time and of timers. Everything timed takes a Clock,
// so tests can drive minutes of waiting in microseconds with VirtualClock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    virtual std::unique_ptr<Timer> createTimer() = 0;

    // Completes after the interval has passed on this clock.
    QCoro::Task<> sleep(std::chrono::milliseconds interval);

    // The wall clock with QTimer-based timers.
    static Clock &system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    std::unique_ptr<Timer> createTimer() override;
};

// Time that moves only when a test advances it; due timers fire in deadline
// order during advance().
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'767'225'600)); // 2026-01-01T00:00:00Z
    ~VirtualClock() override;

    QDateTime now() const override;
    std::unique_ptr<Timer> createTimer() override;

    // Moves time forward, firing due timers one at a time and running posted
    // events between them so that resumed coroutines make progress.
    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime &now);
    int activeTimerCount() const;

private:
    class VirtualTimer;
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace norvash
