#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace norvash {

class NativeM4Bridge;

// The on-device transcriber that the recording pipeline uses when
// transcription on the computer is switched on.
class DeviceRecordingTranscriber {
public:
    explicit DeviceRecordingTranscriber(std::shared_ptr<NativeM4Bridge> bridge);

    // Writes the sound of any audio file as a 16 kHz mono 16-bit WAV, through
    // the native decoder and atomically: on failure neither the WAV nor its
    // partial file is left.
    QCoro::Task<> decodeToWav(QString sourcePath, QString wavPath);

private:
    std::shared_ptr<NativeM4Bridge> m_bridge;
};

} // namespace norvash
