/*
 * Gives failed saves one way to be logged and one way to be worded. Logging writes to the debug
 * output first and then hands the same error to the reporter; the message function only builds
 * text and logs nothing.
 */
#include "api/MutationErrors.h"

#include "api/ErrorMessages.h"
#include "api/ErrorReporter.h"
#include "core/Errors.h"

#include <QDebug>

namespace norvash {

void logHandledError(const QString &label, std::exception_ptr error, const QString &stack)
{
    qDebug().noquote() << label + QStringLiteral(" failed: ") + describeException(error);
    // An empty stack adds no blank line to the log, but is still passed on to the reporter.
    if (!stack.isEmpty())
        qDebug().noquote() << stack;
    ErrorReporter::instance().recordHandled(label, error, stack);
}

QString mutationErrorMessage(std::exception_ptr error)
{
    return friendlyErrorMessage(error, QStringLiteral("저장하지 못했어요."));
}

} // namespace norvash
