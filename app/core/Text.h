#pragma once

#include <QRegularExpression>
#include <QString>

namespace norvash::text {

// White space as the program understands it: the Unicode White_Space
// characters plus U+FEFF (a byte-order mark left inside pasted text).
bool isWhiteSpace(QChar c);
bool isWhiteSpace(char32_t codePoint);

// Removes white space (as above) at both ends.
QString trim(const QString &text);
QStringView trimView(QStringView text);

// Builds a regular expression in which "\s" also matches U+FEFF and every
// Unicode white space, while "\d" and "\w" stay ASCII. "\S" is supported
// outside character classes. Throws ArgumentException on an invalid pattern.
QRegularExpression regex(const QString &pattern,
                         QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

// The pattern text that regex() compiles (exposed for tests).
QString expandWhiteSpaceClasses(const QString &pattern);

// Number of Unicode code points (a surrogate pair counts once).
qsizetype codePointCount(QStringView text);

} // namespace norvash::text
