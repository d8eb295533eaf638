#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace norvash::test {

namespace detail {
template<typename T>
using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<Slot<T>> *result, std::exception_ptr *error, bool *done, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result->emplace();
        } else {
            result->emplace(co_await task);
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
} // namespace detail

// Runs a coroutine to completion on a nested event loop and gives its result,
// or rethrows its error in the test.
template<typename T>
T runCoro(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<detail::Slot<T>> result;
    std::exception_ptr error;
    bool done = false;
    detail::capture<T>(std::move(task), &result, &error, &done, &loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Processes events until `condition` holds or `limit` passes; tells which.
// The default is generous: a passing wait ends as soon as its condition
// holds, and a sanitizer build on a machine busy with other builds runs a
// chain of database and network steps several times slower than alone.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace norvash::test
