/*
 * Creates the program's private folders and files and checks who owns them. On Unix the checks use
 * lstat, so a link is judged as itself, and ownership is settled before any mode is changed; a
 * failed check logs a warning and throws through refuse(). ensureFolder() settles only the last
 * folder of its path, tightenTree() a whole tree, and ensureFile() hands over to restrictFile()
 * when the name is already taken. On other systems only the folder functions check anything, and
 * files are left alone.
 */
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcPrivateFiles, "norvash.platform.files")

namespace norvash::privatefiles {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    qCWarning(lcPrivateFiles).noquote() << "Not using" << path << "-" << reason;
    throw PrivateFileException(reason + QStringLiteral(": ") + path);
}

#ifdef Q_OS_UNIX

constexpr mode_t kOwnerOnlyFolder = S_IRWXU;
constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;
// Any group or other bit counts as open: 0750 masked with this leaves 0050.
constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What is at `path` itself (a link is not followed); false when nothing is.
bool look(const QString &path, struct stat &info)
{
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    // Only a missing entry counts as absent. Any other error, such as a parent that may not be
    // searched, is refused, so callers never take an unknown state for an empty place.
    if (errno == ENOENT)
        return false;
    refuse(path, QStringLiteral("Cannot look at the folder (%1)").arg(systemReason(errno)));
}

void narrow(const QString &path, mode_t mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        refuse(path, QStringLiteral("Cannot make it owner-only (%1)").arg(systemReason(errno)));
}

// A real folder or plain file (as `folder` says) of the effective user.
void requireOwn(const QString &path, const struct stat &info, bool folder)
{
    const QString what = folder ? QStringLiteral("folder") : QStringLiteral("file");
    if (S_ISLNK(info.st_mode))
        refuse(path, QStringLiteral("The %1 is a link").arg(what));
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        refuse(path, QStringLiteral("Not a %1").arg(what));
    if (info.st_uid != ::geteuid())
        refuse(path, QStringLiteral("The %1 belongs to another user").arg(what));
}

// One existing folder: a real folder of the effective user, then owner-only.
void settleFolder(const QString &path, const struct stat &info, OpenFolder existing)
{
    requireOwn(path, info, true);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so a folder at 02700 does not
    // pass as owner-only and goes on to be narrowed.
    if ((info.st_mode & 07777) == kOwnerOnlyFolder)
        return;
    // Only access for others is refused here. A folder at 0500 has none, so even in this mode it
    // is simply set to 0700.
    if (existing == OpenFolder::refuse && (info.st_mode & kOthers) != 0)
        refuse(path, QStringLiteral("The folder is open to other users"));
    narrow(path, kOwnerOnlyFolder);
}

#endif

} // namespace

void ensureFolder(const QString &path, OpenFolder existing)
{
    // An absolute path without "." or ".." parts lets the loop below build each prefix from the
    // root: "/a/b" gives "/a", then "/a/b".
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
#ifdef Q_OS_UNIX
    // Missing folders are made one by one, each owner-only from the start, so
    // none is ever open to others, whatever the umask.
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString &part : parts) {
        prefix += QLatin1Char('/') + part;
        struct stat info {};
        // Whatever already exists on the way is left as it is; owner and mode are checked for the
        // last folder only, after the loop.
        if (look(prefix, info))
            continue;
        // EEXIST is no failure: another process may have made the folder since the look above.
        if (::mkdir(QFile::encodeName(prefix).constData(), kOwnerOnlyFolder) != 0 && errno != EEXIST)
            refuse(prefix, QStringLiteral("Cannot create the folder (%1)").arg(systemReason(errno)));
    }
    struct stat info {};
    // Looked up afresh, because the folder may have been made just now, here or by another
    // process, and its real owner and mode are what count.
    if (!look(folder, info))
        refuse(folder, QStringLiteral("The folder went away"));
    settleFolder(folder, info, existing);
#else
    Q_UNUSED(existing);
    const QFileInfo info(folder);
    if (info.isSymLink())
        refuse(folder, QStringLiteral("The folder is a link"));
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        refuse(folder, QStringLiteral("Cannot create the folder"));
#endif
}

void tightenTree(const QString &root)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (!look(root, info))
        return;
    settleFolder(root, info, OpenFolder::tighten);
    // Hidden and System are needed so that folders whose names start with a dot are narrowed too.
    QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        // A folder that has gone since it was listed is skipped rather than reported.
        if (look(folder, info) && !S_ISLNK(info.st_mode))
            settleFolder(folder, info, OpenFolder::tighten);
    }
#else
    Q_UNUSED(root);
#endif
}

void ensureFile(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes this fail when anything holds the name, even a dangling link, so existing
    // content is never touched. The mode applies from creation, and the umask can only take bits
    // away.
    const int created = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile);
    if (created >= 0) {
        ::close(created);
        return;
    }
    if (errno != EEXIST)
        refuse(path, QStringLiteral("Cannot create the file (%1)").arg(systemReason(errno)));
    restrictFile(path);
#else
    Q_UNUSED(path);
#endif
}

void restrictFile(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (!look(path, info))
        refuse(path, QStringLiteral("The file is missing"));
    requireOwn(path, info, false);
    if ((info.st_mode & 07777) != kOwnerOnlyFile)
        narrow(path, kOwnerOnlyFile);
#else
    Q_UNUSED(path);
#endif
}

bool ownsFolder(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    // A failed lstat gives false here instead of throwing, so a missing path and an unreachable
    // one look the same to the caller.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid();
#else
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
#endif
}

} // namespace norvash::privatefiles
