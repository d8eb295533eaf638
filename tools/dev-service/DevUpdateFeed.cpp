/*
 * Loads a release description from a JSON file and turns it into the answer to an update check.
 * fromFile validates the fields, locates the installer and settles its SHA-256; windowsFeed later
 * combines those values with the server's base address. Problems found while loading are thrown as
 * FormatException, with the description's path first in the message.
 */
#include "DevUpdateFeed.h"

#include "core/Errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace norvash::fake {

namespace {

// A missing key and a null count as the same: an error when required, otherwise an empty string. A
// value of another type throws even for an optional key, while an empty text passes even for a
// required one.
QString member(const Json &feed, const char *key, const QString &path, bool required)
{
    const auto it = feed.find(key);
    if (it == feed.end() || it->is_null()) {
        if (required)
            throw FormatException(QStringLiteral("%1: \"%2\" is missing").arg(path, QLatin1String(key)));
        return QString();
    }
    if (!it->is_string())
        throw FormatException(QStringLiteral("%1: \"%2\" must be a text").arg(path, QLatin1String(key)));
    return json::toQString(it->get<std::string>());
}

} // namespace

DevUpdateFeed DevUpdateFeed::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatException(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const std::optional<Json> feed = json::tryParse(file.readAll());
    if (!feed || !feed->is_object())
        throw FormatException(QStringLiteral("%1: not a JSON object").arg(path));

    DevUpdateFeed out;
    out.latestVersion = member(*feed, "latest_version", path, true);
    out.minSupportedVersion = member(*feed, "min_supported_version", path, true);
    out.releaseNotes = member(*feed, "release_notes", path, false);
    const QString installer = member(*feed, "installer", path, true);
    // A relative installer path is taken from the description's own folder, not the working
    // directory: "setup.exe" in "/feeds/release.json" becomes "/feeds/setup.exe". An absolute path
    // is kept.
    out.installerPath = QFileInfo(QFileInfo(path).absoluteDir(), installer).absoluteFilePath();
    // Without the key the member keeps its default; a null overwrites it with an empty string.
    if (feed->contains("catalog_min_windows"))
        out.catalogMinWindows = member(*feed, "catalog_min_windows", path, false);
    const QString given = member(*feed, "sha256", path, false);

    // The installer must be readable even when the description gives a digest.
    QFile bytes(out.installerPath);
    if (!bytes.open(QIODevice::ReadOnly))
        throw FormatException(
            QStringLiteral("%1: installer %2: %3").arg(path, out.installerPath, bytes.errorString()));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(&bytes);
    // A given digest takes precedence and is lowercased to match the form toHex() produces.
    out.sha256 = given.isEmpty() ? QString::fromLatin1(digest.result().toHex()) : given.toLower();
    return out;
}

QString DevUpdateFeed::installerFileName() const
{
    return QFileInfo(installerPath).fileName();
}

Json DevUpdateFeed::windowsFeed(const QString &baseUrl) const
{
    // Encoding keeps the address valid for names with spaces or non-ASCII letters: "My App.exe"
    // becomes "My%20App.exe". baseUrl should come without a trailing slash, since one is added
    // here.
    const QString address = baseUrl + QStringLiteral("/downloads/")
                            + QString::fromLatin1(QUrl::toPercentEncoding(installerFileName()));
    return Json{{"latest_version", json::toStd(latestVersion)},
                {"min_supported_version", json::toStd(minSupportedVersion)},
                {"download_url", json::toStd(address)},
                {"release_notes", json::toStd(releaseNotes)},
                {"sha256", json::toStd(sha256)}};
}

Json DevUpdateFeed::upToDateFeed()
{
    return Json{{"latest_version", "0.0.0"}, {"min_supported_version", "0.0.0"}};
}

} // namespace norvash::fake
