/*
 * Handles text under one definition of white space, shared by trimming and by regular expressions.
 * A pattern's \s and \S are rewritten into explicit character classes before compiling, and code
 * points are counted over UTF-16 units.
 */
#include "core/Text.h"

#include "core/Errors.h"

namespace norvash::text {

namespace {

// Contents of a character class that matches every white-space character.
const QString &whiteSpaceClassBody()
{
    // Has no enclosing brackets, so it can be put inside an existing class or wrapped in a new
    // one. Must list the same characters as isWhiteSpace(), or trimming and matching would
    // disagree.
    static const QString body = QStringLiteral(
        "\\x{09}-\\x{0D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
        "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
    return body;
}

} // namespace

bool isWhiteSpace(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isWhiteSpace(QChar c)
{
    return isWhiteSpace(char32_t(c.unicode()));
}

QStringView trimView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && isWhiteSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString trim(const QString &text)
{
    // Text with nothing to trim is shared, not copied.
    const QStringView trimmed = trimView(text);
    if (trimmed.size() == text.size())
        return text;
    return trimmed.toString();
}

QString expandWhiteSpaceClasses(const QString &pattern)
{
    QString out;
    out.reserve(pattern.size() + 32);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // An escape is consumed as a pair, so \[ does not open a class and an escaped backslash
        // followed by s stays literal.
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern[i + 1];
            if (next == u's') {
                // For example, \s+ becomes [...]+ while [\s,] becomes [...,], with the list in
                // place of the dots.
                out += inClass ? whiteSpaceClassBody() : u'[' + whiteSpaceClassBody() + u']';
            } else if (next == u'S') {
                if (inClass)
                    throw ArgumentException(QStringLiteral("pattern"), QStringLiteral("\\S inside a character class is not supported"));
                out += QStringLiteral("[^") + whiteSpaceClassBody() + u']';
            } else {
                out += c;
                out += next;
            }
            ++i;
            continue;
        }
        if (!inClass && c == u'[') {
            inClass = true;
            out += c;
            // A ']' right after '[' or '[^' is a literal member.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^') {
                out += u'^';
                ++i;
            }
            // In []a] the first ] is copied here, so it does not end the class too early.
            if (i + 1 < pattern.size() && pattern[i + 1] == u']') {
                out += u']';
                ++i;
            }
            continue;
        }
        if (inClass && c == u']')
            inClass = false;
        out += c;
    }
    return out;
}

QRegularExpression regex(const QString &pattern, QRegularExpression::PatternOptions options)
{
    QRegularExpression re(expandWhiteSpaceClasses(pattern), options);
    if (!re.isValid())
        throw ArgumentException(QStringLiteral("pattern"), re.errorString());
    re.optimize();
    return re;
}

qsizetype codePointCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone surrogate counts as one; a letter followed by a surrogate pair is 3 units but 2
        // code points.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

} // namespace norvash::text
