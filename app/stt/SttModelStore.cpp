/*
 * Finds the installed speech model set and answers none unless the record, the manifest and the
 * files on disk agree. The path runs from installed.json to a version folder, then to its
 * manifest.json and the files listed there. The record's own file list is compared last, or
 * written when it has none. Exceptions along the way, such as a refused manifest, also end as
 * none.
 */
#include "stt/SttModelStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace norvash {

Q_LOGGING_CATEGORY(lcSttModels, "norvash.stt.models")

namespace {

// A file that cannot be opened gives none.
std::optional<Json> readJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return json::tryParse(file.readAll());
}

// Adds the file list to an older installed-models record. Failures leave the
// old record, which still verifies next time.
void rewriteInstalledRecord(const QString &path, const SttModelManifest &manifest)
{
    Json files = Json::array();
    for (const SttModelFile &file : manifest.files)
        files.push_back(file.toInstalledJson());
    Json record = Json::object();
    record["version"] = json::toStd(manifest.version);
    record["files"] = std::move(files);
    // QSaveFile writes to a temporary file and replaces the record only on commit(), so a failed
    // write leaves the previous one whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(json::dump(record)) < 0 || !file.commit())
        qCWarning(lcSttModels).noquote() << "Could not complete the installed models record:" << file.errorString();
}

bool listMatches(const Json &items, const SttModelManifest &manifest)
{
    QHash<QString, SttModelFile> byName;
    for (const Json &item : items) {
        // A malformed entry throws, which installedNow() turns into none.
        SttModelFile file = SttModelFile::fromJson(item);
        byName.insert(file.name, std::move(file));
    }
    // Counts the entries as listed, repeats included. A list of a, a against a manifest of a, b
    // passes this check but fails below, where b is not found.
    if (qsizetype(items.size()) != manifest.files.size())
        return false;
    for (const SttModelFile &expected : manifest.files) {
        const auto found = byName.constFind(expected.name);
        if (found == byName.cend() || found->bytes != expected.bytes || found->sha256 != expected.sha256)
            return false;
    }
    return true;
}

} // namespace

QString SttInstalledModels::filePath(const QString &name) const
{
    return QDir(directory).filePath(name);
}

SttModelStore::SttModelStore(RootSupplier root)
    : m_root(std::move(root))
{
}

QCoro::Task<std::optional<SttInstalledModels>> SttModelStore::installed() const
{
    // Nothing here suspends, so the file checks run on the calling thread.
    co_return installedNow();
}

std::optional<SttInstalledModels> SttModelStore::installedNow() const
{
    try {
        // The root is asked for on each call and inside the try, so a supplier that throws also
        // gives none.
        const QDir root(m_root());
        const QString recordPath = root.filePath(QStringLiteral("installed.json"));
        if (!QFileInfo::exists(recordPath))
            return std::nullopt;
        const auto record = readJsonFile(recordPath);
        if (!record || !record->is_object())
            return std::nullopt;
        const auto version = record->find("version");
        if (version == record->end() || !version->is_string())
            return std::nullopt;
        const QString versionName = json::string(*version);
        // The version names a folder under the root and nothing else.
        if (!isSttModelVersion(versionName))
            return std::nullopt;
        const QDir directory(root.filePath(versionName));
        const auto manifestJson = readJsonFile(directory.filePath(QStringLiteral("manifest.json")));
        if (!manifestJson)
            return std::nullopt;
        SttModelManifest manifest = SttModelManifest::fromJson(*manifestJson);
        // A folder "v2" whose manifest says "v1" does not count as installed.
        if (manifest.version != versionName)
            return std::nullopt;
        for (const SttModelFile &file : manifest.files) {
            const QFileInfo info(directory.filePath(file.name));
            // Only presence and exact size are compared; the contents are not read.
            if (!info.isFile() || info.size() != file.bytes)
                return std::nullopt;
        }
        const auto files = record->find("files");
        // A record without a list is completed only now, after the manifest and file sizes have
        // passed; a failed rewrite does not change the answer.
        if (files != record->end() && files->is_array()) {
            if (!listMatches(*files, manifest))
                return std::nullopt;
        } else {
            rewriteInstalledRecord(recordPath, manifest);
        }
        return SttInstalledModels{directory.path(), std::move(manifest)};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString SttModelStore::_defaultRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("models/stt"));
}

} // namespace norvash
