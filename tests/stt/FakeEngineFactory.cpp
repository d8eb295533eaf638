/*
 * Makes speech engines that load no model and note what happens to them in one shared EngineLog.
 * Each factory method first passes through made(), which either records the engine's name or
 * throws, and then builds an engine holding the same log. Engines may run on a worker thread while
 * a test reads the log, so the factory fills the lists under the mutex and the engines count with
 * atomics.
 */
#include "FakeEngineFactory.h"

#include "core/Errors.h"

#include <algorithm>

namespace norvash::test {
namespace {

// Raises the live count when built and lowers it when destroyed, so a test can see that engines
// were released when it is back at 0. The shared pointer keeps the log valid for that last
// decrement even if the factory is already gone.
class Counted {
public:
    explicit Counted(std::shared_ptr<EngineLog> log)
        : m_log(std::move(log))
    {
        ++m_log->alive;
    }
    ~Counted() { --m_log->alive; }

protected:
    std::shared_ptr<EngineLog> m_log;
};

class Detector final : public SpeechDetector, Counted {
public:
    using Counted::Counted;
    void accept(std::span<const float> samples) override
    {
        // m_fed belongs to this detector and sizes its stretch, while the log's count adds up the
        // samples of all detectors.
        m_fed += qint64(samples.size());
        m_log->fed += qint64(samples.size());
    }
    bool empty() const override { return m_queue.empty(); }
    SttDetectedSpeech front() const override { return m_queue.front(); }
    void pop() override { m_queue.pop_front(); }
    void flush() override
    {
        // Feeding 16000 and then 8000 samples queues {0, 24000}. With nothing fed the queue stays
        // empty.
        if (m_fed > 0)
            m_queue.push_back({0, m_fed});
    }

private:
    qint64 m_fed = 0;
    std::deque<SttDetectedSpeech> m_queue;
};

class Recognizer final : public SpeechRecognizer, Counted {
public:
    Recognizer(std::shared_ptr<EngineLog> log, bool online)
        : Counted(std::move(log))
        , m_online(online)
    {
    }
    bool online() const override { return m_online; }
    SttRecognition decode(std::span<const float>) override
    {
        // Counted before the hook runs, so a decode that the hook makes throw is still counted.
        ++m_log->decodes;
        if (m_log->onDecode)
            m_log->onDecode();
        return SttRecognition{QStringLiteral("말"), {QStringLiteral("말")}, {0.0}};
    }

private:
    bool m_online;
};

class Embedder final : public SpeakerEmbedder, Counted {
public:
    using Counted::Counted;
    int dimension() const override { return m_log->embedderDimension; }
    std::vector<float> embed(std::span<const float>) override
    {
        // The vector has length one and is the same for any samples, for example {1, 0} at
        // dimension 2. A dimension of 0 gives an empty vector, which the check below keeps from
        // being written to.
        std::vector<float> v(std::size_t(m_log->embedderDimension), 0.0f);
        if (!v.empty())
            v[0] = 1;
        return v;
    }
};

class Segmenter final : public SpeakerSegmenter, Counted {
public:
    using Counted::Counted;
    std::vector<SttTimedSegment> segment(std::span<const float>) override { return {}; }
};

} // namespace

FakeEngineFactory::FakeEngineFactory(std::shared_ptr<EngineLog> log)
    : m_log(std::move(log))
{
}

void FakeEngineFactory::made(const QString &name)
{
    // The lock ends with this method, also when it throws. The callers that store settings lock
    // the same non-recursive mutex afterwards, so it must not still be held then.
    std::lock_guard lock(m_log->mutex);
    // Checked before the name is stored, so created lists only engines that were allowed to load.
    if (std::find(m_log->failing.begin(), m_log->failing.end(), name) != m_log->failing.end())
        throw Exception(QStringLiteral("cannot load ") + name);
    m_log->created.push_back(name);
}

std::unique_ptr<SpeechDetector> FakeEngineFactory::detector(const SttDetectorSettings &)
{
    made(QStringLiteral("detector"));
    return std::make_unique<Detector>(m_log);
}

std::unique_ptr<SpeechRecognizer> FakeEngineFactory::recognizer(const SttRecognizerSettings &settings)
{
    made(QStringLiteral("recognizer"));
    {
        std::lock_guard lock(m_log->mutex);
        // Reached only once made() has accepted the engine, so a failed load leaves no settings
        // behind.
        m_log->recognizers.push_back(settings);
    }
    return std::make_unique<Recognizer>(m_log, settings.online);
}

std::unique_ptr<SpeakerEmbedder> FakeEngineFactory::embedder(const SttEmbedderSettings &)
{
    made(QStringLiteral("embedder"));
    return std::make_unique<Embedder>(m_log);
}

std::unique_ptr<SpeakerSegmenter> FakeEngineFactory::segmenter(const SttSegmenterSettings &settings)
{
    made(QStringLiteral("segmenter"));
    {
        std::lock_guard lock(m_log->mutex);
        m_log->segmenters.push_back(settings);
    }
    return std::make_unique<Segmenter>(m_log);
}

} // namespace norvash::test
