/*
 * Fills in the exception messages and turns a captured exception back into text.
 */
#include "core/Errors.h"

namespace norvash {

// The UTF-8 copy is made here so that what() can return a pointer that stays valid as long as the
// exception.
Exception::Exception(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toStdString())
{
}

ArgumentException::ArgumentException(QString argumentName, QString message)
    : Exception(QStringLiteral("Invalid argument (%1): %2").arg(argumentName, message))
    , m_argumentName(std::move(argumentName))
{
}

ArgumentException::ArgumentException(QString message)
    : Exception(std::move(message))
{
}

QString describeException(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("no error");
    try {
        // Rethrown to learn its type; Exception is caught before its base std::exception, whose
        // handler would otherwise take it.
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace norvash
