#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcRuntime)

namespace norvash {

// A background failure of the resident runtime: one debug-log entry of the
// error's text, a line break and where it happened; the teacher sees nothing.
void logRuntimeFailure(const QString &step, std::exception_ptr error);

} // namespace norvash
