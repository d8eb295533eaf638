#pragma once

#include "stt/RecordingTranscriber.h"
#include "stt/SttJob.h"
#include "stt/SttPipelineSettings.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class NativeM4Bridge;
class SttModelStore;
class SttStream;
class SttVoiceProfileStore;

// The on-device transcriber that the recording pipeline uses when
// transcription on the computer is switched on.
class DeviceRecordingTranscriber final : public RecordingTranscriber {
public:
    // What `open` gathers a job from; the account layer supplies them.
    struct Sources {
        // The cached or freshly fetched speech settings, or none.
        std::function<QCoro::Task<std::optional<SttPipelineSettings>>()> configuration;
        // Hotwords from the account's student names.
        std::function<QCoro::Task<QStringList>()> hotwords;
        std::shared_ptr<SttVoiceProfileStore> voices;
        std::shared_ptr<SttModelStore> models;
        SttJob::Options job;
    };

    explicit DeviceRecordingTranscriber(std::shared_ptr<NativeM4Bridge> bridge, Sources sources = {});

    // Writes the sound of any audio file as a 16 kHz mono 16-bit WAV, through
    // the native decoder and atomically: on failure neither the WAV nor its
    // partial file is left.
    QCoro::Task<> decodeToWav(QString sourcePath, QString wavPath) override;

    // Encodes the sidecar to M4A through the native codec, atomically.
    QCoro::Task<> encodeAacFile(QString wavPath, QString audioPath) override;

    // A running transcription job, or none when models, settings or the
    // desktop's speaker thresholds are missing. Speakers are told apart only
    // when asked, and only then is the teacher's voice loaded. A failing
    // settings supplier fails the call; failing hotwords count as none.
    QCoro::Task<std::unique_ptr<SttStream>> open(bool labelSpeakers) override;

private:
    std::shared_ptr<NativeM4Bridge> m_bridge;
    Sources m_sources;
};

} // namespace norvash
