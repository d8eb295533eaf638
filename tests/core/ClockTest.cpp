/*
 * Checks that timers and sleeps on a VirtualClock fire only as a test moves the time, in the order
 * of their deadlines and not of their creation. Callbacks log the clock's own time, which shows
 * what it reads while they run. The last test waits in real time on the system clock.
 */
#include "core/Clock.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace std::chrono_literals;

TEST(VirtualClock, FiresTimersInDeadlineOrderAndMovesTime)
{
    // The clock starts at 1000 s, which is 1000000 ms, so a timer of 1 s fires at 1001000.
    VirtualClock clock(QDateTime::fromSecsSinceEpoch(1000));
    std::vector<QString> fired;
    auto late = clock.createTimer();
    auto early = clock.createTimer();
    auto repeating = clock.createTimer();
    late->setCallback([&] { fired.push_back(QStringLiteral("late@") + QString::number(clock.nowMs())); });
    early->setCallback([&] { fired.push_back(QStringLiteral("early@") + QString::number(clock.nowMs())); });
    repeating->setSingleShot(false);
    repeating->setCallback([&] { fired.push_back(QStringLiteral("tick@") + QString::number(clock.nowMs())); });
    late->start(3s);
    early->start(1s);
    repeating->start(2s);

    // The span covers deadlines at 1, 2, 3 and 4 s. The next tick would be at 6 s, so the
    // repeating timer is the one left active. Each callback sees its own deadline as the time, not
    // the end at 1004500.
    clock.advance(4500ms);
    const std::vector<QString> expected{
        QStringLiteral("early@1001000"), QStringLiteral("tick@1002000"),
        QStringLiteral("late@1003000"), QStringLiteral("tick@1004000")};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.nowMs(), 1004500);
    EXPECT_FALSE(late->isActive());
    EXPECT_TRUE(repeating->isActive());
    EXPECT_EQ(clock.activeTimerCount(), 1);
}

TEST(VirtualClock, StoppedAndDestroyedTimersNeverFire)
{
    VirtualClock clock;
    int fired = 0;
    auto stopped = clock.createTimer();
    stopped->setCallback([&] { ++fired; });
    stopped->start(10ms);
    stopped->stop();
    {
        // The timer goes out of scope while it is still running, so its destruction has to
        // withdraw the pending deadline.
        auto destroyed = clock.createTimer();
        destroyed->setCallback([&] { ++fired; });
        destroyed->start(10ms);
    }
    clock.advance(1s);
    EXPECT_EQ(fired, 0);
}

TEST(VirtualClock, SleepResumesOnlyAfterTheInterval)
{
    VirtualClock clock;
    bool woke = false;
    auto sleeper = [](VirtualClock &c, bool *flag) -> QCoro::Task<> {
        co_await c.sleep(5s);
        *flag = true;
    }(clock, &woke);
    // One millisecond short of the interval. The events are handled before the check, so a
    // coroutine resumed too early would be noticed.
    clock.advance(4999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(test::waitUntil([&] { return woke; }));
}

TEST(SystemClock, SleepWaitsOnTheEventLoop)
{
    QElapsedTimer elapsed;
    elapsed.start();
    test::runCoro(Clock::system().sleep(20ms));
    // One millisecond less than asked is accepted, which leaves room for rounding to whole
    // milliseconds.
    EXPECT_GE(elapsed.elapsed(), 19);
}
