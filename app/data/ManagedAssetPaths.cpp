#include "data/ManagedAssetPaths.h"

#include "data/AppDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDb)

namespace norvash {

namespace {

QStringList distinct(const QStringList &values)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &value : values) {
        if (!seen.contains(value)) {
            seen.insert(value);
            result.append(value);
        }
    }
    return result;
}

bool insideManagedFolder(const QFileInfo &file, const QStringList &canonicalFolders)
{
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    for (const QString &folder : canonicalFolders) {
        if (canonical.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

QStringList accountManagedFolders(const QString &supportDirectory, const QString &userId)
{
    const QDir support(supportDirectory);
    const QString safeId = AppDatabase::sanitizeUserId(userId);
    return {QDir::cleanPath(support.filePath(QStringLiteral("assets/") + safeId)),
            QDir::cleanPath(support.filePath(QStringLiteral("audio/") + safeId))};
}

QCoro::Task<QStringList> managedAssetPaths(AppDatabase &db, QStringList recordIds)
{
    const QStringList ids = distinct(recordIds);
    if (ids.isEmpty())
        co_return QStringList();
    // The ids travel as one JSON array: a purge may name more records than
    // SQLite allows bound values in one statement.
    Json list = Json::array();
    for (const QString &id : ids)
        list.push_back(id.toStdString());
    auto task = db.selectRows(QStringLiteral("SELECT \"local_path\" FROM \"asset_outbox_rows\" WHERE \"record_id\" IN "
                                             "(SELECT value FROM json_each(?))"),
                              {json::dumpString(list)});
    const auto rows = co_await task;
    QStringList paths;
    for (const SqlRow &row : rows)
        paths.append(row.text(QStringLiteral("local_path")));
    co_return distinct(paths);
}

QCoro::Task<int> deleteManagedAssetPaths(QStringList paths, QStringList managedFolders)
{
    QStringList folders;
    for (const QString &folder : std::as_const(managedFolders)) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            folders.append(canonical);
    }
    int deleted = 0;
    for (const QString &path : distinct(paths)) {
        try {
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink())
                continue;
            if (info.isSymLink() || !info.isFile() || !insideManagedFolder(info, folders)) {
                qCWarning(lcDb) << "Skipped deleting a file outside the managed folders";
                continue;
            }
            if (QFile::remove(info.absoluteFilePath()))
                ++deleted;
        } catch (...) {
            // One path never stops the others.
        }
    }
    co_return deleted;
}

} // namespace norvash
