/*
 * Checks speech-to-text jobs from the caller's side: what a job hands its worker thread, which
 * transcript or failure comes back, and that workers, engines, memory and hotword files are gone
 * afterwards. A test fills a _Setup, starts an SttJob through runCoro, queues WAV files and awaits
 * finish(). Behind the job runs a scripted worker body, the normal body with fake engines, or real
 * engines on generated models. Workers end on their own thread after the result is out, so tests
 * wait for SttJob::runningWorkers() to reach zero before checking what a worker leaves behind.
 * Jobs on damaged model folders run in a child process, and opening a job is tested against an
 * installed model folder built on disk.
 */
#include "support/TestPaths.h"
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
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count of live heap bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace norvash {
namespace {

// Workers run at background priority: with every core busy (the suites run in
// parallel) they may wait many seconds for a turn.
constexpr std::chrono::seconds kWorkerSlack{60};

using test::EngineLog;
using test::FakeEngineFactory;
using test::runCoro;
using test::waitUntil;

// Gives a fresh value on each call, so a test may erase or overwrite settings without touching
// another test. Speaker thresholds exist for "android" only, and the tests on opening a job rely
// on that.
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

// The hotword list and the modeling unit stay empty and decoding is greedy. A test that needs a
// hotwords file has to set all three: "modified_beam_search", a modeling unit and at least one
// word.
_Setup fakeSetup(const QString &temp)
{
    _Setup s;
    s.modelDirectory = QDir(temp).filePath(QStringLiteral("models"));
    s.files = test::standInModelFiles(s.modelDirectory);
    s.asr = SttAsrModel{false, "encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "", "", 0};
    s.config = workerConfig();
    s.temporaryDirectory = temp;
    return s;
}

SttJob::Options fakeEngines(std::shared_ptr<EngineLog> log)
{
    SttJob::Options options;
    // The factory is built when the job asks for it, and the lambda holds the log by shared
    // pointer. The counters therefore stay valid while a worker is still winding down after its
    // job has gone.
    options.engines = [log] { return std::unique_ptr<SttEngineFactory>(std::make_unique<FakeEngineFactory>(log)); };
    return options;
}

// Writes mono PCM16 with every sample at 0x1010 (4112), so the audio is never digital silence.
// `samples` counts samples, not bytes: 40000 of them give 80000 data bytes, or 2.5 s at 16 kHz.
QString writeWav(const QString &path, qint64 samples, quint32 rate = 16000)
{
    QByteArray header = _header(quint32(samples * 2));
    // The header comes out for 16 kHz, so another rate is patched in: the sample rate at bytes 24
    // to 27 and the byte rate at 28 to 31, both little-endian. For 44100 that is 44 AC 00 00, then
    // 88200 as 88 58 01 00. Both fields change together, so the file is a consistent WAV of the
    // wrong rate and not a damaged one.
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

// Runs the task to its end and turns a thrown Exception into its message. An empty string means
// that the task succeeded, so comparing with an expected message also fails when nothing was
// thrown. Exceptions of other types pass through to the test.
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
    // Both members are shared pointers because the worker body keeps copies of them: a worker may
    // still be running when the test's RecordingEntry goes out of scope.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<SttCommand>> commands = std::make_shared<std::vector<SttCommand>>();

    SttJob::Options options() const
    {
        SttJob::Options o;
        // Replaces the whole worker body, so no engine and no model file is involved. Ready goes
        // out first because SttJob::start() fails when a worker ends without it.
        o.entry = [mutex = mutex, commands = commands](const _Setup &, SttInbox &inbox, const SttEventSink &send) {
            send(SttEvent{SttEvent::Kind::Ready});
            // An empty result from take() ends the loop and the body without a Done event; this is
            // how the body leaves when no Finish arrives.
            while (std::optional<SttCommand> command = inbox.take()) {
                {
                    // The lock covers the append alone and is released before any event is sent,
                    // so taken() on the test's thread never waits for a send.
                    std::lock_guard lock(*mutex);
                    commands->push_back(*command);
                }
                if (command->kind == SttCommand::Kind::Finish) {
                    send(SttEvent{SttEvent::Kind::Progress, 1500});
                    // The engine name and the empty model version differ on purpose from what the
                    // caller should see. The test can then tell that the job puts its own values
                    // in their place and does not pass these on.
                    send(SttEvent{SttEvent::Kind::Done, 0,
                                  Json{{"engine", "other"}, {"model_version", ""}, {"enrolled", true},
                                       {"segments", Json::array()}, {"speaker_check", Json{{"groups", Json::array()}}}}});
                    return;
                }
            }
        };
        return o;
    }
    // Returns a copy made under the lock, so the caller can go through it while the worker may
    // still be appending.
    std::vector<SttCommand> taken() const
    {
        std::lock_guard lock(*mutex);
        return *commands;
    }
};

class SttJobTest : public ::testing::Test {
protected:
    // The worker count covers all jobs of the process, so a worker left over here would disturb
    // the counts of the next test. The wait also comes before m_temp is destroyed, which keeps the
    // folder in place while a worker may still use it.
    void TearDown() override { EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }, kWorkerSlack)); }
    QTemporaryDir m_temp;
};

// The worker must see exactly two commands, Wav and then Finish: the second finish() reuses the
// first result, and a file added after finish() is dropped. Were "/b.wav" or another Finish passed
// on, the count would be 3 or more.
TEST_F(SttJobTest, FinishTwiceSendsOneFinishAndGivesOneResult)
{
    RecordingEntry entry;
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), entry.options()));
    // The spy has to be connected before finish(), since the worker reports its 1500 ms just ahead
    // of the transcript and a later spy would miss the signal.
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

// After cancel(), finish() fails with a fixed message instead of waiting for a transcript, and a
// file added later does not reach the worker.
TEST_F(SttJobTest, CancelFailsAtOnceAndSendsNothingMore)
{
    RecordingEntry entry;
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), entry.options()));
    job->cancel();
    job->addWavFile(QStringLiteral("/a.wav"));
    EXPECT_EQ(failureOf(job->finish()), QStringLiteral("stt cancelled"));
    // Only once the worker has ended is the empty command list final; read earlier, it might
    // merely mean that the worker had not got round to a command yet.
    EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }, kWorkerSlack));
    EXPECT_TRUE(entry.taken().empty());
}

// The Ready event decides where an early end shows up. Without it start() itself throws "stt
// worker failed: ..."; after it the job exists and finish() fails with "stt worker stopped: ...".
// The text of a thrown exception is carried along, and a plain return without Done counts as a
// failure too.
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

// Two files make one continuous recording: 40000 and 24000 samples are 64000, and 64000 / 16 is
// 4000 ms. The single segment therefore runs from 0 to 4000 across the file border, and the last
// progress value is the same 4000.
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
    // fakeSetup() leaves speaker labelling unset and gives no voice, so the transcript carries
    // neither an enrolled voice nor a speaker check.
    EXPECT_FALSE(transcript.enrolled());
    EXPECT_FALSE(transcript.speakerCheck().has_value());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.back()[0].toLongLong(), 4000);
    EXPECT_TRUE(waitUntil([&] { return log->alive.load() == 0; }));
}

// The first failure settles the job. No sample reaches the engines, neither from the 44.1 kHz file
// nor from the valid one queued behind it, so the count stays at 0.
TEST_F(SttJobTest, AWrongWavFormatFailsAndLaterFilesAreNotRead)
{
    auto log = std::make_shared<EngineLog>();
    auto job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), fakeEngines(log)));
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("cd.wav")), 4000, 44100));
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("ok.wav")), 4000));
    const QString failure = failureOf(job->finish());
    // The message is followed by a line break and further detail, so only its start is compared;
    // the file name is looked for separately.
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
    // 8001 samples are about half a second, far below the 10 s block. Decoding thus happens when
    // the job finishes, which is why the failure has to mention "finishing".
    job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("a.wav")), 8001));
    const QString failure = failureOf(job->finish());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("decoder exploded\n"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("finishing")));
    EXPECT_TRUE(waitUntil([&] { return log->alive.load() == 0; }));
}

// A worker that cannot set itself up does not make start() throw. The job is handed out and the
// reason arrives from finish() with the prefix "init: ".
TEST_F(SttJobTest, SetUpFailuresArriveAsInitErrors)
{
    auto log = std::make_shared<EngineLog>();
    _Setup s = fakeSetup(m_temp.path());
    s.config.erase("block_sec");
    auto job = runCoro(SttJob::start(s, QStringLiteral("v7"), fakeEngines(log)));
    EXPECT_EQ(failureOf(job->finish()), QStringLiteral("init: missing stt setting block_sec"));

    // With only the recognizer refused, engines made before it may already exist; the live count
    // has to return to 0 even though set-up never completed.
    log->failing = {QStringLiteral("recognizer")};
    job = runCoro(SttJob::start(fakeSetup(m_temp.path()), QStringLiteral("v7"), fakeEngines(log)));
    EXPECT_EQ(failureOf(job->finish()), QStringLiteral("init: cannot load recognizer"));
    EXPECT_TRUE(waitUntil([&] { return log->alive.load() == 0; }));
}

// Each case puts one oversized length into otherwise valid settings and expects a refusal that
// names the setting. 2e14 s at 16 kHz is 3.2e18 samples, which still fits a signed 64-bit integer
// (about 9.2e18) but must be refused all the same; 1e300 fits no integer type.
TEST_F(SttJobTest, SecondsBeyondAnySampleCountFailTheJobNamingTheSetting)
{
    const struct {
        std::vector<const char *> path;
        double seconds;
        const char *name;
    } cases[] = {
        {{"vad", "pad_sec"}, 2e14, "vad.pad_sec"},
        {{"vad", "pad_sec"}, 1e300, "vad.pad_sec"},
        {{"vad", "max_speech_sec"}, 1e300, "vad.max_speech_sec"},
        {{"compact_max_pause_sec"}, 1e300, "compact_max_pause_sec"},
        {{"block_sec"}, 1e300, "block_sec"},
        {{"asr", "max_chunk_sec"}, 1e300, "asr.max_chunk_sec"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.seconds);
        auto log = std::make_shared<EngineLog>();
        _Setup s = fakeSetup(m_temp.path());
        // Beam search, a modeling unit and a hotword together make a job that needs a hotwords
        // file, so the directory check at the end can show that a refused set-up leaves none
        // behind.
        s.config["asr"]["decoding"] = "modified_beam_search";
        s.asr.modelingUnit = QStringLiteral("cjkchar");
        s.hotwords = {QStringLiteral("철수")};
        Json *parent = &s.config;
        // Walks down to the object that holds the last key. {"vad", "pad_sec"} makes one step, to
        // "vad"; {"block_sec"} makes none and leaves the parent at the root.
        for (std::size_t i = 0; i + 1 < c.path.size(); ++i)
            parent = &(*parent)[c.path[i]];
        (*parent)[c.path.back()] = c.seconds;
        auto job = runCoro(SttJob::start(s, QStringLiteral("v7"), fakeEngines(log)));
        job->addWavFile(writeWav(m_temp.filePath(QStringLiteral("a.wav")), 8001));
        EXPECT_EQ(failureOf(job->finish()), QStringLiteral("init: stt setting %1 is too large").arg(QLatin1String(c.name)));
        // The two checks below read their values once without polling, so the worker must have
        // ended first.
        EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }, kWorkerSlack));
        EXPECT_EQ(log->alive.load(), 0);
        EXPECT_EQ(QDir(m_temp.path()).entryList({QStringLiteral("stt_hotwords_*")}, QDir::Files), QStringList());
    }
}

// Goes through the three ways a job can end, each with a folder and a log of its own, and expects
// the hotwords file to exist while the job is up and to be gone once its worker has ended.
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
        // Two created engines show that set-up has got as far as needed for the hotwords file to
        // be there. Without this wait the count below could be taken too early, and a cancel could
        // arrive before there was a file to remove.
        EXPECT_TRUE(waitUntil([&] { return log->createdNow().size() == 2; }, kWorkerSlack));
        // Must come before writeWav(), which adds a file to the same folder. The models lie in a
        // subfolder, so the one file counted is the hotwords file.
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files).size(), 1);
        job->addWavFile(writeWav(temp.filePath(QStringLiteral("a.wav")), 8001));
        if (QLatin1String(ending) == QLatin1String("cancel"))
            job->cancel();
        // The outcome is ignored because it differs between the rounds; the call is there to drive
        // the job to its end and to keep the expected failures from leaving the test.
        failureOf(job->finish());
        EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }, kWorkerSlack));
        EXPECT_EQ(QDir(temp.path()).entryList({QStringLiteral("stt_hotwords_*")}, QDir::Files), QStringList());
    }
}

// Dropping the job without cancel() or finish() must stop the work early. 600 s make 60 blocks of
// 10 s, and at 20 ms per decode a full run would sleep for at least 1.2 s. Fewer than 9,600,000
// samples fed means that the worker gave up part way.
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
    EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }, kWorkerSlack));
    EXPECT_LT(log->fed.load(), 16000 * 600);
    EXPECT_EQ(log->alive.load(), 0);
}

// ---- opening a job ----

class SttOpenTest : public ::testing::Test {
protected:
    // Lays out on disk what the model store and the voice store read, then wires the sources so
    // that open() succeeds. Tests start from this working state and break one part of it.
    void SetUp() override
    {
        // An installed model set of three files, and a voice profile for it.
        const QDir root(m_support.path());
        const QString models = root.filePath(QStringLiteral("models/stt"));
        QDir().mkpath(models + QStringLiteral("/v3"));
        Json files = Json::array();
        QString digest;
        for (const char *name : {"campplus.onnx", "silero_vad.onnx", "seg.int8.onnx"}) {
            QFile model(models + QStringLiteral("/v3/") + QLatin1String(name));
            model.open(QIODevice::WriteOnly);
            // The content of each file is its own name, so the size and the SHA-256 in the
            // manifest follow from the name alone and the three files have different digests.
            model.write(name);
            model.close();
            const QString sha = QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex());
            // Keeps the digest of the first file, "campplus.onnx". The voice profile below is tied
            // to that embedding model through it, so the order of the names in the loop matters.
            if (files.empty())
                digest = sha;
            files.push_back(Json{{"name", name}, {"bytes", qstrlen(name)}, {"sha256", json::toStd(sha)}});
        }
        // One file fills all four recognizer roles. That is enough here because the fake engines
        // never read the models, while each role still names a file that the manifest lists.
        const Json manifest = {{"version", "v3"},
                               {"files", files},
                               {"asr", {{"type", "offline"}, {"encoder", "campplus.onnx"}, {"decoder", "campplus.onnx"},
                                        {"joiner", "campplus.onnx"}, {"tokens", "campplus.onnx"}}}};
        writeJson(models + QStringLiteral("/v3/manifest.json"), manifest);
        writeJson(models + QStringLiteral("/installed.json"), {{"version", "v3"}, {"files", files}});
        QDir().mkpath(root.filePath(QStringLiteral("stt/voice")));
        writeJson(root.filePath(QStringLiteral("stt/voice/acc.json")), {{"embedding_sha256", json::toStd(digest)}});
        QFile vector(root.filePath(QStringLiteral("stt/voice/acc.f32")));
        vector.open(QIODevice::WriteOnly);
        // The voice is two raw floats, 8 bytes, forming a vector of length 1.
        const float values[2] = {1.0f, 0.0f};
        vector.write(reinterpret_cast<const char *>(values), sizeof values);
        vector.close();

        m_sources.models = std::make_shared<SttModelStore>([models] { return models; });
        // Stops at once if the store does not accept the folder. Otherwise the tests that expect
        // no job would pass for the wrong reason.
        ASSERT_TRUE(m_sources.models->installedNow().has_value());
        const QString support = m_support.path();
        m_sources.voices = std::make_shared<SttVoiceProfileStore>(QStringLiteral("acc"), [support] { return support; });
        m_sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> {
            co_return SttPipelineSettings::tryParse(workerConfig());
        };
        m_sources.hotwords = []() -> QCoro::Task<QStringList> { co_return QStringList{QStringLiteral("철수")}; };
        m_sources.job = fakeEngines(m_log);
    }
    void TearDown() override { EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }, kWorkerSlack)); }
    static void writeJson(const QString &path, const Json &value)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(json::dump(value));
    }
    // Builds a new transcriber on every call, so changes a test makes to m_sources take effect at
    // the next open(). The transcriber is gone when this returns, and the stream has to work
    // without it.
    std::unique_ptr<SttStream> open(bool label)
    {
        DeviceRecordingTranscriber transcriber(nullptr, m_sources);
        return runCoro(transcriber.open(label));
    }

    // Members are destroyed in reverse order, so the sources go first and the folder their stores
    // point at goes last.
    QTemporaryDir m_support;
    std::shared_ptr<EngineLog> m_log = std::make_shared<EngineLog>();
    DeviceRecordingTranscriber::Sources m_sources;
};

// The first open() shows that the untouched sources do give a job. After that one source at a time
// is spoiled and the saved copy put back in between, so each null result has a single cause.
// Thresholds for "ios" alone are not enough.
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

// The two suppliers are treated differently: without settings there is nothing to run, so their
// exception reaches the caller, while hotwords are optional and their failure still leaves a
// usable job.
TEST_F(SttOpenTest, AFailingSettingsSupplierFailsAndFailingHotwordsCountAsNone)
{
    auto sources = m_sources;
    m_sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> {
        throw StateException(QStringLiteral("catalog unavailable"));
        // Never reached, but a co_return in the body is what makes the lambda a coroutine. The
        // exception is then stored in the task and comes out when it is awaited, as with a real
        // supplier.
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
    // Finishing without any audio is valid and gives an empty transcript, not a failure.
    EXPECT_TRUE(runCoro(job->finish()).segments().isEmpty());
}

// The same installed voice is on disk in both rounds. Without labels it must not show in the
// result and no embedder is made; with labels there is exactly one.
TEST_F(SttOpenTest, TheVoiceIsLoadedOnlyWhenSpeakersAreLabelled)
{
    for (const bool label : {false, true}) {
        SCOPED_TRACE(label);
        // A new log needs a new factory: the one from the round before still holds the old log,
        // and its counts would run on.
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

// Compares a run with a NaN in the stored voice against a run with the vector file removed; both
// must give the same segments, enrolment and speaker check. Comparisons with NaN are false, so a
// voice like this could otherwise slip through threshold tests unnoticed.
TEST_F(SttOpenTest, AVoiceWithAValueThatIsNotANumberCountsAsNoProfile)
{
    // Groups let person labelling decide "T" wherever a voice is compared.
    m_sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> {
        Json config = workerConfig();
        config["speaker_thresholds"]["android"]["groups"] =
            Json{{"teacher_min", 0.5}, {"margin", 0.1}, {"same_person_min", 0.9}, {"segment_margin", 0.05}};
        co_return SttPipelineSettings::tryParse(config);
    };
    const QString vectorPath = QDir(m_support.path()).filePath(QStringLiteral("stt/voice/acc.f32"));
    const auto transcribe = [&] {
        auto job = open(true);
        job->addWavFile(writeWav(QDir(m_support.path()).filePath(QStringLiteral("speech.wav")), 48000));
        return runCoro(job->finish());
    };

    QFile vector(vectorPath);
    ASSERT_TRUE(vector.open(QIODevice::WriteOnly));
    // The file keeps the 8 bytes of the valid profile and its second value is an ordinary number,
    // so only the NaN can be the reason for turning it down.
    const float values[2] = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
    vector.write(reinterpret_cast<const char *>(values), sizeof values);
    vector.close();
    const SttTranscript notANumber = transcribe();

    ASSERT_TRUE(QFile::remove(vectorPath));
    const SttTranscript noProfile = transcribe();

    // Without a segment the loop below would check nothing and still pass.
    ASSERT_FALSE(notANumber.segments().isEmpty());
    for (const SttSegment &segment : notANumber.segments())
        EXPECT_NE(segment.speaker, QStringLiteral("T"));
    EXPECT_EQ(notANumber.enrolled(), noProfile.enrolled());
    EXPECT_EQ(notANumber.segments(), noProfile.segments());
    EXPECT_EQ(notANumber.speakerCheck(), noProfile.speakerCheck());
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
    // Blocks of 1 s instead of 10 s make the worker report several times during a short recording,
    // which the check for rising progress needs.
    s.config["block_sec"] = 1;
    s.config["asr"]["decoding"] = "modified_beam_search";
    s.hotwords = {QStringLiteral("철수")};
    s.labelSpeakers = true;
    s.groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
    QTemporaryDir temp;
    s.temporaryDirectory = temp.path();
    // Empty options leave the worker body and the engine factory at their defaults, so this job
    // loads the generated models.
    auto job = runCoro(SttJob::start(s, QStringLiteral("generated"), {}));
    QSignalSpy progress(job.get(), &SttStream::processedMs);
    job->addWavFile(assets.speechWav);
    const SttTranscript transcript = runCoro(job->finish());
    // Multiplies before dividing, in 64 bits, so that fractions of a second survive: 24000 samples
    // give 1500 ms, where dividing first would give 1000.
    const qint64 speechMs = qint64(test::wavSamples(assets.speechWav).size()) * 1000 / 16000;
    // The pause between the two sentences is longer than the 0.5 s of silence that ends a stretch
    // of speech, so at least two segments are due.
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
    EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }, kWorkerSlack));
    EXPECT_TRUE(QDir(temp.path()).entryList({QStringLiteral("stt_hotwords_*")}, QDir::Files).isEmpty());
}

// Bytes held in live heap blocks. Blocks the address sanitizer keeps in
// quarantine after they are freed do not count.
qint64 liveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    // glibc counts blocks it maps directly from the system apart from those in its arenas. Large
    // audio and tensor buffers may be of the first kind, so the sum of both is needed.
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// Either `transcript` or `failure` is filled in, depending on how the job ended. `peakGrowth` is
// in bytes above the level before the job and stays 0 if the heap only shrank.
struct WatchedJob {
    std::optional<SttTranscript> transcript;
    QString failure;
    qint64 peakGrowth = 0;
};

// Runs a real job over `repeats` copies of one speech file, sampling the heap
// as it goes; growth past `limit` cancels the job rather than exhausting the
// machine. A job that never ends is left to the test runner's time-out, so a
// busy machine cannot fail the test.
WatchedJob watchJob(_Setup setup, const QString &wav, int repeats, qint64 limit)
{
    WatchedJob watched;
    // Taken before the job starts, so memory used for loading the models counts as growth as well.
    const qint64 baseline = liveHeapBytes();
    auto job = runCoro(SttJob::start(std::move(setup), QStringLiteral("generated"), {}));
    QTimer sampler;
    // The callback holds references to the job and the result. The timer is declared after both
    // and is destroyed first, so it cannot fire on a job that is gone.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        watched.peakGrowth = std::max(watched.peakGrowth, liveHeapBytes() - baseline);
        if (watched.peakGrowth > limit)
            job->cancel();
    });
    sampler.start(10);
    for (int i = 0; i < repeats; ++i)
        job->addWavFile(wav);
    try {
        watched.transcript = runCoro(job->finish());
    } catch (const Exception &error) {
        watched.failure = error.message();
    }
    // One more sample while the job still exists catches growth since the last tick, and covers a
    // job too short for the 10 ms timer to fire at all.
    watched.peakGrowth = std::max(watched.peakGrowth, liveHeapBytes() - baseline);
    return watched;
}

// Speaker-window settings at the edges of what the set-up takes, in real jobs
// over 30 s of speech. Lengths under one sample, and hops under the shortest
// embedded audio, give person mode (the set-up tests cover every such value);
// the rest reach the windowing code.
enum class WindowJobMode { person, windows };

// Window, hop and cell lengths are in seconds, with the mode the set-up should choose for them.
struct WindowJobRow {
    const char *name;
    double win, hop, cell;
    WindowJobMode mode;
};

// Has to return void, because GTEST_SKIP and ASSERT leave only the function they stand in. Callers
// therefore have this call as their last statement; anything after it would still run on a skip.
void runSpeakerWindowJobs(std::initializer_list<WindowJobRow> rows)
{
    const auto &assets = test::SpeechAssets::get();
    if (!assets.skipReason.isEmpty())
        GTEST_SKIP() << assets.skipReason.toStdString();
    const qint64 speechSamples = qint64(test::wavSamples(assets.speechWav).size());
    // Rounds up past 30 s, which is 480000 samples. A file of 100000 samples gives 4 + 1 = 5
    // copies, or 31.25 s; the sum is always above 480000. The speech file must not be empty, since
    // its length is the divisor.
    const int repeats = int(30 * 16000 / speechSamples) + 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        _Setup s;
        s.modelDirectory = assets.offlineDir;
        s.asr = SttAsrModel{false, "encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "cjkchar", "", 0};
        s.files = test::manifestFilesOf(assets.offlineDir);
        s.config = workerConfig();
        s.config["speaker_windows"] = Json{{"win_sec", row.win},       {"hop_sec", row.hop},    {"cell_sec", row.cell},
                                           {"smooth_cells", 3},        {"join_gap_sec", 0.3},   {"max_rounds", 20},
                                           {"fill_gaps", true}};
        s.labelSpeakers = true;
        s.teacher = std::vector<float>(192, 0.1f);
        s.groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
        QTemporaryDir temp;
        s.temporaryDirectory = temp.path();
        // 64 << 20 is 64 MiB, while 30 s of samples held as floats take about 2 MB, so the limit
        // leaves ample room for models and engines. Crossing it also cancels the job, which then
        // yields a failure and no transcript.
        const WatchedJob watched = watchJob(s, assets.speechWav, repeats, 64 << 20);
        EXPECT_LE(watched.peakGrowth, 64 << 20);
        ASSERT_TRUE(watched.transcript) << watched.failure.toStdString();
        const std::optional<Json> check = watched.transcript->speakerCheck();
        ASSERT_TRUE(check);
        // The "windows" entry in the speaker check tells which way the labelling went: person mode
        // leaves it out, window mode gives the number of windows used.
        if (row.mode == WindowJobMode::person)
            EXPECT_FALSE(check->contains("windows"));
        else
            EXPECT_GT((*check)["windows"].get<int>(), 0);
        // A loaded machine may take a while to let the thread go.
        EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }, std::chrono::minutes(2)));
    }
}

// The length of one sample at 16 kHz, 62.5 microseconds.
constexpr double kOneSample = 1.0 / 16000;

// All these settings must fall back to person mode. 1e-5 s is 0.16 of a sample and 1/32000 s is
// half of one, so neither spans a whole sample. A hop of exactly one sample does, but is still far
// too short, and the last row lies one microsecond above a 10 s window.
TEST(SttRealJobTest, SpeakerWindowSettingsTooFineToUseLabelByPerson)
{
    const double half = kOneSample / 2;
    const auto person = WindowJobMode::person;
    runSpeakerWindowJobs({
        {"cell 1e-5", 1.5, 0.75, 1e-5, person},
        {"cell 1/32000", 1.5, 0.75, half, person},
        {"cell 0", 1.5, 0.75, 0, person},
        {"hop and cell 1e-5", 1.5, 1e-5, 1e-5, person},
        {"hop and cell 1/32000", 1.5, half, half, person},
        {"hop and cell 0", 1.5, 0, 0, person},
        {"window, hop and cell 1e-5", 1e-5, 1e-5, 1e-5, person},
        {"window, hop and cell 1/32000", half, half, half, person},
        {"window, hop and cell 0", 0, 0, 0, person},
        // One embedding per sample would be kept for the whole job.
        {"hop and cell 1/16000", 1.5, kOneSample, kOneSample, person},
        {"window, hop and cell 1/16000", kOneSample, kOneSample, kOneSample, person},
        {"window 10.000001", 10.000001, 0.75, 0.25, person},
    });
}

// The counterpart on the usable side. One-sample cells can mean some 480,000 cells for 30 s of
// audio, and a hop of 0.1 s close to 300 windows, so work or memory that grows too fast with
// either would show here.
TEST(SttRealJobTest, TheFinestUsableSpeakerWindowsNeitherCrashNorHangNorGrow)
{
    runSpeakerWindowJobs({
        {"cell 1/16000", 1.5, 0.75, kOneSample, WindowJobMode::windows},
        {"hop and cell 0.1", 1.5, 0.1, 0.1, WindowJobMode::windows},
    });
}

// ---- model files the speech library would not survive ----

// Runs jobs on a model folder in a child process (see SttJobChild.cpp); gives
// its lines, or the way it ended when that was not a clean exit.
QStringList childJobs(const QString &folder, int jobs, const QString &rewritten = QString())
{
    QProcess child;
    QStringList arguments{folder, test::SpeechAssets::get().speechWav, QString::number(jobs)};
    if (!rewritten.isEmpty())
        arguments.append(rewritten);
    child.start(norvash::test::builtProgram(QStringLiteral("norvash-stt-job-child")), arguments);
    // Waits up to five minutes. The result is also false when the program could not be started, so
    // that case gives the same line.
    if (!child.waitForFinished(300000))
        return {QStringLiteral("child did not end")};
    // An abnormal end comes back as a single line, so the caller's comparison fails and prints it.
    // Only the last 2000 characters of the error output are kept, where the cause of a crash
    // usually stands.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {QStringLiteral("child ended with %1, status %2: %3")
                    .arg(child.exitCode())
                    .arg(int(child.exitStatus()))
                    .arg(QString::fromUtf8(child.readAllStandardError()).right(2000))};
    return QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Spoils the voice detector's file and takes it out of the manifest, while it stays on disk under
// the name a worker looks for. The job must refuse it by name during set-up; a worker that went by
// the file's presence would pass the broken content to the speech library.
TEST(SttModelFileJobTest, AnUnlistedFileOfAFixedNameIsNeverLoaded)
{
    const auto &assets = test::SpeechAssets::get();
    if (!assets.skipReason.isEmpty())
        GTEST_SKIP() << assets.skipReason.toStdString();
    QTemporaryDir root;
    const QString folder = test::installSpeechModels(root.path(), QStringLiteral("v1"));
    QFile vad(QDir(folder).filePath(QStringLiteral("silero_vad.onnx")));
    ASSERT_TRUE(vad.open(QIODevice::WriteOnly));
    vad.write("this is not an onnx model");
    vad.close();
    QFile manifestFile(QDir(folder).filePath(QStringLiteral("manifest.json")));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    Json manifest = json::parse(manifestFile.readAll());
    manifestFile.close();
    Json &files = manifest["files"];
    // Removes the entry from the manifest only. The other entries keep their sizes and digests, so
    // no other check can be what stops the job.
    files.erase(std::remove_if(files.begin(), files.end(), [](const Json &file) { return file["name"] == "silero_vad.onnx"; }),
                files.end());
    ASSERT_TRUE(manifestFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    manifestFile.write(json::dump(manifest));
    manifestFile.close();

    EXPECT_EQ(childJobs(folder, 1),
              QStringList{QStringLiteral("failed 0 init: model file is not in the manifest: silero_vad.onnx")});
}

// Both jobs run in one child process, with "tokens.txt" rewritten between them. The first line
// shows that the files were accepted before the change; the second job must notice the new content
// although size and time are as before, so an earlier check may not be reused on those two alone.
TEST(SttModelFileJobTest, AFileRewrittenInPlaceWithItsOldSizeAndTimeIsHashedAgain)
{
    const auto &assets = test::SpeechAssets::get();
    if (!assets.skipReason.isEmpty())
        GTEST_SKIP() << assets.skipReason.toStdString();
    QTemporaryDir root;
    const QString folder = test::installSpeechModels(root.path(), QStringLiteral("v1"));
    const QStringList lines = childJobs(folder, 2, QStringLiteral("tokens.txt"));
    // Stops here if the count is wrong, since the lines are indexed below and a child that failed
    // gives only one.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("done 0 "))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("failed 0 init: model file does not match its manifest: tokens.txt"));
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
    // Started before the job, so the printed factor includes loading the models as well as the
    // recognition.
    timer.start();
    auto job = runCoro(SttJob::start(s, manifest.version, {}));
    job->addWavFile(assets.speechWav);
    const SttTranscript transcript = runCoro(job->finish());
    const double audioSec = double(test::wavSamples(assets.speechWav).size()) / 16000;
    // Elapsed seconds divided by the length of the audio: 3000 ms for 6 s of speech prints 0.500,
    // and below 1 is faster than real time. The figure is for reading only and no limit is
    // checked.
    std::printf("real-time factor %.3f over %.1f s, %lld segments\n", double(timer.elapsed()) / 1000 / audioSec, audioSec,
                static_cast<long long>(transcript.segments().size()));
    EXPECT_FALSE(transcript.segments().isEmpty());
}

} // namespace
} // namespace norvash
