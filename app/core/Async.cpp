/*
 * Awaits coroutines together or lets them run unattended, and settles where their errors go.
 * whenAll holds back the first error until each task has been awaited, then rethrows it.
 * launchDetached wraps its task in runDetached, which logs an error and passes it to the one
 * process-wide handler that setDetachedErrorHandler replaces.
 */
#include "core/Async.h"

#include <QLoggingCategory>

#include <qcoro/qcorotimer.h>

Q_LOGGING_CATEGORY(lcAsync, "norvash.async")

namespace norvash {

namespace {

DetachedErrorHandler &detachedErrorHandler()
{
    static DetachedErrorHandler handler;
    return handler;
}

QCoro::Task<> runDetached(QCoro::Task<> task, QString what)
{
    try {
        co_await task;
    } catch (...) {
        const auto error = std::current_exception();
        qCWarning(lcAsync).noquote() << what << "failed:" << describeException(error);
        if (const auto &handler = detachedErrorHandler()) {
            try {
                // Nobody awaits this coroutine, so an exception from the handler itself is logged
                // and ends here.
                handler(error, what);
            } catch (...) {
                qCWarning(lcAsync) << "Detached error handler failed";
            }
        }
    }
}

} // namespace

QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks)
{
    std::exception_ptr firstError;
    for (auto &task : tasks) {
        try {
            co_await task;
        } catch (...) {
            // First means first in list order, not in time.
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

void setDetachedErrorHandler(DetachedErrorHandler handler)
{
    detachedErrorHandler() = std::move(handler);
}

void launchDetached(QCoro::Task<> task, QString what)
{
    runDetached(std::move(task), std::move(what));
}

QCoro::Task<> nextEventLoopTurn()
{
    auto sleep = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(sleep);
}

} // namespace norvash
