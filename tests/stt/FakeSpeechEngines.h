#pragma once

#include "stt/SttSpeechEngines.h"

#include <QString>

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace norvash::test {

// A detector that releases chosen speech stretches once the audio fed to it
// reaches a given position, and the rest on flush.
class ScriptedDetector final : public SpeechDetector {
public:
    struct Entry {
        qint64 releaseAt = 0;
        SttDetectedSpeech speech;
    };

    explicit ScriptedDetector(std::vector<Entry> script = {})
        : m_script(std::move(script))
    {
    }

    void accept(std::span<const float> samples) override
    {
        accepted.push_back(qint64(samples.size()));
        fed += qint64(samples.size());
        release(fed);
    }
    bool empty() const override { return queue.empty(); }
    SttDetectedSpeech front() const override { return queue.front(); }
    void pop() override { queue.pop_front(); }
    void flush() override
    {
        ++flushes;
        release(std::numeric_limits<qint64>::max());
    }

    std::vector<qint64> accepted;
    qint64 fed = 0;
    int flushes = 0;
    std::deque<SttDetectedSpeech> queue;

private:
    void release(qint64 upTo)
    {
        auto it = m_script.begin();
        while (it != m_script.end()) {
            if (it->releaseAt <= upTo) {
                queue.push_back(it->speech);
                it = m_script.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<Entry> m_script;
};

// A recogniser that records every stream it gets and answers through a
// chosen function (by default one token "말" at 0 s).
class RecordingRecognizer final : public SpeechRecognizer {
public:
    using Answer = std::function<SttRecognition(std::span<const float>)>;

    explicit RecordingRecognizer(bool isOnline = false, Answer answer = {})
        : m_online(isOnline)
        , m_answer(std::move(answer))
    {
    }

    bool online() const override { return m_online; }
    SttRecognition decode(std::span<const float> samples) override
    {
        lengths.push_back(qint64(samples.size()));
        streams.emplace_back(samples.begin(), samples.end());
        if (onDecode)
            onDecode();
        if (m_answer)
            return m_answer(samples);
        return SttRecognition{QStringLiteral("말"), {QStringLiteral("말")}, {0.0}};
    }

    std::vector<qint64> lengths;
    std::vector<std::vector<float>> streams;
    std::function<void()> onDecode;

private:
    bool m_online;
    Answer m_answer;
};

// An embedder that answers the vector registered for the marker value found
// at the middle of the samples (rounded to a whole number), or a fallback.
class MarkerEmbedder final : public SpeakerEmbedder {
public:
    explicit MarkerEmbedder(std::map<int, std::vector<float>> vectors, std::vector<float> fallback = {1, 0})
        : m_vectors(std::move(vectors))
        , m_fallback(std::move(fallback))
    {
    }

    int dimension() const override { return int(m_fallback.size()); }
    std::vector<float> embed(std::span<const float> samples) override
    {
        lengths.push_back(qint64(samples.size()));
        if (onEmbed)
            onEmbed();
        if (samples.empty())
            return m_fallback;
        const float middle = samples[samples.size() / 2];
        if (!std::isfinite(middle))
            return std::vector<float>(m_fallback.size(), middle);
        const auto found = m_vectors.find(int(std::lround(middle)));
        return found == m_vectors.end() ? m_fallback : found->second;
    }

    std::vector<qint64> lengths;
    std::function<void()> onEmbed;

private:
    std::map<int, std::vector<float>> m_vectors;
    std::vector<float> m_fallback;
};

// A segmenter that answers chosen segments and keeps the signal it got.
class ScriptedSegmenter final : public SpeakerSegmenter {
public:
    explicit ScriptedSegmenter(std::vector<SttTimedSegment> answer)
        : m_answer(std::move(answer))
    {
    }
    std::vector<SttTimedSegment> segment(std::span<const float> signal) override
    {
        this->signal.assign(signal.begin(), signal.end());
        return m_answer;
    }

    std::vector<float> signal;

private:
    std::vector<SttTimedSegment> m_answer;
};

} // namespace norvash::test
