#include "services/scheduleimport/ImportPreviewParser.h"

#include "core/Text.h"
#include "domain/xlsx/XlsxCodec.h"

#include <QRegularExpression>

#include <cmath>

namespace norvash {

namespace {

const QStringList &requiredHeaders()
{
    static const QStringList headers{ImportPreviewParser::kDateHeader, ImportPreviewParser::kTimeHeader,
                                     ImportPreviewParser::kNameHeader, ImportPreviewParser::kClassHeader,
                                     ImportPreviewParser::kMemoHeader};
    return headers;
}

std::optional<double> numberOf(const XlsxValue &value)
{
    if (const auto *whole = std::get_if<qint64>(&value))
        return double(*whole);
    if (const auto *fraction = std::get_if<double>(&value))
        return *fraction;
    return std::nullopt;
}

QString trimmedText(const XlsxValue &value)
{
    return text::trim(xlsxValueText(value));
}

bool isBlank(const XlsxCell &cell)
{
    return cell.isEmpty() || trimmedText(cell.value).isEmpty();
}

// A name as typed or stored, composed: a name whose syllables come as
// separate jamo (as some systems write files) is the same name.
QString composedName(const QString &text)
{
    return text::trim(text).normalized(QString::NormalizationForm_C);
}

// The days a spreadsheet can hold, and so the days an import takes.
bool inSpreadsheetCalendar(const QDate &date)
{
    return date >= QDate(1900, 1, 1) && date <= QDate(9999, 12, 31);
}

// A date typed as eight digits without separators (20260304), which the
// spreadsheet keeps as that number.
std::optional<QDate> typedDigitsDate(double number)
{
    if (number != std::trunc(number) || number < 10'000'000 || number > 99'999'999)
        return std::nullopt;
    const qint64 digits = qint64(number);
    const QDate date(int(digits / 10'000), int(digits / 100 % 100), int(digits % 100));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Year, month and day as written, with the spreadsheet's roll-over of
// out-of-range months and days (month 13 is January of the next year).
QDate rolledDate(int year, int month, int day)
{
    const QDate first(year, 1, 1);
    if (!first.isValid())
        return {};
    return first.addMonths(month - 1).addDays(day - 1);
}

// An ISO-8601 date with an optional time and zone. The date is the one
// written (a zone does not move it to another day); hours past midnight and
// out-of-range months and days roll over. A four-digit year, as every
// template date has, must name a day that exists, with or without dashes.
std::optional<QDate> isoDate(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,]\\d+)?)?)?( ?[zZ]| ?[-+]\\d\\d(?::?\\d\\d)?)?)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString yearText = match.captured(1);
    const int year = yearText.toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    const int hours = match.captured(4).toInt();
    const int minutes = match.captured(5).toInt();
    const int seconds = match.captured(6).toInt();
    QDate date = rolledDate(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    date = date.addDays((hours * 3600 + minutes * 60 + seconds) / 86400);
    if (yearText.size() == 4 && date != QDate(year, month, day))
        return std::nullopt;
    return date;
}

} // namespace

ImportPreview ImportPreviewParser::parse(int academicYear, const QList<LocalMirrorRow> &classRows,
                                         const XlsxSheet &sheet, const QList<LocalMirrorRow> &studentRows)
{
    ImportPreview preview;
    if (sheet.rows.isEmpty())
        return preview;

    QHash<QString, qsizetype> columnOf;
    const QList<XlsxCell> &header = sheet.rows.first();
    for (qsizetype column = 0; column < header.size(); ++column)
        columnOf.insert(trimmedText(header[column].value), column);
    QStringList missing;
    for (const QString &name : requiredHeaders()) {
        if (!columnOf.contains(name))
            missing.append(name);
    }
    if (!missing.isEmpty())
        throw XlsxFormatException(QStringLiteral("필수 열이 없어요: ") + missing.join(QStringLiteral(", ")));

    // Class aliases once per class of the year, not once per row.
    QList<QPair<QString, QSet<QString>>> yearClasses;
    for (const LocalMirrorRow &classRow : classRows) {
        const MirrorValue yearValue = classRow.payload.value(QStringLiteral("academic_year"));
        const qint64 *year = yearValue.get<qint64>();
        if (year && *year == academicYear)
            yearClasses.append({classRow.id, _classAliases(classRow)});
    }
    QHash<QString, QList<QPair<QString, QString>>> studentsByName; // name -> (id, class id)
    for (const LocalMirrorRow &student : studentRows) {
        const QString name = composedName(student.payload.value(QStringLiteral("name")).text().value_or(QString()));
        studentsByName[name].append(
            {student.id, student.payload.value(QStringLiteral("class_id")).text().value_or(QString())});
    }

    for (qsizetype index = 1; index < sheet.rows.size(); ++index) {
        const QList<XlsxCell> &cells = sheet.rows[index];
        if (std::all_of(cells.begin(), cells.end(), isBlank))
            continue;
        ImportPreviewRow row;
        row.rowNumber = sheet.rowNumber(index);
        for (const QString &name : requiredHeaders()) {
            const qsizetype column = columnOf.value(name);
            row.values.insert(name, column < cells.size() ? cells[column].value : XlsxValue());
        }

        const auto date = _date(row.values.value(kDateHeader), academicYear, sheet.date1904);
        if (!date)
            row.errors.append(kBadDate);
        const auto time = _time(row.values.value(kTimeHeader));
        if (!time)
            row.errors.append(kBadTime);

        const QString name = composedName(xlsxValueText(row.values.value(kNameHeader)));
        const QString classKey = _normalizeClass(trimmedText(row.values.value(kClassHeader)));
        QSet<QString> classIds;
        for (const auto &[classId, aliases] : std::as_const(yearClasses)) {
            if (aliases.contains(classKey))
                classIds.insert(classId);
        }
        QStringList matches;
        for (const auto &[studentId, classId] : studentsByName.value(name)) {
            if (classIds.contains(classId))
                matches.append(studentId);
        }
        if (matches.isEmpty())
            row.errors.append(kNoStudent);
        else if (matches.size() > 1)
            row.errors.append(kManyStudents);

        if (row.errors.isEmpty()) {
            ImportScheduleRow schedule;
            schedule.rowNumber = row.rowNumber;
            schedule.studentId = matches.first();
            schedule.startsAt = QDateTime(*date, *time, Qt::LocalTime);
            const XlsxValue &memo = row.values.value(kMemoHeader);
            // Composed like the names, so that the calendar draws its syllables.
            if (!std::holds_alternative<std::monostate>(memo))
                schedule.memo = trimmedText(memo).normalized(QString::NormalizationForm_C);
            // The import's journal must read every row back; a local time
            // that the day skips (a clock moved forward) has no start.
            if (schedule.readsBack())
                row.schedule = std::move(schedule);
            else
                row.errors.append(kBadTime);
        }
        preview.rows.append(std::move(row));
    }
    return preview;
}

std::optional<QDate> ImportPreviewParser::_date(const XlsxValue &value, int academicYear, bool date1904)
{
    std::optional<QDate> date = _writtenDate(value, academicYear, date1904);
    if (date && !inSpreadsheetCalendar(*date))
        return std::nullopt;
    return date;
}

std::optional<QDate> ImportPreviewParser::_writtenDate(const XlsxValue &value, int academicYear, bool date1904)
{
    if (const auto serial = numberOf(value)) {
        if (const auto typed = typedDigitsDate(*serial))
            return typed;
        // The serial's own calendar day: a time zone never moves it.
        const QDateTime moment = excelSerialToDate(*serial, date1904);
        if (!moment.isValid())
            return std::nullopt;
        return moment.date();
    }
    const QString text = trimmedText(value);
    if (const auto date = isoDate(text))
        return date;

    static const QRegularExpression monthDay(QStringLiteral("^(\\d{1,2})[./-](\\d{1,2})$"));
    const QRegularExpressionMatch match = monthDay.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int month = match.captured(1).toInt();
    const int day = match.captured(2).toInt();
    // The school year runs from March to the end of February of the next year.
    const int year = month <= 2 ? academicYear + 1 : academicYear;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QTime> ImportPreviewParser::_time(const XlsxValue &value)
{
    if (const auto fraction = numberOf(value)) {
        if (!(*fraction >= 0 && *fraction < 1))
            return std::nullopt;
        // From 23:59:30 on the nearest minute would be the next midnight:
        // the time stays on its own day.
        const int minutes = int(std::min<long long>(std::llround(*fraction * 1440), 1439));
        return QTime(minutes / 60, minutes % 60);
    }
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}):(\\d\\d)$"));
    const QRegularExpressionMatch match = pattern.match(trimmedText(value));
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    if (hours >= 24 || minutes >= 60)
        return std::nullopt;
    return QTime(hours, minutes);
}

QString ImportPreviewParser::_normalizeClass(const QString &text)
{
    QString normal = text.normalized(QString::NormalizationForm_C);
    normal.replace(QStringLiteral("학년"), QStringLiteral("-"));
    normal.remove(QStringLiteral("반"));
    QString out;
    out.reserve(normal.size());
    for (const QChar c : std::as_const(normal)) {
        if (text::isWhiteSpace(c))
            continue;
        if (c == u'-' && out.endsWith(u'-'))
            continue;
        out.append(c);
    }
    return out;
}

QSet<QString> ImportPreviewParser::_classAliases(const LocalMirrorRow &classRow)
{
    const MirrorValue nameValue = classRow.payload.value(QStringLiteral("name"));
    const QString name = nameValue.isNull() ? QString() : nameValue.debugText();
    QSet<QString> aliases{_normalizeClass(name)};
    const MirrorValue grade = classRow.payload.value(QStringLiteral("grade"));
    if (!grade.isNull()) {
        const QString gradeText = grade.debugText();
        aliases.insert(_normalizeClass(gradeText + u'-' + name));
        aliases.insert(_normalizeClass(gradeText + QStringLiteral("학년 ") + name));
    }
    return aliases;
}

} // namespace norvash
