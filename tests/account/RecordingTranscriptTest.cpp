/*
 * Checks how a recording is transcribed on the device between its upload and its announcement. A
 * scripted transcriber takes the place of the real one: its jobs report fixed progress, wait while
 * a shared flag is set, and then give a transcript or fail. The tests start a reconcile, which can
 * return while the job is still running, release the flag, and wait for the row to leave the
 * uploaded state. A sidecar WAV beside the audio feeds the job and also allows an interrupted
 * capture to be recovered. The last test runs the real recogniser where its assets are present.
 */
#include "RecordingPipelineFixture.h"
#include "SessionFixture.h"

#include "support/CoroTest.h"
#include "core/Errors.h"
#include "stt/DeviceRecordingTranscriber.h"
#include "stt/NativeM4Bridge.h"
#include "stt/SpeechAssets.h"
#include "stt/SttModelStore.h"
#include "stt/SttWav.h"

#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

// A job that reports the scripted progress, then, once no longer held, gives
// the transcript or fails.
class ScriptedStream final : public SttStream {
public:
    QList<qint64> progress;
    std::optional<SttTranscript> transcript;
    QString failure;
    // Shared with the transcriber that made the job, so a test can release jobs that are already
    // running. A null pointer means not held.
    std::shared_ptr<bool> held;
    bool removesFiles = false;
    QStringList files;

    void addWavFile(const QString &path) override { files.append(path); }
    QCoro::Task<SttTranscript> finish() override
    {
        // The files are removed before any result is given, so the pipeline finds them gone when
        // it comes to store the transcript.
        if (removesFiles)
            for (const QString &file : files)
                QFile::remove(file);
        // All progress is sent before the wait, so a held job has already reported everything.
        for (const qint64 ms : progress)
            Q_EMIT processedMs(ms);
        // Asks again every 5 ms and suspends in between, which gives the event loop the chance to
        // run the test code that clears the flag.
        while (held && *held) {
            auto pause = QCoro::sleepFor(5ms);
            co_await pause;
        }
        if (!failure.isEmpty())
            throw Exception(failure);
        // Needs a transcript to be set; open sets one for every job.
        co_return *transcript;
    }
    // Does nothing, so a held job ends only when the flag is cleared, even if it is cancelled
    // earlier.
    void cancel() override {}
};

// A transcriber whose every job follows the script; no script: no job.
class ScriptedTranscriber final : public RecordingTranscriber {
public:
    bool makesJobs = true;
    QList<qint64> progress;
    QString failure;
    // While true, every job waits before it ends, whatever the machine's load.
    std::shared_ptr<bool> held = std::make_shared<bool>(false);
    bool sidecarVanishes = false;
    QString encodeFailure;
    // Holds the labelSpeakers argument of each open call in order, including calls that get no
    // job, so its size is also the number of transcriptions tried.
    QList<bool> opens;
    int decodes = 0;
    int encodes = 0;

    QCoro::Task<> decodeToWav(QString, QString wavPath) override
    {
        ++decodes;
        // Writes 32,000 bytes, one second of audio at the rate the progress test relies on.
        writeSidecar(wavPath, 32000);
        co_return;
    }
    QCoro::Task<> encodeAacFile(QString, QString audioPath) override
    {
        // Counted before the failure is thrown, so a failed rebuild also counts as one call.
        ++encodes;
        if (!encodeFailure.isEmpty())
            throw Exception(encodeFailure);
        QFile file(audioPath);
        file.open(QIODevice::WriteOnly);
        // The beginning has "ftyp" at offset 4, which the pipeline's file check accepts, so the
        // rebuilt file can pass as valid audio.
        file.write(QByteArray("\0\0\0\x18" "ftypM4A ", 12) + QByteArray(100, 'a'));
        co_return;
    }
    QCoro::Task<std::unique_ptr<SttStream>> open(bool labelSpeakers) override
    {
        opens.append(labelSpeakers);
        // The empty pointer means that no job is available now, which the pipeline treats as
        // temporary and not as a failed transcription.
        if (!makesJobs)
            co_return std::unique_ptr<SttStream>();
        auto stream = std::make_unique<ScriptedStream>();
        stream->progress = progress;
        stream->failure = failure;
        stream->held = held;
        stream->removesFiles = sidecarVanishes;
        stream->transcript = SttTranscript(QStringLiteral("device-zipformer"), QStringLiteral("2026.1"), true,
                                           {SttSegment{0, 900, QStringLiteral("S1"), QStringLiteral("안녕하세요"), {}},
                                            SttSegment{900, 1800, QStringLiteral("T"), QStringLiteral("네"), {}}});
        co_return std::unique_ptr<SttStream>(std::move(stream));
    }

    // The return type is void because ASSERT_TRUE leaves the function with a plain return.
    static void writeSidecar(const QString &path, qint64 dataBytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The header states an even number of bytes while the file receives all of them: for
        // 64,001 it says 64,000 and one byte is left over at the end.
        file.write(_header(quint32(dataBytes & ~qint64(1))));
        file.write(QByteArray(dataBytes, '\0'));
    }
};

class RecordingTranscriptTest : public RecordingPipelineTest {
protected:
    // The base class has built a pipeline already; it is replaced by one that has the scripted
    // transcriber and works in on-device mode.
    void SetUp() override
    {
        RecordingPipelineTest::SetUp();
        transcriber = std::make_shared<ScriptedTranscriber>();
        useTranscriber(SttEngineMode::onDevice);
    }

    void useTranscriber(SttEngineMode mode, bool withSupplier = true)
    {
        // The old pipeline is disposed and its work awaited before the mode and supplier change,
        // so that no earlier task meets the new values.
        pipeline->dispose();
        runCoro(pipeline->quiesce());
        engineMode = mode;
        transcriberSupplier = nullptr;
        if (withSupplier)
            transcriberSupplier = [this] {
                // Counted before the possible throw, so a failed request is included.
                ++supplied;
                if (supplierThrows)
                    throw std::runtime_error("no models folder");
                return std::static_pointer_cast<RecordingTranscriber>(transcriber);
            };
        makePipeline();
    }

    QString sidecarOf(const QString &id) { return sttWavPathFor(rowOf(id).filePath); }

    // Gives the first announced recording, or null as long as there is none. The tests use the
    // null to show that an announcement is being held back.
    const fake::FakeRecordingService::Recording *announced()
    {
        for (const auto &recording : recordings.recordings())
            if (recording.announced)
                return &recording;
        return nullptr;
    }

    bool settled(const QString &id)
    {
        // Both conditions are needed. When a job has just ended, the row can still be uploaded
        // until the announcement is done, and the row may also be on its way back through the
        // session sync. A failed row counts as settled, so callers check the state themselves.
        return waitUntil([&] {
            const RecordingOutboxRow row = rowOf(id);
            return !pipeline->isTranscribing(id) && row.state != QLatin1String("uploaded")
                   && row.state != QLatin1String("waiting_session_sync");
        });
    }

    std::shared_ptr<ScriptedTranscriber> transcriber;
    int supplied = 0;
    bool supplierThrows = false;
};

// Without a supplier, or with the server doing the work, the row goes straight through to
// processing and its announcement carries no transcript.
TEST_F(RecordingTranscriptTest, WithoutTheOptionOrOutsideOnDeviceNothingIsTranscribed)
{
    const struct {
        const char *name;
        SttEngineMode mode;
        bool supplier;
    } cases[] = {{"option off", SttEngineMode::onDevice, false}, {"server mode", SttEngineMode::server, true}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recordings.reset();
        useTranscriber(c.mode, c.supplier);
        const QString id = addWaitingRow(QStringLiteral("session-off-%1").arg(++n));
        runCoro(pipeline->reconcile(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
        ASSERT_NE(announced(), nullptr);
        EXPECT_FALSE(announced()->transcript.has_value());
        EXPECT_FALSE(pipeline->isTranscribing(id));
    }
    EXPECT_TRUE(transcriber->opens.isEmpty());
    // In server mode the supplier is not even asked, so no models have to be present for it.
    EXPECT_EQ(supplied, 0);
}

// The job is held to make the order visible: uploaded first, then transcribed, and announced only
// after the transcript is stored.
TEST_F(RecordingTranscriptTest, TranscriptIsStoredAnnouncedAndTheSidecarDeleted)
{
    *transcriber->held = true;
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    const QString sidecar = sidecarOf(id);
    // With a sidecar in place there is nothing to decode, which the decode count of 0 confirms
    // further down.
    ScriptedTranscriber::writeSidecar(sidecar, 64000);

    runCoro(pipeline->reconcile(id));
    // The announcement waits for the running transcription.
    EXPECT_TRUE(pipeline->isTranscribing(id));
    EXPECT_EQ(rowOf(id).state, QStringLiteral("uploaded"));
    EXPECT_EQ(announced(), nullptr);
    *transcriber->held = false;
    ASSERT_TRUE(settled(id));

    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("processing"));
    ASSERT_TRUE(row.transcript.has_value());
    EXPECT_EQ((*row.transcript)["engine"], "device-zipformer");
    EXPECT_EQ((*row.transcript)["model_version"], "2026.1");
    EXPECT_FALSE(QFileInfo::exists(sidecar));
    ASSERT_NE(announced(), nullptr);
    ASSERT_TRUE(announced()->transcript.has_value());
    EXPECT_EQ((*announced()->transcript)["segments"][0]["speaker"], "S1");
    // One flight although the reconcile asked twice; the sidecar was only repaired.
    EXPECT_EQ(transcriber->opens, (QList<bool>{true}));
    EXPECT_EQ(transcriber->decodes, 0);
    EXPECT_EQ(supplied, 1);
    // The progress has a value only while a transcription runs.
    EXPECT_FALSE(pipeline->transcriptionProgress(id).has_value());
}

// The scripted job returns the speakers S1 and T whatever it is asked. Since every announced
// segment must say T, the replacement is made by the pipeline and not by the job.
TEST_F(RecordingTranscriptTest, VoiceMemoIsTranscribedWithoutLabellingAndAnnouncedAsTheTeacher)
{
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    RecordingOutboxRowsCompanion columns;
    columns.recordKind = QStringLiteral("voice_memo");
    runCoro(pipeline->outbox().patch(id, std::nullopt, columns));

    runCoro(pipeline->reconcile(id));
    ASSERT_TRUE(settled(id));

    EXPECT_EQ(transcriber->opens, (QList<bool>{false}));
    // Without a sidecar the audio is decoded into one first.
    EXPECT_EQ(transcriber->decodes, 1);
    ASSERT_NE(announced(), nullptr);
    ASSERT_TRUE(announced()->transcript.has_value());
    for (const Json &segment : (*announced()->transcript)["segments"])
        EXPECT_EQ(segment["speaker"], "T");
}

// An outcome is used up once: a missing job costs one attempt and leaves the row ready for another
// try, while a failed job ends the recording with stt_failed.
TEST_F(RecordingTranscriptTest, OutcomesAreAppliedOnceByTheAnnouncement)
{
    {
        SCOPED_TRACE("no job: temporary, then a new transcription");
        transcriber->makesJobs = false;
        const QString id = addWaitingRow(QStringLiteral("session-1"));
        runCoro(pipeline->reconcile(id));
        // Waits for the error, because the state is uploaded before and after and would not show
        // that the outcome has been applied.
        ASSERT_TRUE(waitUntil([&] { return rowOf(id).lastError == QStringLiteral("stt_unavailable"); }));
        RecordingOutboxRow row = rowOf(id);
        EXPECT_EQ(row.state, QStringLiteral("uploaded"));
        EXPECT_EQ(row.attempts, 1);
        EXPECT_EQ(announced(), nullptr);

        transcriber->makesJobs = true;
        runCoro(pipeline->reconcile(id));
        ASSERT_TRUE(settled(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
        // The second reconcile opened a new job and did not reuse the first result.
        EXPECT_EQ(transcriber->opens.size(), 2);
    }
    {
        SCOPED_TRACE("job fails: the recording fails");
        transcriber->failure = QStringLiteral("decoder crashed");
        LogCapture logs;
        const QString id = addWaitingRow(QStringLiteral("session-2"));
        runCoro(pipeline->reconcile(id));
        ASSERT_TRUE(waitUntil([&] { return rowOf(id).state == QLatin1String("failed"); }));
        EXPECT_EQ(rowOf(id).lastError, QStringLiteral("stt_failed"));
        EXPECT_FALSE(rowOf(id).transcript.has_value());
        // Exactly one line, so the failure is not reported again when the announcement applies it.
        EXPECT_EQ(logs.lines().filter(QStringLiteral("Transcription failed for ") + id + QStringLiteral(": ")).size(), 1);
        EXPECT_TRUE(logs.contains(QStringLiteral("decoder crashed")));
    }
}

// 64,000 bytes are 2000 ms, so 500 ms gives 0.25 and 1000 ms gives 0.5, while 5000 ms would give
// 2.5 and is held at 1. Without samples there is no length to divide by, and the progress stays at
// its first 0.
TEST_F(RecordingTranscriptTest, ProgressIsReportedAndClamped)
{
    const struct {
        const char *name;
        qint64 dataBytes;
        QList<qint64> processed;
        QList<double> expected;
    } cases[] = {
        {"two seconds of audio", 64000, {500, 1000, 5000}, {0.0, 0.25, 0.5, 1.0}},
        {"no samples", 0, {500, 1000}, {0.0}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transcriber->progress = c.processed;
        const QString id = addWaitingRow(QStringLiteral("session-p%1").arg(++n));
        ScriptedTranscriber::writeSidecar(sidecarOf(id), c.dataBytes);
        QList<double> seen;
        const QMetaObject::Connection watch =
            QObject::connect(pipeline.get(), &RecordingPipelineCoordinator::changed, pipeline.get(), [&] {
                // Signals that arrive while nothing is transcribed have no value and are skipped.
                // Repeats are kept, so the exact comparison also fails if a value is signalled
                // twice.
                if (const auto value = pipeline->transcriptionProgress(id))
                    seen.append(*value);
            });
        runCoro(pipeline->reconcile(id));
        ASSERT_TRUE(settled(id));
        // The list belongs to this round of the loop, so the connection that fills it must not
        // last into the next.
        QObject::disconnect(watch);
        EXPECT_EQ(seen, c.expected);
        EXPECT_FALSE(pipeline->transcriptionProgress(id).has_value());
    }
}

// A job's result must not bring back a row that has failed or been deleted in the meantime, nor
// cause a signal after the disposal.
TEST_F(RecordingTranscriptTest, RowsEndedOrGoneDuringTranscriptionGetNothing)
{
    *transcriber->held = true;
    const QString failed = addWaitingRow(QStringLiteral("session-1"));
    const QString deleted = addWaitingRow(QStringLiteral("session-2"));
    runCoro(pipeline->reconcile(failed));
    runCoro(pipeline->reconcile(deleted));
    // The row is failed and the other one deleted while both jobs are held, so the results
    // certainly arrive afterwards.
    RecordingOutboxRowsCompanion columns;
    runCoro(pipeline->outbox().patch(failed, State::failed, columns));
    runCoro(db->runStatement(QStringLiteral("DELETE FROM recording_outbox_rows WHERE id = ?"), {deleted}));
    *transcriber->held = false;
    ASSERT_TRUE(waitUntil([&] { return !pipeline->isTranscribing(failed) && !pipeline->isTranscribing(deleted); }));
    // The condition is never met, so this only lets the event loop run for 50 ms in which a wrong
    // late write would happen.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(rowOf(failed).state, QStringLiteral("failed"));
    EXPECT_FALSE(rowOf(failed).transcript.has_value());
    EXPECT_FALSE(runCoro(pipeline->get(deleted)).has_value());

    SCOPED_TRACE("disposed while transcribing");
    *transcriber->held = true;
    const QString late = addWaitingRow(QStringLiteral("session-3"));
    runCoro(pipeline->reconcile(late));
    ASSERT_TRUE(pipeline->isTranscribing(late));
    QSignalSpy changed(pipeline.get(), &RecordingPipelineCoordinator::changed);
    pipeline->dispose();
    *transcriber->held = false;
    // A longer wait than above, with the released job free to end during it. The spy was set
    // before the disposal, so signals from the disposal itself are counted as well.
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(changed.count(), 0);
}

// An error from the supplier comes out of the reconcile and leaves no transcription marked as
// running. The supplier is asked again next time, so the failure is not remembered.
TEST_F(RecordingTranscriptTest, ThrowingSupplierFailsTheStepAndIsAskedAgain)
{
    supplierThrows = true;
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    EXPECT_ANY_THROW(runCoro(pipeline->reconcile(id)));
    EXPECT_FALSE(pipeline->isTranscribing(id));
    supplierThrows = false;
    runCoro(pipeline->reconcile(id));
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(supplied, 2);
    EXPECT_TRUE(rowOf(id).transcript.has_value());
}

TEST_F(RecordingTranscriptTest, EngineChangeOrUnreadableTranscriptStartsATranscription)
{
    {
        SCOPED_TRACE("409 stt_engine_changed turns the mode on-device");
        useTranscriber(SttEngineMode::server);
        // The refused announcement makes the pipeline refresh its settings, and that refresh turns
        // the mode on-device. The recording is already uploaded at that point, so only the
        // transcript and a second announcement are needed.
        modeAfterForcedRefresh = SttEngineMode(SttEngineMode::onDevice);
        recordings.scriptAnswer(Call::announce, 1, 409, QStringLiteral("stt_engine_changed"));
        *transcriber->held = true;
        const QString id = addWaitingRow(QStringLiteral("session-1"));
        runCoro(pipeline->reconcile(id));
        EXPECT_TRUE(pipeline->isTranscribing(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("uploaded"));
        *transcriber->held = false;
        ASSERT_TRUE(settled(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
        ASSERT_NE(announced(), nullptr);
        EXPECT_TRUE(announced()->transcript.has_value());
    }
    {
        SCOPED_TRACE("stored transcript no longer reads");
        // No new pipeline is built for this part; it runs in the on-device mode that the first
        // part ended in.
        recordings.reset();
        const QString id = addWaitingRow(QStringLiteral("session-2"));
        RecordingOutboxRowsCompanion columns;
        // A number as the engine makes the stored value unreadable. On-device this leads to a new
        // transcription that replaces it, not to an announcement without one.
        columns.transcript = std::optional<Json>(Json{{"engine", 3}});
        runCoro(pipeline->outbox().patch(id, std::nullopt, columns));
        runCoro(pipeline->reconcile(id));
        ASSERT_TRUE(settled(id));
        EXPECT_EQ((*rowOf(id).transcript)["engine"], "device-zipformer");
        ASSERT_NE(announced(), nullptr);
        EXPECT_TRUE(announced()->transcript.has_value());
    }
}

// Valid audio is kept as it is, broken audio is rebuilt from the sidecar by encoding, and if that
// fails the capture counts as interrupted.
TEST_F(RecordingTranscriptTest, CaptureIsRecoveredFromTheSidecar)
{
    const struct {
        const char *name;
        bool validAudio;
        const char *encodeFailure;
        const char *state;
        const char *error;
        int encodes;
    } cases[] = {
        {"valid audio", true, "", "captured", nullptr, 0},
        {"broken audio rebuilt", false, "", "captured", nullptr, 1},
        {"broken audio, no codec", false, "no native handler", "failed", "capture_interrupted", 1},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transcriber->encodes = 0;
        transcriber->encodeFailure = QString::fromLatin1(c.encodeFailure);
        // Only one branch is evaluated, so the number rises once per case. In the broken cases the
        // file begins with text that the audio check does not recognise.
        const QString path = c.validAudio ? writeAudio(QStringLiteral("cap-%1.m4a").arg(++n))
                                          : writeAudio(QStringLiteral("cap-%1.m4a").arg(++n), 100, "broken");
        const QString id = runCoro(pipeline->outbox().beginCapture(path, QStringLiteral("audio/mp4")));
        // At 32,000 bytes per second, 64,001 bytes are just over two seconds, and the expected
        // duration is 3: a second that has begun counts as a whole one. The 64,000 in the header
        // would give 2, so the extra byte shows that the length is taken from the file.
        ScriptedTranscriber::writeSidecar(sttWavPathFor(path), 64001);
        // The mode does not matter for recovery.
        engineMode = SttEngineMode::server;
        runCoro(pipeline->reconcile(id));
        const RecordingOutboxRow row = rowOf(id);
        EXPECT_EQ(row.state, QString::fromLatin1(c.state));
        // Turns the null of the cases that succeed into an empty optional, which an empty string
        // would not equal.
        EXPECT_EQ(row.lastError, c.error ? std::optional<QString>(QString::fromLatin1(c.error)) : std::nullopt);
        if (!c.error) {
            EXPECT_EQ(row.originalDurationSeconds, 3);
            EXPECT_EQ(row.uploadedDurationSeconds, 3);
        }
        EXPECT_EQ(transcriber->encodes, c.encodes);
    }
}

// The desktop's codec bridge has no native side: it can neither decode a
// recording into a sidecar nor rebuild a recording from one.
TEST_F(RecordingTranscriptTest, DesktopBridgeFailsDecodingAndRecovery)
{
    auto device = std::make_shared<DeviceRecordingTranscriber>(std::make_shared<DesktopM4Bridge>());
    // The same order as in useTranscriber: end the old pipeline, wait for its work, then change
    // the supplier and build the new one. The mode stays on-device from SetUp.
    pipeline->dispose();
    runCoro(pipeline->quiesce());
    transcriberSupplier = [device] { return std::static_pointer_cast<RecordingTranscriber>(device); };
    makePipeline();
    LogCapture logs;
    {
        SCOPED_TRACE("no sidecar to transcribe");
        const QString id = addWaitingRow(QStringLiteral("session-1"));
        runCoro(pipeline->reconcile(id));
        ASSERT_TRUE(waitUntil([&] { return rowOf(id).state == QLatin1String("failed"); }));
        EXPECT_EQ(rowOf(id).lastError, QStringLiteral("stt_failed"));
        // The failed decoding must not leave a file behind that a later try would take for a
        // usable sidecar.
        EXPECT_FALSE(QFileInfo::exists(sidecarOf(id)));
        EXPECT_EQ(logs.lines().filter(QStringLiteral("Transcription failed for ") + id + QStringLiteral(": ")).size(), 1);
        EXPECT_EQ(announced(), nullptr);
    }
    {
        SCOPED_TRACE("broken capture with a sidecar");
        const QString path = writeAudio(QStringLiteral("cap.m4a"), 100, "broken");
        const QString id = runCoro(pipeline->outbox().beginCapture(path, QStringLiteral("audio/mp4")));
        ScriptedTranscriber::writeSidecar(sttWavPathFor(path), 64001);
        runCoro(pipeline->reconcile(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("failed"));
        EXPECT_EQ(rowOf(id).lastError, QStringLiteral("capture_interrupted"));
        EXPECT_EQ(logs.lines().filter(QStringLiteral("Recording recovery from WAV failed: ")).size(), 1);
    }
}

// A sidecar that is gone by the time the transcript is stored (removed by
// hand, or by the job's own clean-up) does not fail the recording.
TEST_F(RecordingTranscriptTest, SidecarGoneDuringTheJobStillStoresTheTranscript)
{
    // Makes the job delete the files it was given as soon as it starts to finish, ahead of the
    // pipeline's own deletion.
    transcriber->sidecarVanishes = true;
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    const QString sidecar = sidecarOf(id);
    ScriptedTranscriber::writeSidecar(sidecar, 64000);
    runCoro(pipeline->reconcile(id));
    ASSERT_TRUE(settled(id));
    EXPECT_FALSE(QFileInfo::exists(sidecar));
    EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
    EXPECT_TRUE(rowOf(id).transcript.has_value());
}

// The real job: voice-activity detection, the generated recogniser and
// speaker labelling over generated Korean speech in the sidecar of a
// recording, with the desktop's codec bridge (the sidecar is never decoded).
TEST_F(RecordingTranscriptTest, RealJobTranscribesGeneratedSpeechBeforeTheAnnouncement)
{
    // The generated speech and models are not present on every machine; the stated reason then
    // skips the test instead of failing it.
    const SpeechAssets &assets = SpeechAssets::get();
    if (!assets.skipReason.isEmpty())
        GTEST_SKIP() << assets.skipReason.toStdString();
    const QString models = QDir(dir.path()).filePath(QStringLiteral("models/stt"));
    installSpeechModels(models, QStringLiteral("generated-1"));
    DeviceRecordingTranscriber::Sources sources;
    sources.models = std::make_shared<SttModelStore>([models] { return models; });
    // The settings come from a coroutine and are parsed from JSON on each request, in the place
    // where the application would supply its own configuration.
    sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> {
        co_return SttPipelineSettings::tryParse(Json::parse(R"({
            "num_threads": 1, "num_speakers": 2, "compact_max_pause_sec": 0.5, "block_sec": 1,
            "uncertain_review_max": 5, "interjections": {"enabled": true, "words": ["음"]},
            "vad": {"threshold": 0.5, "min_silence_sec": 0.5, "min_speech_sec": 0.25, "max_speech_sec": 20, "pad_sec": 0.25},
            "asr": {"decoding": "modified_beam_search", "hotword_score": 1.5, "max_chunk_sec": 20},
            "speaker_thresholds": {"android": {"teacher_min": 0.6, "other_max": 0.2}}
        })"));
    };
    sources.hotwords = []() -> QCoro::Task<QStringList> { co_return QStringList{QStringLiteral("철수")}; };
    auto device = std::make_shared<DeviceRecordingTranscriber>(std::make_shared<DesktopM4Bridge>(), sources);
    pipeline->dispose();
    runCoro(pipeline->quiesce());
    transcriberSupplier = [device] { return std::static_pointer_cast<RecordingTranscriber>(device); };
    makePipeline();

    const QString id = addWaitingRow(QStringLiteral("session-1"));
    const QString sidecar = sidecarOf(id);
    // The speech is put where the sidecar belongs, because the desktop bridge could not decode the
    // recording into one.
    ASSERT_TRUE(QFile::copy(assets.speechWav, sidecar));
    QList<double> progress;
    QObject::connect(pipeline.get(), &RecordingPipelineCoordinator::changed, pipeline.get(), [&] {
        // Repeated values are dropped here, so the strict comparison at the end tests that the
        // progress does not go backwards.
        if (const auto value = pipeline->transcriptionProgress(id); value && (progress.isEmpty() || progress.last() != *value))
            progress.append(*value);
    });
    runCoro(pipeline->reconcile(id));
    // A wait of its own with up to 120 seconds, as real recognition takes much longer than a
    // scripted job.
    ASSERT_TRUE(waitUntil(
        [&] { return !pipeline->isTranscribing(id) && rowOf(id).state != QLatin1String("uploaded"); }, 120s));

    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("processing"));
    ASSERT_TRUE(row.transcript.has_value());
    EXPECT_EQ((*row.transcript)["engine"], "device-zipformer");
    EXPECT_EQ((*row.transcript)["model_version"], "generated-1");
    // The recognised text is not compared, only that there are at least two segments and that as
    // many were announced as were stored.
    EXPECT_GE((*row.transcript)["segments"].size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(sidecar));
    ASSERT_NE(announced(), nullptr);
    ASSERT_TRUE(announced()->transcript.has_value());
    EXPECT_EQ((*announced()->transcript)["segments"].size(), (*row.transcript)["segments"].size());
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.first(), 0.0);
    for (qsizetype i = 1; i < progress.size(); ++i) {
        EXPECT_GT(progress[i], progress[i - 1]);
        EXPECT_LE(progress[i], 1.0);
    }
    // Worker threads may still be ending when the transcript is already stored. Waiting for them
    // keeps them from running on into the next test.
    EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }));
}

} // namespace
} // namespace norvash::test
