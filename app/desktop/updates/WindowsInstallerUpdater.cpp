/*
 * Fetches an installer and starts it. download() makes a fresh folder, streams the body through
 * the API client into a file and a SHA-256 digest in one pass, and completes with the path only
 * when the digest matches. On failure it deletes the file and turns download errors into messages
 * for the user. launchSilent() does not check the file itself, so it must be given the path of a
 * completed download.
 */
#include "desktop/updates/WindowsInstallerUpdater.h"

#include "api/ApiClient.h"
#include "core/Errors.h"
#include "desktop/updates/DesktopInstallProgress.h"
#include "desktop/updates/InstallerLauncher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace norvash {

const QStringList WindowsInstallerUpdater::silentSwitches = {
    QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
    QStringLiteral("/CLOSEAPPLICATIONS")};

namespace {

// The ranges are spelled out because QChar's own letter and digit tests also accept other scripts.
// Path separators are not among them, so a version stays a single name component.
bool isFileNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'.'
           || u == u'+' || u == u'_' || u == u'-';
}

// A link (or a Windows junction) of that name is removed itself, never what
// it points at.
void removeLinkOrTree(const QString &path)
{
    const QFileInfo info(path);
    // This test comes first because isDir() follows links, and removeRecursively() would then
    // empty the target folder.
    if (info.isSymLink() || info.isJunction()) {
        // A junction or folder link may not be removable as a file, so rmdir is tried when remove
        // fails.
        if (!QFile::remove(path))
            QDir().rmdir(path);
        return;
    }
    if (info.isDir())
        QDir(path).removeRecursively();
    else if (info.exists())
        QFile::remove(path);
}

} // namespace

QString WindowsInstallerUpdater::statusMessage(int status)
{
    return QStringLiteral("설치 파일을 받지 못했어요. (%1)").arg(status);
}

WindowsInstallerUpdater::WindowsInstallerUpdater(ApiClient &client, InstallerLauncher &launcher,
                                                 std::function<QString()> temporaryFolder, qint64 maxBytes)
    : m_client(client)
    , m_launcher(launcher)
    , m_temporaryFolder(temporaryFolder ? std::move(temporaryFolder) : std::function<QString()>(&userTemporaryFolder))
    , m_maxBytes(maxBytes)
{
}

QString WindowsInstallerUpdater::tooLargeMessage(qint64 maxBytes)
{
    // Whole megabytes, rounded down: 536870912 bytes give 512.
    return QStringLiteral("설치 파일이 %1MB를 넘어 받기를 멈췄어요. 잠시 후 다시 시도해 주세요.")
        .arg(maxBytes / (1024 * 1024));
}

QString WindowsInstallerUpdater::installerFileName(const QString &version)
{
    QString safe = version;
    // "1.0.70+70" stays as it is, while "1.0/70 b" becomes "1.0_70_b".
    std::replace_if(safe.begin(), safe.end(), [](QChar c) { return !isFileNameCharacter(c); }, QLatin1Char('_'));
    return QStringLiteral("norvash-setup-") + safe + QStringLiteral(".exe");
}

QString WindowsInstallerUpdater::userTemporaryFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
#endif
}

QString WindowsInstallerUpdater::_prepareFolder()
{
    const QString base = m_temporaryFolder();
    if (base.isEmpty())
        throw StateException(QStringLiteral("No temporary folder"));
    const QString folder = QDir(base).filePath(folderName);
    // Earlier downloads are cleared here, so a path returned by a previous download must not be
    // used once a new one starts.
    removeLinkOrTree(folder);
    if (!QDir().mkpath(folder))
        throw StateException(QStringLiteral("Cannot make the download folder %1").arg(folder));
    // mkpath also succeeds when a folder is already there, so what now stands at the path is
    // checked once more.
    const QFileInfo made(folder);
    if (made.isSymLink() || made.isJunction() || !made.isDir())
        throw StateException(QStringLiteral("The download folder %1 is not a plain folder").arg(folder));
    return folder;
}

// The parameters are taken by value because the coroutine outlives the call expression; references
// could dangle after the first suspension.
QCoro::Task<QString> WindowsInstallerUpdater::download(QUrl uri, QString sha256, QString version,
                                                       std::function<void(std::optional<double>)> progress)
{
    // This runs outside the try block, so folder errors reach the caller untranslated.
    const QString folder = _prepareFolder();
    const QString path = QDir(folder).filePath(installerFileName(version));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QFile file(path);
    try {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw StateException(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        qint64 written = 0;
        const auto sink = [this, &file, &digest, &written](const QByteArray &chunk) {
            // The limit is applied to the bytes really received and before writing, so the chunk
            // that crosses it never reaches the file. Exactly m_maxBytes still passes.
            written += chunk.size();
            if (written > m_maxBytes)
                throw DesktopInstallException(tooLargeMessage(m_maxBytes));
            if (file.write(chunk) != chunk.size())
                throw StateException(QStringLiteral("Cannot write the installer: %1").arg(file.errorString()));
            digest.addData(chunk);
        };
        const auto report = [this, &progress](qint64 received, std::optional<qint64> total) {
            // A declared length over the limit stops the transfer even when no progress callback
            // was given.
            if (total && *total > m_maxBytes)
                throw DesktopInstallException(tooLargeMessage(m_maxBytes));
            if (!progress)
                return;
            // 3 MB of a declared 12 MB reports 0.25; the clamp holds the value at 1.0 if more
            // arrives than was declared.
            if (total)
                progress(std::clamp(double(received) / double(*total), 0.0, 1.0));
            else
                progress(std::nullopt);
        };
        auto transfer = m_client.downloadToDevice(uri.toString(QUrl::FullyEncoded), sink, report);
        co_await std::move(transfer);
        // Flushing brings out a late write error, such as a full disk, before the path is handed
        // on.
        if (!file.flush())
            throw StateException(QStringLiteral("Cannot write the installer: %1").arg(file.errorString()));
        file.close();
        // toHex() yields lower case, so the expected digest is lowered to match whatever its case.
        if (QString::fromLatin1(digest.result().toHex()) != sha256.toLower())
            throw DesktopInstallException(digestMessage);
        co_return path;
    } catch (...) {
        // The file is closed first because Windows does not delete a file that is still open.
        file.close();
        QFile::remove(path);
        // Rethrowing sorts the error by type after the shared cleanup. DesktopInstallException
        // passes unchanged, which preserves the size and digest messages; a type not listed, such
        // as StateException, also leaves as it is.
        try {
            throw;
        } catch (const DesktopInstallException &) {
            throw;
        } catch (const TimeoutException &) {
            throw DesktopInstallException(slowMessage);
        } catch (const ApiException &error) {
            // Only this code puts the status into the message; other API errors are reported as
            // connection trouble.
            if (error.code() == QStringLiteral("download_failed"))
                throw DesktopInstallException(statusMessage(error.statusCode()));
            throw DesktopInstallException(connectionMessage);
        } catch (const HttpTransportException &) {
            throw DesktopInstallException(connectionMessage);
        } catch (const ApiNetworkException &) {
            throw DesktopInstallException(connectionMessage);
        }
    }
}

void WindowsInstallerUpdater::launchSilent(const QString &installer)
{
    // The absolute path makes the start independent of the working directory.
    _launchDetached(QDir::toNativeSeparators(QFileInfo(installer).absoluteFilePath()), silentSwitches);
}

void WindowsInstallerUpdater::_launchDetached(const QString &program, const QStringList &arguments)
{
    m_launcher.launchDetached(program, arguments);
}

} // namespace norvash
