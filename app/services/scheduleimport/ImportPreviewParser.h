#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "services/scheduleimport/ImportPreview.h"

#include <QDate>
#include <QSet>
#include <QTime>

#include <optional>

namespace norvash {

// Reads a sheet made from the schedule template ("날짜", "시간", "학생 이름",
// "반", "메모") into a preview: each row matched to one student of the local
// roster and given a start time, or carrying the Korean reasons why not.
class ImportPreviewParser final {
public:
    static inline const QString kDateHeader = QStringLiteral("날짜");
    static inline const QString kTimeHeader = QStringLiteral("시간");
    static inline const QString kNameHeader = QStringLiteral("학생 이름");
    static inline const QString kClassHeader = QStringLiteral("반");
    static inline const QString kMemoHeader = QStringLiteral("메모");

    static inline const QString kBadDate = QStringLiteral("날짜 형식이 올바르지 않아요.");
    static inline const QString kBadTime = QStringLiteral("시간 형식이 올바르지 않아요.");
    static inline const QString kNoStudent = QStringLiteral("이름+반이 일치하는 학생이 없어요.");
    static inline const QString kManyStudents = QStringLiteral("이름+반이 같은 학생이 여러 명이에요.");

    // `academicYear`: the school year that month-and-day dates fall in.
    // Throws XlsxFormatException "필수 열이 없어요: …" when a template column
    // is missing; every other problem stays in its row.
    static ImportPreview parse(int academicYear, const QList<LocalMirrorRow> &classRows, const XlsxSheet &sheet,
                               const QList<LocalMirrorRow> &studentRows);

    // The calendar date of a date cell, or none: also none for a day outside
    // the spreadsheet's calendar (1900 to 9999).
    static std::optional<QDate> _date(const XlsxValue &value, int academicYear, bool date1904);
    // The time of day of a time cell, or none.
    static std::optional<QTime> _time(const XlsxValue &value);
    static QString _normalizeClass(const QString &text);
    static QSet<QString> _classAliases(const LocalMirrorRow &classRow);

private:
    // The date as written, whatever its year.
    static std::optional<QDate> _writtenDate(const XlsxValue &value, int academicYear, bool date1904);
};

} // namespace norvash
