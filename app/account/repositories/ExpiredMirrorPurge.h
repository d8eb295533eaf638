#pragma once

#include <QtGlobal>

#include <qcoro/qcorotask.h>

namespace norvash {

class AppDatabase;

// Removes for good the rows of the account's trash whose deletion happened at
// or before `cutoffSecs` (seconds since the epoch) and has reached the
// service, with the upload-outbox rows, pending-import markers and managed
// files of the removed records. A row with a local change the service has not
// acknowledged, or one still referred to by another row, stays. Everything is
// one transaction: a failing statement removes nothing, deletes no file and
// reaches the caller. Gives the number of rows removed (the pending-import
// markers not counted).
QCoro::Task<int> purgeExpiredMirrorRows(AppDatabase &database, qint64 cutoffSecs);

} // namespace norvash
