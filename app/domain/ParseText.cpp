/*
 * Text helpers for parsing that work on views where they can. The views from splitLines and
 * trimEnd point into the caller's text, so that text must outlive them; the other text results are
 * separate strings.
 */
#include "domain/ParseText.h"

#include "core/Text.h"

namespace norvash::parse {

QList<QStringView> splitLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = text.indexOf(u'\n', start);
        // A final newline leaves an empty last line: "a\n" gives "a" and "", and an empty text
        // gives one empty line.
        if (newline < 0) {
            lines.append(text.mid(start));
            return lines;
        }
        qsizetype end = newline;
        // The bound keeps the look-back inside the current line, and at offset 0 inside the text.
        if (end > start && text[end - 1] == u'\r')
            --end;
        lines.append(text.mid(start, end - start));
        start = newline + 1;
    }
}

QString withoutWhiteSpace(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!text::isWhiteSpace(c))
            out.append(c);
    }
    return out;
}

QStringView trimEnd(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text::isWhiteSpace(text[end - 1]))
        --end;
    return text.first(end);
}

bool isAsciiDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QString regexSubject(const QString &text)
{
    QString out = text;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        // A valid pair is skipped whole; otherwise its low half would look unpaired on the next
        // step.
        if (c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter; // detaches the copy once
    }
    return out;
}

QString captured(const QString &original, const QRegularExpressionMatch &match, int n)
{
    const qsizetype start = match.capturedStart(n);
    if (start < 0)
        return QString();
    return original.mid(start, match.capturedLength(n));
}

} // namespace norvash::parse
