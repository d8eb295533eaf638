// The phone recorder over a signed-in account's real recording pipeline: the
// WAV file growing as sound arrives, the stop that repairs its header and
// completes the row, the refusals that leave nothing behind, and the import
// of a picked audio file.
#include "MobileStoreFixture.h"
#include "RecorderAudio.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "data/RecordingOutboxRows.h"
#include "mobile/services/PhoneRecorder.h"
#include "mobile/services/WavFileAudioInput.h"
#include "support/WaitAssert.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

namespace norvash::mobile {
namespace {

using test::runCoro;

class PhoneRecorderTest : public test::MobileStoreTest {
protected:
    void SetUp() override
    {
        test::MobileStoreTest::SetUp();
        if (HasFatalFailure())
            return;
        signIn();
        // Worked out after the sign-in because the folder is derived from the account's scope.
        audioFolder = PhoneRecorder::audioFolderFor(*session().scope());
    }
    void TearDown() override
    {
        // The recorder holds a reference to the pipeline of the signed-in account, so it goes
        // before the base takes the account down. The event pass in between lets work it had
        // already queued run while the account still exists.
        recorder.reset();
        QCoreApplication::processEvents();
        test::MobileStoreTest::TearDown();
    }

    RecordingPipelineCoordinator &pipeline() { return session().scope()->recordingPipeline(); }

    // A recorder whose input is the scripted one (kept in `scripted`).
    void makeScriptedRecorder(bool available = true)
    {
        // The factory runs when the recorder asks for an input, so scripted stays null until a
        // start and then points to the newest input. The recorder owns the input; the plain
        // pointer is taken before ownership moves out, and the QPointer turns null once the input
        // is deleted.
        recorder = std::make_unique<PhoneRecorder>(pipeline(), audioFolder, [this, available] {
            auto input = std::make_unique<test::ScriptedAudioInput>(available);
            scripted = input.get();
            return input;
        });
    }
    // Selects from the table itself without naming an id, so a row left by a refused start or
    // import would show up here.
    QList<RecordingOutboxRow> rows() { return runCoro(RecordingOutboxRows::select(db().recordingOutboxRows)); }
    RecordingOutboxRow row(const QString &id)
    {
        const std::optional<RecordingOutboxRow> found = runCoro(pipeline().get(id));
        EXPECT_TRUE(found.has_value()) << qPrintable(id);
        return found.value_or(RecordingOutboxRow());
    }
    // Every file below the support directory except the database's own.
    QStringList filesOutsideDatabase() const
    {
        QStringList files;
        const QString support = instance->folder.path();
        QDirIterator it(support, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Matching anywhere in the path also drops the companions SQLite keeps beside a
            // database, such as those ending in -wal and -shm, which come and go by themselves and
            // would upset a comparison of before and after.
            if (!path.contains(QStringLiteral(".sqlite")) && !path.contains(QStringLiteral(".db")))
                files.append(path);
        }
        return files;
    }

    QString audioFolder;
    std::unique_ptr<PhoneRecorder> recorder;
    QPointer<test::ScriptedAudioInput> scripted;
    QTemporaryDir work;
};

TEST_F(PhoneRecorderTest, SpeechFromTheFileFedInputIsOnDiskAsItArrivesAndCompletedOnStop)
{
    const QString speech = work.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(test::makeRecorderSpeechWav(speech, 3 * 16000)) << "espeak-ng or sox is missing; run scripts/setup.sh";
    // Null until start calls the factory, and null again if the recorder deletes the input; the
    // polls below therefore test it before using it.
    QPointer<WavFileAudioInput> input;
    recorder = std::make_unique<PhoneRecorder>(pipeline(), audioFolder, [&] {
        auto made = std::make_unique<WavFileAudioInput>(speech, WavFileAudioInput::Options{3200, 5, false});
        input = made.get();
        return made;
    });
    const QString id = runCoro(recorder->start());
    ASSERT_TRUE(recorder->isRecording());
    const QString path = recorder->filePath();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(audioFolder).absolutePath());
    EXPECT_EQ(QFileInfo(path).suffix(), QStringLiteral("wav"));
    // Masks out the bits for the group and for others and expects none of them to be set, so the
    // sound can be read and written by its owner alone.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    {
        const RecordingOutboxRow capturing = row(id);
        EXPECT_EQ(capturing.state, QStringLiteral("capturing"));
        EXPECT_EQ(capturing.filePath, path);
        EXPECT_EQ(capturing.ext, QStringLiteral("wav"));
        EXPECT_EQ(capturing.contentType, QStringLiteral("audio/wav"));
    }

    // Each buffer is on disk by the time the next one can arrive.
    NORVASH_ASSERT_EVENTUALLY(input && input->buffersDelivered() >= 5);
    // Compared with the input's own count and not with a fixed size, because more than five
    // buffers may have arrived by the time the poll notices.
    EXPECT_EQ(QFileInfo(path).size(), 44 + input->bytesDelivered());
    EXPECT_EQ(recorder->dataBytes(), input->bytesDelivered());
    NORVASH_ASSERT_EVENTUALLY(input && input->atEnd());
    // 3 * 16000 samples of two bytes are 96000 bytes of sound behind the 44 of the header.
    EXPECT_EQ(QFileInfo(path).size(), 44 + 96000);

    // The spy is attached before the stop, as it counts only signals sent after it was made.
    QSignalSpy stopped(recorder.get(), &PhoneRecorder::stopped);
    const std::optional<PhoneRecording> done = runCoro(recorder->stop());
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->id, id);
    EXPECT_EQ(done->dataBytes, 96000);
    EXPECT_EQ(done->seconds, 3);
    EXPECT_EQ(test::wavDeclaredDataBytes(path), 96000);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(recorder->isRecording());
    const RecordingOutboxRow captured = row(id);
    EXPECT_EQ(captured.state, QStringLiteral("captured"));
    EXPECT_EQ(captured.originalDurationSeconds, std::optional<qint64>(3));
    EXPECT_EQ(captured.uploadedDurationSeconds, std::optional<qint64>(3));
    // The samples are the speech file's, byte for byte.
    QFile source(speech), copy(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    // Taking the last 96000 bytes of the source leaves its header out, whatever length that has;
    // the recorder's own header is known to be 44 bytes.
    EXPECT_EQ(copy.readAll().mid(44), source.readAll().right(96000));
}

TEST_F(PhoneRecorderTest, SecondsAreRoundedUpAndTheHeaderCountsWholeSamples)
{
    // fed is the number of bytes the device hands over, seconds the length rounded up, and
    // declared the data size in the header, rounded down to whole two-byte samples.
    struct Case {
        const char *name;
        qint64 fed;
        qint64 seconds;
        qint64 declared;
    };
    // A second is 32000 bytes. 64001 goes one byte past two seconds, so it counts as 3, yet the
    // odd byte is half a sample and the header stays at 64000; with 64002 the sample is whole and
    // is declared.
    const Case cases[] = {
        {"exactly two seconds", 64000, 2, 64000},
        {"one byte over two seconds", 64001, 3, 64000},
        {"one sample over two seconds", 64002, 3, 64002},
        {"a single sample", 2, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a recorder of its own, which replaces and destroys the one before.
        makeScriptedRecorder();
        const QString id = runCoro(recorder->start());
        // In buffers of 1000 bytes, the last one shorter.
        for (qint64 sent = 0; sent < c.fed; sent += 1000)
            scripted->feed(QByteArray(int(std::min<qint64>(1000, c.fed - sent)), '\x11'));
        // Looked at before the stop and without waiting: a buffer has to be in the file by the
        // time feed returns. For 64001 bytes that is 64 buffers of 1000 and one of a single byte.
        EXPECT_EQ(QFileInfo(recorder->filePath()).size(), 44 + c.fed);
        const std::optional<PhoneRecording> done = runCoro(recorder->stop());
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->seconds, c.seconds);
        EXPECT_EQ(test::wavDeclaredDataBytes(done->filePath), c.declared);
        EXPECT_EQ(QFileInfo(done->filePath).size(), 44 + c.fed) << "every byte kept";
        EXPECT_EQ(row(id).originalDurationSeconds, std::optional<qint64>(c.seconds));
    }
}

TEST_F(PhoneRecorderTest, WithoutAnInputNothingIsLeftBehind)
{
    const QStringList filesBefore = filesOutsideDatabase();
    // The two ways to have no input, a factory that returns null and an input that reports itself
    // unavailable, must end alike: same message, no row, no file.
    for (bool factoryGivesNone : {false, true}) {
        SCOPED_TRACE(factoryGivesNone ? "no input at all" : "an input without a device");
        if (factoryGivesNone)
            recorder = std::make_unique<PhoneRecorder>(pipeline(), audioFolder,
                                                       [] { return std::unique_ptr<PhoneAudioInput>(); });
        else
            makeScriptedRecorder(false);
        try {
            runCoro(recorder->start());
            ADD_FAILURE() << "started without an input";
        } catch (const PhoneRecorderException &error) {
            // The text tells the teacher that the microphone cannot be used and asks for a
            // recording file to be imported instead.
            EXPECT_EQ(error.message(), QStringLiteral("마이크를 쓸 수 없어요. 녹음 파일을 가져와 주세요."));
        }
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_TRUE(rows().isEmpty());
        EXPECT_EQ(filesOutsideDatabase(), filesBefore);
        // After a refused start there is nothing to stop, and stop answers with no value instead
        // of throwing.
        EXPECT_EQ(runCoro(recorder->stop()), std::nullopt);
    }

    // The system's own input, on a machine without a microphone.
    if (makeSystemAudioInput()->start())
        return;
    recorder = std::make_unique<PhoneRecorder>(pipeline(), audioFolder);
    EXPECT_THROW(runCoro(recorder->start()), PhoneRecorderException);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(filesOutsideDatabase(), filesBefore);
}

TEST_F(PhoneRecorderTest, StoppingTwiceCompletesOnceAndAFailingInputStopsLikeStop)
{
    makeScriptedRecorder();
    QSignalSpy stopped(recorder.get(), &PhoneRecorder::stopped);
    const QString first = runCoro(recorder->start());
    scripted->feed(QByteArray(32000, '\x01'));
    // Sound the device delivers only while it is being stopped. With the 32000 bytes fed before,
    // it makes 34000, just over a second, so the row must say 2; losing the tail would leave
    // exactly 1.
    scripted->tailOnStop = QByteArray(2000, '\x01');
    // The recorder is passed as an argument because a coroutine keeps its parameters in its own
    // frame, whereas captures would vanish with the temporary lambda at the first suspension.
    auto a = test::startTask([](PhoneRecorder *r) -> QCoro::Task<> {
        auto s = r->stop();
        const auto result = co_await std::move(s);
        EXPECT_TRUE(result.has_value());
    }(recorder.get()));
    // Started without waiting for the first task, so that the two stops overlap. Both get a
    // result, but the stopped signal below is sent once.
    auto b = test::startTask([](PhoneRecorder *r) -> QCoro::Task<> {
        auto s = r->stop();
        const auto result = co_await std::move(s);
        EXPECT_TRUE(result.has_value()) << "a stop during the stop shares its outcome";
    }(recorder.get()));
    NORVASH_ASSERT_EVENTUALLY(a->done && b->done);
    EXPECT_EQ(a->errorText(), QString());
    EXPECT_EQ(b->errorText(), QString());
    EXPECT_EQ(stopped.count(), 1);
    // Sharing the outcome ends with the stop itself: a later call finds no recording and returns
    // no value.
    EXPECT_EQ(runCoro(recorder->stop()), std::nullopt) << "nothing left to stop";
    EXPECT_EQ(row(first).state, QStringLiteral("captured"));
    EXPECT_EQ(row(first).originalDurationSeconds, std::optional<qint64>(2)) << "the device's last buffer is kept";
    EXPECT_EQ(QFileInfo(row(first).filePath).size(), 44 + 34000);

    // The device goes away mid-capture: what arrived is kept and completed.
    const QString second = runCoro(recorder->start());
    scripted->feed(QByteArray(40000, '\x02'));
    scripted->breakDown();
    // Nobody calls stop here, so the signal is the only sign that the recorder has finished by
    // itself. The same recorder was started again after its first stop, hence a count of 2.
    NORVASH_ASSERT_EVENTUALLY(stopped.count() == 2);
    EXPECT_FALSE(recorder->isRecording());
    const RecordingOutboxRow kept = row(second);
    EXPECT_EQ(kept.state, QStringLiteral("captured"));
    // 40000 bytes are 1.25 seconds, rounded up to 2.
    EXPECT_EQ(kept.originalDurationSeconds, std::optional<qint64>(2));
    EXPECT_EQ(QFileInfo(kept.filePath).size(), 44 + 40000);
    EXPECT_EQ(test::wavDeclaredDataBytes(kept.filePath), 40000);

    // Stopped before any sound: the row cannot be sent and says so.
    const QString silent = runCoro(recorder->start());
    // A stop without sound still returns a recording, with 0 seconds; the refusal is visible only
    // on the row.
    const std::optional<PhoneRecording> empty = runCoro(recorder->stop());
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->seconds, 0);
    EXPECT_EQ(row(silent).state, QStringLiteral("failed"));
    EXPECT_EQ(row(silent).lastError, std::optional<QString>(QStringLiteral("capture_invalid")));
}

TEST_F(PhoneRecorderTest, AReservationIsKeptOnTheRow)
{
    makeScriptedRecorder();
    const QString id = runCoro(recorder->start(QStringLiteral("sched-7")));
    // The argument given to start is stored with the row's upload headers under watchScheduleId,
    // so it is kept in the database and not just in the recorder.
    EXPECT_EQ(row(id).uploadHeaders, std::optional<Json>(Json{{"watchScheduleId", "sched-7"}}));
    // Ends the capture so that none is still running when the fixture is taken down.
    runCoro(recorder->stop());
}

// A minimal M4A: the file type box and a movie header of 3000 units at 1000
// a second.
QByteArray threeSecondM4a()
{
    // A box is a four-byte big-endian size, a four-letter type and the payload. The size counts
    // its own eight leading bytes: the 100 bytes of mvhd give 108.
    auto box = [](const char *type, const QByteArray &payload) -> QByteArray {
        QByteArray size(4, '\0');
        qToBigEndian<quint32>(quint32(8 + payload.size()), size.data());
        return size + QByteArray(type, 4) + payload;
    };
    // In version 0 of this header, which the zero first byte selects, the units per second are at
    // offset 12 and the duration at 16. 3000 units at 1000 a second are the three seconds the
    // import must find.
    QByteArray mvhd(100, '\0');
    qToBigEndian<quint32>(1000, mvhd.data() + 12);
    qToBigEndian<quint32>(3000, mvhd.data() + 16);
    // The length 16 is given because the literal holds zero bytes, at the first of which it would
    // otherwise end.
    return QByteArray(box("ftyp", QByteArray("M4A \0\0\0\0isomM4A ", 16)) + box("moov", box("mvhd", mvhd))
        + box("mdat", QByteArray(2048, '\x33')));
}

TEST_F(PhoneRecorderTest, ImportedFilesBecomeCapturedRowsAndUnreadableOnesCopyNothing)
{
    makeScriptedRecorder();
    const QString wav = work.filePath(QStringLiteral("교실.wav"));
    ASSERT_TRUE(test::makeRecorderSpeechWav(wav, 3 * 16000)) << "espeak-ng or sox is missing; run scripts/setup.sh";
    // The capital extension is deliberate input: the row below is expected to carry "m4a" in small
    // letters, and the content type to follow from it.
    const QString m4a = work.filePath(QStringLiteral("상담.M4A"));
    {
        QFile file(m4a);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(threeSecondM4a());
    }
    struct Case {
        QString path;
        QString ext;
        QString contentType;
    };
    for (const Case &c : {Case{wav, QStringLiteral("wav"), QStringLiteral("audio/wav")},
                          Case{m4a, QStringLiteral("m4a"), QStringLiteral("audio/mp4")}}) {
        SCOPED_TRACE(c.ext.toStdString());
        const PhoneRecording imported = runCoro(recorder->importRecordingFile(c.path));
        // Both files last three seconds, but the length comes from different places: the sound
        // data of the WAV and the movie header of the M4A.
        EXPECT_EQ(imported.seconds, 3);
        EXPECT_EQ(QFileInfo(imported.filePath).absolutePath(), QDir(audioFolder).absolutePath());
        QFile source(c.path), copy(imported.filePath);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        // An import copies the file unchanged, header included; it converts nothing.
        EXPECT_EQ(copy.readAll(), source.readAll());
        const RecordingOutboxRow captured = row(imported.id);
        EXPECT_EQ(captured.state, QStringLiteral("captured"));
        EXPECT_EQ(captured.ext, c.ext);
        EXPECT_EQ(captured.contentType, c.contentType);
        EXPECT_EQ(captured.originalDurationSeconds, std::optional<qint64>(3));
    }
    // Taken after the two good imports, so their rows and copies belong to the state that the
    // refusals must leave as it is.
    const qsizetype rowsBefore = rows().size();
    const QStringList filesBefore = filesOutsideDatabase();

    // The name promises an M4A but the content has no boxes to read a length from, so the
    // extension alone does not get a file in.
    const QString garbage = work.filePath(QStringLiteral("깨진.m4a"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const QString text = work.filePath(QStringLiteral("memo.txt"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    struct Refused {
        const char *name;
        QString path;
        QString message;
    };
    // A missing file gets the same message as one whose length cannot be read; the unsupported
    // message is for a kind of file that is not taken at all.
    for (const Refused &c : {Refused{"unreadable length", garbage, PhoneRecorder::unreadableFileMessage},
                             Refused{"missing file", work.filePath(QStringLiteral("없음.wav")),
                                     PhoneRecorder::unreadableFileMessage},
                             Refused{"not audio", text, PhoneRecorder::unsupportedFileMessage}}) {
        SCOPED_TRACE(c.name);
        try {
            runCoro(recorder->importRecordingFile(c.path));
            ADD_FAILURE() << "imported";
        } catch (const PhoneRecorderException &error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(rows().size(), rowsBefore);
        // Compares the whole list of paths, so a copy left half-made in the audio folder would be
        // noticed too.
        EXPECT_EQ(filesOutsideDatabase(), filesBefore);
    }
}

} // namespace
} // namespace norvash::mobile
