#include "main/NorvashApplication.h"

#include "api/ErrorReporter.h"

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
        ErrorReporter::instance().recordUncaught(std::current_exception(), QString());
        return false;
    }
}

} // namespace norvash
