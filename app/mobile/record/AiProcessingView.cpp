/*
 * Turns an AiProcessingInput into the finished texts, checklist, banner and buttons of the
 * processing screen, and keeps no state between calls. AiProcessingView::derive first reduces the
 * row's state and the AI stage to flags, then passes the half-filled view to the helpers above it,
 * so the flags must be set before any text is built. Where several conditions hold, a stream error
 * wins over a failed recording, that over the live draft, and that over the plain state. The
 * transcription estimate is worked out apart from this, from time and recording length alone.
 */
#include "mobile/record/AiProcessingView.h"

#include "account/outbox/RecordingFailure.h"
#include "core/Clock.h"
#include "domain/RecordLabels.h"

#include <algorithm>

namespace norvash::mobile {

namespace {

using ProcState = RecordingOutboxState;
using ProcStage = RecordingAiStage;
using ProcAction = AiProcessingAction;

QString processingTitle(const AiProcessingView &v)
{
    // derive also sets failed on a stream error, so this test has to come first; past it, failed
    // means the recording itself failed.
    if (v.streamError)
        return QStringLiteral("처리 상태를 불러오지 못했어요");
    if (v.failed)
        return QStringLiteral("처리를 마치지 못했어요");
    if (v.liveDraft)
        return QStringLiteral("초안 확인");
    if (v.state != ProcState::optionsPending)
        return QStringLiteral("상담 내용을 정리하고 있어요");
    return QStringLiteral("초안 옵션을 확인해 주세요");
}

QString processingSubtitle(const AiProcessingView &v, const std::optional<QString> &lastError)
{
    if (v.streamError)
        return QStringLiteral("연결을 확인한 뒤 상태를 다시 불러와 주세요.");
    if (v.failed)
        return recordingFailureMessage(lastError);
    if (v.liveDraft)
        return QStringLiteral("AI가 초안을 작성하고 있어요. 완료되면 바로 검토할 수 있어요.");
    // _statusCopy gives an empty string for uploaded, so that state needs its line here.
    if (v.state == ProcState::uploaded)
        return QStringLiteral("받아쓰기를 시작하고 있어요");
    return _statusCopy(v.state, v.aiStage);
}

QList<AiProcessingStep> processingSteps(const AiProcessingView &v, bool rowKnown)
{
    // k runs from 1 to 4, so the saved step counts as done in every state, also before a row is
    // known.
    const int k = v.stage;
    AiProcessingStep saved{QStringLiteral("녹음 저장됨"), QStringLiteral("기기 원본을 보관하고 있어요"), k > 0, false};

    AiProcessingStep upload;
    // Stage 1 takes in failed and cancelled rows as well as those still uploading, so only
    // v.uploading may choose the wording for a running upload.
    if (k <= 1) {
        upload.title = v.uploading ? QStringLiteral("파일 올리는 중") : QStringLiteral("파일 올리기");
        upload.subtitle = QStringLiteral("올리면 녹음 길이만큼 음성 AI 정리 시간을 써요");
    } else {
        upload.title = QStringLiteral("파일 올렸어요");
    }
    upload.done = k > 1;
    upload.active = v.uploading;

    AiProcessingStep transcript;
    transcript.title = v.transcribed       ? QStringLiteral("받아썼어요")
                       : v.transcribingNow ? QStringLiteral("받아쓰는 중")
                                           : QStringLiteral("받아쓰기");
    transcript.done = v.transcribed;
    transcript.active = v.transcribingNow;
    // transcribingNow also holds for uploaded, where the step is active but there is no bar yet;
    // the row is needed because the estimate reads its update time and length.
    transcript.progressBar = v.transcribingNow && v.processing && rowKnown;

    AiProcessingStep topics;
    topics.title = v.suggested       ? QStringLiteral("주제를 제안했어요")
                   : v.suggestingNow ? QStringLiteral("주제 제안 중")
                                     : QStringLiteral("주제 제안");
    topics.done = v.suggested;
    topics.active = v.suggestingNow;

    AiProcessingStep draft;
    // While the options sheet is being prepared the state is still optionsPending, and draftingNow
    // is set for it too, hence the second choice of title inside that branch.
    if (v.state == ProcState::done)
        draft.title = QStringLiteral("초안을 만들었어요");
    else if (v.draftingNow)
        draft.title = v.openingOptions ? QStringLiteral("초안 옵션 여는 중") : QStringLiteral("초안 작성 중");
    else
        draft.title = QStringLiteral("초안 작성");
    draft.done = v.state == ProcState::done;
    draft.active = v.draftingNow;

    return {saved, upload, transcript, topics, draft};
}

// rowKnown disables the actions that need a row to work on, and busy disables retrying while a
// retry runs. The order of the tests is the order of precedence, the same as for the title.
QList<AiProcessingFootAction> processingActions(const AiProcessingView &v, const std::optional<QString> &lastError,
                                                bool rowKnown, bool busy)
{
    const AiProcessingFootAction home{QStringLiteral("홈으로 가기"), ProcAction::goHome, false, true};
    if (v.streamError)
        return {{busy ? QStringLiteral("다시 조회 중") : QStringLiteral("다시 조회"), ProcAction::retryStream, true, !busy}};
    if (v.failed) {
        // An empty lastError compares unequal to any text, so a failed row without an error passes
        // this test and is judged by recordingFailureCanRetry.
        if (lastError == QStringLiteral("stt_empty"))
            return {{QStringLiteral("직접 적기"), ProcAction::writeManually, true, rowKnown},
                    {QStringLiteral("닫기"), ProcAction::goHome, false, true}};
        if (recordingFailureCanRetry(lastError)) {
            // The busy label comes first, so a running retry reads the same whether or not it
            // repeats the transcription.
            const QString label = busy                                   ? QStringLiteral("다시 시도 중")
                                  : recordingFailureIsServerStt(lastError) ? QStringLiteral("다시 받아쓰기")
                                                                           : QStringLiteral("다시 시도");
            return {{label, ProcAction::retry, true, !busy}};
        }
        if (lastError == QStringLiteral("reformat_failed"))
            return {{QStringLiteral("기존 초안으로 돌아가기"), ProcAction::openDraft, true, rowKnown}};
        return {{QStringLiteral("홈에서 녹음 관리하기"), ProcAction::goHome, false, true}};
    }
    if (v.state != ProcState::optionsPending)
        return {home};
    return {{QStringLiteral("초안 옵션 확인"), ProcAction::openOptions, true, rowKnown}, home};
}

} // namespace

int _stage(RecordingOutboxState state)
{
    // There is no default case, so a compiler can warn when a state is added without a stage; the
    // return below catches a value outside the enum.
    switch (state) {
    case ProcState::capturing:
    case ProcState::captured:
    case ProcState::waitingSessionSync:
    case ProcState::creating:
    case ProcState::pendingUpload:
    case ProcState::putUnknown:
    case ProcState::failed:
    case ProcState::cancelled:
        return 1;
    case ProcState::uploaded:
    case ProcState::awaitingPhone:
        return 2;
    case ProcState::processing:
    case ProcState::optionsPending:
        return 3;
    case ProcState::done:
        return 4;
    }
    return 1;
}

QString _statusCopy(RecordingOutboxState state, RecordingAiStage stage)
{
    switch (state) {
    case ProcState::waitingSessionSync:
        return QStringLiteral("상담 정보를 동기화하고 있어요");
    case ProcState::creating:
        return QStringLiteral("안전한 업로드를 준비하고 있어요");
    case ProcState::pendingUpload:
    case ProcState::putUnknown:
        return QStringLiteral("녹음 파일을 확인하고 있어요");
    case ProcState::awaitingPhone:
        return QStringLiteral("폰에서 받아쓰기를 기다리고 있어요");
    case ProcState::processing:
        switch (stage) {
        case ProcStage::drafting:
            return QStringLiteral("확정한 옵션으로 초안을 작성하고 있어요");
        case ProcStage::suggesting:
            return QStringLiteral("상담 주제를 제안하고 있어요");
        case ProcStage::transcribing:
            return QStringLiteral("받아쓰는 중이에요");
        }
        // A stage outside the three listed ends up at the empty string below.
        break;
    case ProcState::optionsPending:
        return QStringLiteral("제안 주제와 정리 형식을 확정하면 초안을 만들어요");
    case ProcState::done:
        return QStringLiteral("초안이 준비됐어요");
    case ProcState::capturing:
    case ProcState::captured:
    case ProcState::cancelled:
        return QStringLiteral("녹음 파일을 기기에 보관했어요");
    case ProcState::uploaded:
    case ProcState::failed:
        // Settled by the rules before the table: "uploaded" has its own line
        // and a failure shows its message.
        break;
    }
    return QString();
}

double estimatedSttProgress(const QDateTime &now, std::optional<qint64> seconds, const QDateTime &updatedAt)
{
    // Negative when the row's time lies ahead of the clock; the clamp turns that into 0.
    const double elapsedMs = double(updatedAt.msecsTo(now));
    // The fixed 15 s keep the divisor above zero even for an unknown length. A 120 s recording
    // gives 15,000 + 60,000 = 75,000 ms, so after 30 s the bar stands at 0.4, and from 71.25 s on
    // it rests at 0.95.
    const double expectedMs = 15'000.0 + 500.0 * double(std::max<qint64>(0, seconds.value_or(0)));
    return std::clamp(elapsedMs / expectedMs, 0.0, 0.95);
}

double estimatedSttProgress(const QDateTime &now, const RecordingOutboxRow &row)
{
    const std::optional<qint64> seconds =
        row.originalDurationSeconds ? row.originalDurationSeconds : row.uploadedDurationSeconds;
    return estimatedSttProgress(now, seconds, row.updatedAt);
}

AiProcessingView AiProcessingView::derive(const AiProcessingInput &input, const Clock &clock)
{
    AiProcessingView v;
    const std::optional<RecordingOutboxRow> &row = input.row;
    // A state text that cannot be parsed is treated like a missing row: both leave
    // waitingSessionSync, which shows as uploading.
    if (row)
        v.state = RecordingOutboxStateWire::tryParse(row->state).value_or(ProcState::waitingSessionSync);
    const ProcState s = v.state;
    v.streamError = input.streamError;
    // A stream error counts as a failure too, which also colours the banner as an error and keeps
    // the live draft away.
    v.failed = v.streamError || s == ProcState::failed;
    v.stage = _stage(s);
    v.aiStage = input.aiStage;
    v.processing = s == ProcState::processing;
    v.uploading = s == ProcState::waitingSessionSync || s == ProcState::creating || s == ProcState::pendingUpload
        || s == ProcState::putUnknown;
    // In both states transcription and topic suggestion are over, whatever stage the pipeline
    // still reports.
    const bool afterOptions = s == ProcState::optionsPending || s == ProcState::done;
    v.transcribed = afterOptions || (v.processing && v.aiStage != ProcStage::transcribing);
    // An uploaded row already counts as being transcribed, so the checklist has an active step
    // between upload and processing.
    v.transcribingNow = s == ProcState::uploaded || (v.processing && v.aiStage == ProcStage::transcribing);
    v.suggested = afterOptions || (v.processing && v.aiStage == ProcStage::drafting);
    v.suggestingNow = v.processing && v.aiStage == ProcStage::suggesting;
    v.openingOptions = s == ProcState::optionsPending && input.preparingOptions;
    // Preparing the options sheet lights up the draft step although the state has not left
    // optionsPending.
    v.draftingNow = (v.processing && v.aiStage == ProcStage::drafting) || v.openingOptions;
    // An empty preview does not count, so the normal title stays until the first text of the draft
    // has come.
    v.liveDraft = !v.failed && v.processing && v.aiStage == ProcStage::drafting && !input.draftPreview.isEmpty();

    const std::optional<QString> lastError = row ? row->lastError : std::nullopt;
    v.title = processingTitle(v);
    v.subtitle = processingSubtitle(v, lastError);
    if (row)
        v.whenLine = QStringLiteral("녹음 시각 ")
            + recordWhenLabel(row->createdAt.toLocalTime(), std::nullopt, std::nullopt, clock);
    // From here on the helpers read the flags set above; one moved below this line would be read
    // at its default.
    v.steps = processingSteps(v, row.has_value());
    if (v.streamError)
        v.banner = QStringLiteral("녹음 파일은 기기에 남아 있어요. 상태 조회를 다시 시도해 주세요.");
    else if (v.failed)
        v.banner = recordingFailureMessage(lastError);
    else if (!v.processing)
        v.banner = QStringLiteral("연결이 끊겨도 파일은 기기에 남고, 앱을 다시 열면 이어서 처리해요.");
    else
        v.banner = QStringLiteral("서버에서 계속 정리해요. 홈으로 가도 다음에 상태를 이어서 확인해요.");
    v.bannerIsError = v.failed;
    v.actions = processingActions(v, lastError, row.has_value(), input.retryBusy);
    return v;
}

} // namespace norvash::mobile
