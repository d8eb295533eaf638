#include "stt/DeviceRecordingTranscriber.h"
#include "stt/SttJob.h"
#include "stt/SttModelStore.h"
#include "stt/SttVoiceProfileStore.h"
#include "stt/SttWav.h"

#include "core/Errors.h"

#include "FakeEngineFactory.h"
#include "SpeechAssets.h"
#include "support/CoroTest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace norvash {
namespace {

using test::EngineLog;
using test::FakeEngineFactory;
using test::runCoro;
using test::waitUntil;

Json workerConfig()
{
    return Json::parse(R"({
        "num_threads": 1, "num_speakers": 2, "compact_max_pause_sec": 0.5, "block_sec": 10,
        "uncertain_review_max": 5, "interjections": {"enabled": true, "words": ["음"]},
        "vad": {"threshold": 0.5, "min_silence_sec": 0.5, "min_speech_sec": 0.25, "max_speech_sec": 20, "pad_sec": 0.25},
        "asr": {"decoding": "greedy_search", "hotword_score": 1.5, "max_chunk_sec": 20},
        "speaker_thresholds": {"android": {"teacher_min": 0.6, "other_max": 0.2}}
    })");
}

_Setup fakeSetup(const QString &temp)
{
    _Setup s;
    s.asr = SttAsrModel{false, "encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "", "", 0};
    s.config = workerConfig();
    s.temporaryDirectory = temp;
    return s;
}

SttJob::Options fakeEngines(std::shared_ptr<EngineLog> log)
{
    SttJob::Options options;
    options.engines = [log] { return std::unique_ptr<SttEngineFactory>(std::make_unique<FakeEngineFactory>(log)); };
    return options;
}

QString writeWav(const QString &path, qint64 samples, quint32 rate = 16000)
{
    QByteArray header = _header(quint32(samples * 2));
    if (rate != 16000) {
        const quint32 byteRate = rate * 2;
        for (int i = 0; i < 4; ++i) {
            header[24 + i] = char((rate >> (8 * i)) & 0xFF);
            header[28 + i] = char((byteRate >> (8 * i)) & 0xFF);
        }
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(header);
    file.write(QByteArray(int(samples * 2), '\x10'));
    return path;
}

QString failureOf(QCoro::Task<SttTranscript> task)
{
    try {
        runCoro(std::move(task));
    } catch (const Exception &error) {
        return error.message();
    }
    return QString();
}

// A worker body that records the commands it takes and answers "finish"
// with a transcript that names no model version.
struct RecordingEntry {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<SttCommand>> commands = std::make_shared<std::vector<SttCommand>>();

    SttJob::Options options() const
    {
        SttJob::Options o;
        o.entry = [mutex = mutex, commands = commands](const _Setup &, SttInbox &inbox, const SttEventSink &send) {
            send(SttEvent{SttEvent::Kind::Ready});
            while (std::optional<SttCommand> command = inbox.take()) {
                {
                    std::lock_guard lock(*mutex);
                    commands->push_back(*command);
                }
                if (command->kind == SttCommand::Kind::Finish) {
                    send(SttEvent{SttEvent::Kind::Progress, 1500});
                    send(SttEvent{SttEvent::Kind::Done, 0,
                                  Json{{"engine", "other"}, {"model_version", ""}, {"enrolled", true},
                                       {"segments", Json::array()}, {"speaker_check", Json{{"groups", Json::array()}}}}});
                    return;
                }
            }
        };
        return o;
    }
    std::vector<SttCommand> taken() const
    {
        std::lock_guard lock(*mutex);
        return *commands;
    }
};

class SttJobTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; })); }
    QTemporaryDir m_temp;
};

TEST_F(SttJobTest, FinishTwiceSendsOneFinishAndGivesOneResult)
{
    RecordingEntry entry;
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), entry.options()));
    QSignalSpy progress(job.get(), &SttStream::processedMs);
    job->addWavFile(QStringLiteral("/a.wav"));
    const SttTranscript first = runCoro(job->finish());
    const SttTranscript second = runCoro(job->finish());
    job->addWavFile(QStringLiteral("/b.wav"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.engine(), QStringLiteral("device-zipformer"));
    EXPECT_EQ(first.modelVersion(), QStringLiteral("v7"));
    EXPECT_TRUE(first.enrolled());
    EXPECT_EQ(first.speakerCheck(), (Json{{"groups", Json::array()}}));
    const auto taken = entry.taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].kind, SttCommand::Kind::Wav);
    EXPECT_EQ(taken[0].path, QStringLiteral("/a.wav"));
    EXPECT_EQ(taken[1].kind, SttCommand::Kind::Finish);
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress[0][0].toLongLong(), 1500);
    // Cancelling after the transcript keeps it.
    job->cancel();
    EXPECT_EQ(runCoro(job->finish()), first);
}

TEST_F(SttJobTest, CancelFailsAtOnceAndSendsNothingMore)
{
    RecordingEntry entry;
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), entry.options()));
    job->cancel();
    job->addWavFile(QStringLiteral("/a.wav"));
    EXPECT_EQ(failureOf(job->finish()), QStringLiteral("stt cancelled"));
    EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }));
    EXPECT_TRUE(entry.taken().empty());
}

TEST_F(SttJobTest, AWorkerEndingEarlyFailsTheStartOrTheResult)
{
    SttJob::Options silent;
    silent.entry = [](const _Setup &, SttInbox &, const SttEventSink &) {};
    try {
        runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), silent));
        FAIL() << "started";
    } catch (const StateException &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("stt worker failed: "))) << error.message().toStdString();
    }

    SttJob::Options throwing;
    throwing.entry = [](const _Setup &, SttInbox &, const SttEventSink &send) {
        send(SttEvent{SttEvent::Kind::Ready});
        throw std::runtime_error("boom");
    };
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), throwing));
    EXPECT_EQ(failureOf(job->finish()), QStringLiteral("stt worker stopped: boom"));

    SttJob::Options ending;
    ending.entry = [](const _Setup &, SttInbox &, const SttEventSink &send) { send(SttEvent{SttEvent::Kind::Ready}); };
    job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), ending));
    EXPECT_TRUE(failureOf(job->finish()).startsWith(QStringLiteral("stt worker stopped: ")));
}

TEST_F(SttJobTest, TranscribesWavFilesWithTheWorkersEngines)
{
    auto log = std::make_shared<EngineLog>();
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), fakeEngines(log)));
    QSignalSpy progress(job.get(), &SttStream::processedMs);
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("a.wav")), 40000));
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("b.wav")), 24000));
    const SttTranscript transcript = runCoro(job->finish());
    EXPECT_EQ(log->fed.load(), 64000);
    ASSERT_EQ(transcript.segments().size(), 1);
    EXPECT_EQ(transcript.segments()[0], (SttSegment{0, 4000, QStringLiteral("T"), QStringLiteral("말"), std::nullopt}));
    EXPECT_FALSE(transcript.enrolled());
    EXPECT_FALSE(transcript.speakerCheck().has_value());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.back()[0].toLongLong(), 4000);
    EXPECT_TRUE(waitUntil([&] { return log->alive.load() == 0; }));
}

TEST_F(SttJobTest, AWrongWavFormatFailsAndLaterFilesAreNotRead)
{
    auto log = std::make_shared<EngineLog>();
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), fakeEngines(log)));
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("cd.wav")), 4000, 44100));
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("ok.wav")), 4000));
    const QString failure = failureOf(job->finish());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("wav is not 16 kHz mono PCM16\n"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("cd.wav")));
    EXPECT_EQ(log->fed.load(), 0);
    EXPECT_TRUE(waitUntil([&] { return log->alive.load() == 0; }));
}

TEST_F(SttJobTest, AnEngineFailureMidJobEndsTheWorkerAndFreesItsEngines)
{
    auto log = std::make_shared<EngineLog>();
    log->onDecode = [] { throw Exception(QStringLiteral("decoder exploded")); };
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), fakeEngines(log)));
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("a.wav")), 8001));
    const QString failure = failureOf(job->finish());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("decoder exploded\n"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("finishing")));
    EXPECT_TRUE(waitUntil([&] { return log->alive.load() == 0; }));
}

TEST_F(SttJobTest, SetUpFailuresArriveAsInitErrors)
{
    auto log = std::make_shared<EngineLog>();
    _Setup s = fakeSetup(m_temp.path());
    s.config.erase("block_sec");
    auto job = runCoro(SttJob::start(s, QStringLiteral("v7"), fakeEngines(log)));
    EXPECT_EQ(failureOf(job->finish()), QStringLiteral("init: missing stt setting block_sec"));

    log->failing = {QStringLiteral("recognizer")};
    job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), fakeEngines(log)));
    EXPECT_EQ(failureOf(job->finish()), QStringLiteral("init: cannot load recognizer"));
    EXPECT_TRUE(waitUntil([&] { return log->alive.load() == 0; }));
}

TEST_F(SttJobTest, TheHotwordsFileGoesWhenTheJobEndsAnyWay)
{
    for (const char *ending : {"done", "error", "cancel"}) {
        SCOPED_TRACE(ending);
        QTemporaryDir temp;
        auto log = std::make_shared<EngineLog>();
        if (QLatin1String(ending) == QLatin1String("error"))
            log->onDecode = [] { throw Exception(QStringLiteral("decoder exploded")); };
        _Setup s = fakeSetup(temp.path());
        s.config["asr"]["decoding"] = "modified_beam_search";
        s.asr.modelingUnit = QStringLiteral("cjkchar");
        s.hotwords = {QStringLiteral("철수")};
        auto job = runCoro(SttJob::start(s, QStringLiteral("v7"), fakeEngines(log)));
        EXPECT_TRUE(waitUntil([&] { return log->createdNow().size() == 2; }));
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files).size(), 1);
        job->addWavFile(writeWav(temp.filePath(QStringLiteral("a.wav")), 8001));
        if (QLatin1String(ending) == QLatin1String("cancel"))
            job->cancel();
        failureOf(job->finish());
        EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }));
        EXPECT_EQ(QDir(temp.path()).entryList({QStringLiteral("stt_hotwords_*")}, QDir::Files), QStringList());
    }
}

TEST_F(SttJobTest, ADroppedJobStopsItsWorker)
{
    auto log = std::make_shared<EngineLog>();
    std::atomic<bool> decoding{false};
    log->onDecode = [&decoding] {
        decoding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), fakeEngines(log)));
    // A long recording: the fake decodes one span per 10 s block.
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("long.wav")), 16000 * 600));
    job.reset();
    EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }));
    EXPECT_LT(log->fed.load(), 16000 * 600);
    EXPECT_EQ(log->alive.load(), 0);
}

// ---- opening a job ----

class SttOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An installed model set of one file, and a voice profile for it.
        const QDir root(m_support.path());
        const QString models = root.filePath(QStringLiteral("models/stt"));
        QDir().mkpath(models + QStringLiteral("/v3"));
        QFile model(models + QStringLiteral("/v3/campplus.onnx"));
        model.open(QIODevice::WriteOnly);
        model.write("model");
        model.close();
        const QString digest = QString::fromLatin1(QCryptographicHash::hash("model", QCryptographicHash::Sha256).toHex());
        const Json manifest = {{"version", "v3"},
                               {"files", {Json{{"name", "campplus.onnx"}, {"bytes", 5}, {"sha256", json::toStd(digest)}}}},
                               {"asr", {{"type", "offline"}, {"encoder", "campplus.onnx"}, {"decoder", "campplus.onnx"},
                                        {"joiner", "campplus.onnx"}, {"tokens", "campplus.onnx"}}}};
        writeJson(models + QStringLiteral("/v3/manifest.json"), manifest);
        writeJson(models + QStringLiteral("/installed.json"),
                  {{"version", "v3"}, {"files", {Json{{"name", "campplus.onnx"}, {"bytes", 5}, {"sha256", json::toStd(digest)}}}}});
        QDir().mkpath(root.filePath(QStringLiteral("stt/voice")));
        writeJson(root.filePath(QStringLiteral("stt/voice/acc.json")), {{"embedding_sha256", json::toStd(digest)}});
        QFile vector(root.filePath(QStringLiteral("stt/voice/acc.f32")));
        vector.open(QIODevice::WriteOnly);
        const float values[2] = {1.0f, 0.0f};
        vector.write(reinterpret_cast<const char *>(values), sizeof values);
        vector.close();

        m_sources.models = std::make_shared<SttModelStore>([models] { return models; });
        ASSERT_TRUE(m_sources.models->installedNow().has_value());
        const QString support = m_support.path();
        m_sources.voices = std::make_shared<SttVoiceProfileStore>(QStringLiteral("acc"), [support] { return support; });
        m_sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> {
            co_return SttPipelineSettings::tryParse(workerConfig());
        };
        m_sources.hotwords = []() -> QCoro::Task<QStringList> { co_return QStringList{QStringLiteral("철수")}; };
        m_sources.job = fakeEngines(m_log);
    }
    void TearDown() override { EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; })); }
    static void writeJson(const QString &path, const Json &value)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(json::dump(value));
    }
    std::unique_ptr<SttStream> open(bool label)
    {
        DeviceRecordingTranscriber transcriber(nullptr, m_sources);
        return runCoro(transcriber.open(label));
    }

    QTemporaryDir m_support;
    std::shared_ptr<EngineLog> m_log = std::make_shared<EngineLog>();
    DeviceRecordingTranscriber::Sources m_sources;
};

TEST_F(SttOpenTest, NoneWithoutModelsSettingsOrDesktopThresholds)
{
    EXPECT_NE(open(false), nullptr);

    auto sources = m_sources;
    m_sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> { co_return std::nullopt; };
    EXPECT_EQ(open(false), nullptr);

    m_sources = sources;
    m_sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> {
        Json config = workerConfig();
        config["speaker_thresholds"] = Json{{"ios", {{"teacher_min", 0.6}, {"other_max", 0.2}}}};
        co_return SttPipelineSettings::tryParse(config);
    };
    EXPECT_EQ(open(false), nullptr);

    m_sources = sources;
    m_sources.models = std::make_shared<SttModelStore>([] { return QStringLiteral("/nonexistent/models"); });
    EXPECT_EQ(open(false), nullptr);
}

TEST_F(SttOpenTest, AFailingSettingsSupplierFailsAndFailingHotwordsCountAsNone)
{
    auto sources = m_sources;
    m_sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> {
        throw StateException(QStringLiteral("catalog unavailable"));
        co_return std::nullopt;
    };
    EXPECT_THROW(open(false), StateException);

    m_sources = sources;
    m_sources.hotwords = []() -> QCoro::Task<QStringList> {
        throw StateException(QStringLiteral("no roster"));
        co_return QStringList();
    };
    auto job = open(false);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(runCoro(job->finish()).segments().isEmpty());
}

TEST_F(SttOpenTest, TheVoiceIsLoadedOnlyWhenSpeakersAreLabelled)
{
    for (const bool label : {false, true}) {
        SCOPED_TRACE(label);
        m_log = std::make_shared<EngineLog>();
        m_sources.job = fakeEngines(m_log);
        auto job = open(label);
        ASSERT_NE(job, nullptr);
        const SttTranscript transcript = runCoro(job->finish());
        EXPECT_EQ(transcript.enrolled(), label);
        EXPECT_EQ(transcript.modelVersion(), QStringLiteral("v3"));
        const auto created = m_log->createdNow();
        EXPECT_EQ(std::count(created.begin(), created.end(), QStringLiteral("embedder")), label ? 1 : 0);
    }
}

// ---- a real job ----

TEST(SttRealJobTest, GeneratedKoreanSpeechGivesSegmentsAndRisingProgress)
{
    const auto &assets = test::SpeechAssets::get();
    if (!assets.skipReason.isEmpty())
        GTEST_SKIP() << assets.skipReason.toStdString();
    _Setup s;
    s.modelDirectory = assets.offlineDir;
    s.asr = SttAsrModel{false, "encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "cjkchar", "", 0};
    s.files = test::manifestFilesOf(assets.offlineDir);
    s.config = workerConfig();
    s.config["block_sec"] = 1;
    s.config["asr"]["decoding"] = "modified_beam_search";
    s.hotwords = {QStringLiteral("철수")};
    s.labelSpeakers = true;
    s.groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
    QTemporaryDir temp;
    s.temporaryDirectory = temp.path();
    auto job = runCoro(SttJob::start(s, QStringLiteral("generated"), {}));
    QSignalSpy progress(job.get(), &SttStream::processedMs);
    job->addWavFile(assets.speechWav);
    const SttTranscript transcript = runCoro(job->finish());
    const qint64 speechMs = qint64(test::wavSamples(assets.speechWav).size()) * 1000 / 16000;
    ASSERT_GE(transcript.segments().size(), 2);
    for (const SttSegment &segment : transcript.segments()) {
        EXPECT_GE(segment.startMs, 0);
        EXPECT_LE(segment.endMs, speechMs);
        EXPECT_LT(segment.startMs, segment.endMs);
        EXPECT_FALSE(segment.text.isEmpty());
    }
    ASSERT_GE(progress.size(), 2);
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i][0].toLongLong(), progress[i - 1][0].toLongLong());
    EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }));
    EXPECT_TRUE(QDir(temp.path()).entryList({QStringLiteral("stt_hotwords_*")}, QDir::Files).isEmpty());
}

// Runs real models from an installed folder when NORVASH_STT_MODEL_DIR names
// one (a model version folder with its manifest.json) and prints the
// real-time factor.
TEST(SttRealJobTest, InstalledModelsWhenNamed)
{
    const QString folder = qEnvironmentVariable("NORVASH_STT_MODEL_DIR");
    const auto &assets = test::SpeechAssets::get();
    if (folder.isEmpty() || !assets.skipReason.isEmpty())
        GTEST_SKIP() << "set NORVASH_STT_MODEL_DIR to an installed model version folder";
    QFile manifestFile(QDir(folder).filePath(QStringLiteral("manifest.json")));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const SttModelManifest manifest = SttModelManifest::fromJson(json::parse(manifestFile.readAll()));
    _Setup s;
    s.modelDirectory = folder;
    s.asr = manifest.asr;
    s.files = manifest.files;
    s.config = workerConfig();
    QTemporaryDir temp;
    s.temporaryDirectory = temp.path();
    QElapsedTimer timer;
    timer.start();
    auto job = runCoro(SttJob::start(s, manifest.version, {}));
    job->addWavFile(assets.speechWav);
    const SttTranscript transcript = runCoro(job->finish());
    const double audioSec = double(test::wavSamples(assets.speechWav).size()) / 16000;
    std::printf("real-time factor %.3f over %.1f s, %lld segments\n", double(timer.elapsed()) / 1000 / audioSec, audioSec,
                static_cast<long long>(transcript.segments().size()));
    EXPECT_FALSE(transcript.segments().isEmpty());
}

} // namespace
} // namespace norvash
