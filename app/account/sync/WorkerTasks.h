#pragma once
// Work a sync pass hands to the thread pool so the UI thread only passes
// results along: thousands of rows are built, read and freed on a worker.

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace norvash::syncwork {

// The pool sync work runs on: two threads made once and kept, so a pass never
// waits on the UI thread for a thread to be started. Called on the UI thread.
inline QThreadPool *pool()
{
    static QPointer<QThreadPool> threads;
    if (!threads) {
        threads = new QThreadPool(QCoreApplication::instance());
        threads->setMaxThreadCount(2);
        threads->setExpiryTimeout(-1);
    }
    return threads;
}

// Runs `work` on the thread pool (or on `threads`) and gives back its result,
// moved and never copied on the calling thread; an exception of `work`
// reaches the caller as thrown. Whatever `work` captures is destroyed on the
// worker.
template<typename Work, typename T = std::invoke_result_t<Work &>>
QCoro::Task<T> run(Work work, QThreadPool *threads = nullptr)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(threads ? threads : pool(), [work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    // Awaited as QFuture<void>: awaiting the typed future would copy the
    // result out of it on this thread.
    QFuture<void> finished(future);
    co_await finished;
    Outcome outcome = future.takeResult();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

// Destroys `value` on the thread pool: freeing ten thousand rows takes as
// long as building them.
template<typename T>
void release(T value)
{
    (void)QtConcurrent::run(pool(), [held = std::move(value)]() mutable { T dropped = std::move(held); });
}

} // namespace norvash::syncwork
