/*
 * Runs the coroutine helpers on a VirtualClock, so that tasks of 100 to 300 ms end only when a
 * test moves the time. Small tasks count their starts or ends in integers that the test body owns,
 * and a collector turns their outcomes into a list of values and a count of errors. The clock
 * tests launch the work detached, advance the clock, wait for the outcome and only then compare
 * the counters. Those counters and the clock are reached by pointer or reference, so they must
 * outlive the tasks.
 */
#include "core/Async.h"
#include "core/Clock.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace norvash;
using namespace std::chrono_literals;

namespace {

// QCoro tasks start at the call, so the count rises before the sleep suspends. A test can
// therefore tell from starts alone how often the function was called.
QCoro::Task<int> delayedValue(VirtualClock &clock, int *starts, int value)
{
    ++*starts;
    co_await clock.sleep(100ms);
    co_return value;
}

QCoro::Task<int> delayedFailure(VirtualClock &clock, int *starts)
{
    ++*starts;
    // The sleep comes before the throw, so the error arrives while several awaiters are already
    // waiting, not during the first call.
    co_await clock.sleep(100ms);
    throw std::runtime_error("boom");
}

// Ends after `after` on the clock, counting itself in `ended`, and fails with
// `failure` when one is given.
QCoro::Task<> step(VirtualClock &clock, std::chrono::milliseconds after, int *ended, const char *failure)
{
    co_await clock.sleep(after);
    // Counted before the throw, so a failing task is counted as ended too.
    ++*ended;
    if (failure)
        throw std::runtime_error(failure);
}

// Takes the task by value, so the coroutine frame owns it while it waits. The await stands inside
// the try, so a failure raised in the task becomes one more error and adds no value. Exceptions
// that are not a std::runtime_error pass on to whoever launched this.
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
    // All five calls are made before the clock moves, so the first run is still asleep when the
    // other four join it.
    for (int i = 0; i < 5; ++i)
        launchDetached(collect(flight.run([&] { return delayedValue(clock, &starts, 42); }), &values, &errors), QStringLiteral("collect"));
    EXPECT_TRUE(flight.isRunning());
    clock.advance(100ms);
    // Awaiters may resume later than the advance itself, so the size is waited for. The assertion
    // ends the test here if they never do.
    ASSERT_TRUE(test::waitUntil([&] { return values.size() == 5; }));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(values, std::vector<int>(5, 42));
    EXPECT_FALSE(flight.isRunning());

    // A finished flight starts afresh.
    launchDetached(collect(flight.run([&] { return delayedValue(clock, &starts, 7); }), &values, &errors), QStringLiteral("collect"));
    // The second run began at 100 ms on this clock, so it ends at 200 ms. The factory is called
    // once more, which takes starts from 1 to 2.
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
    // One throw has to reach all four awaiters: errors becomes 4 while starts stays 1.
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
    // Another key gets a run of its own. Four calls thus make two flights and two starts, but four
    // values: three from "a" and one from "b".
    launchDetached(collect(flights.run(QStringLiteral("b"), [&] { return delayedValue(clock, &starts, 2); }), &values, &errors), QStringLiteral("b"));
    EXPECT_EQ(flights.size(), 2u);
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return values.size() == 4; }));
    EXPECT_EQ(starts, 2);
    // A finished key has to leave the map by itself, or the map would grow with each new key.
    EXPECT_FALSE(flights.contains(QStringLiteral("a")));
    EXPECT_EQ(flights.size(), 0u);
}

TEST(Async, WithTimeoutFailsPastTheLimitAndPassesResultsWithinIt)
{
    VirtualClock clock;
    int starts = 0;
    bool timedOut = false;
    // The coroutine gets its data as parameters, which are kept in its frame. Captures would live
    // in the lambda object, a temporary that is gone before the coroutine resumes.
    launchDetached([](VirtualClock &c, int *s, bool *out) -> QCoro::Task<> {
        try {
            co_await withTimeout(delayedValue(c, s, 1), 50ms, c);
        } catch (const TimeoutException &) {
            *out = true;
        }
    }(clock, &starts, &timedOut), QStringLiteral("timeout"));
    // 60 ms is past the limit of 50 ms but short of the 100 ms the task needs, so the timeout
    // comes first.
    clock.advance(60ms);
    ASSERT_TRUE(test::waitUntil([&] { return timedOut; }));
    clock.advance(100ms); // the abandoned task finishes without harm

    int value = 0;
    launchDetached([](VirtualClock &c, int *s, int *out) -> QCoro::Task<> {
        *out = co_await withTimeout(delayedValue(c, s, 9), 500ms, c);
    }(clock, &starts, &value), QStringLiteral("in time"));
    // The clock stood at 160 ms when this task began, so it ends at 260 ms, well within its own
    // limit of 500 ms.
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
    // Both tasks began sleeping when they were created, so one advance of 100 ms ends both. Run
    // one after the other they would need 200 ms.
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<int>{1, 2}));

    bool failed = false;
    launchDetached([](VirtualClock &c, int *s, bool *out) -> QCoro::Task<> {
        std::vector<QCoro::Task<int>> tasks;
        tasks.push_back(delayedFailure(c, s));
        // A task that succeeds beside the failing one must not hide the error.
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

TEST(Async, WhenAllOverVoidTasksRethrowsTheFirstErrorAfterAllHaveEnded)
{
    struct Case {
        const char *name;
        std::vector<const char *> failures; // per task, none for success
        std::optional<std::string> thrown;
    };
    const std::vector<Case> cases{
        {"none fails", {nullptr, nullptr, nullptr}, std::nullopt},
        {"one fails", {nullptr, "second", nullptr}, "second"},
        {"two fail", {nullptr, "second", "third"}, "second"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        // In order of their ends: a failing task ends while the last one
        // still runs.
        const std::vector<std::chrono::milliseconds> delays{100ms, 200ms, 300ms};
        int ended = 0;
        // Starts at -1, so that "never settled" differs from "settled with no task ended".
        int endedWhenSettled = -1;
        bool settled = false;
        std::optional<std::string> thrown;
        launchDetached([](VirtualClock &clk, std::vector<std::chrono::milliseconds> after, std::vector<const char *> failures,
                          int *count, int *atSettle, bool *done, std::optional<std::string> *error) -> QCoro::Task<> {
            std::vector<QCoro::Task<>> tasks;
            for (std::size_t i = 0; i < after.size(); ++i)
                tasks.push_back(step(clk, after[i], count, failures[i]));
            try {
                auto all = whenAll(std::move(tasks));
                co_await all;
            } catch (const std::runtime_error &e) {
                *error = e.what();
            }
            *atSettle = *count;
            *done = true;
        }(clock, delays, c.failures, &ended, &endedWhenSettled, &settled, &thrown), QStringLiteral("all"));
        // At 299 ms the first two tasks have ended, including the one that may fail at 200 ms,
        // while the third has 1 ms left. Handling the pending events gives a result that settles
        // too early the chance to show.
        clock.advance(299ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(settled);
        clock.advance(1ms);
        ASSERT_TRUE(test::waitUntil([&] { return settled; }));
        EXPECT_EQ(endedWhenSettled, 3);
        // When two tasks fail, the error from 200 ms is kept and the one from 300 ms is dropped,
        // so "second" is thrown and not "third".
        EXPECT_EQ(thrown, c.thrown);
    }
}

TEST(Async, DetachedFailuresReachTheHandler)
{
    QString seen;
    setDetachedErrorHandler([&](std::exception_ptr error, const QString &what) {
        seen = what + QStringLiteral(": ") + describeException(error);
    });
    // The throw comes before any suspension, so the handler has run by the time launchDetached
    // returns and seen needs no waiting. The co_return is never reached, but it makes the lambda a
    // coroutine. Without it the exception would leave the call itself, and launchDetached would
    // get no task.
    launchDetached([]() -> QCoro::Task<> {
        throw StateException(QStringLiteral("closed"));
        co_return;
    }(), QStringLiteral("step"));
    // The handler refers to the local seen, so it has to be replaced before this test returns.
    setDetachedErrorHandler({});
    EXPECT_EQ(seen, QStringLiteral("step: closed"));
}
