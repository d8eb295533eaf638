/*
 * Checks that SerialQueue runs one operation at a time in the order given, and that a failure
 * reaches its own caller without stopping the rest. A watcher awaits each queued task and notes in
 * an Outcome that it ended and with which error. The outcomes and the log belong to the test body,
 * so they must outlive the operations.
 */
#include "core/Clock.h"
#include "core/SerialQueue.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace norvash;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    bool done = false;
    QString error;
};

// Turns a failure into text and does not rethrow it, so done is set on success and on failure
// alike. The tests drop the returned task: the coroutine has started at the call and goes on by
// itself.
QCoro::Task<> watch(QCoro::Task<> task, Outcome *outcome)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        outcome->error = QString::fromUtf8(e.what());
    }
    outcome->done = true;
}

TEST(SerialQueueTest, runsInOrderOneAtATimeAndAFailureDoesNotBlockTheNext)
{
    VirtualClock clock;
    SerialQueue queue;
    QStringList log;
    const auto operation = [&](QString name, std::chrono::milliseconds takes, bool fails) {
        // The name, duration and failure flag are copied because the queue may call this long
        // after the outer call has returned. The clock and the log are locals of the test and stay
        // references.
        return [&, name, takes, fails]() -> QCoro::Task<> {
            log << name + QStringLiteral(" start");
            co_await clock.sleep(takes);
            log << name + QStringLiteral(" end");
            if (fails)
                throw std::runtime_error("refused");
        };
    };
    Outcome first, second, third;
    // The slow first operation must still finish before the quick ones start.
    watch(queue.run(operation(QStringLiteral("a"), 300ms, false)), &first);
    watch(queue.run(operation(QStringLiteral("b"), 10ms, true)), &second);
    watch(queue.run(operation(QStringLiteral("c"), 10ms, false)), &third);
    EXPECT_TRUE(queue.isBusy());
    // The operations end at 300, 310 and 320 ms. The later two start while the clock is moving,
    // and the checks below expect the whole chain to be finished when advance returns.
    clock.advance(1s);

    EXPECT_EQ(log, (QStringList{QStringLiteral("a start"), QStringLiteral("a end"), QStringLiteral("b start"),
                                QStringLiteral("b end"), QStringLiteral("c start"), QStringLiteral("c end")}));
    EXPECT_TRUE(first.done && first.error.isEmpty());
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.error, QStringLiteral("refused"));
    EXPECT_TRUE(third.done && third.error.isEmpty());
    EXPECT_FALSE(queue.isBusy());
}

TEST(SerialQueueTest, anOperationThatThrowsBeforeAwaitingStillLetsTheNextRun)
{
    SerialQueue queue;
    Outcome failing, next;
    // With no co_await or co_return in it this lambda is a plain function, so the exception leaves
    // the call itself and not an awaited task. The queue has to handle that case too.
    watch(queue.run([]() -> QCoro::Task<> { throw std::runtime_error("at once"); }), &failing);
    bool ran = false;
    watch(queue.run([&ran]() -> QCoro::Task<> {
        ran = true;
        co_return;
    }),
          &next);
    EXPECT_EQ(failing.error, QStringLiteral("at once"));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(next.done && next.error.isEmpty());
}

} // namespace
