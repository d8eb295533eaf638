#pragma once

#include <QString>

#include <exception>
#include <string>

namespace norvash {

// Base of the program's own local exceptions. The message is plain text, in
// Korean where the teacher may see it.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A text or value that does not have the expected form.
class FormatException : public Exception {
public:
    using Exception::Exception;
};

// A value of the wrong type where a specific one was required.
class TypeException : public Exception {
public:
    using Exception::Exception;
};

// An operation asked of an object in a state that does not allow it.
class StateException : public Exception {
public:
    using Exception::Exception;
};

// A caller passed an argument outside what the operation accepts.
class ArgumentException : public Exception {
public:
    ArgumentException(QString argumentName, QString message);
    explicit ArgumentException(QString message);
    const QString &argumentName() const noexcept { return m_argumentName; }

private:
    QString m_argumentName;
};

// An awaited operation did not finish within its limit.
class TimeoutException : public Exception {
public:
    using Exception::Exception;
};

// Text of any escaped exception, for log lines.
QString describeException(std::exception_ptr error);

} // namespace norvash
