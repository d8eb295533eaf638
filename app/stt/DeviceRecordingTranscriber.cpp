/*
 * Connects the recording pipeline to the native codec and to on-device transcription jobs. The two
 * file methods pass the work to the bridge. The open method collects models, settings, thresholds,
 * an optional teacher voice and hotwords in that order, then starts an SttJob with them. It leaves
 * early with a null stream as soon as a required piece is absent, so callers must test the result.
 */
#include "stt/DeviceRecordingTranscriber.h"

#include "stt/NativeM4Bridge.h"
#include "stt/SttModelStore.h"
#include "stt/SttVoiceProfileStore.h"
#include "stt/SttWav.h"

#include <QDir>
#include <QLoggingCategory>

namespace norvash {

Q_LOGGING_CATEGORY(lcDeviceTranscriber, "norvash.stt.transcriber")

DeviceRecordingTranscriber::DeviceRecordingTranscriber(std::shared_ptr<NativeM4Bridge> bridge, Sources sources)
    : m_bridge(std::move(bridge))
    , m_sources(std::move(sources))
{
}

QCoro::Task<> DeviceRecordingTranscriber::decodeToWav(QString sourcePath, QString wavPath)
{
    // The closure holds its own reference to the bridge, so the bridge outlives the wait. Decoding
    // targets the partial path it is handed, not the final one.
    std::shared_ptr<NativeM4Bridge> bridge = m_bridge;
    auto write = _writeAtomically(std::move(wavPath), [bridge, sourcePath](QString partialPath) {
        return bridge->decodeToWav16k(sourcePath, std::move(partialPath));
    });
    co_await write;
}

QCoro::Task<> DeviceRecordingTranscriber::encodeAacFile(QString wavPath, QString audioPath)
{
    std::shared_ptr<NativeM4Bridge> bridge = m_bridge;
    if (!bridge)
        throw SttFileException(QStringLiteral("No audio codec for ") + audioPath);
    // The encoder receives a plain reference; the local shared_ptr keeps the bridge alive until
    // the wait ends.
    auto encode = sttEncodeAacFile(*bridge, std::move(wavPath), std::move(audioPath));
    co_await encode;
}

QCoro::Task<std::unique_ptr<SttStream>> DeviceRecordingTranscriber::open(bool labelSpeakers)
{
    // Working on a copy keeps the stores and suppliers alive across the waits below.
    const Sources sources = m_sources;
    if (!sources.models || !sources.configuration)
        co_return std::unique_ptr<SttStream>();
    auto findModels = sources.models->installed();
    const std::optional<SttInstalledModels> models = co_await findModels;
    if (!models)
        co_return std::unique_ptr<SttStream>();
    auto findSettings = sources.configuration();
    const std::optional<SttPipelineSettings> settings = co_await findSettings;
    if (!settings)
        co_return std::unique_ptr<SttStream>();
    const std::optional<SttSpeakerThresholds> thresholds = settings->platformThresholds();
    if (!thresholds)
        co_return std::unique_ptr<SttStream>();

    // Stays empty when labelling is off, there is no voice store or no voice is found; the job
    // starts all the same.
    std::optional<std::vector<float>> teacher;
    if (labelSpeakers && sources.voices) {
        auto loadVoice = sources.voices->load(*models);
        const std::optional<QVector<float>> voice = co_await loadVoice;
        if (voice)
            teacher = std::vector<float>(voice->begin(), voice->end());
    }

    QStringList hotwords;
    if (sources.hotwords) {
        // Only this lookup is guarded: an exception from the models, settings or voice lookup
        // leaves open and reaches the caller.
        try {
            auto findHotwords = sources.hotwords();
            hotwords = co_await findHotwords;
        } catch (const std::exception &error) {
            qCInfo(lcDeviceTranscriber).noquote() << "Hotwords unavailable, transcribing without them:" << error.what();
        }
    }

    _Setup setup;
    setup.modelDirectory = models->directory;
    setup.asr = models->manifest.asr;
    setup.files = models->manifest.files;
    setup.config = settings->toJson();
    setup.teacherMin = thresholds->teacherMin;
    setup.otherMax = thresholds->otherMax;
    setup.groups = thresholds->groups;
    setup.teacher = std::move(teacher);
    setup.hotwords = hotwords;
    // Passed on separately from the voice, so a job can be asked to label speakers without a
    // teacher profile.
    setup.labelSpeakers = labelSpeakers;
    setup.temporaryDirectory = QDir::tempPath();
    auto start = SttJob::start(std::move(setup), models->manifest.version, sources.job);
    std::unique_ptr<SttStream> job = co_await start;
    co_return job;
}

} // namespace norvash
