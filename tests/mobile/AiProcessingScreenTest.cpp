// The phone processing screen over the account's real recording pipeline:
// outbox rows in the account database, the service's recording calls from
// the fake recording service, the options sheet, the draft opening and the
// ways out of a failed recording.
#include "PhoneScreenFixture.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "domain/EntityIds.h"
#include "fakeservice/FakeRecordingService.h"
#include "mobile/record/AiProcessingScreen.h"
#include "mobile/records/RecordDetailScreen.h"
#include "mobile/record/DraftReviewScreen.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/LiveDraftPreview.h"
#include "support/WaitAssert.h"

#include <QProgressBar>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::start;
using Call = fake::FakeRecordingService::Call;
using namespace std::chrono_literals;

// Each test prepares three things: an outbox row made by addRow, the service's answer set on
// `recordings`, and a screen pushed by open. After that the screen moves only when an event about
// its row arrives. touch sends one without a change, while reconcile asks the service for the
// session's status and writes what comes back to the row. Outcomes arrive through the event loop,
// so the tests wait for them before they check anything else.
class AiProcessingScreenTest : public test::PhoneScreenTest {
protected:
    void SetUp() override
    {
        // Both keys come back below: fmt_summary5 as the teacher's default format and fmt_neis as
        // the format of a finished draft. The list is filled before the base SetUp so that it is
        // already there for whatever that sets up.
        formats = Json::array({Json{{"key", "fmt_neis"}, {"name", "NEIS 누가기록"}, {"description", ""}},
                               Json{{"key", "fmt_summary5"}, {"name", "핵심 5줄"}, {"description", ""}}});
        test::PhoneScreenTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so this one has to
        // stop by itself. Without the check the lines below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        recordings = std::make_unique<fake::FakeRecordingService>(service);
        // Several tests name a session, such as session-1, that exists only in their outbox row
        // and is never put in the store.
        recordings->setAcceptAllSessions(true);
        putHomeroom();
        runCoro(store->refresh());
    }
    void TearDown() override
    {
        // The window goes while the account still exists, and one turn of the event loop then runs
        // what its destruction queued. Only after that is the account closed.
        window.reset();
        QCoreApplication::processEvents();
        // The account goes first: its last requests still reach the fake
        // recording service's routes while it closes.
        test::PhoneScreenTest::TearDown();
        recordings.reset();
    }

    // Looked up through the session's scope on every call and used without a null check, so it
    // needs a signed-in account. The signed-out test below never calls it.
    RecordingPipelineCoordinator &pipeline() { return session().scope()->recordingPipeline(); }

    // A recording of student s1 in `state`, for `sessionId`; `columns` adds to it.
    QString addRow(RecordingOutboxState state, const QString &sessionId, RecordingOutboxRowsCompanion columns = {})
    {
        // The row starts as an ordinary capture and one patch then puts it straight into `state`,
        // skipping the steps between. No audio file exists at this path, so a row made here can't
        // really be uploaded.
        const QString id = runCoro(pipeline().outbox().beginCapture(u"/nonexistent/" + sessionId + u".m4a",
                                                                    QStringLiteral("audio/mp4")));
        // The session and student set here replace whatever the caller put in those two columns.
        columns.sessionId = std::optional<QString>(sessionId);
        columns.studentId = std::optional<QString>(QStringLiteral("s1"));
        runCoro(pipeline().outbox().patch(id, state, std::move(columns)));
        return id;
    }
    // A new event on the stream: the row touched without a change.
    void touch(const QString &id) { runCoro(pipeline().outbox().patch(id, std::nullopt, {})); }

    // `pushed` holds the pending push of the latest screen, and its `done` turns true once that
    // screen has left the navigator. The next open overwrites it, so a test that opens a second
    // screen first goes back and waits for `done`.
    AiProcessingScreen *open(const QString &id)
    {
        auto *screen = static_cast<AiProcessingScreen *>(routes.processing(id));
        pushed = start(navigator->push(screen));
        settleScreen(screen);
        return screen;
    }
    // Searches the whole window, since the sheet is shown over the screen. The result is null
    // while no sheet is open, so wait for panels() to reach 1 before using it.
    AiDraftOptionsPanel *panel() const { return window->findChild<AiDraftOptionsPanel *>(); }
    int panels() const { return int(window->findChildren<AiDraftOptionsPanel *>().size()); }
    // Escape goes to the topmost overlay, as a key press by the teacher would. Waiting for the
    // panel to be gone matters to callers that next wait for one sheet: the old one, still
    // closing, would otherwise pass for the new one.
    void dismissSheet()
    {
        ModalOverlay *top = DialogHost::of(window.get())->top();
        ASSERT_NE(top, nullptr);
        QTest::keyClick(top, Qt::Key_Escape);
        NORVASH_ASSERT_EVENTUALLY_EQ(panels(), 0);
    }
    // A missing label reads as an empty string, so a comparison fails with both values shown
    // instead of crashing on a null pointer.
    QString words(const QString &name) const
    {
        auto *label = find<KoreanWordText>(name);
        return label ? label->text() : QString();
    }
    // The named widget may be the Pressable itself or only a wrapper around one. The click goes to
    // the widget if it is pressable, else to the first Pressable inside it, else to the widget as
    // it is.
    static void pressIn(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        auto *pressable = qobject_cast<Pressable *>(widget);
        if (!pressable)
            pressable = widget->findChild<Pressable *>();
        QTest::mouseClick(pressable ? static_cast<QWidget *>(pressable) : widget, Qt::LeftButton);
    }
    // Empty while no snack is showing, so a message left over from an earlier one can't satisfy a
    // wait.
    QString snackText() const { return snacks()->isShowingSnack() ? snacks()->currentMessage() : QString(); }
    // An enrolled transcript whose middle sentences the teacher should assign.
    static Json uncertainTranscript()
    {
        // Three of the four sentences carry U. That is one more than the limit of 2 set in the
        // sheet test, so that test can tell a limited list from a complete one.
        QList<SttSegment> segments{{0, 1000, QStringLiteral("T"), QStringLiteral("요즘 어떻게 지내니?"), {}},
                                   {1000, 2000, QStringLiteral("U"), QStringLiteral("친구랑 다퉜어요."), {}},
                                   {2000, 3000, QStringLiteral("U"), QStringLiteral("시험도 걱정돼요."), {}},
                                   {3000, 4000, QStringLiteral("U"), QStringLiteral("잠도 잘 못 자요."), {}}};
        return SttTranscript(QStringLiteral("sherpa"), QStringLiteral("1"), true, segments).toJson();
    }
    // The defaults describe a counselling with an enrolled transcript, the case in which uncertain
    // sentences are offered. Callers change one argument to leave that case; std::nullopt gives a
    // row without a transcript.
    RecordingOutboxRowsCompanion optionsColumns(const QString &recordKind = QStringLiteral("counsel_student"),
                                                std::optional<Json> transcript = uncertainTranscript())
    {
        RecordingOutboxRowsCompanion columns;
        columns.topics = std::optional<QStringList>(QStringList{QStringLiteral("peer")});
        columns.counselKind = std::optional<QString>(QStringLiteral("student"));
        columns.recordKind = recordKind;
        columns.transcript = std::move(transcript);
        return columns;
    }

    std::unique_ptr<fake::FakeRecordingService> recordings;
};

// --- following the row ------------------------------------------------------------------------

TEST_F(AiProcessingScreenTest, OnlyItsOwnRowMovesTheScreenAndClosingStopsFollowing)
{
    // This row exists only to make events about another recording. Its failed state would show at
    // once if a screen took it for its own.
    const QString other = addRow(RecordingOutboxState::failed, QStringLiteral("session-2"));
    recordings->setStatus(QStringLiteral("session-1"), fake::FakeRecordingService::processingStatus());
    RecordingOutboxRowsCompanion timed;
    // The progress estimate depends on the length of the recording. For these 60 seconds the test
    // expects one half after 22.5 seconds of transcribing.
    timed.originalDurationSeconds = std::optional<qint64>(60);
    const QString id = addRow(RecordingOutboxState::processing, QStringLiteral("session-1"), timed);

    // A screen for a recording the outbox does not hold keeps its default view.
    AiProcessingScreen *lost = open(QStringLiteral("no-such-recording"));
    touch(other);
    settleScreen(lost);
    EXPECT_FALSE(lost->row());
    EXPECT_EQ(lost->view().state, RecordingOutboxState::waitingSessionSync);
    EXPECT_EQ(words(QStringLiteral("processing-title")), u"상담 내용을 정리하고 있어요");
    EXPECT_EQ(words(QStringLiteral("processing-subtitle")), u"상담 정보를 동기화하고 있어요");
    EXPECT_FALSE(lost->tickerRunning());
    navigator->back();
    NORVASH_ASSERT_EVENTUALLY(pushed->done);

    // Its own recording, being transcribed: the bar moves with the clock.
    AiProcessingScreen *screen = open(id);
    NORVASH_ASSERT_EVENTUALLY(screen->row() && screen->row()->id == id);
    EXPECT_TRUE(screen->isFollowing());
    NORVASH_ASSERT_EVENTUALLY(screen->tickerRunning());
    settleScreen(screen);
    ASSERT_NE(find<QProgressBar>(QStringLiteral("processing-stt-progress")), nullptr);
    // The clock moves only when told to, so the fraction is exact: 22.5 seconds give 0.5. The next
    // half second reaches 23 seconds, a whole second, and that is when the bar itself is redrawn.
    clock.advance(22'500ms);
    EXPECT_DOUBLE_EQ(*screen->sttProgress(), 0.5);
    // The bar moves on the next whole second.
    clock.advance(500ms);
    auto *bar = find<QProgressBar>(QStringLiteral("processing-stt-progress"));
    ASSERT_NE(bar, nullptr);
    // The bar counts in thousandths with the fraction cut off, so one half is 500. A value above
    // that proves the tick after the half-way point reached the widget.
    EXPECT_EQ(bar->value(), int(*screen->sttProgress() * 1000));
    EXPECT_GT(bar->value(), 500);
    // Ten minutes is far beyond the estimate for this recording. The fraction stops at 0.95, so
    // the bar doesn't look finished while the service is still transcribing.
    clock.advance(10min);
    EXPECT_DOUBLE_EQ(*screen->sttProgress(), 0.95);
    EXPECT_EQ(screen->view().steps.at(2).title, u"받아쓰는 중");

    // Transcribed: the ticker stops with the stage.
    recordings->setStatus(QStringLiteral("session-1"),
                          fake::FakeRecordingService::processingStatus(QStringLiteral("transcribed")));
    // The new status takes the real way to the screen: reconcile fetches it, the row changes, and
    // the screen hears of the row.
    runCoro(pipeline().reconcile(id));
    NORVASH_ASSERT_EVENTUALLY(!screen->tickerRunning());
    settleScreen(screen);
    EXPECT_FALSE(screen->sttProgress());
    EXPECT_EQ(screen->view().steps.at(3).title, u"주제 제안 중");
    EXPECT_EQ(find<QProgressBar>(QStringLiteral("processing-stt-progress")), nullptr);

    // Back to transcribing, then closed: listener, stream and ticker go, the pipeline goes on.
    recordings->setStatus(QStringLiteral("session-1"), fake::FakeRecordingService::processingStatus());
    runCoro(pipeline().reconcile(id));
    NORVASH_ASSERT_EVENTUALLY(screen->tickerRunning());
    // Counted while the ticker runs, so closing the screen must lower the number by exactly one.
    // If the ticker had not started yet, the comparison below would mean nothing.
    const int timersBefore = clock.activeTimerCount();
    // The navigator may delete the screen once it is popped. The QPointer then turns null and the
    // checks on the closed screen are skipped instead of reading freed memory.
    QPointer<AiProcessingScreen> closing(screen);
    navigator->back();
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    EXPECT_EQ(clock.activeTimerCount(), timersBefore - 1);
    if (closing) {
        EXPECT_FALSE(closing->isFollowing());
        EXPECT_FALSE(closing->tickerRunning());
    }
    recordings->setStatus(QStringLiteral("session-1"),
                          fake::FakeRecordingService::optionsPendingStatus({QStringLiteral("peer")}, QStringLiteral("student")));
    // With the screen gone the row still reaches options_pending, which would have opened the
    // sheet on a following screen. The turn of the event loop below gives a late notice its chance
    // before the sheets are counted.
    runCoro(pipeline().reconcile(id));
    EXPECT_EQ(runCoro(pipeline().get(id))->state, u"options_pending");
    QCoreApplication::processEvents();
    EXPECT_EQ(panels(), 0);
}

TEST_F(AiProcessingScreenTest, WithoutAnAccountTheDefaultViewStaysAndItsActionsDoNothing)
{
    runCoro(session().signOut());
    AiProcessingScreen *screen = open(QStringLiteral("recording-1"));
    EXPECT_FALSE(screen->isFollowing());
    EXPECT_EQ(screen->view().title, u"상담 내용을 정리하고 있어요");
    EXPECT_EQ(screen->view().subtitle, u"상담 정보를 동기화하고 있어요");
    EXPECT_EQ(text(QStringLiteral("processing-when")), QString());
    // Called directly, and runCoro waits for each to end, so a screen or snack that one of them
    // brought up would be there for the checks that follow.
    runCoro(screen->_retry());
    runCoro(screen->_retryStream());
    runCoro(screen->_writeManually());
    EXPECT_EQ(navigator->top(), screen);
    EXPECT_FALSE(snacks()->isShowingSnack());
    tap(QStringLiteral("processing-secondary"));
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    EXPECT_EQ(navigator->depth(), 1);
}

// --- draft options ----------------------------------------------------------------------------

TEST_F(AiProcessingScreenTest, PendingOptionsOpenTheSheetOnceAndComeBackAfterADismissal)
{
    writeState(QStringLiteral("mobile_default_format"), QStringLiteral("fmt_summary5"));
    // The cached catalog is read, changed and written back so that its other entries stay; only
    // `stt` is replaced as a whole. An empty cache starts from an empty object. The refresh
    // afterwards lets the store see both this and the default format.
    Json catalog = runCoro(db().readCache(QStringLiteral("m2.catalog_config"))).value_or(Json::object());
    catalog["stt"] = Json{{"uncertain_review_max", 2}};
    runCoro(db().writeCache(QStringLiteral("m2.catalog_config"), catalog));
    runCoro(store->refresh());
    recordings->setStatus(QStringLiteral("session-1"),
                          fake::FakeRecordingService::optionsPendingStatus({QStringLiteral("peer")}, QStringLiteral("student")));
    const QString id = addRow(RecordingOutboxState::optionsPending, QStringLiteral("session-1"), optionsColumns());

    AiProcessingScreen *screen = open(id);
    NORVASH_ASSERT_EVENTUALLY_EQ(panels(), 1);
    EXPECT_FALSE(screen->preparingOptions());
    const AiDraftOptionsSettings &settings = panel()->settings();
    EXPECT_TRUE(settings.requireCounselKind);
    EXPECT_EQ(settings.suggestedCounselKind, CounselKind::student);
    EXPECT_EQ(settings.submittingLabel, u"옵션 저장 중");
    // Three sentences are uncertain and the catalog allows 2, so two are offered.
    EXPECT_EQ(settings.uncertainSegments.size(), 2);
    EXPECT_EQ(panel()->formatKey(), store->defaultFormat());
    EXPECT_EQ(panel()->topics(), QStringList{QStringLiteral("peer")});

    // Further events while it is open leave one sheet.
    touch(id);
    touch(id);
    // The screen hears of the row again; a late notice would otherwise bring
    // the sheet back right after the dismissal below.
    const QDateTime touched = runCoro(pipeline().get(id))->updatedAt;
    NORVASH_ASSERT_EVENTUALLY(screen->row() && screen->row()->updatedAt == touched);
    QCoreApplication::processEvents();
    EXPECT_EQ(panels(), 1);

    // Dismissed: the next event brings it back, and so does the foot button.
    dismissSheet();
    EXPECT_FALSE(screen->optionsOpen());
    settleScreen(screen);
    EXPECT_EQ(words(QStringLiteral("processing-title")), u"초안 옵션을 확인해 주세요");
    touch(id);
    NORVASH_ASSERT_EVENTUALLY_EQ(panels(), 1);
    dismissSheet();
    settleScreen(screen);
    // No row event is sent this time, so the button alone has to bring the sheet back.
    tap(QStringLiteral("processing-primary"));
    NORVASH_ASSERT_EVENTUALLY_EQ(panels(), 1);
    dismissSheet();

    // Uncertain sentences are offered only from an enrolled transcript of a counselling.
    const struct {
        const char *name;
        QString recordKind;
        bool enrolled;
    } cases[] = {
        {"a voice memo", QStringLiteral("voice_memo"), true},
        {"no teacher voice profile", QStringLiteral("counsel_student"), false},
    };
    // Each case breaks one of the two conditions and keeps the other. The three U sentences and
    // the limit of 2 stay as they were, so an empty list can only come from the broken condition.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json transcript = uncertainTranscript();
        transcript["enrolled"] = c.enrolled;
        const QString otherId = addRow(RecordingOutboxState::optionsPending, QStringLiteral("session-1"),
                                       optionsColumns(c.recordKind, transcript));
        navigator->back();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
        open(otherId);
        NORVASH_ASSERT_EVENTUALLY_EQ(panels(), 1);
        EXPECT_TRUE(panel()->settings().uncertainSegments.isEmpty());
        dismissSheet();
    }
}

TEST_F(AiProcessingScreenTest, AFailedOptionSaveOffersARetryAndASavedOneShowsTheDraftAsItGrows)
{
    recordings->setStatus(QStringLiteral("session-1"),
                          fake::FakeRecordingService::optionsPendingStatus({QStringLiteral("peer")}, QStringLiteral("student")));
    const QString id = addRow(RecordingOutboxState::optionsPending, QStringLiteral("session-1"),
                              optionsColumns(QStringLiteral("counsel_student"), std::nullopt));
    // Only the first save is answered with a 500; the second goes through, which makes two calls
    // in all.
    recordings->scriptAnswer(Call::options, 1, 500, QStringLiteral("internal_error"));

    AiProcessingScreen *screen = open(id);
    NORVASH_ASSERT_EVENTUALLY_EQ(panels(), 1);
    pressIn(panel()->findChild<QWidget *>(QStringLiteral("ai-draft-options-submit")));
    NORVASH_ASSERT_EVENTUALLY(snackText().startsWith(AiProcessingScreen::optionsFailedFallback));
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), u"다시 시도");
    // The first try has to be over before submit is called again, or the second call would meet a
    // sheet that is still submitting.
    NORVASH_ASSERT_EVENTUALLY(!panel()->isSubmitting());
    EXPECT_EQ(panels(), 1) << "the sheet stays for another try";

    // The second try goes through; the draft then grows on the screen.
    panel()->submit();
    NORVASH_ASSERT_EVENTUALLY_EQ(panels(), 0);
    EXPECT_EQ(recordings->callCount(Call::options), 2);
    NORVASH_ASSERT_EVENTUALLY_EQ(runCoro(pipeline().get(id))->state, u"processing");
    Json growing = fake::FakeRecordingService::processingStatus(QStringLiteral("transcribed"));
    growing["draft_preview"] = "쉬는 시간에 친구와";
    // The growing text is part of the status answer, so it reaches the screen only with the
    // reconcile that follows.
    recordings->setStatus(QStringLiteral("session-1"), growing);
    runCoro(pipeline().reconcile(id));
    NORVASH_ASSERT_EVENTUALLY_EQ(screen->draftPreview(), u"쉬는 시간에 친구와");
    settleScreen(screen);
    EXPECT_TRUE(screen->view().liveDraft);
    EXPECT_EQ(words(QStringLiteral("processing-title")), u"초안 확인");
    EXPECT_TRUE(shown(QStringLiteral("processing-draft-area")));
    EXPECT_FALSE(shown(QStringLiteral("processing-checklist")));
    EXPECT_EQ(find<LiveDraftPreview>(QStringLiteral("processing-draft-preview"))->currentText(), u"쉬는 시간에 친구와");
}

// --- the finished draft -----------------------------------------------------------------------

TEST_F(AiProcessingScreenTest, ADoneRecordingOpensItsDraftOnce)
{
    const QString id = addRow(RecordingOutboxState::done, QStringLiteral("voice-1"));
    // Not in the store yet: the teacher hears why, and the next event tries again.
    AiProcessingScreen *screen = open(id);
    NORVASH_ASSERT_EVENTUALLY_EQ(snackText(), AiProcessingScreen::draftMissingMessage);
    // The first attempt must have ended before the events below, so that they start a new one
    // instead of falling into it.
    NORVASH_ASSERT_EVENTUALLY(!screen->openingDraft());
    EXPECT_EQ(navigator->top(), screen);

    putSession(QStringLiteral("voice-1"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                           {QStringLiteral("status"), QStringLiteral("draft_ready")},
                                           {QStringLiteral("format_key"), QStringLiteral("fmt_neis")},
                                           {QStringLiteral("draft_text"), QStringLiteral("녹음 초안")}});
    // Three events come in quick succession, and all of them find the draft ready. The first may
    // open it; the others must not open it again.
    touch(id);
    touch(id);
    touch(id);
    NORVASH_ASSERT_EVENTUALLY(qobject_cast<DraftReviewScreen *>(navigator->top()) != nullptr);
    auto *review = static_cast<DraftReviewScreen *>(navigator->top());
    EXPECT_EQ(review->record()->id(), u"voice-1");
    EXPECT_TRUE(review->isNewDraft());
    QCoreApplication::processEvents();
    // The first screen plus the review: the processing screen has given up its place. The single
    // haptic shows that the opening ran once and that the earlier attempt, which found no draft,
    // gave none.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(haptics.medium, 1);
}

TEST_F(AiProcessingScreenTest, ADoneRecordingWhoseSessionMovedOnOpensTheRecordOrChecksAgain)
{
    const struct {
        const char *status;
        bool detail;
    } cases[] = {{"confirmed", true}, {"failed", true}, {"processing", false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Every case gets its own session, voice-1 to voice-3, so rows and sessions of earlier
        // cases can't answer for it.
        const QString sessionId = QStringLiteral("voice-%1").arg(++n);
        putSession(sessionId, {{QStringLiteral("source"), QStringLiteral("voice")},
                               {QStringLiteral("status"), QString::fromLatin1(c.status)}});
        recordings->setStatus(sessionId, fake::FakeRecordingService::processingStatus());
        const QString id = addRow(RecordingOutboxState::done, sessionId);
        AiProcessingScreen *screen = open(id);
        if (c.detail) {
            NORVASH_ASSERT_EVENTUALLY(navigator->top() != screen);
            auto *detail = qobject_cast<RecordDetailScreen *>(navigator->top());
            ASSERT_NE(detail, nullptr);
            EXPECT_EQ(detail->shownRecord()->id(), sessionId);
        } else {
            NORVASH_ASSERT_EVENTUALLY_EQ(snackText(), AiProcessingScreen::draftPendingMessage);
            EXPECT_EQ(navigator->top(), screen);
            EXPECT_FALSE(screen->openingDraft());
        }
        // Clears the stack whether the case ended on the record or stayed on the processing
        // screen. The snack is hidden as well, so no message carries over into the next case.
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
        navigator->hideCurrentSnack();
    }
}

// --- failed recordings ------------------------------------------------------------------------

TEST_F(AiProcessingScreenTest, NoSpeechFoundOpensTypedEntryForTheSameStudent)
{
    putSession(QStringLiteral("voice-1"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                           {QStringLiteral("status"), QStringLiteral("failed")}});
    RecordingOutboxRowsCompanion failure;
    failure.lastError = std::optional<QString>(QStringLiteral("stt_empty"));
    const QString id = addRow(RecordingOutboxState::failed, QStringLiteral("voice-1"), failure);
    std::optional<TextEntryArgs> entry;
    routes.textEntry = [&entry](const TextEntryArgs &args) {
        entry = args;
        return phoneStandInScreen(QStringLiteral("글로 상담 입력"));
    };

    AiProcessingScreen *screen = open(id);
    NORVASH_ASSERT_EVENTUALLY(screen->row());
    settleScreen(screen);
    EXPECT_EQ(screen->view().subtitle, u"녹음에서 말소리를 찾지 못했어요. 다시 녹음하거나 직접 적어 주세요.");
    EXPECT_EQ(words(QStringLiteral("processing-title")), u"처리를 마치지 못했어요");
    tap(QStringLiteral("processing-primary"));
    NORVASH_ASSERT_EVENTUALLY(entry.has_value());
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    EXPECT_EQ(entry->studentId, u"s1");
    EXPECT_EQ(entry->occurredAt, QDateTime(QDate(2026, 3, 9), QTime(15, 0)));
    EXPECT_TRUE(entry->studentFixed);
    // The typed note gets a session id computed from the recording's id; it does not reuse
    // voice-1, the failed voice session.
    EXPECT_EQ(entry->sessionId, textRecoverySessionId(id));
    EXPECT_EQ(navigator->depth(), 2);

    // Saving the typed note lets the recording go.
    ASSERT_TRUE(entry->onSaved);
    // Called without a record: removing the outbox row depends only on the recording this callback
    // was made for.
    runCoro(entry->onSaved(nullptr));
    EXPECT_FALSE(runCoro(pipeline().get(id)));
}

TEST_F(AiProcessingScreenTest, FailuresOfferTheirRetryAndRefusalsExplainThemselves)
{
    // A session without its student: typed entry cannot take its place.
    putSession(QStringLiteral("voice-1"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                           {QStringLiteral("status"), QStringLiteral("failed")},
                                           {QStringLiteral("student_id"), nullptr}});
    RecordingOutboxRowsCompanion empty;
    empty.lastError = std::optional<QString>(QStringLiteral("stt_empty"));
    const QString silent = addRow(RecordingOutboxState::failed, QStringLiteral("voice-1"), empty);
    AiProcessingScreen *screen = open(silent);
    NORVASH_ASSERT_EVENTUALLY(screen->row());
    settleScreen(screen);
    tap(QStringLiteral("processing-primary"));
    NORVASH_ASSERT_EVENTUALLY_EQ(snackText(), AiProcessingScreen::manualEntryFailedMessage);
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), u"다시 시도");
    EXPECT_EQ(navigator->top(), screen);
    navigator->back();
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    navigator->hideCurrentSnack();

    // An upload that failed goes back on its way.
    putSession(QStringLiteral("voice-2"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                           {QStringLiteral("status"), QStringLiteral("recording")}});
    RecordingOutboxRowsCompanion upload;
    upload.lastError = std::optional<QString>(QStringLiteral("upload_failed"));
    const QString failed = addRow(RecordingOutboxState::failed, QStringLiteral("voice-2"), upload);
    screen = open(failed);
    NORVASH_ASSERT_EVENTUALLY(screen->row());
    settleScreen(screen);
    EXPECT_EQ(screen->view().actions.first().label, u"다시 시도");
    // The audio path leads to no file, so this retry isn't expected to end in an upload. The test
    // only asks that the old error has left the row.
    tap(QStringLiteral("processing-primary"));
    // Retried: whatever becomes of it, the old failure is gone.
    NORVASH_ASSERT_EVENTUALLY(runCoro(pipeline().get(failed))->lastError != QStringLiteral("upload_failed"));
    // The retry has to finish before the pipeline is disposed below, so that the stream error is
    // tested alone and not mixed with a retry cut short.
    NORVASH_ASSERT_EVENTUALLY(!screen->retrying());

    // The pipeline goes away under the screen: the stream error and its reload.
    pipeline().dispose();
    NORVASH_ASSERT_EVENTUALLY(screen->hasStreamError());
    settleScreen(screen);
    EXPECT_EQ(screen->view().title, u"처리 상태를 불러오지 못했어요");
    EXPECT_EQ(screen->view().actions.first().label, u"다시 조회");
    // The pipeline stays disposed, so asking again can't succeed and the teacher is told that the
    // reload failed.
    tap(QStringLiteral("processing-primary"));
    NORVASH_ASSERT_EVENTUALLY_EQ(snackText(), AiProcessingScreen::reloadFailedMessage);
}

} // namespace
} // namespace norvash::mobile
