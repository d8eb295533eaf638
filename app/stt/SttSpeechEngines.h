#pragma once

#include <QString>
#include <QStringList>

#include <span>
#include <vector>

namespace norvash {

// The speech engines the worker drives. Every call runs on the worker thread;
// an engine failure is thrown and ends the job.

// One stretch of speech the detector found: first sample and sample count,
// counted from the first sample it was given.
struct SttDetectedSpeech {
    qint64 start = 0;
    qint64 count = 0;
};

// Voice-activity detector with a queue of finished speech stretches.
class SpeechDetector {
public:
    virtual ~SpeechDetector() = default;
    virtual void accept(std::span<const float> samples) = 0;
    virtual bool empty() const = 0;
    virtual SttDetectedSpeech front() const = 0;
    virtual void pop() = 0;
    // Closes the speech still open at the end of the input.
    virtual void flush() = 0;
};

// What the recogniser made of one stream.
struct SttRecognition {
    QString text;
    QStringList tokens;
    // Seconds from the stream's first sample; may be shorter than `tokens`.
    std::vector<double> timestamps;
};

// Transducer recogniser: decodes one stream holding the given samples. An
// online recogniser marks the input finished and decodes while the stream is
// ready; the worker appends the tail padding before the call.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual bool online() const = 0;
    virtual SttRecognition decode(std::span<const float> samples) = 0;
};

// Speaker embedding extractor.
class SpeakerEmbedder {
public:
    virtual ~SpeakerEmbedder() = default;
    virtual int dimension() const = 0;
    virtual std::vector<float> embed(std::span<const float> samples) = 0;
};

// A stretch found by speaker segmentation, in seconds from the signal start.
struct SttTimedSegment {
    double start = 0;
    double end = 0;
};

// Offline speaker segmentation over one signal; segments sorted by start.
class SpeakerSegmenter {
public:
    virtual ~SpeakerSegmenter() = default;
    virtual std::vector<SttTimedSegment> segment(std::span<const float> signal) = 0;
};

} // namespace norvash
