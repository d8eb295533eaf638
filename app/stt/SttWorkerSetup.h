#pragma once

#include "core/Json.h"
#include "stt/SttModelManifest.h"
#include "stt/SttPipelineSettings.h"
#include "stt/SttSpeechEngines.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace norvash {

class _Worker;

// What a transcription job hands its worker thread: plain values only.
struct _Setup {
    QString modelDirectory;
    SttAsrModel asr;
    // The manifest's files, checked against their SHA-256 before loading.
    QList<SttModelFile> files;
    // The catalogue's raw "stt" object.
    Json config;
    double teacherMin = 0;
    double otherMax = 0;
    std::optional<SttSpeakerGroups> groups;
    std::optional<std::vector<float>> teacher;
    QStringList hotwords;
    bool labelSpeakers = false;
    QString temporaryDirectory;
};

// Settings of each engine, fixed by the set-up.
struct SttDetectorSettings {
    QString model;
    float threshold = 0;
    float minSilenceSec = 0;
    float minSpeechSec = 0;
    float maxSpeechSec = 0;
    int windowSize = 512;
    int sampleRate = 16000;
    int threads = 1;
    float bufferSec = 60;
};

struct SttRecognizerSettings {
    bool online = false;
    QString encoder;
    QString decoder;
    QString joiner;
    QString tokens;
    int threads = 1;
    QString decoding;
    int maxActivePaths = 4;
    float hotwordScore = 0;
    // Empty unless hotwords are used.
    QString hotwordsFile;
    QString modelingUnit;
    QString bpeVocab;
};

struct SttEmbedderSettings {
    QString model;
    int threads = 1;
};

struct SttSegmenterSettings {
    QString model;
    int threads = 1;
    SttEmbedderSettings embedding;
    int clusters = 1;
    float threshold = 0.5f;
    float minDurationOn = 0.2f;
    float minDurationOff = 0.5f;
};

// Makes the engines; throws when a model cannot be loaded. The speech
// library's factory is the real one; tests supply fakes.
class SttEngineFactory {
public:
    virtual ~SttEngineFactory() = default;
    virtual std::unique_ptr<SpeechDetector> detector(const SttDetectorSettings &settings) = 0;
    virtual std::unique_ptr<SpeechRecognizer> recognizer(const SttRecognizerSettings &settings) = 0;
    virtual std::unique_ptr<SpeakerEmbedder> embedder(const SttEmbedderSettings &settings) = 0;
    virtual std::unique_ptr<SpeakerSegmenter> segmenter(const SttSegmenterSettings &settings) = 0;
};

// Builds the worker from the set-up: reads every setting (none has a
// default; a length beyond 2^53 samples is refused), writes the hotwords
// file, fixes every engine's files, checks them against the manifest and
// creates the engines. Throws with the reason; whatever was made before the
// failure is released.
std::unique_ptr<_Worker> _buildWorker(const _Setup &setup, SttEngineFactory &engines);

// Throws FormatException naming the first of `opened` that the manifest does
// not list, else the first manifest file whose SHA-256 does not match.
// Digests are remembered per path, size, modification time, inode and change
// time, so a file rewritten in place is hashed again.
void _checkModelFiles(const QString &directory, const QList<SttModelFile> &files, const QStringList &opened);

// Removes hotwords files of earlier runs left in `directory` (older than an
// hour); errors are ignored.
void _removeStaleHotwordFiles(const QString &directory);

} // namespace norvash
