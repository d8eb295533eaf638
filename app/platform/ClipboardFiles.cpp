/*
 * Gives the paths of copied files through one process-wide reader that can be swapped. An
 * installed reader wins; otherwise the platform's own is built on first use. The toolkit reader
 * depends on a source function being set first and finds nothing without it, while the Windows
 * reader asks the system directly.
 */
#include "platform/ClipboardFiles.h"

#include "core/Errors.h"

#include <QMimeData>
#include <QUrl>

#ifdef Q_OS_WIN
#include "platform/windows/WindowsClipboard.h"
#endif

namespace norvash {

namespace {

ClipboardFiles *installedFiles = nullptr;

std::function<const QMimeData *()> &mimeSource()
{
    // A local static is built on first use, so the source can be set or read whatever the order of
    // static initialisation.
    static std::function<const QMimeData *()> source;
    return source;
}

} // namespace

void setClipboardMimeSource(std::function<const QMimeData *()> source)
{
    mimeSource() = std::move(source);
}

const QMimeData *clipboardMimeData()
{
    const std::function<const QMimeData *()> &source = mimeSource();
    // Calling an empty std::function would throw, so an unset source becomes null, which readers
    // treat as no clipboard content.
    return source ? source() : nullptr;
}

ClipboardFiles &ClipboardFiles::current()
{
    if (installedFiles)
        return *installedFiles;
#ifdef Q_OS_WIN
    static WindowsClipboardFiles files;
#else
    static MimeClipboardFiles files;
#endif
    return files;
}

void ClipboardFiles::setCurrent(ClipboardFiles *files)
{
    installedFiles = files;
}

QStringList MimeClipboardFiles::readFiles()
{
    QStringList paths;
    const QMimeData *data = clipboardMimeData();
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        // Only files on this computer: a web address or a remote share
        // handed out by a file manager is no file to import.
        if (url.isLocalFile() && url.host().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

#ifdef Q_OS_WIN
QStringList readWindowsClipboardFiles()
{
    QStringList paths;
    for (const std::wstring &name : win32::readClipboardFileNames())
        paths.append(QString::fromStdWString(name));
    return paths;
}

QStringList WindowsClipboardFiles::readFiles()
{
    return readWindowsClipboardFiles();
}
#endif

QStringList RecordingClipboardFiles::readFiles()
{
    // Counted before the failure check, so reads that throw are included.
    ++m_reads;
    if (!m_failure.isEmpty())
        throw StateException(m_failure);
    return m_files;
}

} // namespace norvash
