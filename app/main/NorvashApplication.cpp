#include "main/NorvashApplication.h"

#include "api/ErrorReporter.h"

#include <QThread>

namespace norvash {

NorvashApplication::NorvashApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

NorvashApplication::~NorvashApplication() = default;

bool NorvashApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Worker threads with event loops pass through here too; the
        // reporter belongs to this object's (the UI) thread.
        const std::exception_ptr error = std::current_exception();
        if (QThread::currentThread() == thread()) {
            ErrorReporter::instance().recordUncaught(error, QString());
        } else {
            QMetaObject::invokeMethod(this, [error] { ErrorReporter::instance().recordUncaught(error, QString()); },
                                      Qt::QueuedConnection);
        }
        return false;
    }
}

} // namespace norvash
