#include "domain/roster/RosterFileParser.h"

#include "core/Text.h"
#include "domain/ParseText.h"
#include "domain/xlsx/XlsxCodec.h"

#include <QByteArrayView>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace norvash {

namespace {

QString cellText(const XlsxCell &cell)
{
    return xlsxValueText(cell.value);
}

// Strict decoding: a malformed sequence is an error, not a replacement character.
std::optional<QString> decodeStrictly(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A field as one line of paste text: a line break that a quoted field or a
// cell holds would otherwise split its row in two.
QString rosterOneLine(const QString &field)
{
    QString line;
    line.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == u'\r' && i + 1 < field.size() && field[i + 1] == u'\n')
            continue;
        line.append(field[i] == u'\n' || field[i] == u'\r' ? QChar(u' ') : field[i]);
    }
    return text::trim(line);
}

// The title row's columns: "번호" and "이름" (or "성명") in any order and
// anywhere in the row, white space aside.
struct RosterColumns {
    qsizetype number = 0;
    qsizetype name = 1;
};

std::optional<RosterColumns> rosterTitleColumns(const QStringList &fields)
{
    std::optional<qsizetype> number;
    std::optional<qsizetype> name;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QString squeezed = parse::withoutWhiteSpace(fields[i]);
        if (!number && (squeezed == u"번호" || squeezed == u"학생번호"))
            number = i;
        else if (!name && (squeezed == u"이름" || squeezed == u"성명" || squeezed == u"학생이름"))
            name = i;
    }
    if (!number || !name)
        return std::nullopt;
    return RosterColumns{*number, *name};
}

// The fields of every record of delimited text, as spreadsheets write it
// (RFC 4180): a field that starts with a double quote runs to the next lone
// one, holding commas, tabs and line breaks, with "" for a quote; records end
// at a line break outside quotes. A comma and a tab both end a field.
QList<QStringList> delimitedRecords(const QString &text)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool atFieldStart = true;
    const auto endField = [&] {
        fields.append(std::move(field));
        field = QString();
        atFieldStart = true;
    };
    const auto endRecord = [&] {
        endField();
        records.append(std::move(fields));
        fields = QStringList();
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c != u'"') {
                field.append(c);
            } else if (i + 1 < size && text[i + 1] == u'"') {
                field.append(u'"');
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == u'"' && atFieldStart) {
            quoted = true;
            atFieldStart = false;
        } else if (c == u' ' && atFieldStart) {
            // Blanks before an opening quote; an unquoted field is trimmed anyway.
        } else if (c == u',' || c == u'\t') {
            endField();
        } else if (c == u'\n') {
            endRecord();
        } else if (c == u'\r') {
            endRecord();
            if (i + 1 < size && text[i + 1] == u'\n')
                ++i;
        } else {
            field.append(c);
            atFieldStart = false;
        }
    }
    if (!field.isEmpty() || !fields.isEmpty() || quoted)
        endRecord();
    return records;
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
    // Spreadsheets save "Unicode text" as UTF-16 with a byte-order mark.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const auto encoding = bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        if (std::optional<QString> text = decodeStrictly(encoding, QByteArrayView(bytes).sliced(2)))
            return *text;
        throw RosterEncodingException();
    }
    QByteArray content = bytes;
    if (content.size() > 2 && content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    if (std::optional<QString> text = decodeStrictly(QStringConverter::Utf8, content))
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
    RosterColumns columns;
    for (const QStringList &fields : delimitedRecords(text)) {
        if (fields.size() < 2)
            continue;
        if (const std::optional<RosterColumns> title = rosterTitleColumns(fields)) {
            columns = *title;
            continue;
        }
        if (text::trim(fields[0]) == u"번호" || fields.size() <= std::max(columns.number, columns.name))
            continue;
        out.append(rosterOneLine(fields[columns.number]) + u' ' + rosterOneLine(fields[columns.name]));
    }
    return out.join(u'\n');
}

QString RosterFileParser::_xlsxToPaste(const XlsxSheet &sheet)
{
    QStringList out;
    RosterColumns columns;
    for (const QList<XlsxCell> &row : sheet.rows) {
        if (row.size() < 2)
            continue;
        QStringList texts;
        texts.reserve(row.size());
        for (const XlsxCell &cell : row)
            texts.append(cellText(cell));
        if (const std::optional<RosterColumns> title = rosterTitleColumns(texts)) {
            columns = *title;
            continue;
        }
        if (row.size() <= std::max(columns.number, columns.name) || row[columns.number].isEmpty()
            || row[columns.name].isEmpty())
            continue;
        QString number = texts[columns.number];
        if (number.endsWith(u".0"))
            number.chop(2);
        number = rosterOneLine(number);
        const QString name = rosterOneLine(texts[columns.name]);
        if (number == u"번호" || number.isEmpty() || name.isEmpty())
            continue;
        out.append(number + u' ' + name);
    }
    return out.join(u'\n');
}

} // namespace norvash
