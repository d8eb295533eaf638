/*
 * Supplies time in two ways: from the system through Qt, and from a counter that moves only on
 * request. Timers of the second kind register in a state block shared with their clock; advance()
 * picks the next due one, moves the counter to its deadline and triggers it. sleep() works on
 * either clock by suspending on a one-shot timer whose callback posts the resumption, so advance()
 * has to deliver posted events after each trigger.
 */
#include "core/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace norvash {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Stopped before the callback, not after: a callback that calls start() again would
            // otherwise have its new run cancelled.
            if (m_singleShot)
                m_timer.stop();
            fire();
        });
    }
    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

// Resumes the awaiting coroutine when the timer fires.
class SleepAwaiter {
public:
    SleepAwaiter(Clock &clock, std::chrono::milliseconds interval)
        : m_timer(clock.createTimer())
        , m_interval(interval)
    {
    }
    bool await_ready() const noexcept { return m_interval.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_timer->setSingleShot(true);
        // Resume from the event loop: resuming inside the callback would
        // destroy this awaiter, and with it the timer that is still firing.
        m_timer->setCallback([handle] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
        m_timer->start(m_interval);
    }
    void await_resume() noexcept {}

private:
    std::unique_ptr<Timer> m_timer;
    std::chrono::milliseconds m_interval;
};

} // namespace

QCoro::Task<> Clock::sleep(std::chrono::milliseconds interval)
{
    // The awaiter is a temporary kept in the coroutine frame until the co_await ends, which keeps
    // its timer alive while suspended.
    co_await SleepAwaiter(*this, interval);
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

std::unique_ptr<Timer> SystemClock::createTimer()
{
    return std::make_unique<QtTimer>();
}

struct VirtualClock::State {
    qint64 nowMs = 0;
    quint64 nextSequence = 0;
    // Not owned: a timer adds itself on construction and removes itself on destruction.
    std::vector<VirtualTimer *> timers;
};

class VirtualClock::VirtualTimer final : public Timer {
public:
    explicit VirtualTimer(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
        m_state->timers.push_back(this);
    }
    ~VirtualTimer() override
    {
        auto &timers = m_state->timers;
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    }
    void start(std::chrono::milliseconds interval) override
    {
        m_interval = std::max<qint64>(0, interval.count());
        m_deadline = m_state->nowMs + m_interval;
        m_sequence = m_state->nextSequence++;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    qint64 deadline() const { return m_deadline; }
    quint64 sequence() const { return m_sequence; }
    void trigger()
    {
        if (m_singleShot) {
            m_active = false;
        } else {
            // The next deadline counts from the last one, not from the current time: a 100 ms
            // timer advanced by 250 ms fires at 100 and 200 and is next due at 300. The minimum of
            // 1 keeps a zero interval from being due at the same instant for ever, which would
            // trap advance().
            m_deadline += std::max<qint64>(1, m_interval);
            m_sequence = m_state->nextSequence++;
        }
        fire();
    }

private:
    std::shared_ptr<State> m_state;
    qint64 m_interval = 0;
    qint64 m_deadline = 0;
    quint64 m_sequence = 0;
    bool m_active = false;
};

VirtualClock::VirtualClock(QDateTime start)
    : m_state(std::make_shared<State>())
{
    m_state->nowMs = start.toMSecsSinceEpoch();
}

VirtualClock::~VirtualClock() = default;

QDateTime VirtualClock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(m_state->nowMs);
}

std::unique_ptr<Timer> VirtualClock::createTimer()
{
    return std::make_unique<VirtualTimer>(m_state);
}

void VirtualClock::advance(std::chrono::milliseconds by)
{
    const qint64 target = m_state->nowMs + std::max<qint64>(0, by.count());
    QCoreApplication::sendPostedEvents();
    for (;;) {
        // Searches afresh each round, because a callback or posted event may add, stop or destroy
        // timers. Equal deadlines go to the lower sequence, so the timer started first fires
        // first.
        VirtualTimer *due = nullptr;
        for (VirtualTimer *timer : m_state->timers) {
            if (!timer->isActive() || timer->deadline() > target)
                continue;
            if (!due || timer->deadline() < due->deadline()
                || (timer->deadline() == due->deadline() && timer->sequence() < due->sequence()))
                due = timer;
        }
        if (!due)
            break;
        // setNow() may have put the time past this deadline; the overdue timer then fires without
        // moving time back.
        m_state->nowMs = std::max(m_state->nowMs, due->deadline());
        due->trigger();
        QCoreApplication::sendPostedEvents();
    }
    m_state->nowMs = target;
}

void VirtualClock::setNow(const QDateTime &now)
{
    // Deadlines stay as they were and nothing fires until the next advance().
    m_state->nowMs = now.toMSecsSinceEpoch();
}

int VirtualClock::activeTimerCount() const
{
    return int(std::count_if(m_state->timers.begin(), m_state->timers.end(),
                             [](const VirtualTimer *t) { return t->isActive(); }));
}

} // namespace norvash
