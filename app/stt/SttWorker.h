#pragma once

#include "core/Errors.h"
#include "core/Json.h"
#include "stt/SttPipelineSettings.h"
#include "stt/SttSpan.h"
#include "stt/SttSpeakerWindows.h"
#include "stt/SttSpeechEngines.h"
#include "stt/SttTranscript.h"
#include "stt/SttWindowing.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace norvash {

// Thrown inside the worker when its job was cancelled; the worker loop
// catches it and ends quietly.
class SttCancelledException : public Exception {
public:
    SttCancelledException();
};

// The worker's sample store: one growable buffer holding the absolute
// positions [base, base + length). Forgetting samples moves the start of the
// held region forward; the region is moved down to the buffer's front only
// when new samples would not fit behind it.
class _Audio {
public:
    static constexpr qint64 kInitialCapacity = 1920000;

    _Audio();

    void add(std::span<const float> samples);
    void dropBefore(qint64 position);
    // The held samples of [start, end), clamped to what is held.
    std::span<const float> view(qint64 start, qint64 end) const;

    qint64 base() const { return m_base; }
    qint64 length() const { return m_length; }
    qint64 end() const { return m_base + m_length; }
    qint64 capacity() const { return qint64(m_buffer.size()); }

private:
    std::vector<float> m_buffer;
    qint64 m_offset = 0;
    qint64 m_base = 0;
    qint64 m_length = 0;
};

// One speech segment of person mode.
struct _Seg {
    qint64 start = 0;
    qint64 end = 0;
    QString speaker;
    std::optional<std::vector<float>> embedding;
};

// A processed span of window mode with the index range of its windows.
struct _SpanWindows {
    qint64 start = 0;
    qint64 end = 0;
    qsizetype firstWindow = 0;
    qsizetype windowEnd = 0;
};

// Speaker-window settings in samples.
struct _WindowParams {
    SttSpeakerWindows settings;
    qint64 winLen = 0;
    qint64 hopLen = 0;
    qint64 cellLen = 0;
    qint64 joinGap = 0;
};

// The processing core of one on-device transcription job. It lives alone on
// the job's worker thread; nothing in it is thread-safe except the stop flag
// it reads. The job's set-up fills the lengths and engines; tests fill them
// directly.
class _Worker {
public:
    _Worker();
    ~_Worker();
    _Worker(const _Worker &) = delete;
    _Worker &operator=(const _Worker &) = delete;

    // Input.
    void addPcm16(const QByteArray &bytes);
    void addSamples(std::span<const float> samples);
    // Ends the input: closes the last block and builds the transcript object.
    Json finish();
    // Releases the engines and deletes the hotwords file (also done on
    // destruction).
    void free();

    // Processing steps (exposed for the worker loop and tests).
    void _feed(std::span<const float> piece);
    void _drain();
    void _flushBlock();
    void _process(const std::vector<SttSpan> &spans);
    QString _decode(qint64 start, qint64 end);
    QString _label(qint64 start, qint64 end);
    void _processWindows(const std::vector<SttSpan> &spans);
    void _decodeTimed(qint64 start, qint64 end);
    std::vector<bool> _cellsOf(const _SpanWindows &span, const SttWindowSplit &split) const;
    std::vector<float> _embed(std::span<const float> samples);
    // Final speaker labels; each gives the speaker check, or none when it
    // does not apply.
    std::optional<Json> _labelByPerson();
    std::optional<Json> _labelByWindows();
    // Throws SttCancelledException once the stop flag is set.
    void _checkStop() const;
    // Whether a text is only an interjection once ".,?!" and white space are
    // removed.
    bool _isInterjection(const QString &text) const;

    // Lengths in samples.
    qint64 _pad = 0;
    qint64 _gap = 0;
    qint64 _blockLen = 0;
    qint64 _chunk = 0;
    qint64 _keep = 0;
    int _people = 1;

    // Engines.
    std::unique_ptr<SpeechDetector> _vad;
    std::unique_ptr<SpeechRecognizer> _recognizer;
    std::unique_ptr<SpeakerEmbedder> _embedder;
    std::unique_ptr<SpeakerSegmenter> _segmenter;
    qint64 _tailPadding = 0;
    // Written by the set-up when hotwords are used; deleted by free().
    QString _hotwordsFile;

    // Labelling inputs.
    std::optional<std::vector<float>> _teacher;
    double _teacherMin = 0;
    double _otherMax = 0;
    std::optional<SttSpeakerGroups> _groups;
    bool _labelSpeakers = false;
    std::optional<_WindowParams> _windows;
    QSet<QString> _interjections;

    // Person-mode state.
    _Audio _audio;
    std::vector<SttSpan> _pending;
    qint64 _processed = 0;
    std::vector<_Seg> _segs;
    QList<SttSegment> _segments;
    std::vector<std::optional<std::vector<float>>> _segmentEmbeddings;
    bool _finishing = false;
    std::optional<char> _carry;

    // Window-mode state.
    std::vector<SttSpan> _windowSpans;
    std::vector<std::vector<float>> _windowEmbeddings;
    std::vector<_SpanWindows> _spanWindows;
    QStringList _unitTexts;
    std::vector<qint64> _unitTimes;
    qint64 _lastUnitEnd = 0;

    // Set by the job from another thread; read between slices and decodes.
    std::shared_ptr<const std::atomic<bool>> _stop;
    // Milliseconds of audio processed, after each block.
    std::function<void(qint64)> _onProgress;

private:
    SttRecognition _recognize(std::span<const float> samples);
};

} // namespace norvash
