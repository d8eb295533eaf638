#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace norvash {

// Pages never show an exception's own text: they pass the caught error and a
// short Korean sentence naming what failed (the action text) to one of these
// and show the sentence they return.

// The general one. Server failures end with a line "오류 번호: " and the
// short error number of the request.
QString friendlyErrorMessage(std::exception_ptr error, const QString &action);

// The first 8 characters of a request id in upper case.
QString errorNumber(const QString &requestId);

// Why a server job failed, from its error code.
QString jobFailureReason(const std::optional<QString> &code);

// For the sign-in form.
QString loginErrorMessage(std::exception_ptr error);
// For the code-request step of the e-mail sign-up.
QString signupStartErrorMessage(std::exception_ptr error);
// For the step that verifies the code and finishes the sign-up.
QString signupVerifyErrorMessage(std::exception_ptr error);

} // namespace norvash
