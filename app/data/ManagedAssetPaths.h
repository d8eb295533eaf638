#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

namespace norvash {

class AppDatabase;

// Callers use the two as a pair around deleting records: collect the paths
// while the outbox rows still exist, delete the rows in one transaction, and
// only then delete the files.

// The distinct local_path values (first occurrence, row order) of the
// asset_outbox_rows of the given records. No ids: empty, and no statement runs.
QCoro::Task<QStringList> managedAssetPaths(AppDatabase &db, QStringList recordIds);

// The folders whose files belong to one account: under the
// application-support directory, "assets" / safe id (managed copies of
// attachments) and "audio" / safe id (recordings), the safe id being the user
// id sanitised as for the database file name. The usual `managedFolders` of
// deleteManagedAssetPaths.
QStringList accountManagedFolders(const QString &supportDirectory, const QString &userId);

// Deletes the plain files at the distinct given paths and gives how many were
// deleted. Only files inside one of `managedFolders` (compared by canonical
// path) are touched; symbolic links, directories and paths outside are
// skipped and logged. Missing files and failures are passed over; it never
// fails.
QCoro::Task<int> deleteManagedAssetPaths(QStringList paths, QStringList managedFolders);

} // namespace norvash
