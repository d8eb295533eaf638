#include "shared/ai/AiTextCleanup.h"

#include "core/Text.h"

#include <QRegularExpression>
#include <QStringList>

namespace norvash {

namespace {

const QString unknownMarker = QStringLiteral("(미상)");
const QString timeUnknownMarker = QStringLiteral("(시점 미상)");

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

// "1,000원" and "3,4교시": a comma inside a number is no separator.
bool isSeparatorComma(QStringView line, qsizetype at)
{
    return line[at] == u',' && !(at > 0 && at + 1 < line.size() && isAsciiDigit(line[at - 1]) && isAsciiDigit(line[at + 1]));
}

QString cleanPart(QStringView part)
{
    if (!part.contains(unknownMarker) || part.contains(timeUnknownMarker))
        return text::trim(part.toString());
    QString rest = part.toString();
    rest.remove(_unknownFieldPhrase());
    rest = text::trim(rest);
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
        if (!isSeparatorComma(line, i))
            continue;
        takePart(i);
        partStart = i + 1;
    }
    takePart(line.size());
    return text::trim(dropSpaceBeforeMarks(joined));
}

// Whether cleanLine gives the line back unchanged: it is not empty, starts
// and ends without white space, each separating comma has no white space
// before it and exactly one space and then a part after it, and no white
// space comes before ".", "!" or "?".
bool isCleanLine(QStringView line)
{
    if (line.isEmpty() || text::isWhiteSpace(line.front()) || text::isWhiteSpace(line.back()))
        return false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if ((c == u'.' || c == u'!' || c == u'?') && i > 0 && text::isWhiteSpace(line[i - 1]))
            return false;
        if (!isSeparatorComma(line, i))
            continue;
        if (i == 0 || text::isWhiteSpace(line[i - 1]) || i + 2 >= line.size() || line[i + 1] != u' '
            || text::isWhiteSpace(line[i + 2]) || isSeparatorComma(line, i + 2))
            return false;
    }
    return true;
}

// Most stored texts were cleaned when they came in: such a text is given
// back as it is, without building it again.
bool isAlreadyClean(const QString &text)
{
    if (text.isEmpty())
        return true;
    if (text.contains(unknownMarker))
        return false;
    const QStringView view(text);
    qsizetype lineStart = 0;
    for (;;) {
        qsizetype end = view.indexOf(u'\n', lineStart);
        if (end < 0)
            end = view.size();
        if (!isCleanLine(view.mid(lineStart, end - lineStart)))
            return false;
        if (end == view.size())
            return true;
        lineStart = end + 1;
    }
}

} // namespace

QString omitUnknownFieldPhrases(const QString &text)
{
    if (isAlreadyClean(text))
        return text;
    QStringList lines;
    qsizetype lineStart = 0;
    const QStringView view(text);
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
