/*
 * Turns a JSON object into typed settings, checking values as it reads them. Some of the small
 * readers answer none for a missing, mistyped or out-of-range value; others throw FormatException
 * with a short reason. Required settings go through the throwing kind, so the first bad one ends
 * fromJson, while invalid speaker groups or enrolment settings are merely left empty. The
 * non-throwing parse and the validator both run fromJson, so all three agree on what is valid.
 */
#include "stt/SttPipelineSettings.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <cmath>
#include <limits>

namespace norvash {
namespace {

[[noreturn]] void refuseSettings(const char *reason)
{
    throw FormatException(QString::fromLatin1(reason));
}

// Null when the key is absent or `object` is not an object; a member holding JSON null still gives
// a pointer. The pointer leads into `object`, so it must not outlive it.
const Json *settingsMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const Json &objectMember(const Json &object, const char *key)
{
    const Json *value = settingsMember(object, key);
    if (!value || !value->is_object())
        refuseSettings("stt object");
    return *value;
}

std::optional<double> numberIn(const Json &object, const char *key, double low, double high)
{
    const Json *value = settingsMember(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    // The negated form also refuses NaN, for which both comparisons are false.
    if (!(number >= low && number <= high))
        return std::nullopt;
    return number;
}

double notNegative(const Json &object, const char *key)
{
    const auto number = numberIn(object, key, 0, std::numeric_limits<double>::infinity());
    if (!number)
        refuseSettings("stt number");
    return *number;
}

// A count read as a whole number; one beyond the int range is refused rather
// than overflowing when the fraction is dropped.
int wholeNumber(const Json &object, const char *key, double above, const char *reason)
{
    const Json *value = settingsMember(object, key);
    if (!value || !value->is_number())
        refuseSettings(reason);
    const double number = value->get<double>();
    // Both limits are tested before the fraction is dropped: 2147483647.9 passes and becomes
    // 2147483647, while 2147483648 is refused.
    if (!(number > above) || number >= double(std::numeric_limits<int>::max()) + 1.0)
        refuseSettings(reason);
    return int(std::trunc(number));
}

SttSpeakerThresholds thresholdsOf(const Json &entry)
{
    if (!entry.is_object())
        refuseSettings("stt speaker threshold");
    const auto teacherMin = numberIn(entry, "teacher_min", -1, 1);
    const auto otherMax = numberIn(entry, "other_max", -1, 1);
    if (!teacherMin || !otherMax)
        refuseSettings("stt speaker threshold");
    // A null value stands in for an absent "groups"; tryParse answers none for it, as for invalid
    // groups, and the entry stays usable with its two plain thresholds.
    static const Json missing;
    const Json *groups = settingsMember(entry, "groups");
    return SttSpeakerThresholds{*teacherMin, *otherMax, SttSpeakerGroups::tryParse(groups ? *groups : missing)};
}

} // namespace

std::optional<SttSpeakerGroups> SttSpeakerGroups::tryParse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto teacherMin = numberIn(value, "teacher_min", -1, 1);
    const auto margin = numberIn(value, "margin", -1, 1);
    const auto samePersonMin = numberIn(value, "same_person_min", -1, 1);
    const auto segmentMargin = numberIn(value, "segment_margin", -1, 1);
    if (!teacherMin || !margin || !samePersonMin || !segmentMargin)
        return std::nullopt;
    // Filled by position, so the order must follow the struct's fields; all four are doubles, and
    // the compiler would not notice a swap.
    return SttSpeakerGroups{*teacherMin, *margin, *samePersonMin, *segmentMargin};
}

std::optional<SttEnrollConfig> SttEnrollConfig::tryParse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *sentences = settingsMember(value, "sentences");
    if (!sentences || !sentences->is_array() || sentences->empty())
        return std::nullopt;
    SttEnrollConfig config;
    for (const Json &sentence : *sentences) {
        if (!sentence.is_string())
            return std::nullopt;
        QString text = json::string(sentence);
        // Trimming serves the test only: the sentence is stored with its outer spaces, and a
        // single blank one rejects the whole configuration.
        if (text::trim(text).isEmpty())
            return std::nullopt;
        config.sentences.append(std::move(text));
    }
    constexpr double unbounded = std::numeric_limits<double>::infinity();
    const auto minClip = numberIn(value, "min_clip_sec", -unbounded, unbounded);
    const auto maxClip = numberIn(value, "max_clip_sec", -unbounded, unbounded);
    const auto minRms = numberIn(value, "min_rms", 0, unbounded);
    // The clip lengths were read without limits because their rule is relative: 2 and 2 pass, 0
    // and 5 or 3 and 2 do not.
    if (!minClip || !maxClip || !minRms || !(*minClip > 0) || *maxClip < *minClip)
        return std::nullopt;
    config.minClipSec = *minClip;
    config.maxClipSec = *maxClip;
    config.minRms = *minRms;
    return config;
}

SttPipelineSettings SttPipelineSettings::fromJson(const Json &raw)
{
    if (!raw.is_object())
        refuseSettings("stt object");
    SttPipelineSettings settings;
    const Json &vad = objectMember(raw, "vad");
    const Json &asr = objectMember(raw, "asr");
    const Json &interjections = objectMember(raw, "interjections");

    const Json *thresholds = settingsMember(raw, "speaker_thresholds");
    if (!thresholds || !thresholds->is_object())
        refuseSettings("stt speaker threshold");
    // One bad entry refuses the whole object, even under a key that platformThresholds never looks
    // up. An empty object passes, and platformThresholds then gives none.
    for (auto it = thresholds->begin(); it != thresholds->end(); ++it)
        settings.speakerThresholds.insert(json::toQString(it.key()), thresholdsOf(it.value()));

    const Json *decoding = settingsMember(asr, "decoding");
    if (!decoding || !decoding->is_string() || decoding->get_ref<const std::string &>().empty())
        refuseSettings("stt decoding");
    settings.asr.decoding = json::string(*decoding);

    settings.numThreads = wholeNumber(raw, "num_threads", 0, "stt int");
    settings.vad.threshold = notNegative(vad, "threshold");
    settings.vad.minSilenceSec = notNegative(vad, "min_silence_sec");
    settings.vad.minSpeechSec = notNegative(vad, "min_speech_sec");
    settings.vad.maxSpeechSec = notNegative(vad, "max_speech_sec");
    settings.vad.padSec = notNegative(vad, "pad_sec");
    settings.compactMaxPauseSec = notNegative(raw, "compact_max_pause_sec");
    settings.blockSec = notNegative(raw, "block_sec");
    settings.numSpeakers = wholeNumber(raw, "num_speakers", 0, "stt int");
    settings.asr.hotwordScore = notNegative(asr, "hotword_score");
    settings.asr.maxChunkSec = notNegative(asr, "max_chunk_sec");

    const Json *enabled = settingsMember(interjections, "enabled");
    // Absent or not a boolean counts as off instead of being refused.
    settings.interjectionsEnabled = enabled && enabled->is_boolean() && enabled->get<bool>();
    if (const Json *words = settingsMember(interjections, "words"); words && !words->is_null()) {
        if (!words->is_array())
            refuseSettings("stt interjections");
        // Unsuitable entries are passed over without an error: "uh", "" and 5 leave only "uh".
        for (const Json &word : *words) {
            if (word.is_string() && !word.get_ref<const std::string &>().empty())
                settings.interjectionWords.append(json::string(word));
        }
    }

    // Called only for its refusal of negative numbers. The next read needs the limit -1 to accept
    // 0, but alone it would also take -0.5, which is above -1 and truncates to 0.
    notNegative(raw, "uncertain_review_max");
    settings.uncertainReviewMax = wholeNumber(raw, "uncertain_review_max", -1, "stt number");

    static const Json missing;
    const Json *enroll = settingsMember(raw, "enroll");
    settings.enroll = SttEnrollConfig::tryParse(enroll ? *enroll : missing);
    settings.m_raw = raw;
    return settings;
}

std::optional<SttPipelineSettings> SttPipelineSettings::tryParse(const Json &raw)
{
    // Errors thrown by the JSON library end here as well as FormatException, and the reason is
    // lost; call fromJson where it matters.
    try {
        return fromJson(raw);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<SttSpeakerThresholds> SttPipelineSettings::platformThresholds() const
{
    const auto found = speakerThresholds.constFind(QStringLiteral("android"));
    if (found == speakerThresholds.cend())
        return std::nullopt;
    return *found;
}

void validateSttPipelineObject(const Json &object)
{
    // The parsed settings are discarded; returning without an exception is the whole answer.
    SttPipelineSettings::fromJson(object);
}

} // namespace norvash
