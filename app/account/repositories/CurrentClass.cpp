/*
 * Picks rows out of lists the caller has already read, by looking into each row's payload; the
 * results are copies.
 */
#include "account/repositories/CurrentClass.h"

namespace norvash {

std::optional<LocalMirrorRow> currentClassRow(const QList<LocalMirrorRow> &classes, int academicYear)
{
    for (const LocalMirrorRow &row : classes) {
        // A row without the column, or whose year is not held as a qint64, is passed over.
        if (const MirrorValue *value = row.payload.find(QStringLiteral("academic_year")))
            if (const qint64 *year = value->get<qint64>(); year && *year == academicYear)
                return row;
    }
    return std::nullopt;
}

QList<LocalMirrorRow> studentsOfClass(const QList<LocalMirrorRow> &students, const QString &classId)
{
    QList<LocalMirrorRow> out;
    for (const LocalMirrorRow &row : students)
        if (row.payload.value(QStringLiteral("class_id")).text() == classId)
            out.append(row);
    return out;
}

} // namespace norvash
