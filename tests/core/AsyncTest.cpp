#include "core/Async.h"
#include "core/Clock.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace norvash;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> delayedValue(VirtualClock &clock, int *starts, int value)
{
    ++*starts;
    co_await clock.sleep(100ms);
    co_return value;
}

QCoro::Task<int> delayedFailure(VirtualClock &clock, int *starts)
{
    ++*starts;
    co_await clock.sleep(100ms);
    throw std::runtime_error("boom");
}

template<typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::vector<T> *values, int *errors)
{
    try {
        values->push_back(co_await task);
    } catch (const std::runtime_error &) {
        ++*errors;
    }
}

} // namespace

TEST(SharedFlight, ManyAwaitersShareOneRunAndOneResult)
{
    VirtualClock clock;
    SharedFlight<int> flight;
    int starts = 0;
    int errors = 0;
    std::vector<int> values;
    for (int i = 0; i < 5; ++i)
        launchDetached(collect(flight.run([&] { return delayedValue(clock, &starts, 42); }), &values, &errors), QStringLiteral("collect"));
    EXPECT_TRUE(flight.isRunning());
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return values.size() == 5; }));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(values, std::vector<int>(5, 42));
    EXPECT_FALSE(flight.isRunning());

    // A finished flight starts afresh.
    launchDetached(collect(flight.run([&] { return delayedValue(clock, &starts, 7); }), &values, &errors), QStringLiteral("collect"));
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return values.size() == 6; }));
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(values.back(), 7);
}

TEST(SharedFlight, ManyAwaitersShareOneError)
{
    VirtualClock clock;
    SharedFlight<int> flight;
    int starts = 0;
    int errors = 0;
    std::vector<int> values;
    for (int i = 0; i < 4; ++i)
        launchDetached(collect(flight.run([&] { return delayedFailure(clock, &starts); }), &values, &errors), QStringLiteral("collect"));
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return errors == 4; }));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(values.empty());
}

TEST(SharedFlightMap, JoinsRunningKeyAndForgetsItWhenDone)
{
    VirtualClock clock;
    SharedFlightMap<QString, int> flights;
    int starts = 0;
    int errors = 0;
    std::vector<int> values;
    for (int i = 0; i < 3; ++i)
        launchDetached(collect(flights.run(QStringLiteral("a"), [&] { return delayedValue(clock, &starts, 1); }), &values, &errors), QStringLiteral("a"));
    launchDetached(collect(flights.run(QStringLiteral("b"), [&] { return delayedValue(clock, &starts, 2); }), &values, &errors), QStringLiteral("b"));
    EXPECT_EQ(flights.size(), 2u);
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return values.size() == 4; }));
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(flights.contains(QStringLiteral("a")));
    EXPECT_EQ(flights.size(), 0u);
}

TEST(Async, WithTimeoutFailsPastTheLimitAndPassesResultsWithinIt)
{
    VirtualClock clock;
    int starts = 0;
    bool timedOut = false;
    launchDetached([](VirtualClock &c, int *s, bool *out) -> QCoro::Task<> {
        try {
            co_await withTimeout(delayedValue(c, s, 1), 50ms, c);
        } catch (const TimeoutException &) {
            *out = true;
        }
    }(clock, &starts, &timedOut), QStringLiteral("timeout"));
    clock.advance(60ms);
    ASSERT_TRUE(test::waitUntil([&] { return timedOut; }));
    clock.advance(100ms); // the abandoned task finishes without harm

    int value = 0;
    launchDetached([](VirtualClock &c, int *s, int *out) -> QCoro::Task<> {
        *out = co_await withTimeout(delayedValue(c, s, 9), 500ms, c);
    }(clock, &starts, &value), QStringLiteral("in time"));
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return value == 9; }));
}

TEST(Async, WhenAllGivesResultsInOrderAndTheFirstError)
{
    VirtualClock clock;
    int starts = 0;
    std::vector<int> results;
    launchDetached([](VirtualClock &c, int *s, std::vector<int> *out) -> QCoro::Task<> {
        std::vector<QCoro::Task<int>> tasks;
        tasks.push_back(delayedValue(c, s, 1));
        tasks.push_back(delayedValue(c, s, 2));
        *out = co_await whenAll(std::move(tasks));
    }(clock, &starts, &results), QStringLiteral("all"));
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<int>{1, 2}));

    bool failed = false;
    launchDetached([](VirtualClock &c, int *s, bool *out) -> QCoro::Task<> {
        std::vector<QCoro::Task<int>> tasks;
        tasks.push_back(delayedFailure(c, s));
        tasks.push_back(delayedValue(c, s, 2));
        try {
            co_await whenAll(std::move(tasks));
        } catch (const std::runtime_error &) {
            *out = true;
        }
    }(clock, &starts, &failed), QStringLiteral("all"));
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return failed; }));
}

TEST(Async, DetachedFailuresReachTheHandler)
{
    QString seen;
    setDetachedErrorHandler([&](std::exception_ptr error, const QString &what) {
        seen = what + QStringLiteral(": ") + describeException(error);
    });
    launchDetached([]() -> QCoro::Task<> {
        throw StateException(QStringLiteral("closed"));
        co_return;
    }(), QStringLiteral("step"));
    setDetachedErrorHandler({});
    EXPECT_EQ(seen, QStringLiteral("step: closed"));
}
