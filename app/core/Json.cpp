/*
 * Converts between JSON text and Json values while refusing anything nested too deep. Reading
 * feeds the library's event parser into a builder that counts open containers and stops at the
 * limit; the throwing and the optional-returning readers differ only in how they report failure.
 * Writing first walks the finished value for what cannot be encoded and then lets the library
 * serialise it.
 */
#include "core/Json.h"

#include "core/Errors.h"

#include <cmath>
#include <utility>
#include <vector>

namespace norvash::json {

namespace {

// Builds the value like the library's own reader, but stops at the first
// array or object that would lie deeper than kMaxDepth, so that no deeper
// value is ever made.
class DepthLimitedBuilder {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

    DepthLimitedBuilder(Json &result, bool allowExceptions)
        : m_dom(result, allowExceptions)
    {
    }

    bool tooDeep() const { return m_tooDeep; }
    bool isErrored() const { return m_dom.is_errored(); }

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t &text) { return m_dom.number_float(value, text); }
    bool string(Json::string_t &value) { return m_dom.string(value); }
    bool binary(Json::binary_t &value) { return m_dom.binary(value); }
    bool key(Json::string_t &value) { return m_dom.key(value); }
    // enter() comes first: when it returns false the library's builder never sees the container,
    // and the false result ends the parse.
    bool start_object(std::size_t size) { return enter() && m_dom.start_object(size); }
    bool end_object()
    {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t size) { return enter() && m_dom.start_array(size); }
    bool end_array()
    {
        --m_depth;
        return m_dom.end_array();
    }
    template<class Exception>
    bool parse_error(std::size_t position, const std::string &token, const Exception &error)
    {
        return m_dom.parse_error(position, token, error);
    }

private:
    bool enter()
    {
        // With a limit of 256, the 256th open container passes and the 257th sets the flag.
        // Closing a container lowers the count, so siblings do not add up.
        if (++m_depth <= kMaxDepth)
            return true;
        m_tooDeep = true;
        return false;
    }

    Dom m_dom;
    int m_depth = 0;
    bool m_tooDeep = false;
};

const QString kTooDeep = QStringLiteral("JSON nests deeper than %1 levels");

// Checks that `value` can be written: no NaN or infinity anywhere, nesting
// no deeper than kMaxDepth. Walks with its own stack, never recursing.
void checkEncodable(const Json &value)
{
    std::vector<std::pair<const Json *, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        // Copied, not referenced, because pop_back() destroys the entry.
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (item->is_number_float() && !std::isfinite(item->get<double>()))
            throw FormatException(QStringLiteral("JSON cannot encode a non-finite number"));
        if (!item->is_structured())
            continue;
        // depth is the number of containers around the item, so the item itself is level depth +
        // 1: a container with 255 around it passes, one with 256 is refused even when empty.
        if (depth + 1 > kMaxDepth)
            throw FormatException(kTooDeep.arg(kMaxDepth));
        for (const Json &child : *item)
            pending.emplace_back(&child, depth + 1);
    }
}

} // namespace

Json parse(const QByteArray &utf8)
{
    Json value;
    DepthLimitedBuilder builder(value, /*allowExceptions=*/true);
    try {
        Json::sax_parse(utf8.begin(), utf8.end(), &builder);
    } catch (const Json::exception &e) {
        throw FormatException(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    // Stopping on depth is no syntax error to the library, so sax_parse() returns false without
    // throwing and only this flag tells.
    if (builder.tooDeep())
        throw FormatException(kTooDeep.arg(kMaxDepth));
    return value;
}

Json parse(const QString &text)
{
    return parse(text.toUtf8());
}

std::optional<Json> tryParse(const QByteArray &utf8)
{
    Json value;
    DepthLimitedBuilder builder(value, /*allowExceptions=*/false);
    const bool parsed = Json::sax_parse(utf8.begin(), utf8.end(), &builder);
    if (!parsed || builder.tooDeep() || builder.isErrored())
        return std::nullopt;
    return value;
}

bool hasNonFinite(const Json &value)
{
    // The pending list replaces recursion, so a value nested past kMaxDepth does not use up the
    // call stack here.
    std::vector<const Json *> pending{&value};
    while (!pending.empty()) {
        const Json *item = pending.back();
        pending.pop_back();
        if (item->is_number_float() && !std::isfinite(item->get<double>()))
            return true;
        if (item->is_structured())
            for (const Json &child : *item)
                pending.push_back(&child);
    }
    return false;
}

QByteArray dump(const Json &value)
{
    // Needed before dump(): the library would write NaN and infinities as null without an error,
    // and it recurses once per level.
    checkEncodable(value);
    try {
        // Throws on invalid UTF-8 in a string, which the check above does not look for.
        const std::string text = value.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const Json::exception &e) {
        throw FormatException(QStringLiteral("JSON encoding failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

QString dumpString(const Json &value)
{
    return QString::fromUtf8(dump(value));
}

QString string(const Json &value)
{
    if (!value.is_string())
        throw TypeException(QStringLiteral("Expected a JSON string, got %1").arg(QString::fromUtf8(value.type_name())));
    return QString::fromStdString(value.get<std::string>());
}

} // namespace norvash::json
