#pragma once

#include "account/repositories/LocalMirrorRow.h"

#include <QDateTime>

#include <utility>

namespace norvash::test {

// A local time in March 2026 (the suites run in Asia/Seoul).
inline QDateTime march(int day, int hour = 9, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second), Qt::LocalTime);
}

// A row made in memory, for what the account's tables cannot hold.
inline LocalMirrorRow memoryRow(const char *table, const QString &id, MirrorPayload payload)
{
    LocalMirrorRow result;
    result.table = QString::fromLatin1(table);
    result.id = id;
    result.payload = std::move(payload);
    return result;
}

} // namespace norvash::test
