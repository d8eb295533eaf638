#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace norvash {

// Reads the samples of a 16 kHz mono 16-bit PCM WAV file piece by piece, so
// a recording of any length is fed with bounded memory. The file stays open
// while the reader lives and is closed at the end, on a failure and when the
// reader is dropped early.
class SttWavPcmReader {
public:
    static constexpr qint64 pieceBytes = 64'000;

    // Opens the file and walks its chunks up to "data". Throws
    // FormatException "not a wav file", "wav has no data" or "wav is not
    // 16 kHz mono PCM16", or SttFileException when the file cannot be read.
    explicit SttWavPcmReader(const QString &path);

    SttWavPcmReader(const SttWavPcmReader &) = delete;
    SttWavPcmReader &operator=(const SttWavPcmReader &) = delete;

    // The next piece of at most 64,000 sample bytes; none at the end.
    std::optional<QByteArray> next();

private:
    QFile m_file;
    qint64 m_remaining = 0;
};

// Opens a WAV file for reading its samples (see SttWavPcmReader).
inline SttWavPcmReader readWavPcm(const QString &path)
{
    return SttWavPcmReader(path);
}

} // namespace norvash
