#include "support/CoroTest.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace norvash::test {

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The wait sleeps in the event loop as the program's own loop does, so a
    // waiting test leaves its core to the database and network threads. The
    // timer wakes it for conditions that change without an event of this
    // thread (another thread's state) and for the limit.
    QTimer wake;
    wake.setInterval(std::chrono::milliseconds(5));
    wake.start();
    while (!condition()) {
        if (elapsed.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // What the woken events posted in turn (layouts, queued calls) runs
        // before the condition is looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace norvash::test
