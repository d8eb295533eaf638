/*
 * Checks the clean-up that deletes local audio some days after its session was confirmed. The
 * helper creates a recording with its audio and speech WAV and dates the confirmation back from
 * the test clock; the tests then run the clean-up and compare files, return value and database.
 * The retention period is stored as text in the sync state, so it must be written before a
 * clean-up that reads the configured value. Deleting files is the only effect allowed: the three
 * tables are compared before and after.
 */
#include "RecordingPipelineFixture.h"

#include "stt/SttWav.h"
#include "support/QtPrinters.h"

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

class RecordingRetentionTest : public RecordingPipelineTest {
protected:
    struct Recorded {
        QString id;
        QString audio;
        QString wav;
    };

    // A recording in `state` whose session was confirmed `daysAgo` days ago
    // (none: never), with its audio and its speech WAV beside it.
    Recorded addRecording(const QString &sessionId, std::optional<int> daysAgo, State state = State::done)
    {
        Recorded out;
        out.id = addWaitingRow(sessionId);
        out.audio = rowOf(out.id).filePath;
        // The WAV's path is derived from the audio's path, so the row must exist before the file
        // can be put in its place.
        out.wav = sttWavPathFor(out.audio);
        QFile wav(out.wav);
        EXPECT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write("RIFF");
        wav.close();
        // The confirmation time is stored in whole seconds: 31 days ago is the clock's time minus
        // 31 * 86,400 = 2,678,400. Without a value the session is left unconfirmed.
        if (daysAgo)
            exec("UPDATE sessions SET status = 'confirmed', confirmed_at = ? WHERE id = ?",
                 {clock.now().toSecsSinceEpoch() - qint64(*daysAgo) * 86'400, sessionId});
        // Sets the state directly, with no reconcile, so no upload has to take place for the
        // clean-up to see a finished recording.
        runCoro(pipeline->outbox().patch(out.id, state));
        return out;
    }

    // Every row of the three tables the clean-up must leave alone.
    QString snapshot()
    {
        QString out;
        for (const char *table : {"recording_outbox_rows", "sessions", "records"}) {
            // Ordered by id, so that two snapshots of unchanged tables give the same text.
            const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(QLatin1String(table))));
            for (const SqlRow &row : rows)
                for (const QString &column : row.columns())
                    out += column + QLatin1Char('=') + row.value(column).toString() + QLatin1Char(';');
        }
        return out;
    }

    void setRetention(const QString &days) { runCoro(db->writeState(QStringLiteral("local_audio_retention_days"), days)); }
};

// With 30 days set, 31 days is over the limit and 29 is not. A failed recording keeps its files
// even after 400 days. A trashed session is judged by its confirmation date like a live one, a row
// whose session does not exist loses its files, and an unreadable date counts as not confirmed.
TEST_F(RecordingRetentionTest, ConfirmedLongAgoLosesItsAudioOnly)
{
    const Recorded old = addRecording(QStringLiteral("old"), 31);
    const Recorded recent = addRecording(QStringLiteral("recent"), 29);
    const Recorded unconfirmed = addRecording(QStringLiteral("unconfirmed"), std::nullopt);
    const Recorded failed = addRecording(QStringLiteral("failed"), 400, State::failed);
    const Recorded gone = addRecording(QStringLiteral("gone"), 60);
    // Only the audio is removed here, so the clean-up still finds the WAV of this recording and
    // has to delete it.
    QFile::remove(gone.audio);
    const Recorded orphan = addRecording(QStringLiteral("orphan"), std::nullopt);
    exec("UPDATE recording_outbox_rows SET session_id = 'no-such-session' WHERE id = ?", {orphan.id});
    const Recorded trashedRecent = addRecording(QStringLiteral("trashed-recent"), 10);
    const Recorded trashedOld = addRecording(QStringLiteral("trashed-old"), 40);
    runCoro(set->softDelete(QStringLiteral("sessions"), QStringLiteral("trashed-recent")));
    runCoro(set->softDelete(QStringLiteral("sessions"), QStringLiteral("trashed-old")));
    const Recorded unreadable = addRecording(QStringLiteral("unreadable"), std::nullopt);
    exec("UPDATE sessions SET confirmed_at = 'last spring' WHERE id = 'unreadable'");
    setRetention(QStringLiteral("30"));
    // Taken after the last change to the rows and sessions; any later set-up step would show up as
    // a difference.
    const QString before = snapshot();

    // Four recordings lose files but the result is 3: old, orphan and trashed-old. The one called
    // gone had no audio left, and deleting its WAV alone is not counted.
    EXPECT_EQ(runCoro(pipeline->cleanupConfiguredRetention()), 3);

    const struct {
        const Recorded &recording;
        bool audioKept;
        bool wavKept;
    } expected[] = {
        {old, false, false},          {recent, true, true},        {unconfirmed, true, true},
        {failed, true, true},         {gone, false, false},        {orphan, false, false},
        {trashedRecent, true, true},  {trashedOld, false, false},  {unreadable, true, true},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.recording.id.toStdString());
        EXPECT_EQ(QFile::exists(e.recording.audio), e.audioKept);
        EXPECT_EQ(QFile::exists(e.recording.wav), e.wavKept);
    }
    EXPECT_EQ(snapshot(), before) << "rows, sessions and records stay as they were";
    // Run again: nothing left to delete.
    EXPECT_EQ(runCoro(pipeline->cleanupExpiredAudio(30)), 0);
}

// A clean-up must not guess a period. Zero, a negative number, text, an empty value and an absent
// setting all lead to no deletion, for a recording old enough that nearly any real period would
// include it.
TEST_F(RecordingRetentionTest, WithoutAValidSettingNothingIsTouched)
{
    const Recorded old = addRecording(QStringLiteral("old"), 400);
    // The null entry stands for the absent setting: its row is deleted instead of being written.
    for (const char *value : std::initializer_list<const char *>{"0", "-3", "abc", "", nullptr}) {
        SCOPED_TRACE(value ? value : "(none)");
        if (value)
            setRetention(QString::fromLatin1(value));
        else
            exec("DELETE FROM sync_state_rows WHERE key = 'local_audio_retention_days'");
        EXPECT_EQ(runCoro(pipeline->cleanupConfiguredRetention()), 0);
        EXPECT_TRUE(QFile::exists(old.audio));
        EXPECT_TRUE(QFile::exists(old.wav));
    }
}

// The start of the pipeline runs the configured clean-up by itself, and after the disposal both
// clean-up calls fail with the same message.
TEST_F(RecordingRetentionTest, StartCleansUpFirstAndDisposalRefuses)
{
    const Recorded old = addRecording(QStringLiteral("old"), 45);
    setRetention(QStringLiteral("30"));
    runCoro(pipeline->start());
    EXPECT_FALSE(QFile::exists(old.audio));

    pipeline->dispose();
    // The argument is evaluated before the try block is entered, so the error has to travel inside
    // the task and appear when it is awaited. A task that succeeds gives an empty string, which
    // fails the comparison.
    const auto refusal = [](QCoro::Task<int> task) -> QString {
        try {
            runCoro(std::move(task));
        } catch (const StateException &error) {
            return error.message();
        }
        return QString();
    };
    EXPECT_EQ(refusal(pipeline->cleanupConfiguredRetention()), QStringLiteral("Recording pipeline is disposed."));
    EXPECT_EQ(refusal(pipeline->cleanupExpiredAudio(30)), QStringLiteral("Recording pipeline is disposed."));
}

} // namespace
} // namespace norvash::test
