#pragma once
// Work a sync pass hands to the thread pool so the UI thread only passes
// results along: thousands of rows are built, read and freed on a worker.

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorotask.h>

#include <coroutine>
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

// Suspends the calling coroutine while `job` runs on `threads`; the worker
// hands the wake-up back as a posted call once it holds no lock. (Awaiting
// the task's future instead would let the waiting thread wake inside the
// future's lock and wait there until the worker's next turn on a core.)
template<typename Job>
struct PoolHandBack {
    QThreadPool *threads;
    Job job;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto *receiver = new QObject; // on the waiting thread
        (void)QtConcurrent::run(threads, [job = std::move(job), receiver, waiting]() mutable {
            job();
            QMetaObject::invokeMethod(
                receiver,
                [receiver, waiting] {
                    receiver->deleteLater();
                    waiting.resume();
                },
                Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};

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
    Outcome outcome;
    auto job = [&outcome, work = std::move(work)]() mutable {
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
    };
    PoolHandBack<decltype(job)> finished{threads ? threads : pool(), std::move(job)};
    co_await std::move(finished);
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
