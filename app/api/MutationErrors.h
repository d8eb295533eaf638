#pragma once

#include <QString>

#include <exception>

namespace norvash {

// Writes "<label> failed: <error>" and the stack to the debug log and records
// the error as handled under the label with the process-wide error reporter.
void logHandledError(const QString &label, std::exception_ptr error, const QString &stack);

// The Korean message for a failed save: the friendly message of the error,
// "저장하지 못했어요." when nothing more specific applies.
QString mutationErrorMessage(std::exception_ptr error);

} // namespace norvash
