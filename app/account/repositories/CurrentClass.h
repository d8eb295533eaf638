#pragma once

#include "account/repositories/LocalMirrorRow.h"

#include <QList>
#include <QString>

#include <optional>

// The class the roster pages work on. A teacher starts a new class every
// school year while the older classes stay in the account with their
// students and records; the roster, its import and attendance belong to the
// class of the current school year.
namespace norvash {

// The first of the classes rows (in the order given) whose "academic_year"
// is the given one; none when the account has no class for that year.
std::optional<LocalMirrorRow> currentClassRow(const QList<LocalMirrorRow> &classes, int academicYear);

// The students rows whose "class_id" is the given class, in the order given.
QList<LocalMirrorRow> studentsOfClass(const QList<LocalMirrorRow> &students, const QString &classId);

} // namespace norvash
