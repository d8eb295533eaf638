#pragma once

#include "stt/SttWorkerSetup.h"

#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace norvash::test {

// What fake engines made on a worker thread did, readable from the test.
struct EngineLog {
    std::mutex mutex;
    std::vector<QString> created;
    std::vector<SttRecognizerSettings> recognizers;
    std::vector<SttSegmenterSettings> segmenters;
    std::atomic<int> alive{0};
    std::atomic<qint64> fed{0};
    std::atomic<int> decodes{0};
    // Thrown by the recogniser's decode when set.
    std::function<void()> onDecode;
    // Names of engines whose creation throws.
    std::vector<QString> failing;
    int embedderDimension = 2;

    std::vector<QString> createdNow()
    {
        std::lock_guard lock(mutex);
        return created;
    }
};

// Engines that count themselves: the detector answers everything fed as one
// speech stretch when flushed, the recogniser one token "말" per stream.
class FakeEngineFactory final : public SttEngineFactory {
public:
    explicit FakeEngineFactory(std::shared_ptr<EngineLog> log);

    std::unique_ptr<SpeechDetector> detector(const SttDetectorSettings &settings) override;
    std::unique_ptr<SpeechRecognizer> recognizer(const SttRecognizerSettings &settings) override;
    std::unique_ptr<SpeakerEmbedder> embedder(const SttEmbedderSettings &settings) override;
    std::unique_ptr<SpeakerSegmenter> segmenter(const SttSegmenterSettings &settings) override;

private:
    void made(const QString &name);
    std::shared_ptr<EngineLog> m_log;
};

} // namespace norvash::test
