/*
 * Converts import rows to and from the JSON kept in the import journal, and splits a preview into
 * importable rows and rows with errors. Reading checks each field and throws FormatException at
 * the first bad one; readsBack runs writing and reading together, so a row can be tested before it
 * is stored.
 */
#include "services/scheduleimport/ImportPreview.h"

#include "core/Errors.h"

#include <cmath>

namespace norvash {

namespace {

// Neither zone nor milliseconds are written, so fromJson reads the text as local time, and a start
// with milliseconds does not compare equal after the round trip.
const QString kStartsAtFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

FormatException badRow(const char *key)
{
    return FormatException(QStringLiteral("Import row: \"%1\" is missing or has the wrong type.")
                               .arg(QString::fromLatin1(key)));
}

} // namespace

Json ImportScheduleRow::toJson() const
{
    return Json{{"row_number", rowNumber},
                {"student_id", json::toStd(studentId)},
                {"starts_at", json::toStd(startsAt.toString(kStartsAtFormat))},
                {"memo", memo ? Json(json::toStd(*memo)) : Json(nullptr)}};
}

ImportScheduleRow ImportScheduleRow::fromJson(const Json &value)
{
    if (!value.is_object())
        throw FormatException(QStringLiteral("Import row: not an object."));
    ImportScheduleRow row;
    const auto number = value.find("row_number");
    if (number == value.end() || !number->is_number())
        throw badRow("row_number");
    // The range is checked on the double, before the cast, since converting an out-of-range double
    // to int is undefined; 12.7 becomes 12.
    const double whole = std::trunc(number->get<double>());
    if (!std::isfinite(whole) || std::abs(whole) > 2'000'000'000.0)
        throw badRow("row_number");
    row.rowNumber = int(whole);
    const auto student = value.find("student_id");
    if (student == value.end() || !student->is_string())
        throw badRow("student_id");
    row.studentId = json::toQString(student->get<std::string>());
    const auto starts = value.find("starts_at");
    if (starts == value.end() || !starts->is_string())
        throw badRow("starts_at");
    row.startsAt = QDateTime::fromString(json::toQString(starts->get<std::string>()), Qt::ISODate);
    if (!row.startsAt.isValid())
        throw badRow("starts_at");
    // A missing memo and a null one both read as no memo, while an empty string stays an empty
    // memo.
    const auto memo = value.find("memo");
    if (memo != value.end() && !memo->is_null()) {
        if (!memo->is_string())
            throw badRow("memo");
        row.memo = json::toQString(memo->get<std::string>());
    }
    return row;
}

bool ImportScheduleRow::readsBack() const
{
    try {
        return fromJson(toJson()) == *this;
    } catch (const FormatException &) {
        return false;
    }
}

QList<Json> ImportPreview::errorRows() const
{
    QList<Json> list;
    for (const ImportPreviewRow &row : rows) {
        if (row.errors.isEmpty())
            continue;
        Json errors = Json::array();
        for (const QString &error : row.errors)
            errors.push_back(json::toStd(error));
        list.append(Json{{"row_number", row.rowNumber}, {"errors", std::move(errors)}});
    }
    return list;
}

QList<ImportScheduleRow> ImportPreview::scheduleRows() const
{
    QList<ImportScheduleRow> list;
    for (const ImportPreviewRow &row : rows) {
        // A row with neither errors nor a schedule lands in neither list.
        if (row.canImport())
            list.append(*row.schedule);
    }
    return list;
}

} // namespace norvash
