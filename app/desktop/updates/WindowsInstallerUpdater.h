#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash {

class ApiClient;
class InstallerLauncher;

// Downloads the Windows installer a release feed names into a folder of its
// own, verifies its SHA-256 while it streams to disk and starts it silently.
// Every download goes through the program's one API client.
class WindowsInstallerUpdater {
public:
    static inline const QString folderName = QStringLiteral("norvash-update");
    // Inno Setup's switches, in this order.
    static const QStringList silentSwitches;

    static inline const QString connectionMessage = QStringLiteral("인터넷에 연결되어 있는지 확인해 주세요.");
    static inline const QString slowMessage = QStringLiteral("인터넷이 느려 설치 파일을 받지 못했어요.");
    static inline const QString digestMessage =
        QStringLiteral("받은 설치 파일이 올바르지 않아요. 잠시 후 다시 시도해 주세요.");
    // "설치 파일을 받지 못했어요. (404)"
    static QString statusMessage(int status);

    // The largest installer taken: one that declares or sends more is
    // stopped, so that a host that keeps streaming cannot fill the disk the
    // account database writes to.
    static constexpr qint64 maxInstallerBytes = 512LL * 1024 * 1024;
    // "설치 파일이 512MB를 넘어 받기를 멈췄어요. 잠시 후 다시 시도해 주세요."
    static QString tooLargeMessage(qint64 maxBytes);

    // `temporaryFolder` gives the user's own temporary folder.
    WindowsInstallerUpdater(ApiClient &client, InstallerLauncher &launcher, std::function<QString()> temporaryFolder,
                            qint64 maxBytes = maxInstallerBytes);

    // "norvash-setup-" + the version with anything but ASCII letters, digits,
    // ".", "+", "_" and "-" turned into "_" + ".exe".
    static QString installerFileName(const QString &version);
    // The user's own temporary folder: the system's on Windows, the
    // program's cache folder elsewhere (a shared /tmp is no place for it).
    static QString userTemporaryFolder();

    // Empties the download folder, streams the installer into it while
    // hashing it and calls `progress` after every piece (absent without a
    // declared length); more than the largest installer fails at once. Completes with the verified file's path; fails with
    // DesktopInstallException (any other error for a folder, file or address
    // problem). Nothing of a failed download stays behind.
    QCoro::Task<QString> download(QUrl uri, QString sha256, QString version,
                                  std::function<void(std::optional<double>)> progress);
    // Starts the installer with the silent switches, detached.
    void launchSilent(const QString &installer);
    void _launchDetached(const QString &program, const QStringList &arguments);

    // The download folder inside the temporary folder, made anew and empty.
    QString _prepareFolder();

private:
    ApiClient &m_client;
    InstallerLauncher &m_launcher;
    std::function<QString()> m_temporaryFolder;
    qint64 m_maxBytes;
};

} // namespace norvash
