#pragma once

#include "stt/SttStream.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace norvash {

// What the recording pipeline asks of an on-device transcriber. The device
// implementation runs the speech models; tests script it.
class RecordingTranscriber {
public:
    virtual ~RecordingTranscriber() = default;

    // Writes the sound of an audio file as a 16 kHz mono 16-bit WAV at the
    // WAV path, atomically.
    virtual QCoro::Task<> decodeToWav(QString sourcePath, QString wavPath) = 0;
    // Rebuilds an audio file from a speech sidecar (AAC in M4A), atomically.
    virtual QCoro::Task<> encodeAacFile(QString wavPath, QString audioPath) = 0;
    // A running transcription job, or none when it cannot be made here.
    virtual QCoro::Task<std::unique_ptr<SttStream>> open(bool labelSpeakers) = 0;
};

} // namespace norvash
