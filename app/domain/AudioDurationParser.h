#pragma once

#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace norvash {

// Playing time of an audio file on disk (WAVE, FLAC, Ogg Opus/Vorbis, MP4/M4A,
// AAC in ADTS frames, MP3), read from container or frame headers alone without
// decoding audio. Read-only; the file is closed before every return.
class AudioDurationParser final {
public:
    // File reads made by one measurement, so benchmarks can check that the frame
    // walks stay on the 256 KiB window.
    struct ReadStats {
        qint64 reads = 0;
        qint64 bytes = 0;
    };

    // Measures on a worker thread. None when the file is missing, shorter than
    // 4 bytes, not recognised, lacks the needed fields or a read failed.
    static QCoro::Task<std::optional<std::chrono::milliseconds>> parse(QString path);

    // The blocking measurement behind parse(), for code already off the UI thread.
    static std::optional<std::chrono::milliseconds> measure(const QString &path, ReadStats *stats = nullptr);

    AudioDurationParser() = delete;
};

} // namespace norvash
