// The phone's ways back into a failed or unfinished recording, over the
// account's real recording pipeline and the fake recording service: the
// retry that runs once, the step a recording waits for, and typed text in
// place of an empty transcription.
#include "PhoneScreenFixture.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "domain/EntityIds.h"
#include "fakeservice/FakeRecordingService.h"
#include "mobile/record/AiProcessingScreen.h"
#include "mobile/record/ObservationMemoScreen.h"
#include "mobile/record/RecordingRecovery.h"
#include "mobile/record/StudentFormatScreen.h"
#include "mobile/record/TextEntryScreen.h"
#include "support/WaitAssert.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

namespace norvash::mobile {
namespace {

using test::runCoro;
using Call = fake::FakeRecordingService::Call;
using namespace std::chrono_literals;

// Sets up a `caller` screen from which the recovery flows are started, and wraps three routes so
// that a test can see both the screen that opened and the arguments it was opened with. Recordings
// are real outbox rows with a file on disk, made by `addRow` and `failedRow`; the flows are
// started as tasks and checked while they still wait on an open screen.
class RecordingRecoveryTest : public test::PhoneScreenTest {
protected:
    void SetUp() override
    {
        test::PhoneScreenTest::SetUp();
        // A fatal assertion in the base SetUp ends that function and not this one, so the check
        // keeps the lines below from using a half-built fixture.
        if (HasFatalFailure())
            return;
        recordings = std::make_unique<fake::FakeRecordingService>(service);
        recordings->setAcceptAllSessions(true);
        putHomeroom();
        // The homeroom was just written, so the store is refreshed before any screen reads from
        // it.
        runCoro(store->refresh());
        // The routes the recovery opens, each noting what it was given.
        const PhoneRoutes real = PhoneRoutes::standIns();
        routes.recordingStudent = [this, real](const RecordingStudentArgs &args) {
            studentArgs.append(args);
            return real.recordingStudent(args);
        };
        routes.textEntry = [this, real](const TextEntryArgs &args) {
            textArgs.append(args);
            return real.textEntry(args);
        };
        routes.memoEditor = [this, real](const MemoEditorArgs &args) {
            memoArgs.append(args);
            return real.memoEditor(args);
        };
        caller = new QWidget;
        caller->setObjectName(QStringLiteral("record-detail"));
        // Started and kept, not waited for, because the caller has to stay open during the test.
        // With it on the stack the depth is 2, and a screen opened by a flow makes it 3.
        callerPushed = test::start(navigator->push(caller));
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The set of running retries lives outside the fixture, so an id left behind by a test
        // that stopped early would still be there for the next one.
        _recordingRetriesInFlight().clear();
        // The window goes before the base fixture, so its screens close while the session and
        // store still exist, and the events queued by closing run before those are torn down. The
        // fake service goes last, after the base has finished with it.
        window.reset();
        QCoreApplication::processEvents();
        test::PhoneScreenTest::TearDown();
        recordings.reset();
    }

    RecordingPipelineCoordinator &pipeline() { return session().scope()->recordingPipeline(); }
    // A recording in `state`; attached to `sessionId` when given.
    QString addRow(RecordingOutboxState state, std::optional<QString> sessionId, RecordingOutboxRowsCompanion columns = {})
    {
        // The counter gives each row a file of its own: `rec-1.m4a`, then `rec-2.m4a`.
        const QString path = QDir(audio.path()).filePath(QStringLiteral("rec-%1.m4a").arg(++rowCount));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The length 12 is given because the text starts with zero bytes and would otherwise be
        // read as empty. The literal is split after `\x18` because the `f` that follows is a hex
        // digit and would be taken into the escape. The file ends up 12 + 4096 = 4108 bytes long.
        file.write(QByteArray("\0\0\0\x18" "ftypM4A ", 12) + QByteArray(4096, 'a'));
        file.close();
        const QString id = runCoro(pipeline().outbox().beginCapture(path, QStringLiteral("audio/mp4")));
        // Session and student are set together, replacing a student already in `columns`. Without
        // a session the columns stay as the caller filled them, which lets a test give a loose
        // recording a student.
        if (sessionId) {
            columns.sessionId = std::optional<QString>(sessionId);
            columns.studentId = std::optional<QString>(QStringLiteral("s1"));
        }
        // A row begins as a fresh capture and is then patched into the wanted state, so tests can
        // start from a failure without running the steps that lead to it.
        runCoro(pipeline().outbox().patch(id, state, std::move(columns)));
        return id;
    }
    // A failed row with `code` as its last error, which decides what the recovery offers. Both
    // durations are 30 seconds, the value the student screen is later expected to receive.
    QString failedRow(const QString &code, std::optional<QString> sessionId)
    {
        RecordingOutboxRowsCompanion columns;
        columns.lastError = std::optional<QString>(code);
        columns.originalDurationSeconds = std::optional<qint64>(30);
        columns.uploadedDurationSeconds = std::optional<qint64>(30);
        return addRow(RecordingOutboxState::failed, std::move(sessionId), std::move(columns));
    }
    // Gives nullopt once the row is gone, which is how a resolved recording shows. Tests that read
    // `->state` need the row to exist.
    std::optional<RecordingOutboxRow> rowOf(const QString &id) { return runCoro(pipeline().get(id)); }
    QString snackText() const { return snacks()->isShowingSnack() ? snacks()->currentMessage() : QString(); }
    // Closes the screen on top and lets its closing reach the awaiting flow.
    void closeTop()
    {
        navigator->back();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<fake::FakeRecordingService> recordings;
    QTemporaryDir audio;
    int rowCount = 0;
    QWidget *caller = nullptr;
    std::shared_ptr<test::Started<PhoneNavigator::Result>> callerPushed;
    // These lists grow through the whole test and are not cleared between steps, so the sizes
    // checked are running totals.
    QList<RecordingStudentArgs> studentArgs;
    QList<TextEntryArgs> textArgs;
    QList<MemoEditorArgs> memoArgs;
};

TEST_F(RecordingRecoveryTest, ARetryRunsOnceWhileItsScreenIsOpenAndLeadsWhereTheRecordingNowStands)
{
    // The service's transcription failed: retried there, then processing.
    putSession(QStringLiteral("voice-1"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                           {QStringLiteral("status"), QStringLiteral("failed")}});
    // The failure is the service's own, so the row carries the id of a recording the service
    // knows. The `upload_failed` rows further down have no such id and go back to `captured`
    // instead.
    RecordingOutboxRowsCompanion server;
    server.lastError = std::optional<QString>(QStringLiteral("server_stt_failed"));
    server.recordingId = std::optional<QString>(recordings->addRecording(QStringLiteral("voice-1")));
    const QString id = addRow(RecordingOutboxState::failed, QStringLiteral("voice-1"), server);
    recordings->setStatus(QStringLiteral("voice-1"), fake::FakeRecordingService::processingStatus());

    // Both are started with no events run in between. The second can be done on the next line only
    // if it returned without waiting, having found the id already in flight.
    auto first = test::startTask(retryRecordingProcessing(caller, id));
    auto second = test::startTask(retryRecordingProcessing(caller, id));
    EXPECT_TRUE(second->done) << "a second tap is ignored at once";
    NORVASH_ASSERT_EVENTUALLY(qobject_cast<AiProcessingScreen *>(navigator->top()));
    EXPECT_EQ(static_cast<AiProcessingScreen *>(navigator->top())->recordingId(), id);
    // Two taps have been made by now, but one request reached the service.
    EXPECT_EQ(recordings->callCount(Call::retry), 1);
    EXPECT_EQ(rowOf(id)->state, QStringLiteral("processing"));
    EXPECT_TRUE(_recordingRetriesInFlight().contains(id));
    EXPECT_FALSE(first->done) << "the retry lasts while its screen is open";

    // A tap while the processing screen is open is turned away too: the depth stays at 3 (first
    // screen, caller, processing) and the service still counts one retry.
    auto third = test::startTask(retryRecordingProcessing(caller, id));
    EXPECT_TRUE(third->done);
    EXPECT_EQ(navigator->depth(), 3);
    EXPECT_EQ(recordings->callCount(Call::retry), 1);

    closeTop();
    // Closing the screen ends the wait inside the first retry, and that is when the id leaves the
    // set. Checking the set before the task is done would be too early.
    NORVASH_ASSERT_EVENTUALLY(first->done);
    EXPECT_EQ(first->errorText(), QString());
    EXPECT_FALSE(_recordingRetriesInFlight().contains(id));

    // Without a session the retried recording waits for its student again.
    const QString loose = failedRow(QStringLiteral("upload_failed"), std::nullopt);
    // With no session to process, the same call leads to choosing a student, and the row's 30
    // seconds are passed along.
    auto unattached = test::startTask(retryRecordingProcessing(caller, loose));
    NORVASH_ASSERT_EVENTUALLY(qobject_cast<StudentFormatScreen *>(navigator->top()));
    EXPECT_EQ(rowOf(loose)->state, QStringLiteral("captured"));
    ASSERT_EQ(studentArgs.size(), 1);
    EXPECT_EQ(studentArgs.first().recordingId, loose);
    EXPECT_EQ(studentArgs.first().durationSeconds, 30);
    closeTop();
    NORVASH_ASSERT_EVENTUALLY(unattached->done);
    EXPECT_EQ(unattached->errorText(), QString());

    // A retry the pipeline cannot carry out reaches the caller; the id is free again.
    const QString broken = failedRow(QStringLiteral("upload_failed"), std::nullopt);
    // Turned on after the row is written, since `addRow` writes to the same table, and turned off
    // before anything else uses the storage.
    failStatements(QStringLiteral("recording_outbox_rows"));
    auto failing = test::startTask(retryRecordingProcessing(caller, broken));
    NORVASH_ASSERT_EVENTUALLY(failing->done);
    failStatements(QString());
    EXPECT_TRUE(failing->errorText().contains(QStringLiteral("Injected storage fault"))) << qPrintable(failing->errorText());
    EXPECT_FALSE(_recordingRetriesInFlight().contains(broken));
    // The failed retry opened no screen, so the caller is still on top.
    EXPECT_EQ(navigator->top(), caller);
}

TEST_F(RecordingRecoveryTest, TheNextStepCarriesTheReservationTheRecordingWasMadeFor)
{
    putSchedule(QStringLiteral("sched-1"));
    runCoro(repos().put(QStringLiteral("schedules"), {{QStringLiteral("pre_memo"), QStringLiteral("진로 고민 이야기")}},
                        QStringLiteral("sched-1")));
    // The reservation and its memo were written straight to the repositories, so the store has to
    // be refreshed before the recovery can find them there.
    runCoro(store->refresh());

    RecordingOutboxRowsCompanion watched;
    // The reservation is named in the upload headers alone; the row has no session to lead to it.
    // The flow has to go from `sched-1` to the schedule and on to its memo.
    watched.uploadHeaders = std::optional<Json>(Json{{"watchScheduleId", "sched-1"}});
    watched.originalDurationSeconds = std::optional<qint64>(42);
    watched.studentId = std::optional<QString>(QStringLiteral("s1"));
    const QString withReservation = addRow(RecordingOutboxState::captured, std::nullopt, watched);
    const QString plain = addRow(RecordingOutboxState::captured, std::nullopt);

    // Each screen is closed and its flow finished before the next starts. Otherwise the second
    // wait could be met by the screen left over from the first.
    for (const QString &id : {withReservation, plain}) {
        auto opening = test::startTask(openRecordingAssignmentOrProcessing(caller, id));
        NORVASH_ASSERT_EVENTUALLY(qobject_cast<StudentFormatScreen *>(navigator->top()));
        closeTop();
        NORVASH_ASSERT_EVENTUALLY(opening->done);
        EXPECT_EQ(opening->errorText(), QString());
    }
    // The arguments are in the order of the loop: index 0 is the reserved recording, index 1 the
    // plain one.
    ASSERT_EQ(studentArgs.size(), 2);
    const RecordingStudentArgs &reserved = studentArgs.at(0);
    EXPECT_EQ(reserved.recordingId, withReservation);
    EXPECT_EQ(reserved.durationSeconds, 42);
    ASSERT_TRUE(reserved.schedule);
    EXPECT_EQ(reserved.scheduleId, std::optional<QString>(QStringLiteral("sched-1")));
    EXPECT_EQ(reserved.memo, std::optional<QString>(QStringLiteral("진로 고민 이야기")));
    EXPECT_EQ(reserved.studentId, std::optional<QString>(QStringLiteral("s1")));
    const RecordingStudentArgs &unreserved = studentArgs.at(1);
    // The plain row was given no duration, which arrives as 0.
    EXPECT_EQ(unreserved.durationSeconds, 0);
    EXPECT_FALSE(unreserved.schedule);
    EXPECT_EQ(unreserved.scheduleId, std::nullopt);
    EXPECT_EQ(unreserved.memo, std::nullopt);

    // A recording with a session goes to its processing.
    putSession(QStringLiteral("voice-2"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                           {QStringLiteral("status"), QStringLiteral("recording")}});
    // The state is `captured`, as for the two rows above; the session is what sends this one to
    // processing.
    const QString attached = addRow(RecordingOutboxState::captured, QStringLiteral("voice-2"));
    auto processing = test::startTask(openRecordingAssignmentOrProcessing(caller, attached));
    NORVASH_ASSERT_EVENTUALLY(qobject_cast<AiProcessingScreen *>(navigator->top()));
    closeTop();
    NORVASH_ASSERT_EVENTUALLY(processing->done);

    // The screen that asked has gone: nothing opens.
    navigator->back();
    // `plain` opened the student screen in the loop above, so it would do so again if the caller
    // were still there. The depth of 1 and the unchanged count of 2 show that the route was not
    // used.
    auto late = test::startTask(openRecordingAssignmentOrProcessing(caller, plain));
    NORVASH_ASSERT_EVENTUALLY(late->done);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(studentArgs.size(), 2);
}

TEST_F(RecordingRecoveryTest, TypedTextTakesThePlaceOfAnEmptyTranscription)
{
    // A voice memo: its transcribe-only session names its record.
    runCoro(repos().put(QStringLiteral("records"),
                        {{QStringLiteral("kind"), QStringLiteral("voice_memo")},
                         {QStringLiteral("capture_source"), QStringLiteral("recording")},
                         {QStringLiteral("occurred_at"), QDateTime(QDate(2026, 3, 9), QTime(15, 0))},
                         {QStringLiteral("academic_year"), 2026},
                         {QStringLiteral("body"), QStringLiteral("김하나 쉬는 시간 혼자 있음")},
                         {QStringLiteral("primary_student_id"), QStringLiteral("s1")},
                         {QStringLiteral("review_state"), QStringLiteral("draft")},
                         {QStringLiteral("ai_fields"), Json::object()},
                         {QStringLiteral("sensitive"), false},
                         {QStringLiteral("risk_flag"), false}},
                        QStringLiteral("memo-rec")));
    // This link is where the editor's list of linked students comes from; the test expects `s1` in
    // it.
    runCoro(repos().recordStudents().put(RecordStudentEntity{QStringLiteral("link-1"), QStringLiteral("memo-rec"),
                                                             QStringLiteral("s1")}));
    // The `transcribe_only` pipeline and the record id lead to the memo editor. The counselling
    // session further down has neither and leads to text entry.
    putSession(QStringLiteral("memo-session"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                                {QStringLiteral("status"), QStringLiteral("failed")},
                                                {QStringLiteral("pipeline"), QStringLiteral("transcribe_only")},
                                                {QStringLiteral("record_id"), QStringLiteral("memo-rec")}});
    const QString memo = failedRow(QStringLiteral("stt_empty"), QStringLiteral("memo-session"));

    // Left without saving: the recording stays failed.
    auto leaving = test::startTask(openRecordingManualEntry(caller, memo));
    NORVASH_ASSERT_EVENTUALLY(qobject_cast<ObservationMemoScreen *>(navigator->top()));
    auto *editor = static_cast<ObservationMemoScreen *>(navigator->top());
    EXPECT_EQ(editor->title(), QStringLiteral("메모 쓰기"));
    ASSERT_EQ(memoArgs.size(), 1);
    EXPECT_EQ(memoArgs.first().recordId, std::optional<QString>(QStringLiteral("memo-rec")));
    EXPECT_EQ(memoArgs.first().initialText, std::optional<QString>(QStringLiteral("김하나 쉬는 시간 혼자 있음")));
    EXPECT_EQ(memoArgs.first().linkedStudentIds, QStringList{QStringLiteral("s1")});
    EXPECT_TRUE(memoArgs.first().writeAsNew);
    EXPECT_EQ(memoArgs.first().captureSource, RecordCaptureSource::typed);
    closeTop();
    NORVASH_ASSERT_EVENTUALLY(leaving->done);
    EXPECT_EQ(leaving->errorText(), QString());
    // The row has to survive an abandoned edit unchanged, because the second attempt below starts
    // from the same one.
    EXPECT_EQ(rowOf(memo)->state, QStringLiteral("failed"));

    // Saved: the recording is resolved and the store sees the new memo.
    auto saving = test::startTask(openRecordingManualEntry(caller, memo));
    NORVASH_ASSERT_EVENTUALLY(qobject_cast<ObservationMemoScreen *>(navigator->top()));
    settleScreen(navigator->top());
    // (The writes above have started passes of their own; they end first.)
    runCoro(store->refresh());
    // Taken after a refresh of its own, so that passes begun by the earlier writes are not counted
    // as the one the save causes.
    const quint64 passesBefore = store->hydrationGeneration();
    tap(QStringLiteral("observation-memo-save"));
    NORVASH_ASSERT_EVENTUALLY(saving->done);
    EXPECT_EQ(saving->errorText(), QString());
    // Resolving removes the row from the outbox, so there is no final state to look up.
    EXPECT_EQ(rowOf(memo), std::nullopt);
    EXPECT_EQ(navigator->top(), caller);
    EXPECT_GT(store->hydrationGeneration(), passesBefore) << "the store was refreshed";

    // A counselling recording: text entry with the student fixed and the
    // same session id every time.
    putSchedule(QStringLiteral("sched-9"));
    putSession(QStringLiteral("counsel-session"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                                   {QStringLiteral("status"), QStringLiteral("failed")},
                                                   {QStringLiteral("schedule_id"), QStringLiteral("sched-9")}});
    const QString counsel = failedRow(QStringLiteral("stt_empty"), QStringLiteral("counsel-session"));
    // Both attempts are closed without saving, so the second begins from the same failed row and
    // its arguments can be compared with the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto entering = test::startTask(openRecordingManualEntry(caller, counsel));
        NORVASH_ASSERT_EVENTUALLY(qobject_cast<TextEntryScreen *>(navigator->top()));
        closeTop();
        NORVASH_ASSERT_EVENTUALLY(entering->done);
    }
    ASSERT_EQ(textArgs.size(), 2);
    for (const TextEntryArgs &args : textArgs) {
        EXPECT_EQ(args.studentId, std::optional<QString>(QStringLiteral("s1")));
        EXPECT_TRUE(args.studentFixed);
        EXPECT_EQ(args.scheduleId, std::optional<QString>(QStringLiteral("sched-9")));
        // The id is worked out from the recording's id, so both attempts must give the same one
        // and a repeated entry does not get a new session.
        EXPECT_EQ(args.sessionId, std::optional<QString>(textRecoverySessionId(counsel)));
        EXPECT_EQ(args.occurredAt, QDateTime(QDate(2026, 3, 9), QTime(15, 0)));
        // The callback is checked for being there and is not called, which is why the row is still
        // failed afterwards.
        EXPECT_TRUE(bool(args.onSaved));
    }
    EXPECT_EQ(rowOf(counsel)->state, QStringLiteral("failed"));

    // Any other failure cannot be typed over: the message shows for 4 s.
    const QString uploadFailed = failedRow(QStringLiteral("upload_failed"), QStringLiteral("counsel-session"));
    auto refused = test::startTask(openRecordingManualEntry(caller, uploadFailed));
    NORVASH_ASSERT_EVENTUALLY(refused->done);
    // A refusal is not an error to the task: it ends normally and the user is told by the message.
    EXPECT_EQ(refused->errorText(), QString());
    EXPECT_EQ(navigator->top(), caller);
    NORVASH_ASSERT_EVENTUALLY_EQ(snackText(), QStringLiteral("직접 입력 화면을 열지 못했어요. 다시 시도해 주세요."));
    test::saveScreen(window.get(), QStringLiteral("phone-recording-manual-entry-refused"));
    // The fake clock stops at 3.9 s, just short of the 4 s limit, and events are run so that a
    // message hidden too soon would be noticed. Another 200 ms makes 4.1 s, past the limit.
    clock.advance(3900ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(snacks()->isShowingSnack());
    clock.advance(200ms);
    NORVASH_ASSERT_EVENTUALLY(!snacks()->isShowingSnack());
    // Still the two entries from the loop, so the refused recording did not reach the text route.
    EXPECT_EQ(textArgs.size(), 2);
}

} // namespace
} // namespace norvash::mobile
