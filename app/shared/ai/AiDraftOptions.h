#pragma once

#include "api/AiFormat.h"
#include "domain/EntityEnums.h"
#include "stt/SttTranscript.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// What the teacher confirmed before the AI writes a counselling draft.
struct AiDraftOptions {
    // Topic keys (CounselTopic wire names) in the panel's order.
    QStringList topics;
    QString formatKey;
    // Student or parent; none when not asked or not chosen.
    std::optional<CounselKind> counselKind;
    // Transcript segment index to "T" (teacher) or "P" (the other party).
    QMap<int, QString> speakerOverrides;

    friend bool operator==(const AiDraftOptions &, const AiDraftOptions &) = default;
};

// For every segment of unknown speaker ("U") that has a voice label (an
// empty one counts), "T" when its voice is the teacher's and "P" otherwise.
// Other segments get no entry.
QMap<int, QString> speakerOverridesForTeacherVoice(const SttTranscript &transcript, const QString &teacherVoice);

// White space runs made one space and trimmed; longer than maxCodePoints
// code points, the first maxCodePoints - 1 of them and "…".
QString shortUtteranceWithin(const QString &text, qsizetype maxCodePoints);

namespace aidraft {

// The eight topics in the order the panel shows them: label and key.
struct TopicChoice {
    QString label;
    QString key;
};
const QList<TopicChoice> &_topicChoices();

// Used when the service gave no formats.
QList<AiFormat> _fallbackFormats();

// The topic keys among the suggested strings, in order, duplicates merged.
QStringList _initialTopics(const QStringList &suggested);

// One voice of the transcript that may be the teacher's.
struct _TeacherVoiceChoice {
    QString voice;
    friend bool operator==(const _TeacherVoiceChoice &, const _TeacherVoiceChoice &) = default;
};

// One line of the conversation preview.
struct _VoiceLine {
    QString voice;
    QString text;
    friend bool operator==(const _VoiceLine &, const _VoiceLine &) = default;
};

// The distinct non-empty voice labels of unknown-speaker segments, in order
// of first appearance.
QList<_TeacherVoiceChoice> _teacherVoiceChoices(const std::optional<SttTranscript> &transcript);

// At most four lines: the first four, then every voice missing from them in
// turn takes the last slot.
QList<_VoiceLine> _conversationPreview(const std::optional<SttTranscript> &transcript);

// White space runs made one space and trimmed; more than 40 code points
// become the first 39 and "…".
QString _shortUtterance(const QString &text);

// "m:ss" of a time in milliseconds, minutes unpadded.
QString _clock(qint64 milliseconds);

// The voice after the current one among the choices, wrapping around; the
// first one when the current is none or not among them.
std::optional<QString> _nextTeacherVoice(const QList<_TeacherVoiceChoice> &choices,
                                         const std::optional<QString> &current);

} // namespace aidraft

} // namespace norvash
