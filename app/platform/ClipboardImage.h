#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace norvash {

// The picture copied to the clipboard (a screenshot, for example), as the
// bytes of an encoded image file: PNG where the clipboard holds one, else
// whatever image format it offers (a bitmap on Windows).
class ClipboardImage {
public:
    virtual ~ClipboardImage() = default;

    // The encoded picture, or none when the clipboard holds no picture.
    virtual std::optional<QByteArray> readImage() = 0;

    // The implementation of the platform the program runs on, unless another
    // is installed.
    static ClipboardImage &current();
    // Installs an implementation that outlives its use; null restores the default.
    static void setCurrent(ClipboardImage *image);
};

// The toolkit's clipboard (see setClipboardMimeSource): "image/png" first,
// then the first other "image/" format it offers.
class MimeClipboardImage final : public ClipboardImage {
public:
    std::optional<QByteArray> readImage() override;
};

#ifdef Q_OS_WIN
// The registered "PNG" format, else the device-independent bitmap as a BMP file.
class WindowsClipboardImage final : public ClipboardImage {
public:
    std::optional<QByteArray> readImage() override;
};
#endif

// Answers with the bytes it was given, or throws when told to, and counts
// the reads.
class RecordingClipboardImage final : public ClipboardImage {
public:
    std::optional<QByteArray> readImage() override;

    void setImage(std::optional<QByteArray> bytes) { m_bytes = std::move(bytes); }
    // A non-empty text makes every read throw a StateException with it.
    void setFailure(QString message) { m_failure = std::move(message); }
    int reads() const { return m_reads; }

private:
    std::optional<QByteArray> m_bytes;
    QString m_failure;
    int m_reads = 0;
};

} // namespace norvash
