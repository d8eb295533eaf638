#pragma once

#include <QString>

namespace norvash::mirror_names {

// Mirror tables and columns that many account sources name in their reads.
inline const QString kSessions = QStringLiteral("sessions");
inline const QString kRecords = QStringLiteral("records");
inline const QString kLinks = QStringLiteral("record_students");
inline const QString kDeletedAt = QStringLiteral("deleted_at");

} // namespace norvash::mirror_names
