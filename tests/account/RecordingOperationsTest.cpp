/*
 * Exercises what can be done with a recording once it sits in the outbox: retrying, moving to a
 * cloned session, replacing it with typed text, reformatting, confirming draft options, saving a
 * local draft and cancelling transcriptions. A test typically forces a row into a state and
 * failure code, scripts the fake service's answers, runs one pipeline operation, and then compares
 * the outbox row, the mirrored sessions and records, and the requests sent. The fixture's clock,
 * sync counter and database are shared by these steps, so values meant for comparison are taken
 * before the operation runs.
 */
#include "RecordingPipelineFixture.h"

#include "stt/SttTranscript.h"
#include "stt/SttWav.h"
#include "support/QtPrinters.h"
#include "support/ScopedConnection.h"

namespace norvash::test {
namespace {

using namespace std::chrono_literals;
using Recordings = fake::FakeRecordingService;

// Runs the task to its end and gives the text of the exception it threw. An empty result means
// that it finished normally, so tests expecting a refusal check for a non-empty or an exact text.
// Exceptions not derived from std::exception pass through.
template<typename T>
QString recordingOperationsFailureOf(QCoro::Task<T> task)
{
    try {
        runCoro(std::move(task));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// A live or external transcription as the phone edition would hold one.
class RecordingStream final : public SttStream {
public:
    void addWavFile(const QString &) override { }
    QCoro::Task<SttTranscript> finish() override { co_return SttTranscript(); }
    void cancel() override { ++cancels; }
    // Counts calls instead of keeping a flag, so that a second cancel of the same stream would
    // show up as 2.
    int cancels = 0;
};

class RecordingOperationsTest : public RecordingPipelineTest {
protected:
    void SetUp() override
    {
        RecordingPipelineTest::SetUp();
        // Rows handed back to the state machine stay where the operation put
        // them unless a test lets the sessions reach the service.
        syncMarksSessions = false;
    }

    // A recording attached to a new session, in `state` with `lastError`.
    QString addRow(const QString &sessionId, State state, std::optional<QString> lastError,
                   std::optional<QString> recordingId = std::nullopt)
    {
        // The row starts as an ordinary waiting one with a session and an audio file. The patch
        // below then writes the state directly, so a test can begin from a failure without playing
        // through the steps that lead to it.
        const QString id = addWaitingRow(sessionId);
        RecordingOutboxRowsCompanion columns;
        columns.lastError = lastError;
        // Without an id the column is left out of the patch, which gives a row that has no
        // recording on the server. Retry treats that case differently.
        if (recordingId)
            columns.recordingId = recordingId;
        runCoro(pipeline->outbox().patch(id, state, columns));
        return id;
    }

    // A recording without a session.
    QString addUnattached(State state, const QString &lastError)
    {
        // The counter gives each row its own file, loose-1.m4a and then loose-2.m4a, so two
        // unattached rows in one test do not share audio.
        const QString path = writeAudio(QStringLiteral("loose-%1.m4a").arg(++loose));
        const QString id = runCoro(pipeline->outbox().beginCapture(path, QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        columns.lastError = std::optional<QString>(lastError);
        runCoro(pipeline->outbox().patch(id, state, columns));
        return id;
    }

    // A schedule of student s1 for sessions to name in schedule_id. The tests follow that id into
    // the cloned session and into the manual entry seed.
    void putSchedule(const QString &id)
    {
        runCoro(set->put(QStringLiteral("schedules"),
                         {{QStringLiteral("student_id"), QStringLiteral("s1")},
                          {QStringLiteral("type"), QStringLiteral("counsel")},
                          {QStringLiteral("title"), QStringLiteral("상담")},
                          {QStringLiteral("starts_at"), clock.now()},
                          {QStringLiteral("notify_minutes_before"), QList<qint64>()},
                          {QStringLiteral("one_tap_record"), false}},
                         id, false));
    }

    // Reads one column directly from the table, which also works for rows already marked deleted;
    // that is how the tests see deleted_at.
    QVariant value(const char *table, const QString &id, const char *column)
    {
        return raw(QString::fromLatin1(table), id, QString::fromLatin1(column));
    }

    int requestsTo(const QString &part) const
    {
        int n = 0;
        for (const fake::FakeRequest &request : service.requests())
            n += request.path.contains(part) ? 1 : 0;
        return n;
    }

    // Segment 0 is spoken by T and segment 1 by P. The draft options test relies on this order
    // when it overrides the speaker at index 1.
    static Json twoSpeakerTranscript()
    {
        return SttTranscript(QStringLiteral("clova"), QString(), true,
                             {SttSegment{0, 0, QStringLiteral("T"), QStringLiteral("안녕하세요"), std::nullopt},
                              SttSegment{0, 0, QStringLiteral("P"), QStringLiteral("네, 선생님"), std::nullopt}})
            .toJson();
    }

    int loose = 0;
};

// Retry picks the next step from the failure code first, and then from what the row still has. For
// stt_failed, a server recording leads to uploaded, a session alone to waiting_session_sync, and
// neither to captured. Each block uses its own row, but the scripted answers stay shared between
// the blocks.
TEST_F(RecordingOperationsTest, RetryFollowsTheFailure)
{
    // Nothing at all for a failure that cannot be retried.
    {
        const QString id = addRow(QStringLiteral("s-final"), State::failed, QStringLiteral("duration_too_long"));
        RecordingPipelineTesting::setDraftPreview(*pipeline, id, QStringLiteral("미리 보기"));
        // Taken before the clock moves on by five seconds, so that even a write which stored the
        // same values again would show as a newer updatedAt.
        const QDateTime updated = rowOf(id).updatedAt;
        clock.advance(5s);
        const qsizetype requests = service.requests().size();
        const int passes = syncPasses;
        runCoro(pipeline->retry(id));
        EXPECT_EQ(rowOf(id).updatedAt, updated);
        EXPECT_EQ(rowOf(id).state, QStringLiteral("failed"));
        EXPECT_EQ(service.requests().size(), requests);
        EXPECT_EQ(syncPasses, passes) << "no reconcile";
        EXPECT_EQ(pipeline->draftPreviewFor(id), QStringLiteral("미리 보기"));
    }

    // The state machine is held where retry put the row by refusing its next call.
    recordings.scriptAnswer(Call::announce, 0, 500, QStringLiteral("internal"));
    // Creating is refused as well, for the block further down in which the lost recording has to
    // be seen resting in creating.
    recordings.scriptAnswer(Call::create, 0, 500, QStringLiteral("internal"));

    // Transcription failed here with the server recording in place: announced again without a transcript.
    {
        const QString id = addRow(QStringLiteral("s-stt"), State::failed, QStringLiteral("stt_failed"), QStringLiteral("rec-1"));
        // A transcript, a draft preview and the engine change mark are all put in place first,
        // because the checks below are about retry removing them. Without them the checks would
        // pass on a row that never had any.
        RecordingOutboxRowsCompanion transcript;
        transcript.transcript = std::optional<Json>(twoSpeakerTranscript());
        runCoro(pipeline->outbox().patch(id, std::nullopt, transcript));
        RecordingPipelineTesting::setDraftPreview(*pipeline, id, QStringLiteral("미리 보기"));
        RecordingPipelineTesting::markEngineChangeRetried(*pipeline, id);
        runCoro(pipeline->retry(id));
        const RecordingOutboxRow row = rowOf(id);
        EXPECT_EQ(row.state, QStringLiteral("uploaded"));
        EXPECT_FALSE(row.transcript.has_value());
        EXPECT_EQ(pipeline->draftPreviewFor(id), QString());
        EXPECT_FALSE(RecordingPipelineTesting::engineChangeRetried(*pipeline, id));
        // The last announcement is the one that retry caused. The assertion on the list comes
        // first because last() needs at least one element.
        const auto announces = service.requestsTo(QStringLiteral("/recordings/rec-1/uploaded"));
        ASSERT_FALSE(announces.isEmpty());
        EXPECT_FALSE(announces.last().json().contains("transcript"));
    }
    // Without a server recording but with a session: waits for the session again.
    {
        const QString id = addRow(QStringLiteral("s-wait"), State::failed, QStringLiteral("stt_failed"));
        runCoro(pipeline->retry(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("waiting_session_sync"));
    }
    // Neither: back to captured.
    {
        const QString id = addUnattached(State::failed, QStringLiteral("stt_failed"));
        runCoro(pipeline->retry(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("captured"));
        EXPECT_FALSE(rowOf(id).lastError.has_value());
    }
    // A recording the service lost, without a session: the state rule too.
    {
        const QString id = addUnattached(State::failed, QStringLiteral("recording_not_found"));
        runCoro(pipeline->retry(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("captured"));
    }
    // The service's transcription failed: asked to transcribe again.
    {
        // The recording is made known to the service first, since this retry goes to the service
        // instead of starting over from the file on the device.
        const QString recordingId = recordings.addRecording(QStringLiteral("s-server"));
        const QString id = addRow(QStringLiteral("s-server"), State::failed, QStringLiteral("server_stt_failed"), recordingId);
        // The service reports the work as still running, so the row is expected to rest in
        // processing after the retry.
        recordings.setStatus(QStringLiteral("s-server"), Recordings::processingStatus());
        runCoro(pipeline->retry(id));
        EXPECT_EQ(recordings.callCount(Call::retry), 1);
        EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
        EXPECT_FALSE(rowOf(id).lastError.has_value());
        EXPECT_EQ(value("sessions", QStringLiteral("s-server"), "status").toString(), QStringLiteral("transcribing"));
    }
    // The service lost the recording: created again.
    {
        const QString id = addRow(QStringLiteral("s-lost"), State::failed, QStringLiteral("recording_not_found"),
                                  QStringLiteral("rec-lost"));
        RecordingOutboxRowsCompanion upload;
        // The old upload address is still valid for 600 seconds. Retry has to drop it because it
        // belongs to the lost recording, not because it ran out.
        upload.uploadUrl = std::optional<QString>(QStringLiteral("http://127.0.0.1:1/old"));
        upload.presignExpiresAt = std::optional<QDateTime>(clock.now().addSecs(600));
        runCoro(pipeline->outbox().patch(id, std::nullopt, upload));
        runCoro(pipeline->retry(id));
        const RecordingOutboxRow row = rowOf(id);
        EXPECT_EQ(row.state, QStringLiteral("creating"));
        EXPECT_FALSE(row.recordingId.has_value());
        EXPECT_FALSE(row.uploadUrl.has_value());
        EXPECT_FALSE(row.presignExpiresAt.has_value());
    }
    // A refunded failure of the service's worker: a fresh session.
    {
        const QString id = addRow(QStringLiteral("s-refunded"), State::failed, QStringLiteral("worker_failed_refunded"),
                                  QStringLiteral("rec-x"));
        runCoro(pipeline->retry(id));
        const RecordingOutboxRow row = rowOf(id);
        EXPECT_EQ(row.state, QStringLiteral("waiting_session_sync"));
        // The refunded session is not used again. The row moves to a new one, loses nothing of its
        // place in the outbox, and its attempts go from 0 to 1.
        EXPECT_NE(row.sessionId, QStringLiteral("s-refunded"));
        EXPECT_EQ(row.attempts, 1);
    }
}

// The clone has to carry over what the teacher already entered, both in the session and in its
// record, before the old pair is marked deleted.
TEST_F(RecordingOperationsTest, RetryInClonedSessionCarriesTheSessionOver)
{
    putSchedule(QStringLiteral("sc1"));
    const QString id = addRow(QStringLiteral("old"), State::failed, QStringLiteral("worker_failed_refunded"),
                              QStringLiteral("rec-old"));
    RecordingOutboxRowsCompanion attempts;
    // Starting from 2 shows that the count is continued: the clone is expected to leave 3, where a
    // count started afresh would give 1.
    attempts.attempts = qint64(2);
    runCoro(pipeline->outbox().patch(id, std::nullopt, attempts));
    const QDateTime occurred = QDateTime(QDate(2026, 2, 20), QTime(9, 0), QTimeZone::utc());
    // This put names just the columns to change. The student s1 expected in the clone comes from
    // the session that addRow created. The academic year is 2025 beside a date in 2026, so a year
    // read off the calendar date would not match.
    runCoro(set->put(QStringLiteral("sessions"),
                     {{QStringLiteral("schedule_id"), QStringLiteral("sc1")},
                      {QStringLiteral("topics"), QStringList{QStringLiteral("academic"), QStringLiteral("career")}},
                      {QStringLiteral("occurred_at"), occurred},
                      {QStringLiteral("academic_year"), qint64(2025)},
                      {QStringLiteral("pre_memo"), QStringLiteral("미리 적은 메모")}},
                     QStringLiteral("old")));
    const QString oldRecord = *sessionRecordId(QStringLiteral("old"));
    // These values differ from counsel_unknown and recording, which the next test expects when
    // there is no live record to copy. A clone that skipped the copy would therefore be noticed
    // here.
    runCoro(set->put(QStringLiteral("records"),
                     {{QStringLiteral("body"), QStringLiteral("기존 본문")},
                      {QStringLiteral("kind"), QStringLiteral("parent_call")},
                      {QStringLiteral("capture_source"), QStringLiteral("file_import")}},
                     oldRecord));

    runCoro(pipeline->retryInClonedSession(id));

    const RecordingOutboxRow row = rowOf(id);
    // The session id is dereferenced on the next line, so the test has to stop here if the row has
    // lost its session.
    ASSERT_TRUE(row.sessionId.has_value());
    const QString fresh = *row.sessionId;
    EXPECT_NE(fresh, QStringLiteral("old"));
    EXPECT_EQ(row.state, QStringLiteral("waiting_session_sync"));
    EXPECT_EQ(row.attempts, 3);
    EXPECT_FALSE(row.recordingId.has_value());
    // Handed back to the state machine, which waits for the new session.
    EXPECT_EQ(row.lastError, QStringLiteral("session_sync_required"));
    const auto session = runCoro(set->get(QStringLiteral("sessions"), fresh));
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->payload.value(QStringLiteral("student_id")).text(), QStringLiteral("s1"));
    EXPECT_EQ(session->payload.value(QStringLiteral("schedule_id")).text(), QStringLiteral("sc1"));
    // Topics, date and year are compared as typed mirror values, so a list or a number that came
    // back as plain text would not pass.
    EXPECT_EQ(session->payload.value(QStringLiteral("topics")),
              MirrorValue(QStringList{QStringLiteral("academic"), QStringLiteral("career")}));
    EXPECT_EQ(session->payload.value(QStringLiteral("occurred_at")), MirrorValue(occurred));
    EXPECT_EQ(session->payload.value(QStringLiteral("academic_year")), MirrorValue(qint64(2025)));
    EXPECT_EQ(session->payload.value(QStringLiteral("pre_memo")).text(), QStringLiteral("미리 적은 메모"));
    EXPECT_EQ(session->payload.value(QStringLiteral("status")).text(), QStringLiteral("recording"));
    const QString newRecord = *sessionRecordId(fresh);
    EXPECT_EQ(value("records", newRecord, "body").toString(), QStringLiteral("기존 본문"));
    EXPECT_EQ(value("records", newRecord, "kind").toString(), QStringLiteral("parent_call"));
    EXPECT_EQ(value("records", newRecord, "capture_source").toString(), QStringLiteral("file_import"));
    // Both old rows are marked, not removed: they can still be read, and deleted_at is what tells
    // them apart from the new pair.
    EXPECT_FALSE(value("records", oldRecord, "deleted_at").isNull());
    EXPECT_FALSE(value("sessions", QStringLiteral("old"), "deleted_at").isNull());
}

TEST_F(RecordingOperationsTest, RetryInClonedSessionWithoutALiveRecord)
{
    // The old record is already deleted: the old session goes instead.
    const QString id = addRow(QStringLiteral("old"), State::failed, QStringLiteral("worker_failed_refunded"));
    const QString oldRecord = *sessionRecordId(QStringLiteral("old"));
    // Marks the record deleted directly in the table, so its session stays alive and still points
    // at it when the retry looks for something to carry over.
    exec("UPDATE records SET deleted_at = 1 WHERE id = ?", {oldRecord});
    runCoro(pipeline->retryInClonedSession(id));
    const QString fresh = *rowOf(id).sessionId;
    EXPECT_FALSE(value("sessions", QStringLiteral("old"), "deleted_at").isNull());
    // With no live record to copy from, the new session still gets a record of its own, with these
    // values for kind and source.
    EXPECT_EQ(value("records", *sessionRecordId(fresh), "kind").toString(), QStringLiteral("counsel_unknown"));
    EXPECT_EQ(value("records", *sessionRecordId(fresh), "capture_source").toString(), QStringLiteral("recording"));

    // A session without a record id.
    const QString bare = addRow(QStringLiteral("bare"), State::failed, QStringLiteral("worker_failed_refunded"));
    // Here the link itself is missing, so there is no id to look a record up by. The retry must
    // neither fail on that nor leave the old session alive.
    exec("UPDATE sessions SET record_id = NULL WHERE id = 'bare'");
    runCoro(pipeline->retryInClonedSession(bare));
    EXPECT_NE(rowOf(bare).sessionId, QStringLiteral("bare"));
    EXPECT_FALSE(value("sessions", QStringLiteral("bare"), "deleted_at").isNull());
}

// The clone touches sessions, records and the outbox row, and these changes have to succeed or
// vanish together. Otherwise a recording could be left pointing at a deleted session, or an extra
// session could appear at each failed try.
TEST_F(RecordingOperationsTest, FailureInsideTheCloneChangesNothing)
{
    const QString id = addRow(QStringLiteral("old"), State::failed, QStringLiteral("worker_failed_refunded"),
                              QStringLiteral("rec-old"));
    const QString oldRecord = *sessionRecordId(QStringLiteral("old"));
    const qsizetype sessions = runCoro(db->selectRows(QStringLiteral("SELECT id FROM sessions"))).size();
    // Only the update of the outbox row is made to fail. The other statements go through, so
    // whatever the clone has written by then really has to be undone.
    failWhen = [](const QString &sql) {
        return sql.startsWith(QLatin1String("UPDATE")) && sql.contains(QLatin1String("recording_outbox_rows"));
    };
    EXPECT_FALSE(recordingOperationsFailureOf(pipeline->retryInClonedSession(id)).isEmpty());
    failWhen = nullptr;
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.sessionId, QStringLiteral("old"));
    EXPECT_EQ(row.recordingId, QStringLiteral("rec-old"));
    EXPECT_EQ(row.state, QStringLiteral("failed"));
    EXPECT_EQ(row.attempts, 0);
    EXPECT_TRUE(value("records", oldRecord, "deleted_at").isNull());
    EXPECT_TRUE(value("sessions", QStringLiteral("old"), "deleted_at").isNull());
    // The same number of sessions as before shows that the new one did not survive the failure.
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT id FROM sessions"))).size(), sessions);
}

// Typing the text by hand is offered for stt_empty alone among the failures tried here, and it
// needs a session with a student. Resolving then removes the recording, since the typed text takes
// its place.
TEST_F(RecordingOperationsTest, ManualEntryReplacesAnEmptyRecording)
{
    const QString sttFailed = addRow(QStringLiteral("s-failed"), State::failed, QStringLiteral("stt_failed"));
    EXPECT_EQ(recordingOperationsFailureOf(pipeline->manualEntrySeed(sttFailed)), QStringLiteral("Direct text entry is unavailable."));

    // The failure code is the right one this time, so the refusal comes from the missing student
    // and carries a different message.
    const QString noStudent = addRow(QStringLiteral("s-nostudent"), State::failed, QStringLiteral("stt_empty"));
    exec("UPDATE sessions SET student_id = NULL WHERE id = 's-nostudent'");
    EXPECT_EQ(recordingOperationsFailureOf(pipeline->manualEntrySeed(noStudent)), QStringLiteral("The failed recording context is unavailable."));

    putSchedule(QStringLiteral("sc1"));
    const QString empty = addRow(QStringLiteral("s-empty"), State::failed, QStringLiteral("stt_empty"));
    // Adds the schedule to the existing session, so the seed can be seen to take both the student
    // and the schedule from there.
    runCoro(set->put(QStringLiteral("sessions"), {{QStringLiteral("schedule_id"), QStringLiteral("sc1")}},
                     QStringLiteral("s-empty")));
    const RecordingManualEntrySeed seed = runCoro(pipeline->manualEntrySeed(empty));
    EXPECT_EQ(seed.studentId, QStringLiteral("s1"));
    EXPECT_EQ(seed.scheduleId, QStringLiteral("sc1"));
    EXPECT_EQ(seed.occurredAt, clock.now());

    // Another state: nothing happens for the session; a direct call refuses.
    runCoro(pipeline->resolveSttEmptyForSession(QStringLiteral("s-failed")));
    EXPECT_TRUE(runCoro(pipeline->get(sttFailed)).has_value());
    EXPECT_EQ(recordingOperationsFailureOf(pipeline->resolveWithManualEntry(sttFailed)), QStringLiteral("Direct text entry is unavailable."));

    // The path has to be read now, because the row that holds it is gone after the next call.
    const QString path = rowOf(empty).filePath;
    runCoro(pipeline->resolveSttEmptyForSession(QStringLiteral("s-empty")));
    EXPECT_FALSE(runCoro(pipeline->get(empty)).has_value());
    EXPECT_FALSE(QFile::exists(path));
    // A missing row is nothing to resolve.
    runCoro(pipeline->resolveWithManualEntry(empty));
}

// Resolving a recording deletes its row and files in each case, while the fate of the session
// depends on its status and on whether anything was written in it.
TEST_F(RecordingOperationsTest, DeletionKeepsFinishedDraftsAndDiscardsEmptySessions)
{
    struct Case {
        const char *name;
        const char *status;
        const char *body;
        const char *summary;
        const char *transcript;
        bool sessionDeleted;
        const char *statusAfter;
    };
    // A body of two spaces counts as nothing written, so that session is deleted and keeps its
    // status. A summary or a transcript alone is enough to keep the session, which then changes to
    // failed because its recording is gone. Confirmed and draft_ready sessions stay as they are
    // even when empty.
    const Case cases[] = {
        {"confirmed", "confirmed", "", "", "", false, "confirmed"},
        {"draft ready", "draft_ready", "", "", "", false, "draft_ready"},
        {"nothing written", "recording", "  ", "", "", true, "recording"},
        {"a summary alone", "recording", "", "요약", "", false, "failed"},
        {"a transcript alone", "transcribing", "", "", "선생님: 네", false, "failed"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString sessionId = QStringLiteral("session-%1").arg(++n);
        // The code stt_empty is what lets resolveWithManualEntry accept the row; other codes are
        // refused, as the test above shows for stt_failed.
        const QString id = addRow(sessionId, State::failed, QStringLiteral("stt_empty"), QStringLiteral("rec-%1").arg(n));
        const QString audio = rowOf(id).filePath;
        const QString wav = sttWavPathFor(audio);
        // An empty file is enough to stand for the converted audio, since the test is only about
        // its removal together with the original.
        QFile sidecar(wav);
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
        sidecar.close();
        const QString recordId = *sessionRecordId(sessionId);
        runCoro(set->put(QStringLiteral("records"),
                         {{QStringLiteral("body"), QString::fromUtf8(c.body)},
                          {QStringLiteral("summary"), QString::fromUtf8(c.summary)}},
                         recordId));
        exec("UPDATE sessions SET status = ?, transcript_text = ? WHERE id = ?",
             {QString::fromLatin1(c.status), QString::fromUtf8(c.transcript), sessionId});
        // The service cannot cancel: the recording still goes from here.
        recordings.scriptAnswer(Call::cancel, 0, 500, QStringLiteral("internal"));
        // The count runs on over the cases of this loop, so each case compares with its own
        // starting value. The refused call is counted too, which shows that the service was asked.
        const int cancels = recordings.callCount(Call::cancel);

        runCoro(pipeline->resolveWithManualEntry(id));

        EXPECT_EQ(recordings.callCount(Call::cancel), cancels + 1);
        EXPECT_FALSE(runCoro(pipeline->get(id)).has_value());
        EXPECT_FALSE(QFile::exists(audio));
        EXPECT_FALSE(QFile::exists(wav));
        EXPECT_EQ(!value("sessions", sessionId, "deleted_at").isNull(), c.sessionDeleted);
        EXPECT_EQ(value("sessions", sessionId, "status").toString(), QString::fromLatin1(c.statusAfter));
        // Says only that a record may be deleted if its session is. It does not require the record
        // to go along with a discarded session.
        EXPECT_TRUE(value("records", recordId, "deleted_at").isNull() || c.sessionDeleted);
    }

    // A row whose files are already gone is deleted all the same.
    const QString gone = addRow(QStringLiteral("gone"), State::failed, QStringLiteral("stt_empty"));
    QFile::remove(rowOf(gone).filePath);
    runCoro(pipeline->resolveWithManualEntry(gone));
    EXPECT_FALSE(runCoro(pipeline->get(gone)).has_value());
}

// A second request for a session whose first is still under way gives no row id and sends nothing.
// Once the first has ended, whether it succeeded or was refused, the session can be reformatted
// again.
TEST_F(RecordingOperationsTest, ReformatRunsOncePerSession)
{
    const QString id = addRow(QStringLiteral("s1-session"), State::done, std::nullopt, QStringLiteral("rec-1"));
    RecordingOutboxRowsCompanion format;
    format.formatKey = std::optional<QString>(QStringLiteral("fmt_a"));
    runCoro(pipeline->outbox().patch(id, std::nullopt, format));
    RecordingPipelineTesting::setDraftPreview(*pipeline, id, QStringLiteral("미리 보기"));
    recordings.setStatus(QStringLiteral("s1-session"), Recordings::processingStatus());

    // A QCoro task starts running when it is called, so the first call has already taken the
    // session when the second is made. Awaiting the first before making the second would test two
    // runs in sequence instead.
    auto first = pipeline->reformatSession(QStringLiteral("s1-session"), QStringLiteral("fmt_b"));
    auto second = pipeline->reformatSession(QStringLiteral("s1-session"), QStringLiteral("fmt_c"));
    EXPECT_EQ(runCoro(std::move(second)), std::nullopt);
    EXPECT_EQ(runCoro(std::move(first)), id);
    EXPECT_EQ(recordings.callCount(Call::reformat), 1);
    const auto requests = service.requestsTo(QStringLiteral("/sessions/s1-session/reformat"));
    ASSERT_EQ(requests.size(), 1);
    // The body names fmt_b, which proves that the request sent was that of the first call.
    EXPECT_EQ(requests.first().json(), Json({{"format_key", "fmt_b"}}));
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("processing"));
    EXPECT_EQ(row.reformatJobId, recordings.reformatOf(QStringLiteral("s1-session"))->jobId);
    EXPECT_EQ(row.expectedFormatKey, QStringLiteral("fmt_b"));
    // The row keeps the format of its present draft, fmt_a, while expectedFormatKey names the one
    // that was asked for. The two differ as long as the new draft is not there.
    EXPECT_EQ(row.formatKey, QStringLiteral("fmt_a"));
    EXPECT_EQ(pipeline->draftPreviewFor(id), QString());

    // A refused request passes on and leaves the session free.
    recordings.scriptAnswer(Call::reformat, 0, 500, QStringLiteral("internal"));
    EXPECT_FALSE(recordingOperationsFailureOf(pipeline->reformatSession(QStringLiteral("s1-session"), QStringLiteral("fmt_c"))).isEmpty());
    // Takes the scripted refusal away before the next try. The row is still in processing from the
    // first run, and that does not stop a new reformat.
    recordings.clearScripts();
    EXPECT_EQ(runCoro(pipeline->reformatSession(QStringLiteral("s1-session"), QStringLiteral("fmt_c"))), id);
    EXPECT_EQ(rowOf(id).expectedFormatKey, QStringLiteral("fmt_c"));

    // A session without an outbox row is an error, unlike a session that is busy, for which the
    // result is just empty.
    EXPECT_EQ(recordingOperationsFailureOf(pipeline->reformatSession(QStringLiteral("nobody"), QStringLiteral("fmt_c"))),
              QStringLiteral("Voice outbox not found."));
}

// Confirming first stores the choice in the row, then sends it, and changes the state and the
// speakers once the service has accepted. The three parts check a refusal before the first step, a
// failure at the second, and the whole path.
TEST_F(RecordingOperationsTest, DraftOptionsAreConfirmed)
{
    const QString id = addRow(QStringLiteral("s-opt"), State::optionsPending, std::nullopt, QStringLiteral("rec-1"));
    RecordingOutboxRowsCompanion stored;
    stored.transcript = std::optional<Json>(twoSpeakerTranscript());
    stored.topics = std::optional<QStringList>(QStringList{QStringLiteral("academic")});
    runCoro(pipeline->outbox().patch(id, std::nullopt, stored));
    recordings.setStatus(QStringLiteral("s-opt"), Recordings::processingStatus());

    // No topics: refused before anything is written.
    clock.advance(1s);
    // The clock was moved just before, so a write by the refused call would give the row a newer
    // time than this one.
    const QDateTime updated = rowOf(id).updatedAt;
    EXPECT_EQ(recordingOperationsFailureOf(pipeline->confirmDraftOptions(CounselKind::parent, QStringLiteral("fmt_neis"), id, {}, {})),
              QStringLiteral("Draft options are unavailable."));
    EXPECT_EQ(rowOf(id).updatedAt, updated);
    EXPECT_EQ(recordings.callCount(Call::options), 0);

    // A refused request keeps the choice but not the state.
    recordings.scriptAnswer(Call::options, 1, 500, QStringLiteral("internal"));
    EXPECT_FALSE(recordingOperationsFailureOf(pipeline->confirmDraftOptions(CounselKind::parent, QStringLiteral("fmt_neis"), id,
                                                         {{1, QStringLiteral("T")}},
                                                         {QStringLiteral("career")}))
                     .isEmpty());
    RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("options_pending"));
    EXPECT_EQ(row.topics, QStringList{QStringLiteral("career")});
    EXPECT_EQ(row.formatKey, QStringLiteral("fmt_neis"));
    EXPECT_EQ(row.counselKind, QStringLiteral("parent"));
    // The override for segment 1 was part of the refused request, so the stored transcript must
    // still name P.
    EXPECT_EQ(SttTranscript::tryParse(*row.transcript)->segments().at(1).speaker, QStringLiteral("P"));

    const int passes = syncPasses;
    runCoro(pipeline->confirmDraftOptions(CounselKind::parent, QStringLiteral("fmt_neis"), id, {{1, QStringLiteral("T")}},
                                          {QStringLiteral("career"), QStringLiteral("family")}));
    // A successful confirmation asks for exactly one more sync pass.
    EXPECT_EQ(syncPasses, passes + 1);
    const auto requests = service.requestsTo(QStringLiteral("/sessions/s-opt/options"));
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().json(),
              Json({{"topics", {"career", "family"}},
                    {"format_key", "fmt_neis"},
                    {"counsel_kind", "parent"},
                    {"speaker_overrides", Json::array({Json{{"index", 1}, {"speaker", "T"}}})}}));
    row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("processing"));
    const auto transcript = SttTranscript::tryParse(*row.transcript);
    ASSERT_TRUE(transcript.has_value());
    // Segment 0 was T from the start, and segment 1 went from P to T through the override {1, T}.
    // The service gets the override as an index and the local transcript is changed to match it.
    EXPECT_EQ(transcript->segments().at(0).speaker, QStringLiteral("T"));
    EXPECT_EQ(transcript->segments().at(1).speaker, QStringLiteral("T"));
    EXPECT_EQ(pipeline->aiStageFor(id, row), RecordingAiStage::drafting);
    // Without a row the stage can come only from what the pipeline remembers for this id, and it
    // has to agree with the answer given for the row.
    EXPECT_EQ(pipeline->aiStageFor(id, std::nullopt), RecordingAiStage::drafting);
}

TEST_F(RecordingOperationsTest, DisposalDuringDraftOptionsKeepsEarlierWrites)
{
    const QString id = addRow(QStringLiteral("s-opt"), State::optionsPending, std::nullopt, QStringLiteral("rec-1"));
    // The pipeline is disposed as the options request reaches the service. At that moment the
    // choice is already stored but the answer has not been handled, which is the gap this test is
    // about.
    const test::ScopedConnection listening(QObject::connect(&service, &fake::FakeService::requestReceived, &service, [&](const QString &, const QString &path) {
        if (path.endsWith(QLatin1String("/options")))
            pipeline->dispose();
    }));
    EXPECT_EQ(recordingOperationsFailureOf(pipeline->confirmDraftOptions(std::nullopt, QStringLiteral("fmt_neis"), id, {},
                                                      {QStringLiteral("career")})),
              QStringLiteral("Recording pipeline is disposed."));
    // Read directly from the database, because the pipeline is disposed by now. The state must
    // still be options_pending, so the choice can be confirmed again later.
    const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT state, topics FROM recording_outbox_rows")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().text(QStringLiteral("state")), QStringLiteral("options_pending"));
    EXPECT_TRUE(rows.first().text(QStringLiteral("topics")).contains(QLatin1String("career")));
}

TEST_F(RecordingOperationsTest, LocalDraftOnlyForCapturedRecordings)
{
    // The row carries an earlier upload failure, so the test can see that saving the draft clears
    // it as well as filling in the format.
    const QString captured = addUnattached(State::captured, QStringLiteral("upload_failed"));
    runCoro(pipeline->saveLocalDraft(captured));
    EXPECT_EQ(rowOf(captured).formatKey, QStringLiteral("fmt_neis"));
    EXPECT_FALSE(rowOf(captured).lastError.has_value());

    const QString failed = addUnattached(State::failed, QStringLiteral("stt_failed"));
    EXPECT_EQ(recordingOperationsFailureOf(pipeline->saveLocalDraft(failed)), QStringLiteral("The captured recording is unavailable."));
    // The refusal has to come before the write, so the format stays unset.
    EXPECT_FALSE(rowOf(failed).formatKey.has_value());
}

// Cancelling reaches the held stream once and lets go of it. Live streams are held by row id, the
// external one without an id.
TEST_F(RecordingOperationsTest, CancellingHeldTranscriptions)
{
    // The test keeps its own share of the stream, so the count can still be read after the
    // pipeline has let go of it.
    auto live = std::make_shared<RecordingStream>();
    RecordingPipelineTesting::holdLiveTranscription(*pipeline, QStringLiteral("row-1"), live);
    EXPECT_TRUE(pipeline->isTranscribing(QStringLiteral("row-1")));
    pipeline->cancelLiveTranscription(QStringLiteral("row-2"));
    EXPECT_EQ(live->cancels, 0);
    pipeline->cancelLiveTranscription(QStringLiteral("row-1"));
    EXPECT_EQ(live->cancels, 1);
    EXPECT_FALSE(pipeline->isTranscribing(QStringLiteral("row-1")));

    pipeline->cancelExternalTranscription(); // nothing held: nothing happens
    auto external = std::make_shared<RecordingStream>();
    RecordingPipelineTesting::holdExternalTranscription(*pipeline, external);
    pipeline->cancelExternalTranscription();
    EXPECT_EQ(external->cancels, 1);
    EXPECT_FALSE(RecordingPipelineTesting::externalTranscriptionActive(*pipeline));
    // The stream was let go by the first cancel, so this call finds nothing and the count stays at
    // 1.
    pipeline->cancelExternalTranscription();
    EXPECT_EQ(external->cancels, 1);

    // Disposal cancels whatever is still held.
    auto heldLive = std::make_shared<RecordingStream>();
    // One stream of each kind is held at the same time, so disposal has to reach both and cannot
    // stop after the first.
    auto heldExternal = std::make_shared<RecordingStream>();
    RecordingPipelineTesting::holdLiveTranscription(*pipeline, QStringLiteral("row-3"), heldLive);
    RecordingPipelineTesting::holdExternalTranscription(*pipeline, heldExternal);
    pipeline->dispose();
    EXPECT_EQ(heldLive->cancels, 1);
    EXPECT_EQ(heldExternal->cancels, 1);
}

} // namespace
} // namespace norvash::test
