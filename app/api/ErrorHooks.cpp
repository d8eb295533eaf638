/*
 * Routes otherwise unhandled errors from three process-wide sources to one ErrorReporter: the Qt
 * message handler, the terminate handler and the detached-coroutine handler. Records run at once
 * on the application's thread and are queued to it from others, while the terminate hook records
 * only on that thread. The handlers found at installation are kept, called after recording, and
 * put back on uninstall.
 */
#include "api/ErrorHooks.h"

#include "api/ErrorReporter.h"
#include "core/Async.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <exception>

namespace norvash {

namespace {

// Atomic because the hooks can run on any thread. The pointer does not own the reporter, which
// must outlive its use here; null means records are dropped.
std::atomic<ErrorReporter *> g_reporter{nullptr};
QtMessageHandler g_previousMessageHandler = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
bool g_installed = false;
// A message logged while recording one must not be recorded again.
thread_local bool t_inHook = false;

bool onReporterThread()
{
    const auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The reporter belongs to the UI thread: other threads hand it the record.
template<typename Record>
void onReporter(Record record)
{
    if (onReporterThread()) {
        if (ErrorReporter *reporter = g_reporter.load())
            record(*reporter);
        return;
    }
    if (auto *app = QCoreApplication::instance()) {
        // The reporter is looked up when the queued call runs, so a record posted before an
        // uninstall is dropped then. The record is captured by value because the caller has
        // returned by that time.
        QMetaObject::invokeMethod(app, [record] {
            if (ErrorReporter *reporter = g_reporter.load())
                record(*reporter);
        }, Qt::QueuedConnection);
    }
}

void messageHook(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type == QtCriticalMsg || type == QtFatalMsg) && !t_inHook) {
        t_inHook = true;
        ToolkitErrorReport report{message, std::nullopt,
                                  QString::fromUtf8(context.category ? context.category : "default")};
        onReporter([report](ErrorReporter &reporter) { reporter.recordToolkitError(report); });
        t_inHook = false;
    }
    // Also passes on the types not recorded above; otherwise installing the hook would silence
    // them.
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
}

[[noreturn]] void terminateHook()
{
    // Only the UI thread may touch the reporter; the process ends either way.
    if (ErrorReporter *reporter = g_reporter.load(); reporter && onReporterThread() && !t_inHook) {
        t_inHook = true;
        reporter->recordUncaught(std::current_exception(), QString());
    }
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

} // namespace

void installErrorHooks(ErrorReporter &reporter)
{
    g_reporter.store(&reporter);
    // Hooking twice would make messageHook its own previous handler, and it would call itself
    // without end.
    if (g_installed)
        return;
    g_installed = true;
    g_previousMessageHandler = qInstallMessageHandler(messageHook);
    g_previousTerminate = std::set_terminate(terminateHook);
    setDetachedErrorHandler([](std::exception_ptr error, const QString &what) {
        onReporter([error, what](ErrorReporter &reporter) { reporter.recordUncaught(error, what); });
    });
}

void uninstallErrorHooks()
{
    if (!g_installed)
        return;
    g_installed = false;
    g_reporter.store(nullptr);
    qInstallMessageHandler(g_previousMessageHandler);
    std::set_terminate(g_previousTerminate);
    setDetachedErrorHandler(nullptr);
    g_previousMessageHandler = nullptr;
    g_previousTerminate = nullptr;
}

} // namespace norvash
