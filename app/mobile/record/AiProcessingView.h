#pragma once

#include "account/outbox/RecordingOutboxState.h"
#include "data/RecordingOutboxRows.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace norvash {
class Clock;
}

namespace norvash::mobile {

// What the processing screen draws from: the recording's latest outbox row
// (none until the first event that holds it), whether the row stream
// failed, the pipeline's AI stage and draft preview of the recording, and
// the screen's own flags.
struct AiProcessingInput {
    std::optional<RecordingOutboxRow> row;
    bool streamError = false;
    // Transcribing when the pipeline has no stage or there is no pipeline.
    RecordingAiStage aiStage = RecordingAiStage::transcribing;
    QString draftPreview;
    bool preparingOptions = false;
    // The retry and reload controller runs.
    bool retryBusy = false;
};

// One row of the five-step checklist.
struct AiProcessingStep {
    QString title;
    // Empty: no second line.
    QString subtitle;
    bool done = false;
    bool active = false;
    // The estimated transcription bar sits under this step.
    bool progressBar = false;
};

enum class AiProcessingAction { retryStream, writeManually, goHome, retry, openDraft, openOptions };

struct AiProcessingFootAction {
    QString label;
    AiProcessingAction action = AiProcessingAction::goHome;
    bool primary = false;
    bool enabled = true;
};

// Everything the processing screen shows, derived from its input alone.
struct AiProcessingView {
    // S: the row's state; waiting_session_sync while no row is known.
    RecordingOutboxState state = RecordingOutboxState::waitingSessionSync;
    // E, F, k, A, P, U, L.
    bool streamError = false;
    bool failed = false;
    int stage = 1;
    RecordingAiStage aiStage = RecordingAiStage::transcribing;
    bool processing = false;
    bool uploading = false;
    bool liveDraft = false;
    bool transcribed = false;
    bool transcribingNow = false;
    bool suggested = false;
    bool suggestingNow = false;
    // O: the options sheet is being prepared.
    bool openingOptions = false;
    bool draftingNow = false;

    QString title;
    QString subtitle;
    // "녹음 시각 …"; empty while no row is known.
    QString whenLine;
    QList<AiProcessingStep> steps;
    QString banner;
    bool bannerIsError = false;
    QList<AiProcessingFootAction> actions;

    // `clock` gives "today" for the time line.
    static AiProcessingView derive(const AiProcessingInput &input, const Clock &clock);
};

// The checklist step the state has reached: 1 to 4.
int _stage(RecordingOutboxState state);
// The second line for a state that neither failed nor shows the live draft.
QString _statusCopy(RecordingOutboxState state, RecordingAiStage stage);

// How far the service's transcription has probably come: the time since the
// row's last update against 15 s plus half the recording's length, between
// 0 and 0.95. `seconds`: the recording's length, none counts as 0.
double estimatedSttProgress(const QDateTime &now, std::optional<qint64> seconds, const QDateTime &updatedAt);
// The same for a row: its original length, else its uploaded one.
double estimatedSttProgress(const QDateTime &now, const RecordingOutboxRow &row);

} // namespace norvash::mobile
