#include "desktop/runtime/RuntimeLog.h"

#include "core/Errors.h"

Q_LOGGING_CATEGORY(lcRuntime, "norvash.runtime")

namespace norvash {

void logRuntimeFailure(const QString &step, std::exception_ptr error)
{
    // C++ exceptions carry no stack trace; the step names where it arose.
    qCWarning(lcRuntime).noquote() << describeException(error) + QStringLiteral("\n    at ") + step;
}

} // namespace norvash
