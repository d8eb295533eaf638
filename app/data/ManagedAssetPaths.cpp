#include "data/ManagedAssetPaths.h"

#include "data/AppDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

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

bool insideManagedFolder(const QString &canonical, const QStringList &canonicalFolders)
{
    for (const QString &folder : canonicalFolders) {
        if (canonical.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

// The canonical paths of the folders that hold the files being deleted: a
// purge deletes thousands of files from the same folder, and resolving each
// file's full path would walk every component of it again.
class CanonicalFolders {
public:
    // The canonical path of `file`, a plain file that is not a link (so only
    // its folder can hide links or "..": the folder is resolved the way the
    // system resolves the file's path); empty if the folder does not resolve.
    QString canonicalFilePath(const QString &path, const QFileInfo &file)
    {
        const QString name = file.fileName();
        const QString folder = path.first(path.size() - name.size());
        auto known = m_canonical.constFind(folder);
        if (known == m_canonical.cend())
            known = m_canonical.insert(folder, QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).canonicalFilePath());
        if (known->isEmpty() || name.isEmpty())
            return QString();
        if (known->endsWith(QLatin1Char('/')))
            return *known + name;
        return *known + QLatin1Char('/') + name;
    }

private:
    QHash<QString, QString> m_canonical;
};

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
    if (recordIds.isEmpty())
        co_return QStringList();
    // The ids travel as one JSON array (a purge may name more records than
    // SQLite allows bound values in one statement), and SQLite both filters
    // and removes repeated paths: a hash set of a hundred thousand texts on
    // this side costs more than the statement itself.
    Json list = Json::array();
    for (const QString &id : std::as_const(recordIds))
        list.push_back(id.toStdString());
    auto task = db.selectMapped<QString>(
        QStringLiteral("SELECT \"local_path\" FROM \"asset_outbox_rows\" WHERE \"record_id\" IN "
                       "(SELECT value FROM json_each(?)) GROUP BY \"local_path\" ORDER BY MIN(rowid)"),
        {json::dumpString(list)}, [](const SqlRow &row) { return row.text(QStringLiteral("local_path")); });
    const QStringList paths = co_await task;
    co_return paths;
}

QCoro::Task<int> deleteManagedAssetPaths(QStringList paths, QStringList managedFolders)
{
    QStringList folders;
    for (const QString &folder : std::as_const(managedFolders)) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            folders.append(canonical);
    }
    CanonicalFolders canonicalFolders;
    int deleted = 0;
    for (const QString &path : distinct(paths)) {
        try {
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink())
                continue;
            const QString canonical =
                info.isSymLink() || !info.isFile() ? QString() : canonicalFolders.canonicalFilePath(path, info);
            if (canonical.isEmpty() || !insideManagedFolder(canonical, folders)) {
                qCWarning(lcDb) << "Skipped deleting a file outside the managed folders";
                continue;
            }
            if (QFile::remove(canonical))
                ++deleted;
        } catch (...) {
            // One path never stops the others.
        }
    }
    co_return deleted;
}

} // namespace norvash
