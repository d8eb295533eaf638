// A phone recording cut off by a crash: a child process records from the
// file-fed input into the account of a development-service teacher and is
// killed mid-capture; the account opened again finds the recording complete
// and sends every byte. Beside it, the pipeline's recovery of recordings
// whose own file is a WAV, table by table.
#include "PhoneDevServiceFixture.h"
#include "RecorderAudio.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "fakeservice/FakeRecordingService.h"
#include "stt/SttWav.h"
#include "support/TestPaths.h"
#include "support/WaitAssert.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace norvash::mobile {
namespace {

using test::runCoro;
using namespace std::chrono_literals;

class PhoneRecorderCrashTest : public test::PhoneDevServiceTest {
protected:
    void SetUp() override
    {
        test::PhoneDevServiceTest::SetUp();
        // A fatal assertion in the base set-up only leaves that function, so without this check
        // the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        recordings = std::make_unique<fake::FakeRecordingService>(service);
        state->serveRecordings(*recordings);
    }
    void TearDown() override
    {
        // The base goes first because the state was handed a reference to the recordings fake in
        // SetUp, so the fake has to outlive whatever may still serve a request through it.
        test::PhoneDevServiceTest::TearDown();
        recordings.reset();
    }

    RecordingPipelineCoordinator &pipeline() { return instance->session->scope()->recordingPipeline(); }
    // Reads the row afresh from the pipeline. A missing row is recorded as a failure even when the
    // call sits inside a polled condition, so poll only for rows that already exist; the default
    // row returned then merely keeps the caller from dereferencing nothing.
    RecordingOutboxRow rowOf(const QString &id)
    {
        const std::optional<RecordingOutboxRow> row = runCoro(pipeline().get(id));
        EXPECT_TRUE(row.has_value()) << qPrintable(id);
        return row.value_or(RecordingOutboxRow());
    }

    std::unique_ptr<fake::FakeRecordingService> recordings;
    QTemporaryDir work;
};

TEST_F(PhoneRecorderCrashTest, AKilledRecordingIsCompletedAndSentWhole)
{
    const QString speech = work.filePath(QStringLiteral("speech.wav"));
    // The length is in samples: 5 * 16000 two-byte samples make 160000 bytes of sound, far more
    // than the 40000 waited for below, so the child is still recording when it is killed.
    ASSERT_TRUE(test::makeRecorderSpeechWav(speech, 5 * 16000)) << "espeak-ng or sox is missing; run scripts/setup.sh";
    // The user id and the directory are read while the account is open, because the child is told
    // by them which account to record into after this process has signed out.
    const QString userId = instance->session->scope()->userId();
    const QString support = instance->supportDirectory;
    runCoro(instance->session->signOut());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Switches off leak detection in a child built with AddressSanitizer. The insert replaces an
    // ASAN_OPTIONS value inherited from the environment and does not add to it.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(test::builtProgram(QStringLiteral("norvash-phone-recorder-crash-child")), {support, userId, speech});
    ASSERT_TRUE(child.waitForStarted(10000));
    QString output;
    qint64 lastBytes = 0;
    // Killed a little over a second into the recording, between two buffers.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Each read returns only what is new, so the output is gathered and the number after
            // the last "bytes=" is taken. From "bytes=3200", newline, "bytes=41600" this gives
            // 41600. A line that has arrived only in part, such as "bytes=41", reads as a smaller
            // number and the poll simply goes on.
            output += QString::fromLocal8Bit(child.readAllStandardOutput());
            const QString tail = output.section(QStringLiteral("bytes="), -1).section(QLatin1Char('\n'), 0, 0);
            lastBytes = output.contains(QStringLiteral("bytes=")) ? tail.toLongLong() : 0;
            // 40000 bytes at 32000 a second are 1.25 seconds. The id must have been printed too,
            // since the row can be looked up by nothing else after the kill.
            return output.contains(QStringLiteral("id=")) && lastBytes >= 40000;
        },
        60s))
        << qPrintable(output) << qPrintable(QString::fromLocal8Bit(child.readAllStandardError()));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    // Collects what was still in the pipe when the child died. lastBytes is left as it was at the
    // last poll, which makes it a lower bound for the size of the file.
    output += QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString id = output.section(QStringLiteral("id="), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    ASSERT_FALSE(id.isEmpty()) << qPrintable(output);

    // Opening the account starts its pipeline, which finds the capture.
    runCoro(instance->session->signIn(QStringLiteral("teacher@example.com"), QStringLiteral("password-s3cr3t")));
    // Recovery runs on its own after the sign-in, so the state is polled and not read once.
    NORVASH_ASSERT_EVENTUALLY(rowOf(id).state == QStringLiteral("captured"));
    const RecordingOutboxRow captured = rowOf(id);
    // The 44 bytes taken off are the WAV header; the rest of the file is sound.
    const qint64 onDisk = QFileInfo(captured.filePath).size() - 44;
    EXPECT_GE(onDisk, lastBytes) << "every flushed byte is kept";
    // Clearing the lowest bit rounds down to whole two-byte samples: 40001 bytes on disk are
    // declared as 40000, while the odd byte stays in the file.
    EXPECT_EQ(test::wavDeclaredDataBytes(captured.filePath), onDisk & ~qint64(1));
    // Integer division rounded up: 41600 bytes give (41600 + 31999) / 32000 = 2 seconds, and a
    // full 64000 also give 2, not 3.
    EXPECT_EQ(captured.originalDurationSeconds, std::optional<qint64>((onDisk + 31999) / 32000));
    // The bytes are the speech file's, from its first sample on.
    QFile source(speech), recorded(captured.filePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly) && recorded.open(QIODevice::ReadOnly));
    const QByteArray file = recorded.readAll();
    EXPECT_EQ(file.mid(44), source.readAll().mid(44, onDisk));

    const QString sessionId =
        runCoro(pipeline().attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1")));
    // The emptiness check must come first, as first() may not be called on an empty list. The
    // recording can be listed before its object has arrived, hence the second condition.
    NORVASH_ASSERT_EVENTUALLY(!recordings->liveRecordings(sessionId).isEmpty()
                              && recordings->liveRecordings(sessionId).first().hasObject);
    const fake::FakeRecordingService::Recording stored = recordings->liveRecordings(sessionId).first();
    EXPECT_EQ(stored.extension, QStringLiteral("wav"));
    // The file was read after the repair, so equal length and hash show that the upload carried
    // the corrected header along with the sound.
    EXPECT_EQ(stored.objectLength, file.size());
    EXPECT_EQ(stored.objectSha256,
              QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toBase64()));
}

TEST_F(PhoneRecorderCrashTest, ARecordingLeftCapturingInItsOwnWavIsRepairedWhenItHoldsSound)
{
    QByteArray foreignHeader = _header(0);
    // 44.1 kHz: not the recorder's own kind of file.
    foreignHeader[24] = char(0x44);
    // The sample rate is stored with its low byte first from offset 24, so 0x44 followed by 0xAC
    // reads as 0xAC44, which is 44100.
    foreignHeader[25] = char(0xAC);
    // The value in declared is compared only for cases that have seconds; a failed row is checked
    // by its state and error.
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<qint64> seconds; // none: failed "capture_interrupted"
        qint64 declared;
    };
    // 64001 bytes are just over two seconds, so the length rounds up to 3 while the header counts
    // 64000, the whole samples. The first case is one byte short of the 44 a header takes.
    const Case cases[] = {
        {"shorter than a header", _header(0).left(43), std::nullopt, -1},
        {"a header without sound", _header(0), std::nullopt, 0},
        {"stale header, two seconds and one byte", _header(0) + QByteArray(64001, '\x05'), 3, 64000},
        {"stale header, one sample", _header(0) + QByteArray(2, '\x05'), 1, 2},
        {"a WAV of another format", foreignHeader + QByteArray(64000, '\x05'), std::nullopt, 0},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = work.filePath(QStringLiteral("capture-%1.wav").arg(++index));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        // Opens a row for a file that no recorder is writing, which is what a crash leaves behind.
        // The file is closed beforehand so that its bytes are on disk when reconcile looks at
        // them.
        const QString id = runCoro(pipeline().outbox().beginCapture(path, QStringLiteral("audio/wav"), std::nullopt,
                                                                    QStringLiteral("wav")));
        runCoro(pipeline().reconcile(id));
        const RecordingOutboxRow row = rowOf(id);
        if (c.seconds) {
            EXPECT_EQ(row.state, QStringLiteral("captured"));
            EXPECT_EQ(row.originalDurationSeconds, c.seconds);
            EXPECT_EQ(test::wavDeclaredDataBytes(path), c.declared);
        } else {
            EXPECT_EQ(row.state, QStringLiteral("failed"));
            EXPECT_EQ(row.lastError, std::optional<QString>(QStringLiteral("capture_interrupted")));
        }
        // Checked for failed rows as well: neither a repair nor a refusal may change the length of
        // the file.
        EXPECT_EQ(QFileInfo(path).size(), c.bytes.size()) << "the sound is never cut";
    }
}

} // namespace
} // namespace norvash::mobile
