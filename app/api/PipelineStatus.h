#pragma once

#include "domain/EntityEnums.h"
#include "core/Json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash {

// Cleans an AI-written draft of phrases about unknown fields.
using DraftTextCleaner = std::function<QString(const QString &)>;

// One segment of a session's transcript as the pipeline reports it.
struct PipelineTranscriptSegment {
    int index = 0;
    QString text;
    QString speaker;
    std::optional<QString> voice;
    std::optional<qint64> startMs;

    // None for an element that is not usable: not an object, an "index" that
    // is not an integer (2.0 is not), "text" or "speaker" not a text, or
    // "start_ms"/"end_ms" neither a number nor null.
    static std::optional<PipelineTranscriptSegment> tryFromJson(const Json &value);
};

// Where a session stands in the service's pipeline. Apart from
// "session_status" and "jobs", a malformed part never fails the reading: it
// reads as absent or empty.
struct PipelineStatus {
    QString sessionStatus;
    std::optional<Json> recording;
    QList<Json> jobs;
    std::optional<QString> draftText;
    std::optional<QString> draftPreview;
    std::optional<QString> formatKey;
    std::optional<QStringList> suggestedTopics;
    CounselKind counselKind = CounselKind::unknown;
    QMap<int, QString> correctedTexts;
    QList<PipelineTranscriptSegment> transcriptSegments;
    bool speakersConfirmed = false;
    bool speakerPickAvailable = false;

    // Throws TypeException when "session_status" or "jobs" (a list of objects)
    // is missing or mistyped. Draft texts pass through `cleanDraft` when given.
    static PipelineStatus fromJson(const Json &object, const DraftTextCleaner &cleanDraft = {});

    // The code of the latest job that failed or was cancelled with a
    // non-empty "error_code"; none when no job qualifies.
    std::optional<QString> terminalErrorCode() const;
    // Decided by the latest "stt" job alone: when it failed or was cancelled,
    // its non-empty "error_code" or else "clova_error"; otherwise none.
    std::optional<QString> failedSttErrorCode() const;
};

// Answer of the speaker confirmation; callers rely only on its success, so it
// keeps nothing, but its shape is still checked.
struct SessionSpeakersConfirmation {
    static SessionSpeakersConfirmation fromJson(const Json &object);
};

} // namespace norvash
