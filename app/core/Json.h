#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace norvash {

// Ordered JSON keeps the server's key order, keeps 2 and 2.0 apart and keeps
// 64-bit integers exact, all of which the wire formats rely on.
using Json = nlohmann::ordered_json;

namespace json {

// Arrays and objects nested deeper than this are refused when reading and
// writing: copying, comparing or writing such a value recurses once per level,
// so an answer nested deeply enough would overflow the stack.
inline constexpr int kMaxDepth = 256;

// Parses UTF-8 JSON text. Throws FormatException on malformed input and on
// nesting deeper than kMaxDepth; with duplicate keys the last one wins.
Json parse(const QByteArray &utf8);
Json parse(const QString &text);
// Same, but gives none instead of throwing.
std::optional<Json> tryParse(const QByteArray &utf8);

// Compact UTF-8 text. Throws FormatException for values JSON cannot encode
// (NaN, infinities), for invalid UTF-8 in strings and for nesting deeper
// than kMaxDepth.
QByteArray dump(const Json &value);
QString dumpString(const Json &value);

inline std::string toStd(const QString &text) { return text.toStdString(); }
inline QString toQString(const std::string &text) { return QString::fromStdString(text); }

// Reads a JSON string as QString; throws TypeException for other kinds.
QString string(const Json &value);
// JSON string from a QString.
inline Json from(const QString &text) { return Json(text.toStdString()); }

// Whether a value holds NaN or an infinity anywhere inside.
bool hasNonFinite(const Json &value);

} // namespace json
} // namespace norvash
