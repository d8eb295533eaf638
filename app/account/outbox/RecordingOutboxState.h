#pragma once

#include <QDebug>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace norvash {

// A recording's place in the recording outbox, in declaration order. The
// state column of recording_outbox_rows holds the wire name.
enum class RecordingOutboxState {
    capturing,
    captured,
    waitingSessionSync,
    creating,
    pendingUpload,
    putUnknown,
    uploaded,
    awaitingPhone,
    processing,
    optionsPending,
    done,
    failed,
    cancelled,
};

// What the service is doing with a recording, as the record pages show it.
enum class RecordingAiStage { transcribing, suggesting, drafting };

namespace RecordingOutboxStateWire {
// Every member in declaration order.
const QList<RecordingOutboxState> &values();
// "waiting_session_sync", "pending_upload", "put_unknown", "awaiting_phone",
// "options_pending"; every other member by its own name.
QString wire(RecordingOutboxState state);
// A wire name, or a member's own name ("waitingSessionSync"); none otherwise.
std::optional<RecordingOutboxState> tryParse(QStringView text);
// As tryParse, but text that names no member throws ArgumentException.
RecordingOutboxState parse(QStringView text);
} // namespace RecordingOutboxStateWire

// done, failed and cancelled.
bool isTerminal(RecordingOutboxState state);

// "RecordingOutboxState.<member>" and "RecordingAiStage.<member>".
QString debugText(RecordingOutboxState state);
QString debugText(RecordingAiStage stage);
QDebug operator<<(QDebug debug, RecordingOutboxState state);
QDebug operator<<(QDebug debug, RecordingAiStage stage);

} // namespace norvash
