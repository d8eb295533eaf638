/*
 * Drives single status polls of the recording pipeline against a fake recording service and checks
 * what each answer leaves behind in the outbox row, the local session, the job events and the poll
 * timers. A test usually adds a row the service has already accepted, sets the status the fake
 * will answer, polls, and reads the row back; the status has to be set before the poll. Time comes
 * from the fixture's clock, so an armed timer fires when a test advances that clock. A poll
 * started by a timer runs on its own and is awaited with waitUntil, while poll() returns once the
 * step is finished.
 */
#include "RecordingPipelineFixture.h"

#include "stt/SttTranscript.h"
#include "support/QtPrinters.h"
#include "support/ScopedConnection.h"

namespace norvash::test {
namespace {

using namespace std::chrono_literals;
using RecordingPollRecordings = fake::FakeRecordingService;

// Lines logged in the recording category from now on.
struct PollLog {
    // Static because qInstallMessageHandler takes a plain function pointer, so the handler cannot
    // capture an object. For the same reason one PollLog may live at a time: a second would save
    // this very handler as the previous one and call itself.
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;
    PollLog()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            // A prefix match, so subcategories of the recording category are collected too.
            // Messages may come without a category.
            if (context.category && QByteArray(context.category).startsWith("norvash.recording"))
                lines.append(text);
            // Passed on so that messages still reach the handler that was there before. The
            // pointer can still be null between the installation and the assignment of its result.
            if (previous)
                previous(type, context, text);
        });
    }
    // Puts the earlier handler back. The collected lines stay until the next PollLog clears them.
    ~PollLog() { qInstallMessageHandler(previous); }
    static bool has(const QString &part)
    {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(part); });
    }
};

// A segment as the service sends it, placed by its index and without times. Stored segments, as in
// storedTranscript, have times and no index; their place in the array counts.
Json segment(int index, const char *text, const char *speaker)
{
    return Json{{"index", index}, {"text", text}, {"speaker", speaker}};
}

// Kinds of the recorded job events in the order they were emitted, so comparing the whole list
// checks number and order at once.
QStringList eventNames(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &arguments : spy)
        out.append(arguments.first().value<PipelineJobEvent>().kind);
    return out;
}

class RecordingPollTest : public RecordingPipelineTest {
protected:
    // A recording the service has accepted for a new session.
    QString addAcceptedRow(const QString &sessionId, State state = State::processing,
                           std::optional<Json> transcript = std::nullopt)
    {
        // The row begins as a waiting one and is then patched straight to the wanted state, so a
        // test needs no upload before its first poll.
        const QString id = addWaitingRow(sessionId);
        markSessionsSynced();
        RecordingOutboxRowsCompanion columns;
        // Derived from the session, so session-1 gets rec-session-1 and rows of different sessions
        // never share an id.
        columns.recordingId = std::optional<QString>(QStringLiteral("rec-") + sessionId);
        // Set only when given: a column left unset in the companion is not touched by the patch.
        if (transcript)
            columns.transcript = transcript;
        runCoro(pipeline->outbox().patch(id, state, columns));
        return id;
    }

    // Runs the private step to its end without the refresh, so the row can be read on the next
    // line.
    void poll(const QString &id) { runCoro(RecordingPipelineTesting::reconcileWithoutRefresh(*pipeline, id)); }
    int timers() const { return RecordingPipelineTesting::pollTimerCount(*pipeline); }

    QString sessionText(const QString &sessionId, const char *column)
    {
        // A null column comes out as an empty string here. Where null itself matters, the tests
        // ask raw() directly.
        return raw(QStringLiteral("sessions"), sessionId, QString::fromLatin1(column)).toString();
    }

    static Json storedTranscript()
    {
        // Two segments, T at position 0 and P at position 1. A corrected text with index 1
        // therefore replaces the second sentence.
        return Json{{"engine", "clova"},
                    {"model_version", ""},
                    {"enrolled", true},
                    {"segments", Json::array({Json{{"start_ms", 0}, {"end_ms", 0}, {"speaker", "T"}, {"text", "첫 문장"}},
                                              Json{{"start_ms", 0}, {"end_ms", 0}, {"speaker", "P"}, {"text", "둘째 문장"}}})}};
    }
};

TEST_F(RecordingPollTest, FailedJobsFailTheRecordingWithTheirReason)
{
    // Still an ordinary processing status: the cases add a failed speech job to it while the
    // session itself goes on. sessionFailed differs in that the session is reported as failed too.
    const Json speechFailed = RecordingPollRecordings::processingStatus();
    Json sessionFailed = RecordingPollRecordings::processingStatus();
    sessionFailed["session_status"] = "failed";
    struct Case {
        const char *name;
        Json status;
        bool storedTranscript;
        const char *reason; // none: the recording stays in processing
        // Whether the row still has a transcript after the poll, which depends on the error code
        // as well as on what was stored.
        bool transcriptAfter;
    };
    // Of the speech codes, stt_empty is kept as it is, quota_exhausted becomes
    // server_stt_quota_exhausted, and another or missing code becomes server_stt_failed. A failed
    // draft job gives worker_failed_refunded. The last two cases differ in the session status
    // alone: while the session is processing, the stored transcript wins, but once the session has
    // failed, so does the recording, and the transcript is kept. Only invalid_transcript removes
    // it.
    const Case cases[] = {
        {"empty speech", RecordingPollRecordings::withJob(speechFailed, "j1", "stt", "failed", "stt_empty"), false, "stt_empty", false},
        {"failed draft job", RecordingPollRecordings::withJob(sessionFailed, "j1", "draft", "failed", "llm_error"), false,
         "worker_failed_refunded", false},
        {"speech quota", RecordingPollRecordings::withJob(speechFailed, "j1", "stt", "failed", "quota_exhausted"), false,
         "server_stt_quota_exhausted", false},
        {"other speech code", RecordingPollRecordings::withJob(speechFailed, "j1", "stt", "failed", "clova_timeout"), false,
         "server_stt_failed", false},
        {"cancelled speech without code", RecordingPollRecordings::withJob(speechFailed, "j1", "stt", "canceled"), false,
         "server_stt_failed", false},
        {"invalid transcript clears it", RecordingPollRecordings::withJob(sessionFailed, "j1", "draft", "failed", "invalid_transcript"),
         true, "worker_failed_refunded", false},
        {"a stored transcript outweighs a failed speech job",
         RecordingPollRecordings::withJob(speechFailed, "j1", "stt", "failed", "stt_empty"), true, nullptr, true},
        {"failed session with a stored transcript", RecordingPollRecordings::withJob(sessionFailed, "j1", "stt", "failed", "stt_empty"),
         true, "stt_empty", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A session of its own for each case, since the rows of earlier cases stay in the same
        // outbox.
        const QString sessionId = QStringLiteral("session-%1").arg(++n);
        const QString id = addAcceptedRow(sessionId, State::processing,
                                          c.storedTranscript ? std::optional<Json>(storedTranscript()) : std::nullopt);
        Json status = c.status;
        // Every case offers a preview, so the empty one expected after a failure shows that a
        // failed recording has none to display.
        status["draft_preview"] = "미리 보기";
        recordings.setStatus(sessionId, status);

        poll(id);

        const RecordingOutboxRow row = rowOf(id);
        if (c.reason) {
            EXPECT_EQ(row.state, QStringLiteral("failed"));
            EXPECT_EQ(row.lastError, QString::fromLatin1(c.reason));
            EXPECT_EQ(sessionText(sessionId, "status"), QStringLiteral("failed"));
            EXPECT_EQ(pipeline->draftPreviewFor(id), QString());
        } else {
            EXPECT_EQ(row.state, QStringLiteral("processing"));
            // The session keeps the status it had before the poll; a failed job that is outweighed
            // must not reach it.
            EXPECT_EQ(sessionText(sessionId, "status"), QStringLiteral("recording"));
        }
        EXPECT_EQ(row.transcript.has_value(), c.transcriptAfter);
    }
}

TEST_F(RecordingPollTest, OptionsPendingStoresTopicsKindAndTranscriptOnce)
{
    const QString id = addAcceptedRow(QStringLiteral("session-1"));
    // The segments arrive in reverse order and the corrected text names index 1. The stored
    // transcript must be sorted by index and carry the correction: first the greeting with index
    // 0, then the longer corrected sentence in place of the short one.
    recordings.setStatus(QStringLiteral("session-1"),
                         RecordingPollRecordings::optionsPendingStatus({QStringLiteral("academic"), QStringLiteral("career")},
                                                          QStringLiteral("parent"),
                                                          Json::array({segment(1, "네", "P"), segment(0, "안녕하세요", "T")}),
                                                          Json::array({Json{{"index", 1}, {"text", "네, 그렇습니다"}}})));
    QSignalSpy events(pipeline.get(), &RecordingPipelineCoordinator::jobEvents);

    poll(id);

    RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("options_pending"));
    EXPECT_EQ(row.topics, (QStringList{QStringLiteral("academic"), QStringLiteral("career")}));
    EXPECT_EQ(row.counselKind, QStringLiteral("parent"));
    const auto transcript = SttTranscript::tryParse(row.transcript.value_or(Json()));
    ASSERT_TRUE(transcript.has_value());
    ASSERT_EQ(transcript->segments().size(), 2);
    EXPECT_EQ(transcript->segments().at(0).text, QStringLiteral("안녕하세요"));
    EXPECT_EQ(transcript->segments().at(1).text, QStringLiteral("네, 그렇습니다"));
    EXPECT_EQ(transcript->engine(), QStringLiteral("clova"));
    EXPECT_EQ(eventNames(events), QStringList{QStringLiteral("topic_suggestion_ready")});
    EXPECT_EQ(events.first().first().value<PipelineJobEvent>().sessionId, QStringLiteral("session-1"));
    // The next step is the teacher's choice of topics, so no timer is left running for this row.
    EXPECT_EQ(timers(), 0);

    // Asked again while it waits for the teacher: nothing written or told.
    clock.advance(5s);
    // Taken from the row read after the first poll. The clock has moved 5 s since, so that a write
    // by the second poll can be told from the first by its time.
    const QDateTime updated = row.updatedAt;
    poll(id);
    row = rowOf(id);
    EXPECT_EQ(row.updatedAt, updated);
    EXPECT_EQ(events.size(), 1);
    EXPECT_EQ(timers(), 0);

    // Waiting without topics: the topics are stored and announced again.
    RecordingOutboxRowsCompanion noTopics;
    // The column is set, but to an empty optional, which clears the stored topics. Leaving the
    // member unset would keep them, and the poll would again have nothing to do.
    noTopics.topics = std::optional<QStringList>();
    runCoro(pipeline->outbox().patch(id, std::nullopt, noTopics));
    poll(id);
    EXPECT_EQ(rowOf(id).topics, (QStringList{QStringLiteral("academic"), QStringLiteral("career")}));
    EXPECT_EQ(events.size(), 2);
}

TEST_F(RecordingPollTest, OptionsPendingTranscriptSources)
{
    // Corrected texts alone change only the stored segments' texts.
    const QString corrected = addAcceptedRow(QStringLiteral("session-1"), State::processing, storedTranscript());
    // No segments come with this status, just a correction for index 1. The first sentence and
    // both speakers have to survive from the stored transcript.
    recordings.setStatus(QStringLiteral("session-1"),
                         RecordingPollRecordings::optionsPendingStatus({QStringLiteral("academic")}, QStringLiteral("student"),
                                                          Json::array(),
                                                          Json::array({Json{{"index", 1}, {"text", "고친 문장"}}})));
    const int passesBefore = syncPasses;
    poll(corrected);
    auto transcript = SttTranscript::tryParse(rowOf(corrected).transcript.value_or(Json()));
    ASSERT_TRUE(transcript.has_value());
    ASSERT_EQ(transcript->segments().size(), 2);
    EXPECT_EQ(transcript->segments().at(0).text, QStringLiteral("첫 문장"));
    EXPECT_EQ(transcript->segments().at(0).speaker, QStringLiteral("T"));
    EXPECT_EQ(transcript->segments().at(1).text, QStringLiteral("고친 문장"));
    EXPECT_EQ(transcript->segments().at(1).speaker, QStringLiteral("P"));
    EXPECT_EQ(syncPasses, passesBefore) << "a stored transcript needs no sync pass";

    // Nothing stored and no segments: the session's plain text, after a pass.
    const QString plain = addAcceptedRow(QStringLiteral("session-2"));
    // Plain text with a speaker label on each line. It gives two segments: the blank line makes
    // none, and the labels and the spaces after the colon are dropped. The second line's speaker
    // becomes U.
    runCoro(set->put(QStringLiteral("sessions"),
                     {{QStringLiteral("transcript_text"), QStringLiteral("선생님: 오늘 어땠니\n\n상대:   좋았어요")}},
                     QStringLiteral("session-2")));
    recordings.setStatus(QStringLiteral("session-2"),
                         RecordingPollRecordings::optionsPendingStatus({QStringLiteral("academic")}, QStringLiteral("unknown")));
    // Counted again here so that the single pass expected below belongs to this poll alone.
    const int passes = syncPasses;
    poll(plain);
    EXPECT_EQ(syncPasses, passes + 1);
    const RecordingOutboxRow row = rowOf(plain);
    EXPECT_EQ(row.counselKind, QStringLiteral("unknown"));
    transcript = SttTranscript::tryParse(row.transcript.value_or(Json()));
    ASSERT_TRUE(transcript.has_value());
    ASSERT_EQ(transcript->segments().size(), 2);
    EXPECT_EQ(transcript->segments().at(0).text, QStringLiteral("오늘 어땠니"));
    EXPECT_EQ(transcript->segments().at(1).text, QStringLiteral("좋았어요"));
    EXPECT_EQ(transcript->segments().at(1).speaker, QStringLiteral("U"));

    // Neither anywhere: the stored transcript stays as it was (none).
    const QString none = addAcceptedRow(QStringLiteral("session-3"));
    // A missing transcript does not hold the recording back: it still moves on to options_pending.
    recordings.setStatus(QStringLiteral("session-3"),
                         RecordingPollRecordings::optionsPendingStatus({QStringLiteral("academic")}, QStringLiteral("student")));
    poll(none);
    EXPECT_EQ(rowOf(none).state, QStringLiteral("options_pending"));
    EXPECT_FALSE(rowOf(none).transcript.has_value());
}

TEST_F(RecordingPollTest, FinishedDraftIsHydratedAndFinishesTheRecording)
{
    QSignalSpy events(pipeline.get(), &RecordingPipelineCoordinator::jobEvents);
    const QString ready = addAcceptedRow(QStringLiteral("session-1"));
    Json status = RecordingPollRecordings::draftReadyStatus(QStringLiteral("초안 장소(미상) 내용"), QStringLiteral("fmt_neis"));
    // Topics that come along with a finished draft must not be announced as a suggestion; the
    // draft_ready event is the one expected.
    status["suggested_topics"] = Json::array({"career"});
    recordings.setStatus(QStringLiteral("session-1"), status);
    poll(ready);
    EXPECT_EQ(rowOf(ready).state, QStringLiteral("done"));
    EXPECT_EQ(sessionText(QStringLiteral("session-1"), "status"), QStringLiteral("draft_ready"));
    // The part of the draft that says the place is unknown is cut out before the text is stored,
    // along with one of the spaces around it, so a single space is left between the two words.
    EXPECT_EQ(sessionText(QStringLiteral("session-1"), "draft_text"), QStringLiteral("초안 내용"));
    EXPECT_EQ(sessionText(QStringLiteral("session-1"), "format_key"), QStringLiteral("fmt_neis"));
    EXPECT_EQ(eventNames(events), QStringList{QStringLiteral("draft_ready")});
    EXPECT_EQ(timers(), 0);

    // "confirmed" for a counselling session: finished without an event.
    const QString confirmed = addAcceptedRow(QStringLiteral("session-2"));
    // The third argument replaces the session status. The row ends as done just like the one
    // before, but the event count stays at 1.
    recordings.setStatus(QStringLiteral("session-2"),
                         RecordingPollRecordings::draftReadyStatus(QStringLiteral("확정본"), QStringLiteral("fmt_neis"),
                                                      QStringLiteral("confirmed")));
    poll(confirmed);
    EXPECT_EQ(rowOf(confirmed).state, QStringLiteral("done"));
    EXPECT_EQ(sessionText(QStringLiteral("session-2"), "status"), QStringLiteral("confirmed"));
    EXPECT_EQ(events.size(), 1);

    // The draft has not reached this computer yet: polled again later.
    const QString waiting = addAcceptedRow(QStringLiteral("session-3"));
    Json noDraft = RecordingPollRecordings::draftReadyStatus(QString(), QStringLiteral("fmt_neis"));
    // The key is removed rather than left empty, so the status says the draft is ready without
    // bringing its text.
    noDraft.erase("draft_text");
    recordings.setStatus(QStringLiteral("session-3"), noDraft);
    poll(waiting);
    const RecordingOutboxRow row = rowOf(waiting);
    EXPECT_EQ(row.state, QStringLiteral("processing"));
    EXPECT_EQ(row.attempts, 1);
    EXPECT_EQ(row.lastError, QStringLiteral("session_sync_required"));
    // Counts the timers of the whole pipeline; the two finished recordings above have none, so
    // this one belongs to the waiting row.
    EXPECT_EQ(timers(), 1);
    EXPECT_EQ(events.size(), 1);
}

TEST_F(RecordingPollTest, SessionConfirmedHereIsNotHydratedAgain)
{
    const QString id = addAcceptedRow(QStringLiteral("session-1"));
    // The local session is already confirmed with the teacher's own text, and the confirmation is
    // still pending. The service below still answers draft_ready with its own draft; storing that
    // would overwrite the edit.
    exec("UPDATE sessions SET status = 'confirmed', draft_text = '선생님이 고친 초안', final_text = '확정', "
         "pending_confirmation = 1 WHERE id = 'session-1'");
    recordings.setStatus(QStringLiteral("session-1"),
                         RecordingPollRecordings::draftReadyStatus(QStringLiteral("서비스 초안"), QStringLiteral("fmt_neis")));
    poll(id);
    // The outbox row finishes all the same, since the recording has nothing left to wait for.
    EXPECT_EQ(rowOf(id).state, QStringLiteral("done"));
    EXPECT_EQ(sessionText(QStringLiteral("session-1"), "status"), QStringLiteral("confirmed"));
    EXPECT_EQ(sessionText(QStringLiteral("session-1"), "draft_text"), QStringLiteral("선생님이 고친 초안"));
    EXPECT_EQ(raw(QStringLiteral("sessions"), QStringLiteral("session-1"), QStringLiteral("pending_confirmation")).toInt(), 1);
}

TEST_F(RecordingPollTest, TranscribeOnlyWaitsForTheBodyAtMostFivePolls)
{
    const QString id = addAcceptedRow(QStringLiteral("session-1"));
    // The transcript text is there, but the session's record has no body yet. That is the one
    // thing the polls below wait for.
    runCoro(set->put(QStringLiteral("sessions"),
                     {{QStringLiteral("pipeline"), QStringLiteral("transcribe_only")},
                      {QStringLiteral("status"), QStringLiteral("confirmed")},
                      {QStringLiteral("transcript_text"), QStringLiteral("상대: 안녕하세요")}},
                     QStringLiteral("session-1")));
    recordings.setStatus(QStringLiteral("session-1"), Json{{"session_status", "confirmed"}, {"jobs", Json::array()}});
    QSignalSpy events(pipeline.get(), &RecordingPipelineCoordinator::jobEvents);

    // Attempts go from 1 to 5 while the row stays in processing. There is one timer after each
    // round, so a new poll replaces the old timer instead of adding to it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        poll(id);
        const RecordingOutboxRow row = rowOf(id);
        ASSERT_EQ(row.state, QStringLiteral("processing")) << attempt;
        EXPECT_EQ(row.attempts, attempt + 1);
        EXPECT_EQ(row.lastError, QStringLiteral("session_sync_required"));
        EXPECT_EQ(timers(), 1);
    }
    EXPECT_TRUE(events.isEmpty());
    // The sixth poll finds 5 attempts used up and finishes without the body, clearing the waiting
    // reason as well.
    poll(id);
    EXPECT_EQ(rowOf(id).state, QStringLiteral("done"));
    EXPECT_FALSE(rowOf(id).lastError.has_value());
    EXPECT_EQ(eventNames(events), QStringList{QStringLiteral("transcription_ready")});

    // With its body the record finishes at the first poll.
    const QString withBody = addAcceptedRow(QStringLiteral("session-2"));
    runCoro(set->put(QStringLiteral("sessions"),
                     {{QStringLiteral("pipeline"), QStringLiteral("transcribe_only")},
                      {QStringLiteral("status"), QStringLiteral("confirmed")},
                      {QStringLiteral("transcript_text"), QStringLiteral("안녕하세요")}},
                     QStringLiteral("session-2")));
    // The body belongs to the session's record, a row of its own, so it is written there and not
    // to the session.
    runCoro(set->put(QStringLiteral("records"), {{QStringLiteral("body"), QStringLiteral("통화 내용")}},
                     *sessionRecordId(QStringLiteral("session-2"))));
    recordings.setStatus(QStringLiteral("session-2"), Json{{"session_status", "confirmed"}, {"jobs", Json::array()}});
    poll(withBody);
    EXPECT_EQ(rowOf(withBody).state, QStringLiteral("done"));

    // A blank transcript is not ready, whatever the attempts.
    const QString blank = addAcceptedRow(QStringLiteral("session-3"));
    // Two spaces around a U+FEFF. Trimming white space would leave that character behind, so the
    // check for a blank transcript has to count it as blank too.
    runCoro(set->put(QStringLiteral("sessions"),
                     {{QStringLiteral("pipeline"), QStringLiteral("transcribe_only")},
                      {QStringLiteral("status"), QStringLiteral("confirmed")},
                      {QStringLiteral("transcript_text"), QStringLiteral(" \uFEFF ")}},
                     QStringLiteral("session-3")));
    RecordingOutboxRowsCompanion many;
    // More than the five polls after which a missing body is accepted, so the blank transcript is
    // what keeps this row in processing.
    many.attempts = qint64(9);
    runCoro(pipeline->outbox().patch(blank, std::nullopt, many));
    recordings.setStatus(QStringLiteral("session-3"), Json{{"session_status", "confirmed"}, {"jobs", Json::array()}});
    poll(blank);
    EXPECT_EQ(rowOf(blank).state, QStringLiteral("processing"));
}

TEST_F(RecordingPollTest, ReformatJobDecidesTheRecording)
{
    struct Case {
        const char *name;
        const char *jobStatus; // none: no job with the id
        // The format the service reports for its current draft, not the one the row is waiting
        // for; that is fmt_b in every case.
        const char *formatKey;
        const char *state;
        const char *lastError;
    };
    // A job that succeeded is not enough: with fmt_a reported, the draft is still the one in the
    // old format, and the row keeps polling. A failed or cancelled job decides the row whatever
    // the format.
    const Case cases[] = {
        {"failed", "failed", "fmt_b", "failed", "reformat_failed"},
        {"cancelled", "canceled", "fmt_b", "failed", "reformat_failed"},
        {"succeeded", "succeeded", "fmt_b", "done", nullptr},
        {"succeeded, other format", "succeeded", "fmt_a", "processing", nullptr},
        {"still running", "running", "fmt_b", "processing", nullptr},
        {"job not listed", nullptr, "fmt_b", "processing", nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString sessionId = QStringLiteral("session-%1").arg(++n);
        const QString id = addAcceptedRow(sessionId);
        RecordingOutboxRowsCompanion columns;
        // The row has a draft in fmt_a and waits for job-r to deliver fmt_b. Both waiting columns
        // have to be gone once it is done.
        columns.formatKey = std::optional<QString>(QStringLiteral("fmt_a"));
        columns.reformatJobId = std::optional<QString>(QStringLiteral("job-r"));
        columns.expectedFormatKey = std::optional<QString>(QStringLiteral("fmt_b"));
        runCoro(pipeline->outbox().patch(id, std::nullopt, columns));
        Json status = RecordingPollRecordings::draftReadyStatus(QStringLiteral("새 서식 초안"), QString::fromLatin1(c.formatKey));
        // Another reformat job that failed. Matching by type instead of by id would fail the
        // recording in the cases where job-r succeeded or is still running.
        status = RecordingPollRecordings::withJob(status, QStringLiteral("job-other"), QStringLiteral("reformat"),
                                     QStringLiteral("failed"));
        // A job without an id is never the reformat's.
        status["jobs"].push_back(Json{{"type", "reformat"}, {"status", "failed"}});
        if (c.jobStatus)
            status = RecordingPollRecordings::withJob(status, QStringLiteral("job-r"), QStringLiteral("reformat"),
                                         QString::fromLatin1(c.jobStatus));
        recordings.setStatus(sessionId, status);
        // Made anew for each case, so events of earlier rows are not counted.
        QSignalSpy events(pipeline.get(), &RecordingPipelineCoordinator::jobEvents);

        poll(id);

        const RecordingOutboxRow row = rowOf(id);
        EXPECT_EQ(row.state, QString::fromLatin1(c.state));
        EXPECT_EQ(row.lastError, c.lastError ? std::optional<QString>(QString::fromLatin1(c.lastError)) : std::nullopt);
        if (row.state == QLatin1String("done")) {
            EXPECT_EQ(row.formatKey, QStringLiteral("fmt_b"));
            EXPECT_FALSE(row.reformatJobId.has_value());
            EXPECT_FALSE(row.expectedFormatKey.has_value());
            EXPECT_EQ(sessionText(sessionId, "draft_text"), QStringLiteral("새 서식 초안"));
            EXPECT_EQ(sessionText(sessionId, "format_key"), QStringLiteral("fmt_b"));
            EXPECT_EQ(eventNames(events), QStringList{QStringLiteral("draft_ready")});
        } else {
            // Neither a failure nor a longer wait may change the row's format, because the draft
            // in hand is still the old one.
            EXPECT_EQ(row.formatKey, QStringLiteral("fmt_a"));
            EXPECT_TRUE(events.isEmpty());
        }
        // Asked for this id rather than by count: earlier cases that stayed in processing still
        // have their timers.
        EXPECT_EQ(RecordingPipelineTesting::hasPollTimer(*pipeline, id), row.state == QLatin1String("processing"));
    }
}

TEST_F(RecordingPollTest, AiStageAndDraftPreview)
{
    const QString id = addAcceptedRow(QStringLiteral("session-1"));
    recordings.setStatus(QStringLiteral("session-1"), RecordingPollRecordings::processingStatus());
    poll(id);
    EXPECT_EQ(pipeline->aiStageFor(id, std::nullopt), RecordingAiStage::transcribing);

    // The session is transcribed but the row has no topics yet, which moves the stage from
    // transcribing to suggesting.
    Json transcribed = RecordingPollRecordings::processingStatus(QStringLiteral("transcribed"));
    transcribed["draft_preview"] = "첫 미리 보기";
    recordings.setStatus(QStringLiteral("session-1"), transcribed);
    poll(id);
    EXPECT_EQ(pipeline->aiStageFor(id, std::nullopt), RecordingAiStage::suggesting);
    EXPECT_EQ(pipeline->draftPreviewFor(id), QStringLiteral("첫 미리 보기"));

    // The same preview again tells nobody; a new one tells once.
    QSignalSpy changed(pipeline.get(), &RecordingPipelineCoordinator::changed);
    poll(id);
    EXPECT_EQ(changed.size(), 0);
    transcribed["draft_preview"] = "둘째 미리 보기";
    recordings.setStatus(QStringLiteral("session-1"), transcribed);
    poll(id);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(pipeline->draftPreviewFor(id), QStringLiteral("둘째 미리 보기"));

    // The service's answer stays the same from here on. The topics now stored in the row are what
    // turns suggesting into drafting.
    RecordingOutboxRowsCompanion topics;
    topics.topics = std::optional<QStringList>(QStringList{QStringLiteral("career")});
    runCoro(pipeline->outbox().patch(id, std::nullopt, topics));
    poll(id);
    EXPECT_EQ(pipeline->aiStageFor(id, std::nullopt), RecordingAiStage::drafting);
}

TEST_F(RecordingPollTest, TimersFollowTheIntervalAndFailures)
{
    const QString id = addAcceptedRow(QStringLiteral("session-1"));
    recordings.setStatus(QStringLiteral("session-1"), RecordingPollRecordings::processingStatus());
    poll(id);
    EXPECT_EQ(timers(), 1);
    EXPECT_EQ(recordings.statusPolls(QStringLiteral("session-1")), 1);

    // The timer starts the next poll, which arms exactly one new timer.
    clock.advance(29s);
    // The interval is 30 s: nothing happens after 29 s, and one second more starts the second
    // poll.
    EXPECT_EQ(recordings.statusPolls(QStringLiteral("session-1")), 1);
    clock.advance(1s);
    // The timer's poll runs asynchronously, so its outcome is awaited. One entry in the pipeline
    // and one active timer on the clock together show that the fired timer was not left behind.
    ASSERT_TRUE(waitUntil([&] { return recordings.statusPolls(QStringLiteral("session-1")) == 2 && timers() == 1
                                       && clock.activeTimerCount() == 1; }));

    // A network failure arms the timer again.
    {
        // Kept in a scope of its own, so the message handler is put back before the later polls.
        PollLog log;
        recordings.scriptAnswer(Call::status, 0, 0, QString());
        poll(id);
        EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
        EXPECT_EQ(timers(), 1);
        EXPECT_TRUE(PollLog::has(QStringLiteral("Recording status reconciliation failed for ") + id));
    }
    // A status that cannot be read is a failure of the same kind.
    recordings.clearScripts();
    // Readable JSON, but without session_status, which the pipeline needs to judge the session.
    recordings.setStatus(QStringLiteral("session-1"), Json{{"jobs", Json::array()}});
    poll(id);
    EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
    EXPECT_EQ(timers(), 1);
    // An unknown session status keeps polling.
    recordings.setStatus(QStringLiteral("session-1"), Json{{"session_status", "mystery"}, {"jobs", Json::array()}});
    poll(id);
    EXPECT_EQ(timers(), 1);

    // The service does not know the session: refused for good.
    recordings.scriptAnswer(Call::status, 0, 404, QStringLiteral("session_not_found"));
    poll(id);
    EXPECT_EQ(rowOf(id).state, QStringLiteral("failed"));
    EXPECT_EQ(rowOf(id).lastError, QStringLiteral("pipeline_request_rejected"));
    EXPECT_EQ(timers(), 0);
    // timers() counts the pipeline's entries and this the timers running on the clock. Both must
    // be 0, or a timer without an entry could still start a poll.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(RecordingPollTest, WithoutIntervalNoTimerIsArmed)
{
    pipeline->dispose();
    // The fixture's pipeline already has an interval. It is disposed first, and the interval is
    // cleared before makePipeline so that the new pipeline starts without one.
    pollInterval.reset();
    makePipeline();
    const QString id = addAcceptedRow(QStringLiteral("session-1"));
    recordings.setStatus(QStringLiteral("session-1"), RecordingPollRecordings::processingStatus());
    PollLog log;
    poll(id);
    EXPECT_EQ(timers(), 0);
    EXPECT_EQ(clock.activeTimerCount(), 0);
    // The row stays in processing without a timer, so the log line is the sign that polling has
    // stopped on purpose.
    EXPECT_TRUE(PollLog::has(QStringLiteral("Missing status_poll_interval_seconds; polling once per startup/foreground only.")));
    EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
}

TEST_F(RecordingPollTest, RowsWithoutSessionFail)
{
    const QString path = writeAudio(QStringLiteral("lost.m4a"));
    // A capture begun directly in the outbox gets no session. Patched to awaitingPhone it is due
    // for the pipeline, yet there is no session to ask about, so it fails before a status request
    // is made.
    const QString id = runCoro(pipeline->outbox().beginCapture(path, QStringLiteral("audio/mp4")));
    runCoro(pipeline->outbox().patch(id, State::awaitingPhone));
    poll(id);
    EXPECT_EQ(rowOf(id).state, QStringLiteral("failed"));
    EXPECT_EQ(rowOf(id).lastError, QStringLiteral("pipeline_failed"));
    EXPECT_EQ(recordings.callCount(Call::status), 0);
}

TEST_F(RecordingPollTest, DisposalDuringThePollWritesNothing)
{
    const QString id = addAcceptedRow(QStringLiteral("session-1"));
    recordings.setStatus(QStringLiteral("session-1"),
                         RecordingPollRecordings::draftReadyStatus(QStringLiteral("초안"), QStringLiteral("fmt_neis")));
    // Disposes the pipeline when the status request reaches the fake service, that is, after the
    // poll has asked and before it can handle the answer. The answer would otherwise store a draft
    // and finish the row.
    const test::ScopedConnection listening(QObject::connect(&service, &fake::FakeService::requestReceived, &service, [&](const QString &, const QString &path) {
        if (path.endsWith(QLatin1String("/status")))
            pipeline->dispose();
    }));
    // The step must still run to its end after the disposal, or runCoro would not come back.
    runCoro(RecordingPipelineTesting::reconcileWithoutRefresh(*pipeline, id));
    EXPECT_EQ(timers(), 0);
    EXPECT_EQ(clock.activeTimerCount(), 0);
    EXPECT_TRUE(raw(QStringLiteral("sessions"), QStringLiteral("session-1"), QStringLiteral("draft_text")).isNull());
    // Read straight from the database, without going through the disposed pipeline.
    const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT state, updated_at FROM recording_outbox_rows")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().text(QStringLiteral("state")), QStringLiteral("processing"));
}

TEST_F(RecordingPollTest, ProcessedEndToEndThroughTheFakeService)
{
    // The fake moves the session one stage further as it is polled, so no status has to be set by
    // hand. The first poll is part of reconcile, the second comes after 30 s and shows suggesting,
    // and the third after 60 s brings the draft.
    recordings.setAutoAdvance(true);
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    QSignalSpy events(pipeline.get(), &RecordingPipelineCoordinator::jobEvents);
    runCoro(pipeline->reconcile(id));
    EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
    EXPECT_EQ(timers(), 1);
    clock.advance(30s);
    // Waiting for the new timer as well as for the poll matters: advancing the clock before it is
    // armed would not start the third poll.
    ASSERT_TRUE(waitUntil([&] { return recordings.statusPolls(QStringLiteral("session-1")) == 2 && timers() == 1; }));
    EXPECT_EQ(pipeline->aiStageFor(id, rowOf(id)), RecordingAiStage::suggesting);
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return rowOf(id).state == QLatin1String("done"); }));
    EXPECT_EQ(eventNames(events), QStringList{QStringLiteral("draft_ready")});
    EXPECT_EQ(sessionText(QStringLiteral("session-1"), "draft_text"), QStringLiteral("상담 내용을 정리한 초안입니다."));
    EXPECT_EQ(timers(), 0);
}

} // namespace
} // namespace norvash::test
