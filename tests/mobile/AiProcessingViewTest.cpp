// What the phone processing screen shows for a recording outbox row: the
// checklist stage, title, second line, steps, banner and foot actions, and
// the estimated transcription progress.
#include "mobile/record/AiProcessingView.h"

#include "core/Clock.h"

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using ProcessingStage = RecordingAiStage;
using ProcessingAct = AiProcessingAction;

// Builds a row in which only the state and the error vary; id, session and times are fixed.
// Durations stay unset, so the progress test fills them in itself.
RecordingOutboxRow processingRow(const QString &state, std::optional<QString> lastError = std::nullopt)
{
    RecordingOutboxRow row;
    row.id = QStringLiteral("rec-1");
    row.state = state;
    row.sessionId = QStringLiteral("session-1");
    row.lastError = std::move(lastError);
    // The two times differ, so the 9:05 expected in whenLine can come only from createdAt and not
    // from updatedAt.
    row.createdAt = QDateTime(QDate(2026, 3, 10), QTime(9, 5));
    row.updatedAt = QDateTime(QDate(2026, 3, 10), QTime(9, 30));
    return row;
}

// Puts the arguments into an AiProcessingInput and derives the view from it. The defaults describe
// a quiet screen: transcribing, no stream error, no draft text, no options being opened, no retry
// running. The flags are positional, so a test that needs a late one must spell out those before
// it.
AiProcessingView processingViewOf(const std::optional<RecordingOutboxRow> &row, ProcessingStage stage = ProcessingStage::transcribing,
                        bool streamError = false, const QString &preview = {}, bool preparing = false,
                        bool busy = false)
{
    // The clock stands at 10:00 on the date of the row, which is why whenLine is expected to say
    // 오늘 (today). A change of date here or in processingRow has to be made in both places.
    VirtualClock clock(QDateTime(QDate(2026, 3, 10), QTime(10, 0)));
    AiProcessingInput input;
    input.row = row;
    input.streamError = streamError;
    input.aiStage = stage;
    input.draftPreview = preview;
    input.preparingOptions = preparing;
    input.retryBusy = busy;
    return AiProcessingView::derive(input, clock);
}

// Keeps the order of the steps, so one comparison checks wording, order and number of steps
// together.
QStringList stepTitles(const AiProcessingView &view)
{
    QStringList titles;
    for (const AiProcessingStep &step : view.steps)
        titles.append(step.title);
    return titles;
}

// "d" done, "a" active and not done, "-" waiting, one letter per step.
QString stepMarks(const AiProcessingView &view)
{
    QString marks;
    for (const AiProcessingStep &step : view.steps)
        marks += step.done ? QLatin1Char('d') : step.active ? QLatin1Char('a') : QLatin1Char('-');
    return marks;
}

// Labels in the order of the actions, so a comparison also fails on an extra, missing or swapped
// button.
QStringList actionLabels(const AiProcessingView &view)
{
    QStringList labels;
    for (const AiProcessingFootAction &action : view.actions)
        labels.append(action.label);
    return labels;
}

// Each table row goes through derive with its state and stage, and the four visible results are
// compared. The checks after the table cover what overrides the state: a missing row, a lost
// stream and a live draft.
TEST(AiProcessingViewTest, StageTitleAndSecondLineForEveryState)
{
    struct StateCase {
        QString state;
        // The stage handed in, not the expected one. It tells the three processing rows apart: the
        // same state gives a transcribing, a suggesting or a drafting second line.
        ProcessingStage stage;
        // Expected view.stage: 1 up to the upload, 2 for uploaded and awaiting_phone, 3 for
        // processing and options_pending, 4 for done. Failed and cancelled go back to 1, however
        // far the recording had come.
        int k;
        QString title;
        QString subtitle;
    };
    // The common title, kept even for done and cancelled. In this table only options_pending and
    // failed replace it.
    const QString working = QStringLiteral("상담 내용을 정리하고 있어요");
    // Second line of the states in which nothing is being sent: capturing, captured and cancelled.
    const QString kept = QStringLiteral("녹음 파일을 기기에 보관했어요");
    const QList<StateCase> cases{
        {QStringLiteral("capturing"), ProcessingStage::transcribing, 1, working, kept},
        {QStringLiteral("captured"), ProcessingStage::transcribing, 1, working, kept},
        {QStringLiteral("waiting_session_sync"), ProcessingStage::transcribing, 1, working, QStringLiteral("상담 정보를 동기화하고 있어요")},
        {QStringLiteral("creating"), ProcessingStage::transcribing, 1, working, QStringLiteral("안전한 업로드를 준비하고 있어요")},
        {QStringLiteral("pending_upload"), ProcessingStage::transcribing, 1, working, QStringLiteral("녹음 파일을 확인하고 있어요")},
        {QStringLiteral("put_unknown"), ProcessingStage::transcribing, 1, working, QStringLiteral("녹음 파일을 확인하고 있어요")},
        {QStringLiteral("uploaded"), ProcessingStage::transcribing, 2, working, QStringLiteral("받아쓰기를 시작하고 있어요")},
        {QStringLiteral("awaiting_phone"), ProcessingStage::transcribing, 2, working, QStringLiteral("폰에서 받아쓰기를 기다리고 있어요")},
        {QStringLiteral("processing"), ProcessingStage::transcribing, 3, working, QStringLiteral("받아쓰는 중이에요")},
        {QStringLiteral("processing"), ProcessingStage::suggesting, 3, working, QStringLiteral("상담 주제를 제안하고 있어요")},
        {QStringLiteral("processing"), ProcessingStage::drafting, 3, working, QStringLiteral("확정한 옵션으로 초안을 작성하고 있어요")},
        {QStringLiteral("options_pending"), ProcessingStage::suggesting, 3, QStringLiteral("초안 옵션을 확인해 주세요"),
         QStringLiteral("제안 주제와 정리 형식을 확정하면 초안을 만들어요")},
        {QStringLiteral("done"), ProcessingStage::drafting, 4, working, QStringLiteral("초안이 준비됐어요")},
        {QStringLiteral("failed"), ProcessingStage::transcribing, 1, QStringLiteral("처리를 마치지 못했어요"),
         QStringLiteral("처리를 완료하지 못했어요. 잠시 뒤 다시 시도해 주세요.")},
        {QStringLiteral("cancelled"), ProcessingStage::transcribing, 1, working, kept},
    };
    for (const StateCase &c : cases) {
        const AiProcessingView view = processingViewOf(processingRow(c.state), c.stage);
        EXPECT_EQ(view.stage, c.k) << c.state.toStdString();
        EXPECT_EQ(view.title, c.title) << c.state.toStdString();
        EXPECT_EQ(view.subtitle, c.subtitle) << c.state.toStdString();
        // The creation time is the same in each row, so this line must not change with the state,
        // not even for failed or cancelled.
        EXPECT_EQ(view.whenLine, QStringLiteral("녹음 시각 오늘 오전 9:05")) << c.state.toStdString();
    }

    // No row yet: the default view of a recording waiting for its session.
    const AiProcessingView none = processingViewOf(std::nullopt);
    // Without a row the view falls back to waitingSessionSync and its second line, but there is no
    // creation time to show, so whenLine stays empty.
    EXPECT_EQ(none.state, RecordingOutboxState::waitingSessionSync);
    EXPECT_EQ(none.subtitle, QStringLiteral("상담 정보를 동기화하고 있어요"));
    EXPECT_TRUE(none.whenLine.isEmpty());

    // A stream error comes before everything, a live draft after a failure.
    const AiProcessingView lost = processingViewOf(processingRow(QStringLiteral("failed")), ProcessingStage::transcribing, true);
    // The row has failed as well, yet the title is that of the lost stream and not 처리를 마치지 못했어요.
    EXPECT_EQ(lost.title, QStringLiteral("처리 상태를 불러오지 못했어요"));
    EXPECT_EQ(lost.subtitle, QStringLiteral("연결을 확인한 뒤 상태를 다시 불러와 주세요."));
    const AiProcessingView live = processingViewOf(processingRow(QStringLiteral("processing")), ProcessingStage::drafting, false,
                                         QStringLiteral("쉬는 시간에"));
    // A live draft needs a processing row in the drafting stage, some preview text and a working
    // stream. The table above has the same row without preview text, and there the ordinary title
    // stays.
    EXPECT_TRUE(live.liveDraft);
    EXPECT_EQ(live.title, QStringLiteral("초안 확인"));
    EXPECT_EQ(live.subtitle, QStringLiteral("AI가 초안을 작성하고 있어요. 완료되면 바로 검토할 수 있어요."));
    // This check and the next each break one condition of the live draft: first the stage is
    // suggesting, then the stream is in error. Preview text alone is not enough.
    EXPECT_FALSE(processingViewOf(processingRow(QStringLiteral("processing")), ProcessingStage::suggesting, false, QStringLiteral("초안"))
                     .liveDraft);
    EXPECT_FALSE(processingViewOf(processingRow(QStringLiteral("processing")), ProcessingStage::drafting, true, QStringLiteral("초안"))
                     .liveDraft);
}

// Checks the five steps: saving, upload, transcription, topic suggestion, draft. Titles change
// with progress, so wording and marks are compared side by side. For example, processing with
// suggesting gives "ddda-": three steps done, the fourth running, the draft still waiting.
TEST(AiProcessingViewTest, ChecklistFollowsTheRow)
{
    struct StepCase {
        QString state;
        ProcessingStage stage;
        // Matters for the two options_pending rows. With it set, the last step runs and the marks
        // are "dddda"; without it the step waits for the user and they are "dddd-".
        bool preparing;
        QStringList titles;
        QString marks;
        // Expected progressBar of the transcription step. Uploaded and processing with
        // transcribing share titles and the marks "dda--", but only processing has the bar.
        bool bar;
    };
    const QString saved = QStringLiteral("녹음 저장됨");
    const QString uploaded = QStringLiteral("파일 올렸어요");
    // Two cases are easy to break. The failed row is given the drafting stage and still shows
    // "d----", so the stage must not advance a failed row. Awaiting_phone leaves transcription
    // waiting ("dd---"), while uploaded already shows it as running ("dda--").
    const QList<StepCase> cases{
        {QStringLiteral("captured"), ProcessingStage::transcribing, false,
         {saved, QStringLiteral("파일 올리기"), QStringLiteral("받아쓰기"), QStringLiteral("주제 제안"), QStringLiteral("초안 작성")},
         QStringLiteral("d----"), false},
        {QStringLiteral("pending_upload"), ProcessingStage::transcribing, false,
         {saved, QStringLiteral("파일 올리는 중"), QStringLiteral("받아쓰기"), QStringLiteral("주제 제안"), QStringLiteral("초안 작성")},
         QStringLiteral("da---"), false},
        {QStringLiteral("failed"), ProcessingStage::drafting, false,
         {saved, QStringLiteral("파일 올리기"), QStringLiteral("받아쓰기"), QStringLiteral("주제 제안"), QStringLiteral("초안 작성")},
         QStringLiteral("d----"), false},
        {QStringLiteral("uploaded"), ProcessingStage::transcribing, false,
         {saved, uploaded, QStringLiteral("받아쓰는 중"), QStringLiteral("주제 제안"), QStringLiteral("초안 작성")},
         QStringLiteral("dda--"), false},
        {QStringLiteral("awaiting_phone"), ProcessingStage::transcribing, false,
         {saved, uploaded, QStringLiteral("받아쓰기"), QStringLiteral("주제 제안"), QStringLiteral("초안 작성")},
         QStringLiteral("dd---"), false},
        {QStringLiteral("processing"), ProcessingStage::transcribing, false,
         {saved, uploaded, QStringLiteral("받아쓰는 중"), QStringLiteral("주제 제안"), QStringLiteral("초안 작성")},
         QStringLiteral("dda--"), true},
        {QStringLiteral("processing"), ProcessingStage::suggesting, false,
         {saved, uploaded, QStringLiteral("받아썼어요"), QStringLiteral("주제 제안 중"), QStringLiteral("초안 작성")},
         QStringLiteral("ddda-"), false},
        {QStringLiteral("options_pending"), ProcessingStage::suggesting, true,
         {saved, uploaded, QStringLiteral("받아썼어요"), QStringLiteral("주제를 제안했어요"), QStringLiteral("초안 옵션 여는 중")},
         QStringLiteral("dddda"), false},
        {QStringLiteral("options_pending"), ProcessingStage::suggesting, false,
         {saved, uploaded, QStringLiteral("받아썼어요"), QStringLiteral("주제를 제안했어요"), QStringLiteral("초안 작성")},
         QStringLiteral("dddd-"), false},
        {QStringLiteral("processing"), ProcessingStage::drafting, false,
         {saved, uploaded, QStringLiteral("받아썼어요"), QStringLiteral("주제를 제안했어요"), QStringLiteral("초안 작성 중")},
         QStringLiteral("dddda"), false},
        {QStringLiteral("done"), ProcessingStage::drafting, false,
         {saved, uploaded, QStringLiteral("받아썼어요"), QStringLiteral("주제를 제안했어요"), QStringLiteral("초안을 만들었어요")},
         QStringLiteral("ddddd"), false},
    };
    for (const StepCase &c : cases) {
        const AiProcessingView view = processingViewOf(processingRow(c.state), c.stage, false, {}, c.preparing);
        // The stage number is added because processing appears with several stages. The two
        // options_pending rows still share a name, as they differ only in preparing.
        const std::string name = c.state.toStdString() + "/" + std::to_string(int(c.stage));
        EXPECT_EQ(stepTitles(view), c.titles) << name;
        EXPECT_EQ(stepMarks(view), c.marks) << name;
        EXPECT_EQ(view.steps.at(2).progressBar, c.bar) << name;
        // The upload step has a second line of its own exactly while the view is at stage 1, which
        // includes failed. The stage is taken from the view itself; its value is pinned by the
        // test above.
        EXPECT_EQ(!view.steps.at(1).subtitle.isEmpty(), view.stage <= 1) << name;
    }
    // The bar follows a known row only.
    EXPECT_FALSE(processingViewOf(std::nullopt).steps.at(2).progressBar);
}

// Covers the order in which the banner is chosen: a stream error first, then the failure of the
// row, then a reassuring text that depends on where the work is going on.
TEST(AiProcessingViewTest, BannerByFailureConnectionAndServerWork)
{
    // The row is failed here too, so this shows that the stream text wins over the failure text.
    EXPECT_EQ(processingViewOf(processingRow(QStringLiteral("failed")), ProcessingStage::transcribing, true).banner,
              QStringLiteral("녹음 파일은 기기에 남아 있어요. 상태 조회를 다시 시도해 주세요."));
    const AiProcessingView failed = processingViewOf(processingRow(QStringLiteral("failed"), QStringLiteral("upload_failed")));
    // The text comes from the error code upload_failed, and the banner is flagged as an error so
    // it can be told from the reassuring ones below.
    EXPECT_EQ(failed.banner, QStringLiteral("파일을 올리지 못했어요. 연결을 확인하고 다시 시도해 주세요."));
    EXPECT_TRUE(failed.bannerIsError);
    // Uploaded still gets the text about the file kept on the device. The text about the server
    // carrying on appears with processing.
    EXPECT_EQ(processingViewOf(processingRow(QStringLiteral("uploaded"))).banner,
              QStringLiteral("연결이 끊겨도 파일은 기기에 남고, 앱을 다시 열면 이어서 처리해요."));
    const AiProcessingView working = processingViewOf(processingRow(QStringLiteral("processing")));
    EXPECT_EQ(working.banner, QStringLiteral("서버에서 계속 정리해요. 홈으로 가도 다음에 상태를 이어서 확인해요."));
    EXPECT_FALSE(working.bannerIsError);
}

TEST(AiProcessingViewTest, FootActionsByFailure)
{
    struct ActionCase {
        // The lastError of a failed row; nullopt stands for a failure that left no code.
        std::optional<QString> code;
        QStringList labels;
        ProcessingAct first;
    };
    const QStringList homeOnly{QStringLiteral("홈에서 녹음 관리하기")};
    // An unknown code and a missing one both end in the plain retry, so a code the view has not
    // heard of still leaves the user a way on. The five codes with homeOnly offer no retry at all.
    // Only stt_empty has two buttons, and of these the action of the first is checked.
    const QList<ActionCase> cases{
        {QStringLiteral("stt_empty"), {QStringLiteral("직접 적기"), QStringLiteral("닫기")}, ProcessingAct::writeManually},
        {QStringLiteral("server_stt_failed"), {QStringLiteral("다시 받아쓰기")}, ProcessingAct::retry},
        {QStringLiteral("upload_failed"), {QStringLiteral("다시 시도")}, ProcessingAct::retry},
        {QStringLiteral("something_new"), {QStringLiteral("다시 시도")}, ProcessingAct::retry},
        {std::nullopt, {QStringLiteral("다시 시도")}, ProcessingAct::retry},
        {QStringLiteral("reformat_failed"), {QStringLiteral("기존 초안으로 돌아가기")}, ProcessingAct::openDraft},
        {QStringLiteral("duration_too_long"), homeOnly, ProcessingAct::goHome},
        {QStringLiteral("upload_too_large"), homeOnly, ProcessingAct::goHome},
        {QStringLiteral("format_invalid"), homeOnly, ProcessingAct::goHome},
        {QStringLiteral("pipeline_request_rejected"), homeOnly, ProcessingAct::goHome},
        {QStringLiteral("server_stt_quota_exhausted"), homeOnly, ProcessingAct::goHome},
    };
    for (const ActionCase &c : cases) {
        const AiProcessingView view = processingViewOf(processingRow(QStringLiteral("failed"), c.code));
        const std::string name = c.code.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_EQ(actionLabels(view), c.labels) << name;
        // Has to be an ASSERT: first() on an empty list is not allowed, and an EXPECT would carry
        // on into it.
        ASSERT_FALSE(view.actions.isEmpty()) << name;
        EXPECT_EQ(view.actions.first().action, c.first) << name;
        // The expected flag is derived from the action: the first button is primary unless it
        // merely leads home.
        EXPECT_EQ(view.actions.first().primary, c.first != ProcessingAct::goHome) << name;
    }

    // A running retry shows on the button and holds it.
    const AiProcessingView retrying = processingViewOf(processingRow(QStringLiteral("failed"), QStringLiteral("server_stt_failed")),
                                             ProcessingStage::transcribing, false, {}, false, true);
    // The same code gives 다시 받아쓰기 when idle, so the busy flag replaces the label of the failure
    // and also disables the button.
    EXPECT_EQ(actionLabels(retrying), QStringList{QStringLiteral("다시 시도 중")});
    EXPECT_FALSE(retrying.actions.first().enabled);

    // A lost stream: reload, whatever the row says.
    const AiProcessingView lost = processingViewOf(processingRow(QStringLiteral("failed"), QStringLiteral("stt_empty")),
                                         ProcessingStage::transcribing, true);
    // On its own stt_empty would offer 직접 적기 and 닫기. With the stream lost, one reload button takes
    // the place of both.
    EXPECT_EQ(actionLabels(lost), QStringList{QStringLiteral("다시 조회")});
    EXPECT_EQ(lost.actions.first().action, ProcessingAct::retryStream);
    // Uses the same busy flag with no row at all: reloading the stream does not depend on one, so
    // the button is there, but held.
    const AiProcessingView reloading = processingViewOf(std::nullopt, ProcessingStage::transcribing, true, {}, false, true);
    EXPECT_EQ(actionLabels(reloading), QStringList{QStringLiteral("다시 조회 중")});
    EXPECT_FALSE(reloading.actions.first().enabled);

    // Not failed: home, with the options button while options are pending.
    const AiProcessingView cancelled = processingViewOf(processingRow(QStringLiteral("cancelled")));
    // Cancelled shares stage 1 with failed, but not its actions: there is no retry, only the way
    // home.
    EXPECT_EQ(actionLabels(cancelled), QStringList{QStringLiteral("홈으로 가기")});
    EXPECT_EQ(cancelled.subtitle, QStringLiteral("녹음 파일을 기기에 보관했어요"));
    const AiProcessingView options = processingViewOf(processingRow(QStringLiteral("options_pending")), ProcessingStage::suggesting);
    // The parentheses around the list are needed. The preprocessor does not see braces as grouping
    // and would split the macro argument at the comma.
    EXPECT_EQ(actionLabels(options), (QStringList{QStringLiteral("초안 옵션 확인"), QStringLiteral("홈으로 가기")}));
    EXPECT_EQ(options.actions.first().action, ProcessingAct::openOptions);

    // Actions that need the row wait for it.
    EXPECT_EQ(actionLabels(processingViewOf(std::nullopt)), QStringList{QStringLiteral("홈으로 가기")});
}

// The estimate is the time since the last update divided by an expected duration, kept between 0
// and 0.95. For a minute of audio, 22 500 / 45 000 gives 0.5; after an hour 3 600 000 / 45 000
// would be 80 and is cut to 0.95; a negative time is raised to 0.
TEST(AiProcessingViewTest, EstimatedTranscriptionProgress)
{
    const QDateTime updated(QDate(2026, 3, 10), QTime(9, 0));
    struct ProgressCase {
        // Offset of "now" from the update time. A negative value puts now before the update, as
        // with a clock that is behind.
        qint64 afterMs;
        std::optional<qint64> seconds;
        double expected;
    };
    const QList<ProgressCase> cases{
        {22'500, 60, 0.5},          // 45 000 ms expected for a minute of audio
        {0, 60, 0.0},
        {7'500, std::nullopt, 0.5}, // no length: 15 s expected
        {3'600'000, 60, 0.95},      // capped however long it takes
        {-5'000, 60, 0.0},          // an update time in the future
    };
    for (const ProgressCase &c : cases)
        EXPECT_DOUBLE_EQ(estimatedSttProgress(updated.addMSecs(c.afterMs), c.seconds, updated), c.expected)
            << c.afterMs;

    // A row's original length first, else its uploaded one.
    RecordingOutboxRow row = processingRow(QStringLiteral("processing"));
    // Replaces the 9:30 of the fixture. The offsets below count from 9:00, and with the old value
    // they would lie before the update and give 0.
    row.updatedAt = updated;
    row.uploadedDurationSeconds = 60;
    EXPECT_DOUBLE_EQ(estimatedSttProgress(updated.addMSecs(22'500), row), 0.5);
    // A zero original length still wins over the uploaded 60 seconds and then counts as no length:
    // 7 500 / 15 000 is 0.5. Had the 60 seconds been used, the result would be 7 500 / 45 000,
    // about 0.17.
    row.originalDurationSeconds = 0;
    EXPECT_DOUBLE_EQ(estimatedSttProgress(updated.addMSecs(7'500), row), 0.5);
}

} // namespace
} // namespace norvash::mobile
