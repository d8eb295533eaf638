#include "data/ManagedAssetPaths.h"

#include "data/AppDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <memory>
#include <optional>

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
    // One pass over the outbox, each row's record looked up in a hash set on
    // the worker thread: linear however many records a purge names (an IN
    // list of that size is sorted into a temporary index first), and no limit
    // on bound values.
    QSet<QString> ids;
    ids.reserve(recordIds.size());
    for (const QString &id : std::as_const(recordIds))
        ids.insert(id);
    auto wanted = std::make_shared<const QSet<QString>>(std::move(ids));
    auto task = db.selectMapped<std::optional<QString>>(
        QStringLiteral("SELECT \"record_id\", \"local_path\" FROM \"asset_outbox_rows\""), {},
        [wanted](const SqlRow &row) -> std::optional<QString> {
            const std::optional<QString> recordId = row.optionalText(QStringLiteral("record_id"));
            if (!recordId || !wanted->contains(*recordId))
                return std::nullopt;
            return row.text(QStringLiteral("local_path"));
        });
    const QList<std::optional<QString>> rows = co_await task;
    QStringList paths;
    QSet<QString> seen;
    seen.reserve(rows.size());
    for (const std::optional<QString> &path : rows) {
        if (path && !seen.contains(*path)) {
            seen.insert(*path);
            paths.append(*path);
        }
    }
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
