/*
 * Checks how the "stt" object becomes SttPipelineSettings: what refuses it as a whole, what merely
 * drops an optional part, and that the JSON is kept as it came. The tests edit a copy of
 * validObject() and pass the same object to fromJson(), tryParse() and
 * validateSttPipelineObject(), which must agree. The last test installs that validator for
 * SttPipelineConfig through ValidatorGuard and follows the object through CatalogConfig, where
 * refused settings vanish without failing the catalogue.
 */
#include "stt/SttPipelineSettings.h"

#include "api/CatalogConfig.h"
#include "api/SttPipelineConfig.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvash {
namespace {

// A complete, valid "stt" object, with a key that nothing reads.
Json validObject()
{
    // The 1 beside 2.0 under "future_tuning" lets the text comparisons notice a number written
    // back in another form. Only android has "groups", so both shapes of a threshold entry are
    // read.
    return json::parse(QByteArray(R"({
        "num_threads": 2,
        "num_speakers": 2,
        "compact_max_pause_sec": 0.6,
        "block_sec": 30,
        "uncertain_review_max": 5,
        "vad": {"threshold": 0.5, "min_silence_sec": 0.25, "min_speech_sec": 0.25, "max_speech_sec": 20, "pad_sec": 0.1},
        "asr": {"decoding": "modified_beam_search", "hotword_score": 1.5, "max_chunk_sec": 15},
        "interjections": {"enabled": true, "words": ["음", "어"]},
        "speaker_thresholds": {
            "android": {"teacher_min": 0.55, "other_max": 0.35,
                        "groups": {"teacher_min": 0.5, "margin": 0.05, "same_person_min": 0.6, "segment_margin": 0.02}},
            "ios": {"teacher_min": 0.6, "other_max": 0.3}
        },
        "future_tuning": {"x": [1, 2.0, "y"]}
    })"));
}

// The valid object with one change applied.
Json sttPipelineSettingsChanged(const std::function<void(Json &)> &change)
{
    Json object = validObject();
    change(object);
    return object;
}

// Installs a validator for the life of a scope. setValidator() hands back the one it replaces,
// which the destructor puts back, even when an ASSERT leaves the test early. The setter is static,
// so without this the validator would stay in place for later tests. Guards that overlap must end
// in reverse order.
class ValidatorGuard {
public:
    explicit ValidatorGuard(SttPipelineConfig::Validator validator)
        : m_previous(SttPipelineConfig::setValidator(std::move(validator)))
    {
    }
    ~ValidatorGuard() { SttPipelineConfig::setValidator(std::move(m_previous)); }

private:
    SttPipelineConfig::Validator m_previous;
};

TEST(SttPipelineSettingsTest, ReadsTheCompleteObjectAndKeepsItWhole)
{
    const Json object = validObject();
    const SttPipelineSettings settings = SttPipelineSettings::fromJson(object);
    // Compared as text, so the key order and the unread key must survive too.
    EXPECT_EQ(json::dumpString(settings.toJson()), json::dumpString(object));
    EXPECT_EQ(settings.numThreads, 2);
    EXPECT_EQ(settings.numSpeakers, 2);
    EXPECT_EQ(settings.uncertainReviewMax, 5);
    EXPECT_DOUBLE_EQ(settings.compactMaxPauseSec, 0.6);
    EXPECT_DOUBLE_EQ(settings.blockSec, 30);
    EXPECT_DOUBLE_EQ(settings.vad.threshold, 0.5);
    EXPECT_DOUBLE_EQ(settings.vad.maxSpeechSec, 20);
    EXPECT_DOUBLE_EQ(settings.vad.padSec, 0.1);
    EXPECT_EQ(settings.asr.decoding, QStringLiteral("modified_beam_search"));
    EXPECT_DOUBLE_EQ(settings.asr.hotwordScore, 1.5);
    EXPECT_DOUBLE_EQ(settings.asr.maxChunkSec, 15);
    EXPECT_TRUE(settings.interjectionsEnabled);
    EXPECT_EQ(settings.interjectionWords, (QStringList{QStringLiteral("음"), QStringLiteral("어")}));
    EXPECT_EQ(settings.speakerThresholds.keys(), (QStringList{QStringLiteral("android"), QStringLiteral("ios")}));
    // The section is optional, and its absence leaves the member empty.
    EXPECT_FALSE(settings.enroll);

    // Here this picks the android entry: 0.55 and 0.35, where ios has 0.6 and 0.3.
    const auto platform = settings.platformThresholds();
    ASSERT_TRUE(platform);
    EXPECT_DOUBLE_EQ(platform->teacherMin, 0.55);
    EXPECT_DOUBLE_EQ(platform->otherMax, 0.35);
    ASSERT_TRUE(platform->groups);
    EXPECT_DOUBLE_EQ(platform->groups->samePersonMin, 0.6);
    EXPECT_DOUBLE_EQ(platform->groups->segmentMargin, 0.02);
    EXPECT_FALSE(settings.speakerThresholds.value(QStringLiteral("ios")).groups);

    // The ios entry is still there but does not stand in for the missing one. The object itself
    // stays valid.
    const auto withoutAndroid = SttPipelineSettings::fromJson(sttPipelineSettingsChanged([](Json &o) { o["speaker_thresholds"].erase("android"); }));
    EXPECT_FALSE(withoutAndroid.platformThresholds());
}

TEST(SttPipelineSettingsTest, RefusesOrReadsEachChange)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        const char *refusal; // nullptr when accepted
        // Empty by default, so cases with nothing more to check can leave it out; the loop tests
        // it before the call.
        std::function<void(const SttPipelineSettings &)> check = {};
    };
    // Two kinds of number rule meet here. num_threads must be at least 1 after truncation: 2.7
    // reads as 2, and 1e300 is refused because it does not fit an int. uncertain_review_max may be
    // 0 and is cut from 3.9 to 3, but -0.5 is refused although cutting would give 0, so the sign
    // is tested first. A bad teacher_min refuses the whole object, while a bad "groups" value
    // costs only the groups.
    const Case cases[] = {
        {"interjections missing", [](Json &o) { o.erase("interjections"); }, "stt object"},
        {"interjections empty", [](Json &o) { o["interjections"] = Json::object(); }, nullptr,
         [](const SttPipelineSettings &s) {
             // The section itself must be present, but its keys may be missing: that means
             // switched off and no words.
             EXPECT_FALSE(s.interjectionsEnabled);
             EXPECT_TRUE(s.interjectionWords.isEmpty());
         }},
        {"vad a list", [](Json &o) { o["vad"] = Json::array(); }, "stt object"},
        {"asr missing", [](Json &o) { o.erase("asr"); }, "stt object"},
        {"num_threads 0", [](Json &o) { o["num_threads"] = 0; }, "stt int"},
        {"num_threads text", [](Json &o) { o["num_threads"] = "2"; }, "stt int"},
        {"num_threads beyond int", [](Json &o) { o["num_threads"] = 1e300; }, "stt int"},
        {"num_threads 2.7 reads 2", [](Json &o) { o["num_threads"] = 2.7; }, nullptr,
         [](const SttPipelineSettings &s) { EXPECT_EQ(s.numThreads, 2); }},
        {"num_speakers -1", [](Json &o) { o["num_speakers"] = -1; }, "stt int"},
        {"teacher_min 1.2", [](Json &o) { o["speaker_thresholds"]["ios"]["teacher_min"] = 1.2; }, "stt speaker threshold"},
        {"other_max missing", [](Json &o) { o["speaker_thresholds"]["android"].erase("other_max"); }, "stt speaker threshold"},
        {"threshold entry not an object", [](Json &o) { o["speaker_thresholds"]["pc"] = 0.5; }, "stt speaker threshold"},
        {"speaker_thresholds missing", [](Json &o) { o.erase("speaker_thresholds"); }, "stt speaker threshold"},
        {"thresholds at the bounds",
         [](Json &o) { o["speaker_thresholds"]["android"] = Json{{"teacher_min", 1}, {"other_max", -1}}; }, nullptr,
         [](const SttPipelineSettings &s) { EXPECT_DOUBLE_EQ(s.platformThresholds()->otherMax, -1); }},
        {"groups margin 1.5 keeps the entry without groups",
         [](Json &o) { o["speaker_thresholds"]["android"]["groups"]["margin"] = 1.5; }, nullptr,
         [](const SttPipelineSettings &s) {
             // The entry has to survive before its groups can be looked at. The margin of 1.5
             // removes the groups, and teacher_min and other_max remain.
             ASSERT_TRUE(s.platformThresholds());
             EXPECT_FALSE(s.platformThresholds()->groups);
         }},
        {"groups missing a key", [](Json &o) { o["speaker_thresholds"]["android"]["groups"].erase("margin"); }, nullptr,
         [](const SttPipelineSettings &s) { EXPECT_FALSE(s.platformThresholds()->groups); }},
        {"words as text", [](Json &o) { o["interjections"]["words"] = "음"; }, "stt interjections"},
        {"words null", [](Json &o) { o["interjections"]["words"] = nullptr; }, nullptr,
         [](const SttPipelineSettings &s) { EXPECT_TRUE(s.interjectionWords.isEmpty()); }},
        {"words [5, \"\"] keep no word", [](Json &o) { o["interjections"]["words"] = Json::array({5, ""}); }, nullptr,
         [](const SttPipelineSettings &s) { EXPECT_TRUE(s.interjectionWords.isEmpty()); }},
        {"enabled 1 is off", [](Json &o) { o["interjections"]["enabled"] = 1; }, nullptr,
         [](const SttPipelineSettings &s) { EXPECT_FALSE(s.interjectionsEnabled); }},
        {"uncertain_review_max 3.9 gives 3", [](Json &o) { o["uncertain_review_max"] = 3.9; }, nullptr,
         [](const SttPipelineSettings &s) { EXPECT_EQ(s.uncertainReviewMax, 3); }},
        {"uncertain_review_max 0", [](Json &o) { o["uncertain_review_max"] = 0; }, nullptr,
         [](const SttPipelineSettings &s) { EXPECT_EQ(s.uncertainReviewMax, 0); }},
        {"uncertain_review_max -0.5", [](Json &o) { o["uncertain_review_max"] = -0.5; }, "stt number"},
        {"uncertain_review_max missing", [](Json &o) { o.erase("uncertain_review_max"); }, "stt number"},
        {"vad threshold -0.1", [](Json &o) { o["vad"]["threshold"] = -0.1; }, "stt number"},
        {"vad pad_sec missing", [](Json &o) { o["vad"].erase("pad_sec"); }, "stt number"},
        {"block_sec true", [](Json &o) { o["block_sec"] = true; }, "stt number"},
        {"compact_max_pause_sec 0", [](Json &o) { o["compact_max_pause_sec"] = 0; }, nullptr},
        {"hotword_score null", [](Json &o) { o["asr"]["hotword_score"] = nullptr; }, "stt number"},
        {"max_chunk_sec -1", [](Json &o) { o["asr"]["max_chunk_sec"] = -1; }, "stt number"},
        {"decoding empty", [](Json &o) { o["asr"]["decoding"] = ""; }, "stt decoding"},
        {"decoding a number", [](Json &o) { o["asr"]["decoding"] = 1; }, "stt decoding"},
        {"speaker_windows not checked", [](Json &o) { o["speaker_windows"] = "anything"; }, nullptr},
        {"enroll valid",
         [](Json &o) {
             // Sits on the limits: equal clip lengths and an rms of 0 are allowed. The blanks
             // around the first sentence are kept as given.
             o["enroll"] = Json{{"sentences", {" 안녕하세요 ", "반갑습니다"}}, {"min_clip_sec", 1}, {"max_clip_sec", 1}, {"min_rms", 0}};
         },
         nullptr,
         [](const SttPipelineSettings &s) {
             ASSERT_TRUE(s.enroll);
             EXPECT_EQ(s.enroll->sentences, (QStringList{QStringLiteral(" 안녕하세요 "), QStringLiteral("반갑습니다")}));
             EXPECT_DOUBLE_EQ(s.enroll->maxClipSec, 1);
         }},
        {"enroll max below min",
         [](Json &o) { o["enroll"] = Json{{"sentences", {"a"}}, {"min_clip_sec", 3}, {"max_clip_sec", 2}, {"min_rms", 0}}; },
         nullptr, [](const SttPipelineSettings &s) { EXPECT_FALSE(s.enroll); }},
        {"enroll blank sentence",
         [](Json &o) {
             // The second sentence is a space and a no-break space, which counts as blank. One
             // such sentence drops the whole enroll section, whereas unusable interjection words
             // are skipped and the section stays.
             o["enroll"] = Json{{"sentences", {"a", " \u00A0"}}, {"min_clip_sec", 1}, {"max_clip_sec", 2}, {"min_rms", 0}};
         },
         nullptr, [](const SttPipelineSettings &s) { EXPECT_FALSE(s.enroll); }},
        {"enroll no sentences",
         [](Json &o) { o["enroll"] = Json{{"sentences", Json::array()}, {"min_clip_sec", 1}, {"max_clip_sec", 2}, {"min_rms", 0}}; },
         nullptr, [](const SttPipelineSettings &s) { EXPECT_FALSE(s.enroll); }},
        {"enroll min_clip_sec 0",
         [](Json &o) { o["enroll"] = Json{{"sentences", {"a"}}, {"min_clip_sec", 0}, {"max_clip_sec", 2}, {"min_rms", 0}}; },
         nullptr, [](const SttPipelineSettings &s) { EXPECT_FALSE(s.enroll); }},
        {"enroll negative rms",
         [](Json &o) { o["enroll"] = Json{{"sentences", {"a"}}, {"min_clip_sec", 1}, {"max_clip_sec", 2}, {"min_rms", -0.1}}; },
         nullptr, [](const SttPipelineSettings &s) { EXPECT_FALSE(s.enroll); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The three entry points get the same object, so a rule added to one but not the others
        // fails here.
        const Json object = sttPipelineSettingsChanged(c.change);
        if (c.refusal) {
            try {
                SttPipelineSettings::fromJson(object);
                // Reached when fromJson() did not throw; the loop continues, and the two checks
                // after the handler still run.
                ADD_FAILURE() << "accepted";
            } catch (const FormatException &error) {
                EXPECT_EQ(error.message(), QString::fromLatin1(c.refusal));
            }
            // tryParse() reports a refusal as an empty result, while the validator throws as
            // fromJson() does.
            EXPECT_FALSE(SttPipelineSettings::tryParse(object));
            EXPECT_THROW(validateSttPipelineObject(object), FormatException);
        } else {
            const auto settings = SttPipelineSettings::tryParse(object);
            ASSERT_TRUE(settings);
            // The JSON stays as received even where the fields differ from it. With num_threads
            // 2.7 the field is 2 but the output still says 2.7, and a dropped enroll section is
            // still in the output.
            EXPECT_EQ(json::dumpString(settings->toJson()), json::dumpString(object));
            // Calling an empty std::function would throw std::bad_function_call.
            if (c.check)
                c.check(*settings);
            EXPECT_NO_THROW(validateSttPipelineObject(object));
        }
    }
    // Null, a number, a text and a list are no settings object; tryParse() answers with an empty
    // result here too.
    for (const Json &notObject : {Json(), Json(5), Json("stt"), Json::array()})
        EXPECT_FALSE(SttPipelineSettings::tryParse(notObject));
}

TEST(SttPipelineSettingsTest, CatalogueDropsRefusedSettingsWithTheValidatorInstalled)
{
    // Has to be in place before CatalogConfig::fromJson() runs, since the refusal below depends on
    // it.
    ValidatorGuard guard(validateSttPipelineObject);
    // The other sections can be empty. The answer is used twice, with "stt" replaced in between.
    Json answer{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}};

    answer["stt"] = validObject();
    const CatalogConfig kept = CatalogConfig::fromJson(answer);
    ASSERT_TRUE(kept.sttPipeline);
    // Both ways out, raw() and the catalogue's own JSON, return the complete object with the
    // unread key.
    EXPECT_EQ(json::dumpString(kept.sttPipeline->raw()), json::dumpString(validObject()));
    EXPECT_EQ(json::dumpString(kept.toJson()["stt"]), json::dumpString(validObject()));

    // A single refused number removes all the settings, yet the catalogue still parses. Its JSON
    // then omits "stt" altogether instead of writing null.
    answer["stt"] = sttPipelineSettingsChanged([](Json &o) { o["num_threads"] = 0; });
    const CatalogConfig dropped = CatalogConfig::fromJson(answer);
    EXPECT_FALSE(dropped.sttPipeline);
    EXPECT_FALSE(dropped.toJson().contains("stt"));
}

} // namespace
} // namespace norvash
