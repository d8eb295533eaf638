#pragma once

#include "core/Json.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace norvash {

// One timed, speaker-labelled piece of a transcript. Speakers are "T" (the
// teacher), "P" (another person) and "U" (uncertain).
struct SttSegment {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString speaker;
    QString text;
    // The service's diarisation label; on-device segments have none.
    std::optional<QString> voice;

    // Keys "start_ms", "end_ms", "speaker", "text" and "voice" (only when
    // present), in that order.
    Json toJson() const;
    // Throws FormatException when the object does not have the stored shape.
    static SttSegment fromJson(const Json &object);

    friend bool operator==(const SttSegment &, const SttSegment &) = default;
};

// A segment offered to the teacher for a speaker decision.
struct SttReviewSegment {
    int index = 0;
    qint64 startMs = 0;
    QString text;

    friend bool operator==(const SttReviewSegment &, const SttReviewSegment &) = default;
};

// The transcript of one recording: how it was made and its segments in time
// order. A value: every operation returns a new transcript.
class SttTranscript {
public:
    SttTranscript() = default;
    SttTranscript(QString engine, QString modelVersion, bool enrolled, QList<SttSegment> segments,
                  std::optional<Json> speakerCheck = std::nullopt);

    const QString &engine() const { return m_engine; }
    const QString &modelVersion() const { return m_modelVersion; }
    bool enrolled() const { return m_enrolled; }
    const QList<SttSegment> &segments() const { return m_segments; }
    const std::optional<Json> &speakerCheck() const { return m_speakerCheck; }

    // Keys "engine", "model_version", "enrolled", "segments" and
    // "speaker_check" (only when present), in that order.
    Json toJson() const;
    // Throws FormatException on any deviation from the stored shape.
    static SttTranscript fromJson(const Json &object);
    // A JSON text or a decoded object; none for anything unreadable.
    static std::optional<SttTranscript> tryParse(const Json &value);
    static std::optional<SttTranscript> tryParse(const QString &jsonText);

    // Copy with the texts of the segments at the given indexes replaced;
    // indexes outside the segment list are ignored.
    SttTranscript withTexts(const QMap<int, QString> &texts) const;
    // Copy with every segment's speaker set to `speaker`.
    SttTranscript withSpeaker(const QString &speaker) const;
    // Copy with the speakers of the segments at the given indexes replaced.
    SttTranscript withSpeakerOverrides(const QMap<int, QString> &speakers) const;
    // The first `limit` uncertain segments whose text is not blank, with
    // their texts as stored; nothing when the transcript is not enrolled.
    QList<SttReviewSegment> uncertainForReview(int limit) const;

    friend bool operator==(const SttTranscript &, const SttTranscript &) = default;

private:
    QString m_engine;
    QString m_modelVersion;
    bool m_enrolled = false;
    QList<SttSegment> m_segments;
    std::optional<Json> m_speakerCheck;
};

// One transcript segment of the service's session pipeline status.
struct SttServerSegment {
    int index = 0;
    QString text;
    QString speaker;
    std::optional<QString> voice;
};

// Segment indexes from the service are counted only below twice the number
// of segments received plus this: gaps in a transcript become empty
// segments, but a stray number cannot size a list of millions.
inline constexpr qint64 segmentIndexSlack = 10'000;
// Whether `index` is one to place among `received` segments: not negative
// and not far beyond them.
bool isUsableSegmentIndex(qint64 index, qsizetype received);

// Transcripts built from the service's pipeline status. Each has engine
// "clova", an empty model version, enrolled true and no speaker check, and
// gives none when there is nothing to convert.
//
// From the status's segments, one per index from 0 to the highest usable
// index (gaps become empty "U" segments), corrected texts taking precedence.
std::optional<SttTranscript> _clovaTranscriptFromSegments(const QList<SttServerSegment> &segments,
                                                          const QMap<int, QString> &correctedTexts);
// From the session's plain transcript text, one "U" segment per non-empty
// line with its speaker prefix removed.
std::optional<SttTranscript> _clovaTranscriptFromText(const std::optional<QString> &transcriptText,
                                                      const QMap<int, QString> &correctedTexts);
// From the corrected texts alone, up to the highest usable index.
std::optional<SttTranscript> _clovaTranscript(const QMap<int, QString> &correctedTexts);

} // namespace norvash
