#pragma once

#include <QStringList>

#include <functional>

class QMimeData;

namespace norvash {

// The files copied to the clipboard (in a file manager, for example).
class ClipboardFiles {
public:
    virtual ~ClipboardFiles() = default;

    // The copied paths in the clipboard's order, as they were copied (the
    // caller decides which still name files). Empty when the clipboard holds
    // no file list or cannot be read.
    virtual QStringList readFiles() = 0;

    // The implementation of the platform the program runs on, unless another
    // is installed.
    static ClipboardFiles &current();
    // Installs an implementation that outlives its use; null restores the default.
    static void setCurrent(ClipboardFiles *files);
};

// Where the platform reads the clipboard through the toolkit (everywhere but
// Windows): the toolkit's clipboard contents, installed by the user interface
// that owns the clipboard. Unset, the clipboard reads as empty.
void setClipboardMimeSource(std::function<const QMimeData *()> source);
const QMimeData *clipboardMimeData();

// The local files among the clipboard's URL list.
class MimeClipboardFiles final : public ClipboardFiles {
public:
    QStringList readFiles() override;
};

#ifdef Q_OS_WIN
// The clipboard's file list (CF_HDROP).
QStringList readWindowsClipboardFiles();

class WindowsClipboardFiles final : public ClipboardFiles {
public:
    QStringList readFiles() override;
};
#endif

// Answers with the paths it was given, or throws when told to, and counts
// the reads.
class RecordingClipboardFiles final : public ClipboardFiles {
public:
    QStringList readFiles() override;

    void setFiles(QStringList files) { m_files = std::move(files); }
    // A non-empty text makes every read throw a StateException with it.
    void setFailure(QString message) { m_failure = std::move(message); }
    int reads() const { return m_reads; }

private:
    QStringList m_files;
    QString m_failure;
    int m_reads = 0;
};

} // namespace norvash
