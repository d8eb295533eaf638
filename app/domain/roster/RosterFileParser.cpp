#include "domain/roster/RosterFileParser.h"

#include "core/Text.h"
#include "domain/ParseText.h"
#include "domain/xlsx/XlsxCodec.h"

#include <QLocale>
#include <QStringDecoder>

#include <cmath>

namespace norvash {

namespace {

QString cellText(const XlsxCell &cell)
{
    return xlsxValueText(cell.value);
}

// Strict UTF-8: a malformed sequence is an error, not a replacement character.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

RosterEncodingException::RosterEncodingException()
    : Exception(QStringLiteral("the roster file is neither UTF-8 nor Korean Windows text"))
{
}

QString RosterFileParser::toPasteText(const QString &fileName, const QByteArray &bytes,
                                      const LegacyDecode &legacyDecode, const XlsxDecoder *xlsxDecoder)
{
    const QString lowerName = fileName.toLower();
    if (lowerName.endsWith(u".xlsx")) {
        static const XlsxCodec codec;
        const XlsxDecoder &decoder = xlsxDecoder ? *xlsxDecoder : static_cast<const XlsxDecoder &>(codec);
        return _xlsxToPaste(decoder.decode(bytes));
    }
    if (lowerName.endsWith(u".csv") || lowerName.endsWith(u".tsv"))
        return _delimitedToPaste(_decodeText(bytes, legacyDecode));
    throw FormatException(QStringLiteral("지원하지 않는 명부 파일이에요."));
}

QString RosterFileParser::_decodeText(const QByteArray &bytes, const LegacyDecode &legacyDecode)
{
    QByteArray content = bytes;
    if (content.size() > 2 && content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    if (std::optional<QString> text = decodeUtf8(content))
        return *text;
    if (legacyDecode) {
        if (std::optional<QString> text = legacyDecode(content))
            return *text;
    }
    throw RosterEncodingException();
}

QString RosterFileParser::_delimitedToPaste(const QString &text)
{
    QStringList out;
    for (const QStringView line : parse::splitLines(text)) {
        // No quoting rules: a roster has no commas inside its two fields, and
        // only the first two fields are read.
        const auto isSeparator = [](QChar c) { return c == u',' || c == u'\t'; };
        qsizetype first = 0;
        while (first < line.size() && !isSeparator(line[first]))
            ++first;
        if (first == line.size())
            continue;
        qsizetype second = first + 1;
        while (second < line.size() && !isSeparator(line[second]))
            ++second;
        const QStringView number = text::trimView(line.first(first));
        const QStringView name = text::trimView(line.mid(first + 1, second - first - 1));
        if (number == u"번호")
            continue;
        out.append(number.toString() + u' ' + name.toString());
    }
    return out.join(u'\n');
}

QString RosterFileParser::_xlsxToPaste(const XlsxSheet &sheet)
{
    QStringList out;
    for (const QList<XlsxCell> &row : sheet.rows) {
        if (row.size() < 2 || row[0].isEmpty() || row[1].isEmpty())
            continue;
        QString number = cellText(row[0]);
        if (number.endsWith(u".0"))
            number.chop(2);
        number = text::trim(number);
        const QString name = text::trim(cellText(row[1]));
        if (number == u"번호" || number.isEmpty() || name.isEmpty())
            continue;
        out.append(number + u' ' + name);
    }
    return out.join(u'\n');
}

} // namespace norvash
