#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash {

// What a paste finds on the clipboard: files that still exist, or a picture
// written to a temporary PNG file for the import flow.
class DesktopClipboardImage {
public:
    using ImageSource = std::function<std::optional<QByteArray>()>;
    using FileSource = std::function<QStringList()>;

    // The temporary pictures are named "norvash_clipboard_<µs>.png".
    static QString temporaryPrefix();

    // `temporaryDirectory` empty: the system's temporary folder.
    DesktopClipboardImage(ImageSource readImage, FileSource readFiles, QString temporaryDirectory = {});
    // The platform's clipboard (ClipboardImage and ClipboardFiles).
    static DesktopClipboardImage withDefaultSources();

    // The copied paths that name existing files, in the clipboard's order; a
    // failure of the source gives an empty list.
    QStringList readFilePaths() const;
    // The copied picture as a new temporary PNG file (created for this user
    // alone, never over an existing path), or none without a picture. A
    // failure of the source or of writing the file passes on.
    std::optional<QString> readPng() const;

    // PNG bytes unchanged; anything the image codec reads as its first frame
    // encoded as PNG; none otherwise.
    static std::optional<QByteArray> toPng(const QByteArray &bytes);

    // Removes temporary pictures that an earlier run left behind (ended while
    // an import ran); only regular files of this user are touched.
    static void removeStaleFiles(QString temporaryDirectory = {});

private:
    static bool _isPng(const QByteArray &bytes);
    QString _directory() const;

    ImageSource m_readImage;
    FileSource m_readFiles;
    QString m_temporaryDirectory;
};

} // namespace norvash
