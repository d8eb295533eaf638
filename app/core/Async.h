#pragma once

#include "core/Clock.h"
#include "core/Errors.h"

#include <QCoreApplication>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace norvash {

namespace detail {

template<typename T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// One result (or one error) delivered to every coroutine waiting for it.
template<typename T>
struct Completion {
    bool done = false;
    std::optional<StoredValue<T>> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void succeed(StoredValue<T> result)
    {
        if (done)
            return;
        value = std::move(result);
        finish();
    }
    void fail(std::exception_ptr failure)
    {
        if (done)
            return;
        error = std::move(failure);
        finish();
    }
    void finish()
    {
        done = true;
        auto ready = std::move(waiters);
        waiters.clear();
        for (auto handle : ready)
            handle.resume();
    }

    struct Awaiter {
        std::shared_ptr<Completion> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };
};

template<typename T>
QCoro::Task<> driveInto(std::shared_ptr<Completion<T>> state, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->succeed(std::monostate{});
        } else {
            state->succeed(co_await task);
        }
    } catch (...) {
        state->fail(std::current_exception());
    }
}

} // namespace detail

// One running operation that any number of callers can await: the first
// caller starts it, later callers join it, and all of them receive the same
// result or the same error. Once it has finished the next run starts afresh.
template<typename T>
class SharedFlight {
public:
    bool isRunning() const { return m_state && !m_state->done; }

    template<typename StartOperation>
    QCoro::Task<T> run(StartOperation start)
    {
        auto state = m_state;
        if (!state || state->done) {
            state = std::make_shared<detail::Completion<T>>();
            m_state = state;
            detail::driveInto<T>(state, start());
        }
        typename detail::Completion<T>::Awaiter awaiter{state};
        co_return co_await awaiter;
    }

private:
    std::shared_ptr<detail::Completion<T>> m_state;
};

// Shared operations by key (a record id, a job id): a caller for a key that is
// in flight joins the running operation; the entry leaves the map when its
// operation completes.
template<typename Key, typename T>
class SharedFlightMap {
public:
    bool contains(const Key &key) const { return m_entries->count(key) > 0; }
    std::size_t size() const { return m_entries->size(); }

    template<typename StartOperation>
    QCoro::Task<T> run(Key key, StartOperation start)
    {
        std::shared_ptr<detail::Completion<T>> state;
        auto found = m_entries->find(key);
        if (found != m_entries->end()) {
            state = found->second;
        } else {
            state = std::make_shared<detail::Completion<T>>();
            (*m_entries)[key] = state;
            detail::driveInto<T>(state, start());
            // The operation may already have finished synchronously.
            std::weak_ptr<Entries> entries = m_entries;
            removeWhenDone(entries, key, state);
        }
        typename detail::Completion<T>::Awaiter awaiter{state};
        co_return co_await awaiter;
    }

private:
    using Entries = std::map<Key, std::shared_ptr<detail::Completion<T>>>;

    static QCoro::Task<> removeWhenDone(std::weak_ptr<Entries> entries, Key key,
                                        std::shared_ptr<detail::Completion<T>> state)
    {
        typename detail::Completion<T>::Awaiter awaiter{state};
        try {
            co_await awaiter;
        } catch (...) {
        }
        if (auto alive = entries.lock()) {
            auto it = alive->find(key);
            if (it != alive->end() && it->second == state)
                alive->erase(it);
        }
    }

    std::shared_ptr<Entries> m_entries = std::make_shared<Entries>();
};

// Awaits every task (they already run side by side) and gives their results in
// order. When some fail, the first failure is thrown after all have finished.
template<typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<T> results;
    results.reserve(tasks.size());
    std::exception_ptr firstError;
    for (auto &task : tasks) {
        try {
            results.push_back(co_await task);
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
    co_return results;
}

QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks);

// Resumes on a later turn of the event loop, after what is queued now: long
// work split over turns lets the window paint and take input between them.
QCoro::Task<> nextEventLoopTurn();

// Awaits a task for at most `limit` on `clock`; past it the caller receives
// TimeoutException while the task itself runs on and its result is dropped.
template<typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                           Clock &clock = Clock::system())
{
    auto state = std::make_shared<detail::Completion<T>>();
    auto timer = clock.createTimer();
    timer->setSingleShot(true);
    std::weak_ptr<detail::Completion<T>> weak = state;
    timer->setCallback([weak] {
        // Fail from the event loop, never from inside the timer's own callback.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weak] {
            if (auto alive = weak.lock())
                alive->fail(std::make_exception_ptr(TimeoutException(QStringLiteral("Operation timed out"))));
        }, Qt::QueuedConnection);
    });
    timer->start(limit);
    detail::driveInto<T>(state, std::move(task));
    typename detail::Completion<T>::Awaiter awaiter{state};
    co_return co_await awaiter;
}

// Called with every exception that escapes a detached coroutine; the error
// reporter installs itself here. Without a handler the error is only logged.
using DetachedErrorHandler = std::function<void(std::exception_ptr, const QString &what)>;
void setDetachedErrorHandler(DetachedErrorHandler handler);

// Runs a coroutine without awaiting it. An exception that escapes is logged
// with `what` and passed to the detached-error handler instead of being lost.
void launchDetached(QCoro::Task<> task, QString what);

} // namespace norvash
