#pragma once

#include "core/Clock.h"
#include "core/Json.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

namespace norvash {

// The optional parts of an error record.
struct ErrorRecordFields {
    std::optional<QString> code;
    std::optional<QString> detail;
    std::optional<QString> method;
    std::optional<QString> path;
    std::optional<QString> requestId;
    std::optional<QString> screen;
    std::optional<int> status;
};

// One failure as the error reporter keeps and uploads it. Every text is
// scrubbed of secrets when the record is made, so no record can carry one.
class ErrorRecord {
public:
    ErrorRecord(QString kind, QString message, ErrorRecordFields fields = {}, const Clock &clock = Clock::system());

    const QString &kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const std::optional<QString> &detail() const { return m_fields.detail; }
    const std::optional<QString> &requestId() const { return m_fields.requestId; }
    const std::optional<QString> &screen() const { return m_fields.screen; }
    const std::optional<QString> &method() const { return m_fields.method; }
    const std::optional<QString> &path() const { return m_fields.path; }
    const std::optional<int> &status() const { return m_fields.status; }
    const std::optional<QString> &code() const { return m_fields.code; }
    const QDateTime &occurredAt() const { return m_occurredAt; }

    // "HH:mm  place · sign", one line for lists.
    QString summary() const;
    // The upload form, keys in a fixed order, long texts cut.
    Json toJson() const;

private:
    QString m_kind;
    QString m_message;
    ErrorRecordFields m_fields;
    QDateTime m_occurredAt;
};

// Keeps a long stack readable and bounded: its first 5,000 and last 2,500
// units with a marker telling how many were left out between them.
QString clipStackMiddle(const QString &stack);

// Removes bearer tokens, Basic credentials, JWT-shaped strings, the values of
// token and password fields, user names and passwords in URLs, and URL query
// strings from a diagnostic text.
QString scrubErrorText(const QString &text);

// The type name of an error for record kinds ("FormatException",
// "std::out_of_range", "unknown" when nothing tells it).
QString errorTypeName(const std::exception_ptr &error);

} // namespace norvash
