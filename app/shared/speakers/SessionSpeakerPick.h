#pragma once

#include "api/PipelineStatus.h"
#include "domain/EntityEnums.h"
#include "stt/SttTranscript.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace norvash {

// The transcript the teacher picks a voice from: one unknown-speaker segment
// per index from 0 to the largest index of the status (an index without a
// segment gets empty text and no voice), engine "clova", enrolled.
SttTranscript transcriptForSessionSpeakerPick(const QList<PipelineTranscriptSegment> &segments);

// Whether a record's detail offers the speaker picker: an imported
// ("file_import", "share_import") parent call or student counselling whose
// session is transcribed only.
bool canLoadSessionSpeakers(const QString &captureSource, RecordKind kind, const std::optional<QString> &sessionId,
                            const std::optional<QString> &pipeline);

namespace speakerpick {

// One voice the teacher may pick, with up to two sample sentences.
struct _SessionVoiceChoice {
    QString voice;
    QStringList samples;
    friend bool operator==(const _SessionVoiceChoice &, const _SessionVoiceChoice &) = default;
};

// The voices in order of their first sample; a segment counts when it has a
// voice and text that is not blank.
QList<_SessionVoiceChoice> _voiceChoices(const SttTranscript &transcript);

// White space runs made one space and trimmed; more than 70 code points
// become the first 69 and "…".
QString _shortUtterance(const QString &text);

// The teacher's message for a failed confirmation.
QString _errorMessage(const std::exception_ptr &error);

} // namespace speakerpick

} // namespace norvash
