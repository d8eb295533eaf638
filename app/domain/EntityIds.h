#pragma once

#include <QDate>
#include <QString>

namespace norvash {

// A name-based identifier (UUID version 5) in the program's own namespace, as
// lower-case hyphenated text. Ids derived from other ids use it, so the same
// source id always yields the same derived id.
QString derivedEntityId(const QString &name);

// The id of the typed session that replaces a recording when the teacher
// writes its content by hand; stable across retries and case-insensitive in
// the recording session id.
QString textRecoverySessionId(const QString &recordingSessionId);

// The id of a student's attendance row for one calendar day: UUID version 5
// in RFC 4122's URL namespace of "user:student:year-month-day", the numbers
// without leading zeros. The attendance page and the widget windows' marks
// both use it, so they address the same row.
QString attendanceRowId(const QString &userId, const QString &studentId, QDate date);

} // namespace norvash
