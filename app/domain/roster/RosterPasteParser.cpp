#include "domain/roster/RosterPasteParser.h"

#include "core/Text.h"
#include "domain/ParseText.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace norvash {

namespace {

const QRegularExpression &numberedLine()
{
    static const QRegularExpression pattern = text::regex(QStringLiteral("^(\\d+)\\s*번?\\s+(.+)$"));
    return pattern;
}

// Every run of tabs and commas becomes one space.
QString tabsAndCommasAsSpaces(QStringView line)
{
    QString out;
    out.reserve(line.size());
    bool inRun = false;
    for (const QChar c : line) {
        if (c == u'\t' || c == u',') {
            if (!inRun)
                out.append(u' ');
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

} // namespace

bool RosterPasteParser::_isHeader(QStringView trimmedLine)
{
    QString squeezed;
    squeezed.reserve(trimmedLine.size());
    for (const QChar c : trimmedLine) {
        if (!text::isWhiteSpace(c) && c != u',')
            squeezed.append(c);
    }
    return squeezed == u"번호이름" || squeezed == u"번호성명" || squeezed == u"학생번호학생이름" || squeezed == u"이름"
        || squeezed == u"성명";
}

RosterPasteResult RosterPasteParser::parse(const QString &text)
{
    RosterPasteResult result;
    const QList<QStringView> lines = parse::splitLines(text);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int lineNumber = int(std::min<qsizetype>(index + 1, std::numeric_limits<int>::max()));
        const QStringView trimmed = text::trimView(lines[index]);
        if (trimmed.isEmpty() || _isHeader(trimmed))
            continue;
        const QString line = text::trim(tabsAndCommasAsSpaces(trimmed));

        std::optional<qint64> number;
        QString name;
        const QString subject = parse::regexSubject(line);
        if (const QRegularExpressionMatch m = numberedLine().match(subject); m.hasMatch()) {
            bool fits = false;
            const qint64 value = m.capturedView(1).toLongLong(&fits);
            if (fits)
                number = value;
            name = parse::withoutWhiteSpace(parse::captured(line, m, 2));
        } else {
            name = parse::withoutWhiteSpace(line);
        }

        if (number && *number <= 0)
            result.errors.append({lineNumber, QStringLiteral("번호는 1 이상이어야 해요.")});
        else if (name.isEmpty() || parse::isAsciiDigits(name))
            result.errors.append({lineNumber, QStringLiteral("학생 이름을 확인해 주세요.")});
        else
            result.rows.append({lineNumber, number, name});
    }
    return result;
}

} // namespace norvash
