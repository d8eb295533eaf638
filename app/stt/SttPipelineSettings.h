#pragma once

#include "core/Json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// The four thresholds of group-based speaker labelling, cosine similarities
// from -1 to 1.
struct SttSpeakerGroups {
    double teacherMin = 0;
    double margin = 0;
    double samePersonMin = 0;
    double segmentMargin = 0;

    // None unless `value` is an object with all four in range.
    static std::optional<SttSpeakerGroups> tryParse(const Json &value);
};

// Cosine thresholds against the teacher's voice: at or above `teacherMin`
// the teacher, below `otherMax` another person, uncertain in between.
struct SttSpeakerThresholds {
    double teacherMin = 0;
    double otherMax = 0;
    std::optional<SttSpeakerGroups> groups;
};

// Settings of voice enrolment (kept with the settings; unused on the desktop).
struct SttEnrollConfig {
    QStringList sentences;
    double minClipSec = 0;
    double maxClipSec = 0;
    double minRms = 0;

    // None unless `value` is an object with non-blank sentences and
    // 0 < "min_clip_sec" <= "max_clip_sec", "min_rms" >= 0.
    static std::optional<SttEnrollConfig> tryParse(const Json &value);
};

// The catalogue's "stt" object read as the on-device pipeline's settings.
// The object is kept whole; the worker also reads tuning keys from it
// directly, including "speaker_windows", which is not validated here.
class SttPipelineSettings {
public:
    struct Vad {
        double threshold = 0;
        double minSilenceSec = 0;
        double minSpeechSec = 0;
        double maxSpeechSec = 0;
        double padSec = 0;
    };
    struct Asr {
        QString decoding;
        double hotwordScore = 0;
        double maxChunkSec = 0;
    };

    // Throws FormatException, naming the failed check ("stt speaker
    // threshold", "stt decoding", "stt int", "stt number", "stt object",
    // "stt interjections"), when any setting is invalid.
    static SttPipelineSettings fromJson(const Json &raw);
    // None instead of throwing.
    static std::optional<SttPipelineSettings> tryParse(const Json &raw);

    // The object the settings were read from, unchanged.
    const Json &toJson() const { return m_raw; }

    // Whole numbers with their fraction dropped.
    int numThreads = 0;
    int numSpeakers = 0;
    int uncertainReviewMax = 0;
    double compactMaxPauseSec = 0;
    double blockSec = 0;
    Vad vad;
    Asr asr;
    bool interjectionsEnabled = false;
    // Only the non-empty texts of "interjections"."words".
    QStringList interjectionWords;
    QMap<QString, SttSpeakerThresholds> speakerThresholds;
    std::optional<SttEnrollConfig> enroll;

    // The thresholds the desktop uses: the "android" entry.
    std::optional<SttSpeakerThresholds> platformThresholds() const;

private:
    Json m_raw;
};

// The validator that the entry sequence installs for the catalogue's "stt"
// object: throws when SttPipelineSettings::fromJson would.
void validateSttPipelineObject(const Json &object);

} // namespace norvash
