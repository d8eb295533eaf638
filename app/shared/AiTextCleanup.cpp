/*
 * Removes phrases that merely say a field is unknown from Korean text. omitUnknownFieldPhrases()
 * splits the text into lines, cleanLine() splits a line at its commas, and cleanPart() keeps,
 * shortens or drops each part. What survives is joined again with ", ", and lines left empty
 * disappear. Text without a marker is tidied too, since trimming and the dropping of empty parts
 * apply to it as well.
 */
#include "shared/AiTextCleanup.h"

#include "core/Text.h"

#include <QRegularExpression>
#include <QStringList>

namespace norvash {

namespace {

const QString unknownMarker = QStringLiteral("(미상)");
const QString timeUnknownMarker = QStringLiteral("(시점 미상)");

// Matches a listed field name with its particle, the marker and any ending or connector after it:
// "장소는 (미상)이며 학생과 대화함" is cut to "학생과 대화함".
const QRegularExpression &_unknownFieldPhrase()
{
    static const QRegularExpression pattern = text::regex(QStringLiteral(
        "(?:(?:상담|발생)\\s*)?(?:장소|시각|시간|날짜|기간|인원|감정|이유|원인|조치|상담\\s*방식)"
        "(?:은|는|이|가|을|를)?\\s*(?::\\s*)?\\(미상\\)(?:이며|이고|이나|임|이다|으로)?\\s*(?:,|및|그리고)?\\s*"));
    return pattern;
}

// Removes every run of white space directly before ".", "!" or "?" in one
// pass (a pattern would rescan long runs of spaces from each of their starts).
QString dropSpaceBeforeMarks(const QString &line)
{
    QString out;
    out.reserve(line.size());
    // An index into out, not line, because earlier cuts make out shorter; -1 outside a run.
    qsizetype runStart = -1;
    for (const QChar c : line) {
        if (text::isWhiteSpace(c)) {
            if (runStart < 0)
                runStart = out.size();
        } else {
            if ((c == u'.' || c == u'!' || c == u'?') && runStart >= 0)
                out.truncate(runStart);
            runStart = -1;
        }
        out += c;
    }
    return out;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

QString cleanPart(QStringView part)
{
    // A part holding the time marker is kept whole, even if the plain marker is in it too.
    if (!part.contains(unknownMarker) || part.contains(timeUnknownMarker))
        return text::trim(part.toString());
    QString rest = part.toString();
    rest.remove(_unknownFieldPhrase());
    rest = text::trim(rest);
    // A marker still present belongs to a field the pattern does not list, as in "담당자 (미상)"; the
    // whole part is then dropped.
    if (rest.contains(unknownMarker))
        return {};
    return rest;
}

QString cleanLine(QStringView line)
{
    QString joined;
    qsizetype partStart = 0;
    const auto takePart = [&](qsizetype end) {
        const QString cleaned = cleanPart(line.mid(partStart, end - partStart));
        if (!cleaned.isEmpty()) {
            if (!joined.isEmpty())
                joined += QStringLiteral(", ");
            joined += cleaned;
        }
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != u',')
            continue;
        // "1,000원" and "3,4교시": a comma inside a number is no separator.
        if (i > 0 && i + 1 < line.size() && isAsciiDigit(line[i - 1]) && isAsciiDigit(line[i + 1]))
            continue;
        takePart(i);
        partStart = i + 1;
    }
    takePart(line.size());
    return text::trim(dropSpaceBeforeMarks(joined));
}

} // namespace

QString omitUnknownFieldPhrases(const QString &text)
{
    QStringList lines;
    qsizetype lineStart = 0;
    const QStringView view(text);
    // With <=, the empty stretch after a final newline is visited too, and is discarded like other
    // empty lines.
    while (lineStart <= view.size()) {
        qsizetype end = view.indexOf(u'\n', lineStart);
        if (end < 0)
            end = view.size();
        QString cleaned = cleanLine(view.mid(lineStart, end - lineStart));
        if (!cleaned.isEmpty())
            lines.append(std::move(cleaned));
        lineStart = end + 1;
    }
    return lines.join(u'\n');
}

} // namespace norvash
