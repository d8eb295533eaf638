/*
 * Builds the record of one failure and its two output forms, a list line and the upload JSON. The
 * constructor scrubs each text before storing it, so summary and toJson work on scrubbed values
 * and only format or shorten them. errorTypeName supplies a readable type name for use as a
 * record's kind.
 */
#include "api/ErrorRecord.h"

#include <QRegularExpression>

#include <cstdlib>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace norvash {

namespace {

// The whole must equal head plus tail (5000 + 2500 = 7500). Otherwise clipStackMiddle would repeat
// text or give a wrong count.
constexpr qsizetype kStackWhole = 7500;
constexpr qsizetype kStackHead = 5000;
constexpr qsizetype kStackTail = 2500;

const QString kRedacted = QStringLiteral("[redacted]");

// Keeps an absent field absent, so that toJson can leave its key out.
std::optional<QString> scrubbed(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return scrubErrorText(*text);
}

QString readableTypeName(const char *raw)
{
    QString name;
#if defined(__GNUG__)
    int status = 0;
    // The returned buffer is allocated with malloc and belongs to the caller. It is freed only
    // after fromUtf8 has copied it; free accepts the null of a failed call, where the raw name is
    // used.
    char *demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    name = QString::fromUtf8(status == 0 && demangled ? demangled : raw);
    std::free(demangled);
#else
    name = QString::fromUtf8(raw);
    for (const auto &prefix : {QStringLiteral("class "), QStringLiteral("struct ")}) {
        if (name.startsWith(prefix))
            name = name.mid(prefix.size());
    }
#endif
    // 9 is the length of "norvash::", so "norvash::FormatException" becomes "FormatException".
    if (name.startsWith(QStringLiteral("norvash::")))
        name = name.mid(9);
    return name;
}

} // namespace

ErrorRecord::ErrorRecord(QString kind, QString message, ErrorRecordFields fields, const Clock &clock)
    : m_kind(scrubErrorText(kind))
    , m_message(scrubErrorText(message))
    , m_occurredAt(clock.now())
{
    m_fields.code = scrubbed(fields.code);
    m_fields.detail = scrubbed(fields.detail);
    m_fields.method = scrubbed(fields.method);
    // Everything from the first question mark on is dropped before scrubbing: "/notes?q=kim" is
    // kept as "/notes".
    if (fields.path)
        m_fields.path = scrubErrorText(fields.path->section(QLatin1Char('?'), 0, 0));
    m_fields.requestId = scrubbed(fields.requestId);
    m_fields.screen = scrubbed(fields.screen);
    m_fields.status = fields.status;
}

// The place is the method and path if there is a path, else the screen, else the kind. An
// api_error with status 409 could read "14:05  PUT /notes · 409 version_conflict", in local time.
QString ErrorRecord::summary() const
{
    QString place;
    if (m_fields.path)
        place = m_fields.method.value_or(QString()) + QLatin1Char(' ') + *m_fields.path;
    else if (m_fields.screen)
        place = *m_fields.screen;
    else
        place = m_kind;

    QString sign;
    if (m_kind == QStringLiteral("network")) {
        sign = QStringLiteral("연결 안 됨");
    } else if (m_kind == QStringLiteral("timeout")) {
        sign = QStringLiteral("응답 늦음");
    } else if (m_kind == QStringLiteral("api_error")) {
        const QString status = m_fields.status ? QString::number(*m_fields.status) : QString();
        // Trimming removes the blank left over when the status or the code is missing.
        sign = QString(status + QLatin1Char(' ') + m_fields.code.value_or(QString())).trimmed();
    } else {
        sign = m_kind;
    }
    return m_occurredAt.toLocalTime().toString(QStringLiteral("HH:mm")) + QStringLiteral("  ") + place
        + QStringLiteral(" · ") + sign;
}

// Absent fields get no key at all. Lengths are cut here, after the constructor's scrubbing; in the
// reverse order a secret cut in half might no longer match its pattern.
Json ErrorRecord::toJson() const
{
    Json event = Json::object();
    event["kind"] = json::from(m_kind.left(100));
    event["message"] = json::from(m_message.left(2000));
    if (m_fields.detail)
        event["detail"] = json::from(clipStackMiddle(*m_fields.detail));
    if (m_fields.requestId)
        event["request_id"] = json::from(*m_fields.requestId);
    event["occurred_at"] = json::from(m_occurredAt.toUTC().toString(Qt::ISODateWithMs));
    if (m_fields.screen)
        event["screen"] = json::from(m_fields.screen->left(100));
    if (m_fields.method)
        event["api_method"] = json::from(m_fields.method->left(10));
    if (m_fields.path)
        event["api_path"] = json::from(m_fields.path->left(200));
    if (m_fields.status)
        event["http_status"] = *m_fields.status;
    if (m_fields.code)
        event["error_code"] = json::from(m_fields.code->left(100));
    return event;
}

QString clipStackMiddle(const QString &stack)
{
    if (stack.size() <= kStackWhole)
        return stack;
    // A stack of 10,000 units keeps its first 5,000 and last 2,500, and the marker reports 2,500
    // left out. The marker comes on top of the 7,500 units.
    return stack.left(kStackHead) + QStringLiteral("\n… (") + QString::number(stack.size() - kStackWhole)
        + QStringLiteral("자 생략) …\n") + stack.right(kStackTail);
}

// Each pattern works on the result of the one before. Group 1 holds the part worth keeping, such
// as a field name with its separator, and is put back before the marker.
QString scrubErrorText(const QString &text)
{
    // Field values first, so that a JSON or form body quoted in a message
    // loses its secrets before the token patterns look at the rest. A token
    // field ("token" of a password reset too) loses its value; a password
    // field whose value is not quoted loses the rest of its line, as such a
    // value may hold blanks.
    static const QString fieldName = QStringLiteral(R"re((?:\\?["'])?\s*[:=]\s*)re");
    // Matches an escaped-quoted value (JSON inside a JSON string), a double-quoted or a
    // single-quoted one. It stands before the unquoted form in both field patterns, so a quoted
    // value with blanks or commas goes as a whole.
    static const QString quotedValue = QStringLiteral(R"re(\\"(?:(?!\\").)*\\"|"(?:[^"\\]|\\.)*"|'[^']*')re");
    // An unquoted value ends at a blank or separator: "token=abc&x=1" becomes
    // "token=[redacted]&x=1".
    static const QRegularExpression tokenField(
        QStringLiteral(R"re(((?:access_token|refresh_token|token))re") + fieldName + QStringLiteral(")(")
            + quotedValue + QStringLiteral(R"re(|[^\s&,;}\]"'\\]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression passwordField(
        QStringLiteral(R"re(((?:current_password|new_password|password))re") + fieldName + QStringLiteral(")(")
            + quotedValue + QStringLiteral(R"re(|[^\r\n]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"re(\b(bearer)\s+[A-Za-z0-9\-._~+/]+=*)re"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression basic(
        QStringLiteral(R"re(\b(authorization(?:\\?["'])?\s*[:=]\s*(?:\\?["'])?\s*basic)\s+[A-Za-z0-9+/._~-]+=*)re"),
        QRegularExpression::CaseInsensitiveOption);
    // Three parts joined by dots, either starting with "eyJ" or with at least 16 characters each.
    // That minimum leaves short dotted names such as "core.sync.worker" alone.
    static const QRegularExpression jwt(QStringLiteral(
        R"re(\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*|\b[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,})re"));
    static const QRegularExpression userInfo(
        QStringLiteral(R"re((\b[A-Za-z][A-Za-z0-9+.\-]*://)[^\s/?#@"'<>]+@)re"));
    // The question mark must follow a URL or a slash path, so "/notes?id=5" becomes "/notes" while
    // "Really? Yes" stays.
    static const QRegularExpression query(
        QStringLiteral(R"re(((?:\b[A-Za-z][A-Za-z0-9+.\-]*://|/)[^\s?#"'<>]*)\?[^\s#"'<>]*)re"));

    // Fail closed: a text that cannot be scrubbed is not kept.
    for (const QRegularExpression *pattern : {&tokenField, &passwordField, &bearer, &basic, &jwt, &userInfo, &query})
        if (!pattern->isValid())
            return kRedacted;
    QString out = text;
    out.replace(tokenField, QStringLiteral("\\1") + kRedacted);
    out.replace(passwordField, QStringLiteral("\\1") + kRedacted);
    out.replace(bearer, QStringLiteral("\\1 ") + kRedacted);
    out.replace(basic, QStringLiteral("\\1 ") + kRedacted);
    out.replace(jwt, kRedacted);
    out.replace(userInfo, QStringLiteral("\\1") + kRedacted + QStringLiteral("@"));
    out.replace(query, QStringLiteral("\\1"));
    return out;
}

QString errorTypeName(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // typeid on the reference gives the thrown type, so std::out_of_range is named and not
        // std::exception.
        return readableTypeName(typeid(e).name());
    } catch (...) {
#if defined(__GNUG__)
        // Names thrown values outside std::exception, an int for example. It works only inside the
        // handler, while the exception is current.
        if (const std::type_info *type = abi::__cxa_current_exception_type())
            return readableTypeName(type->name());
#endif
    }
    return QStringLiteral("unknown");
}

} // namespace norvash
