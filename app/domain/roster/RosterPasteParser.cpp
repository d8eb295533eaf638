#include "domain/roster/RosterPasteParser.h"

#include "core/Text.h"
#include "domain/ParseText.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace norvash {

namespace {

// A leading number, also a signed or a decimal one, so that "-1" and "3.5"
// are refused as numbers rather than read as part of a name.
const QRegularExpression &numberedLine()
{
    static const QRegularExpression pattern =
        text::regex(QStringLiteral("^([-+]?\\d+(?:\\.\\d+)?)\\s*번?\\s+(.+)$"));
    return pattern;
}

// The class number a leading number stands for: 1 to 999, or why not.
struct RosterNumber {
    std::optional<qint64> value;
    QString error;
};

RosterNumber rosterNumber(QStringView written)
{
    RosterNumber out;
    const bool negative = written.startsWith(u'-');
    if (written.startsWith(u'-') || written.startsWith(u'+'))
        written = written.mid(1);
    if (negative || written.contains(u'.')) {
        out.error = QStringLiteral("번호는 1 이상이어야 해요.");
        return out;
    }
    // Leading zeros aside, more than three digits is above 999 whatever they
    // are, also when they do not fit a 64-bit integer.
    while (written.size() > 1 && written.front() == u'0')
        written = written.mid(1);
    const qint64 value = written.size() > 3 ? RosterPasteParser::maxNumber + 1 : written.toLongLong();
    if (value <= 0)
        out.error = QStringLiteral("번호는 1 이상이어야 해요.");
    else if (value > RosterPasteParser::maxNumber)
        out.error = QStringLiteral("번호는 %1 이하여야 해요.").arg(RosterPasteParser::maxNumber);
    else
        out.value = value;
    return out;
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

        RosterNumber number;
        QString name;
        const QString subject = parse::regexSubject(line);
        if (const QRegularExpressionMatch m = numberedLine().match(subject); m.hasMatch()) {
            number = rosterNumber(m.capturedView(1));
            name = parse::withoutWhiteSpace(parse::captured(line, m, 2));
        } else {
            name = parse::withoutWhiteSpace(line);
        }
        // Spreadsheets and phones may hand over a decomposed name: one
        // student's name is one text however it was typed.
        name = name.normalized(QString::NormalizationForm_C);

        if (!number.error.isEmpty())
            result.errors.append({lineNumber, number.error});
        else if (name.isEmpty() || parse::isAsciiDigits(name))
            result.errors.append({lineNumber, QStringLiteral("학생 이름을 확인해 주세요.")});
        else if (name.size() > maxNameLength)
            result.errors.append({lineNumber, QStringLiteral("이름은 %1자까지 쓸 수 있어요.").arg(maxNameLength)});
        else
            result.rows.append({lineNumber, number.value, name});
    }
    return result;
}

} // namespace norvash
