/*
 * Feeds JSON answers to CatalogConfig::fromJson and checks which outcome each input gets: an
 * exception for the whole answer, a fallback for one member, or a normalised value. Small cases
 * add one section to the smallest accepted answer, so a result can be traced to that section. One
 * large fixture serves the lookup, member-by-member and write-back tests. The text of toJson is
 * compared exactly and also read back, which ties the reading rules to the writing rules. The
 * speech settings validator is state shared by the whole process, so the test that replaces it
 * does so through a guard that puts the old one back.
 */
#include "api/CatalogConfig.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvash {
namespace {

// These members must be present with these container types, though each may be empty. Everything
// else in the catalogue is optional, which is why the other tests build on this answer.
Json minimal()
{
    // Each inner pair begins with a string, so the JSON library turns the list into an object and
    // not into an array of arrays.
    return Json{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}};
}

// The minimal answer with one top-level member set.
Json minimalWith(const char *key, Json value)
{
    // Works on a fresh copy. Assigning through the key replaces a required member if the key names
    // one, as with "risk" set to an array, and otherwise adds a member.
    Json answer = minimal();
    answer[key] = std::move(value);
    return answer;
}

// Takes the answer as text, so the parser decides the number kinds: 3.0 arrives as a
// floating-point value and 3 as an integer. Exceptions from the reader pass through to the caller,
// which the mistyped-value test relies on.
CatalogConfig read(const char *text)
{
    return CatalogConfig::fromJson(json::parse(QByteArray(text)));
}

// Installs a speech settings validator for one test.
class ValidatorGuard {
public:
    // setValidator returns the validator it replaces, so installing the new one and saving the old
    // one is a single step.
    explicit ValidatorGuard(SttPipelineConfig::Validator validator)
        : m_previous(SttPipelineConfig::setValidator(std::move(validator)))
    {
    }
    // Runs on every way out of the test's scope, including an early return from a failed ASSERT,
    // so tests that follow in the same process see the earlier validator again.
    ~ValidatorGuard() { SttPipelineConfig::setValidator(std::move(m_previous)); }

private:
    // The validator that was active before this guard. With nested guards the inner one must go
    // first, or the wrong validator would stay installed; plain local variables give that order.
    SttPipelineConfig::Validator m_previous;
};

// Every section filled, with values that exercise each rule.
const char *const fullAnswer = R"({
  "taxonomy": {"domains": [{"key": "d1", "label": "학업"}], "competencies": [{"key": "c1", "label": "협업", "x": 1}]},
  "risk": {"guidance": {"text": "안내", "reviewed": true},
           "abuse_guidance": {"nonspecific_copy": null, "next_actions": ["a", 3, "b"]}},
  "evidence": {"behavior_categories": ["성실", 5]},
  "concern": {"guidance_policy": {
      "close_reasons": [{"key": "done", "label": "해결", "detail_required": true}, {"key": "x"}, 7,
                        {"key": "other", "label": "기타"}],
      "setting_labels": {"home": "가정", "n": 1}, "impact_labels": {"low": "낮음"}}},
  "feedback": {"strength_gap_days": 14.8},
  "neis": {"byte_rules": {"hangul": 3, "non_ascii": 3.0, "ascii": 1, "newline": 2},
           "limits": {"behavior_bytes": 1500}, "behavior": {"target_bytes": 1200},
           "forbidden_rules": {"reviewed": false, "rules": [{"key": "k", "label": "l", "guidance": "g"}]}},
  "outputs": {"batch_max": 20},
  "upload": {"audio_types": [{"mime": "Audio/MP4", "ext": ["m4a", "mp4"], "aliases": ["audio/x-m4a"]},
                             {"mime": "audio/mpeg", "ext": ["mp3", "m4a"]}], "max_bytes": 1.5},
  "import": {"allowed_types": [{"mime": "application/pdf", "ext": ["pdf"]},
                               {"mime": "application/x-hwp", "ext": ["hwp"], "aliases": ["application/haansofthwp"]}],
             "max_file_mb": 20},
  "recording": {"max_duration_seconds": 7200, "memo_max_seconds": 0},
  "dictation": {"enabled": true, "max_seconds": 60.9},
  "vision": {"max_images_per_job": 10, "max_pdf_pages": "20", "max_jobs_per_day": -1, "poll_timeout_seconds": 90},
  "stt": {"vad": {"threshold": 0.5}, "chunk_ms": 800},
  "stt_engine": "some_new_engine",
  "features": {"seal": true, "record_no": "true", "mystery": true},
  "min_app_version": {"android": "1.2.3", "ios": "1.2", "windows": " 2.0.10 "},
  "briefing": {"recent_records": "7", "open_promises": -1},
  "call_recording_paths": ["  /sdcard/Call ", "", 3, "\u00a0"],
  "call_recording_work_days": [5, 1, 3, 3],
  "call_recording_work_start": "07:30",
  "call_recording_work_end": "18:45",
  "call_recording_min_seconds": 12.9,
  "errors": [{"key": "quota", "code": "E100"}],
  "unknown_member": {"ignored": true}
})";

// Absent sections are not an error. Most members become nullopt, so a caller can tell "not given"
// from a value, while the call recording hours, the engine and the switches get a usable default.
TEST(CatalogConfigTest, MinimalAnswerGivesDefaultsEverywhere)
{
    const CatalogConfig config = CatalogConfig::fromJson(minimal());
    EXPECT_EQ(config.domainLabels, std::nullopt);
    EXPECT_EQ(config.competencyLabels, std::nullopt);
    EXPECT_EQ(config.riskGuidance, std::nullopt);
    EXPECT_TRUE(config.errorCodes.isEmpty());
    EXPECT_EQ(config.behaviorCategories, std::nullopt);
    EXPECT_EQ(config.abuseGuidance, std::nullopt);
    EXPECT_EQ(config.concernGuidancePolicy, std::nullopt);
    EXPECT_EQ(config.strengthGapDays, std::nullopt);
    EXPECT_EQ(config.neisByteRules, std::nullopt);
    EXPECT_EQ(config.behaviorByteLimit, std::nullopt);
    EXPECT_EQ(config.behaviorTargetBytes, std::nullopt);
    EXPECT_EQ(config.behaviorBatchMax, std::nullopt);
    EXPECT_EQ(config.forbiddenRules, std::nullopt);
    EXPECT_EQ(config.uploadAudioTypes, std::nullopt);
    EXPECT_EQ(config.audioTypes(), std::nullopt);
    EXPECT_EQ(config.uploadMaxBytes, std::nullopt);
    EXPECT_EQ(config.importAllowedTypes, std::nullopt);
    EXPECT_EQ(config.importMaxFileMb, std::nullopt);
    EXPECT_EQ(config.recordingMaxDurationSeconds, std::nullopt);
    EXPECT_EQ(config.memoMaxSeconds, std::nullopt);
    EXPECT_EQ(config.dictation, std::nullopt);
    EXPECT_EQ(config.visionMaxImagesPerJob, std::nullopt);
    EXPECT_EQ(config.visionMaxPdfPages, std::nullopt);
    EXPECT_EQ(config.visionMaxJobsPerDay, std::nullopt);
    EXPECT_EQ(config.visionPollTimeoutSeconds, std::nullopt);
    EXPECT_FALSE(config.sttPipeline.has_value());
    EXPECT_EQ(config.sttEngine, SttEngineMode::onDevice);
    // Tells a default engine from one that was sent: an answer with "on_device" gives the same
    // sttEngine but sets this flag to true.
    EXPECT_FALSE(config.sttEngineGiven);
    // Goes through the reader's own list of names, so a switch added there is covered here without
    // a change to this loop.
    for (const char *name : AppFeatures::knownNames)
        EXPECT_FALSE(config.features.isOn(QString::fromUtf8(name))) << name;
    EXPECT_EQ(config.minAppVersion, MinimumAppVersion{});
    EXPECT_EQ(config.briefing, BriefingConfig{});
    EXPECT_EQ(config.callRecordingPaths, std::nullopt);
    EXPECT_EQ(config.callRecordingWorkDays, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(config.callRecordingWorkStart, QStringLiteral("08:00"));
    EXPECT_EQ(config.callRecordingWorkEnd, QStringLiteral("17:00"));
    EXPECT_EQ(config.callRecordingMinSeconds, 30);
    // Without an import list no type is accepted: a missing policy closes the import and does not
    // open it.
    EXPECT_FALSE(config.isImportMimeAllowed(QStringLiteral("application/pdf")));

    // Comparing the whole text fixes the member order and also which absent members are written as
    // null and which are left out. Left out are "dictation", "stt", "stt_engine",
    // "call_recording_paths" and "behavior" inside "neis". Defaults such as 08:00 are written as
    // if they had been sent.
    EXPECT_EQ(json::dump(config.toJson()),
              QByteArrayLiteral(
                  R"({"taxonomy":{"domains":null,"competencies":null},"risk":{"guidance":null,"abuse_guidance":null},)"
                  R"("evidence":{"behavior_categories":null},"concern":{"guidance_policy":null},)"
                  R"("feedback":{"strength_gap_days":null},)"
                  R"("neis":{"byte_rules":null,"limits":{"behavior_bytes":null},"forbidden_rules":null},)"
                  R"("outputs":{"batch_max":null},"upload":{"audio_types":null,"max_bytes":null},)"
                  R"("import":{"allowed_types":null,"max_file_mb":null},)"
                  R"("recording":{"max_duration_seconds":null,"memo_max_seconds":null},)"
                  R"("vision":{"max_images_per_job":null,"max_pdf_pages":null,"max_jobs_per_day":null,"poll_timeout_seconds":null},)"
                  R"("features":{"record_no":false,"seal":false,"split":false,"export_mask":false,"encrypted_upload":false,)"
                  R"("counsel_flow":false,"term_check":false,"weekly_nudge":false},)"
                  R"("min_app_version":{"android":null,"ios":null,"windows":null},)"
                  R"("briefing":{"recent_records":null,"open_promises":null},)"
                  R"("call_recording_work_days":[1,2,3,4,5],"call_recording_work_start":"08:00",)"
                  R"("call_recording_work_end":"17:00","call_recording_min_seconds":30,"errors":[]})"));
}

// Covers the outer shape only: the answer itself and its required sections. These fail with
// FormatException and one fixed message, while wrong types deeper down raise TypeException in the
// next test.
TEST(CatalogConfigTest, WrongShapeOfTheRequiredSectionsIsAFormatError)
{
    Json withoutErrors = minimal();
    withoutErrors.erase("errors");
    Json withoutTaxonomy = minimal();
    withoutTaxonomy.erase("taxonomy");
    // Null is listed beside the wrong containers because it does not pass for an empty "risk"
    // section. The last entry is an answer that is an array as a whole.
    const Json answers[] = {
        withoutErrors,
        withoutTaxonomy,
        minimalWith("risk", Json::array()),
        minimalWith("risk", nullptr),
        minimalWith("taxonomy", Json::array()),
        minimalWith("errors", Json::object()),
        Json::array(),
    };
    // A try block is used because EXPECT_THROW alone would not compare the message. ADD_FAILURE
    // records an accepted answer and lets the loop go on to the next one.
    for (const Json &answer : answers) {
        try {
            CatalogConfig::fromJson(answer);
            ADD_FAILURE() << "accepted " << answer.dump();
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Malformed catalog config response")) << answer.dump();
        }
    }
}

// In these places a wrong type counts as a broken answer, and no partial catalogue is returned.
// That is stricter than the members in ValueRulesOfSingleMembers, where "45" for the minimum
// seconds just gives the default. When adding a member, decide which of the two groups it belongs
// to.
TEST(CatalogConfigTest, MistypedValuesFailTheWholeCatalogue)
{
    // Each text has the required sections with the right containers, so the exception must come
    // from the one deeper value. Note "dictation": true is refused here, while a dictation object
    // with unusable values is only dropped.
    const char *const answers[] = {
        // byte rules without "newline"; a byte weight as text
        R"({"taxonomy":{},"risk":{},"errors":[],"neis":{"byte_rules":{"hangul":3,"non_ascii":3,"ascii":1}}})",
        R"({"taxonomy":{},"risk":{},"errors":[],"neis":{"byte_rules":{"hangul":"3","non_ascii":3,"ascii":1,"newline":1}}})",
        R"({"taxonomy":{},"risk":{},"errors":[],"neis":{"byte_rules":[]}})",
        // sections that are not objects
        R"({"taxonomy":{},"risk":{},"errors":[],"upload":"x"})",
        R"({"taxonomy":{},"risk":{},"errors":[],"neis":{"limits":[]}})",
        R"({"taxonomy":{},"risk":{},"errors":[],"dictation":true})",
        // labels, error codes, guidance and forbidden rules missing required values
        R"({"taxonomy":{"domains":[{"key":"d"}]},"risk":{},"errors":[]})",
        R"({"taxonomy":{"competencies":{"key":"c","label":"l"}},"risk":{},"errors":[]})",
        R"({"taxonomy":{},"risk":{},"errors":["quota"]})",
        R"({"taxonomy":{},"risk":{},"errors":[{"key":"quota","code":100}]})",
        R"({"taxonomy":{},"risk":{"guidance":{"text":"t"}},"errors":[]})",
        R"({"taxonomy":{},"risk":{"guidance":"t"},"errors":[]})",
        R"({"taxonomy":{},"risk":{},"errors":[],"neis":{"forbidden_rules":{"reviewed":true}}})",
        R"({"taxonomy":{},"risk":{},"errors":[],"neis":{"forbidden_rules":{"reviewed":true,"rules":[{"key":"k","label":"l"}]}}})",
        R"({"taxonomy":{},"risk":{"abuse_guidance":{"nonspecific_copy":5}},"errors":[]})",
        R"({"taxonomy":{},"risk":{},"errors":[],"concern":{"guidance_policy":{"close_reasons":{}}}})",
        // integer members holding something else than a number
        R"({"taxonomy":{},"risk":{},"errors":[],"feedback":{"strength_gap_days":"14"}})",
        R"({"taxonomy":{},"risk":{},"errors":[],"outputs":{"batch_max":true}})",
    };
    // The streamed text names the answer that was wrongly accepted, since every pass reports the
    // same source line.
    for (const char *answer : answers)
        EXPECT_THROW(read(answer), TypeException) << answer;
}

// Byte rules may be missing but not incomplete: the same "neis" section with rules that lack
// "newline" throws in the test above. Their absence must not take the neighbouring limits with it.
TEST(CatalogConfigTest, AbsentByteRulesStillLoad)
{
    const CatalogConfig config = read(R"({"taxonomy":{},"risk":{},"errors":[],"neis":{"limits":{"behavior_bytes":1500}}})");
    EXPECT_EQ(config.neisByteRules, std::nullopt);
    EXPECT_EQ(config.behaviorByteLimit, 1500);
}

// Each row sends one member and checks the field it ends up in. None of these values may fail the
// catalogue: an unusable one gives the default or nullopt.
TEST(CatalogConfigTest, ValueRulesOfSingleMembers)
{
    using Check = std::function<void(const CatalogConfig &)>;
    // The fallback for work days, captured by value in the rows that expect it. The list is
    // accepted or refused as a whole: {1, 8} gives 1 to 5 and not {1}, because 8 is outside 1 to
    // 7. An accepted list is sorted and freed of duplicates, so {5, 1, 3, 3} becomes {1, 3, 5}.
    // Even 2.0 is refused, as days must be integers in the JSON.
    const QList<int> weekdays{1, 2, 3, 4, 5};
    // Times need two digits on each side and a real hour, so "7:30", "24:00" and a trailing space
    // all fall back to 08:00. The row starting with two non-ASCII bytes shows that only ASCII
    // digits count; its literal is split so that the hex escape ends before the 7. Versions are
    // more lenient about spaces, which are trimmed, but need three plain numbers.
    const struct {
        // The top-level member to set. It also labels the row in failure output, which matters
        // because several rows share a key.
        const char *key;
        // The braces follow the JSON library's rule: {7} is an array with one number, while
        // {{"max_bytes", 0}} is an object because its inner pair begins with a string.
        Json value;
        // Fractions are cut off before the range is checked: 12.9 seconds gives 12, but a
        // dictation limit of 0.9 becomes 0 and drops the whole dictation setting. Zero is no valid
        // limit for bytes or seconds, yet it is a valid briefing count. Briefing counts also
        // accept numeric text such as "7", which the byte limit refuses. The 5368709120 row needs
        // a field wider than 32 bits.
        Check check;
    } cases[] = {
        {"call_recording_work_days", {5, 1, 3, 3}, [](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, (QList<int>{1, 3, 5})); }},
        {"call_recording_work_days", {7}, [](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, QList<int>{7}); }},
        {"call_recording_work_days", {1, 8}, [=](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, weekdays); }},
        {"call_recording_work_days", {0}, [=](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, weekdays); }},
        {"call_recording_work_days", {-1}, [=](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, weekdays); }},
        {"call_recording_work_days", Json::array(), [=](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, weekdays); }},
        {"call_recording_work_days", {2.0}, [=](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, weekdays); }},
        {"call_recording_work_days", {2, "3"}, [=](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, weekdays); }},
        {"call_recording_work_days", "1,2", [=](auto &c) { EXPECT_EQ(c.callRecordingWorkDays, weekdays); }},
        {"call_recording_work_start", "07:30", [](auto &c) { EXPECT_EQ(c.callRecordingWorkStart, QStringLiteral("07:30")); }},
        {"call_recording_work_start", "23:59", [](auto &c) { EXPECT_EQ(c.callRecordingWorkStart, QStringLiteral("23:59")); }},
        {"call_recording_work_start", "7:30", [](auto &c) { EXPECT_EQ(c.callRecordingWorkStart, QStringLiteral("08:00")); }},
        {"call_recording_work_start", "24:00", [](auto &c) { EXPECT_EQ(c.callRecordingWorkStart, QStringLiteral("08:00")); }},
        {"call_recording_work_start", "07:30 ", [](auto &c) { EXPECT_EQ(c.callRecordingWorkStart, QStringLiteral("08:00")); }},
        {"call_recording_work_start", "\xd9\xa0" "7:30", [](auto &c) { EXPECT_EQ(c.callRecordingWorkStart, QStringLiteral("08:00")); }},
        {"call_recording_work_end", 1730, [](auto &c) { EXPECT_EQ(c.callRecordingWorkEnd, QStringLiteral("17:00")); }},
        {"call_recording_min_seconds", 0, [](auto &c) { EXPECT_EQ(c.callRecordingMinSeconds, 30); }},
        {"call_recording_min_seconds", -3, [](auto &c) { EXPECT_EQ(c.callRecordingMinSeconds, 30); }},
        {"call_recording_min_seconds", "45", [](auto &c) { EXPECT_EQ(c.callRecordingMinSeconds, 30); }},
        {"call_recording_min_seconds", 12.9, [](auto &c) { EXPECT_EQ(c.callRecordingMinSeconds, 12); }},
        {"upload", {{"max_bytes", 0}}, [](auto &c) { EXPECT_EQ(c.uploadMaxBytes, std::nullopt); }},
        {"upload", {{"max_bytes", -1}}, [](auto &c) { EXPECT_EQ(c.uploadMaxBytes, std::nullopt); }},
        {"upload", {{"max_bytes", 1.5}}, [](auto &c) { EXPECT_EQ(c.uploadMaxBytes, 1); }},
        {"upload", {{"max_bytes", "100"}}, [](auto &c) { EXPECT_EQ(c.uploadMaxBytes, std::nullopt); }},
        {"upload", {{"max_bytes", 5368709120}}, [](auto &c) { EXPECT_EQ(c.uploadMaxBytes, 5368709120LL); }},
        {"min_app_version", {{"windows", " 1.2.3 "}}, [](auto &c) { EXPECT_EQ(c.minAppVersion.windows, QStringLiteral("1.2.3")); }},
        {"min_app_version", {{"windows", "1.2"}}, [](auto &c) { EXPECT_EQ(c.minAppVersion.windows, std::nullopt); }},
        {"min_app_version", {{"windows", 10}}, [](auto &c) { EXPECT_EQ(c.minAppVersion.windows, std::nullopt); }},
        {"min_app_version", {{"windows", "1.2.3-beta"}}, [](auto &c) { EXPECT_EQ(c.minAppVersion.windows, std::nullopt); }},
        {"min_app_version", "1.2.3", [](auto &c) { EXPECT_EQ(c.minAppVersion, MinimumAppVersion{}); }},
        {"briefing", {{"recent_records", "7"}}, [](auto &c) { EXPECT_EQ(c.briefing.recentRecords, 7); }},
        {"briefing", {{"recent_records", -1}}, [](auto &c) { EXPECT_EQ(c.briefing.recentRecords, std::nullopt); }},
        {"briefing", {{"recent_records", 3.9}}, [](auto &c) { EXPECT_EQ(c.briefing.recentRecords, 3); }},
        {"briefing", {{"recent_records", "x"}}, [](auto &c) { EXPECT_EQ(c.briefing.recentRecords, std::nullopt); }},
        {"briefing", {{"open_promises", 0}}, [](auto &c) { EXPECT_EQ(c.briefing.openPromises, 0); }},
        {"briefing", Json::array({5}), [](auto &c) { EXPECT_EQ(c.briefing, BriefingConfig{}); }},
        {"dictation", {{"enabled", false}, {"max_seconds", 0.9}}, [](auto &c) { EXPECT_EQ(c.dictation, std::nullopt); }},
        {"dictation", {{"enabled", "yes"}, {"max_seconds", 60}}, [](auto &c) { EXPECT_EQ(c.dictation, std::nullopt); }},
        {"dictation", {{"enabled", false}, {"max_seconds", 60.5}},
         [](auto &c) { EXPECT_EQ(c.dictation, (DictationConfig{false, 60})); }},
        {"evidence", {{"behavior_categories", "성실"}}, [](auto &c) { EXPECT_EQ(c.behaviorCategories, std::nullopt); }},
        {"call_recording_paths", "/sdcard", [](auto &c) { EXPECT_EQ(c.callRecordingPaths, std::nullopt); }},
        {"stt_engine", "clova", [](auto &c) { EXPECT_TRUE(c.sttEngineGiven && c.sttEngine == SttEngineMode::server); }},
        {"stt_engine", "on_device", [](auto &c) { EXPECT_TRUE(c.sttEngineGiven && c.sttEngine == SttEngineMode::onDevice); }},
        {"stt_engine", 1, [](auto &c) { EXPECT_TRUE(!c.sttEngineGiven && c.sttEngine == SttEngineMode::onDevice); }},
        {"stt", "on", [](auto &c) { EXPECT_FALSE(c.sttPipeline.has_value()); }},
    };
    for (const auto &c : cases) {
        // The EXPECT macros sit inside the lambdas, so this trace adds the key and value to any
        // failure they report. It ends with the loop pass.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        // Each row gets its own catalogue, so no value can leak from one row into the next.
        c.check(CatalogConfig::fromJson(minimalWith(c.key, c.value)));
    }
}

// Covers one policy on its own, where any fault throws. The lists that hold policies treat the
// same fault differently, as the next test shows.
TEST(CatalogConfigTest, FileTypePolicyShapes)
{
    // Extensions must arrive in lower case and without a dot, and at least one is needed. They are
    // not repaired on reading, while a MIME type in mixed case is accepted and folded. "aliases"
    // may be missing or null, but an empty string inside the list is refused.
    const char *const malformed[] = {
        R"({"mime": "application/pdf", "ext": [".pdf"]})",
        R"({"mime": "application/pdf", "ext": ["PDF"]})",
        R"({"mime": "application/pdf", "ext": [""]})",
        R"({"mime": "application/pdf", "ext": []})",
        R"({"mime": "application/pdf", "ext": "pdf"})",
        R"({"mime": "application/pdf"})",
        R"({"mime": "", "ext": ["pdf"]})",
        R"({"ext": ["pdf"]})",
        R"({"mime": "application/pdf", "ext": ["pdf"], "aliases": [""]})",
        R"({"mime": "application/pdf", "ext": ["pdf"], "aliases": "application/x-pdf"})",
        R"("application/pdf")",
    };
    for (const char *text : malformed) {
        try {
            FileTypePolicy::fromJson(json::parse(QByteArray(text)));
            ADD_FAILURE() << "accepted " << text;
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Malformed file type policy")) << text;
        }
    }

    // Null aliases are read as an empty list, and an empty list is left out on writing, so
    // "aliases" does not come back in the text.
    const FileTypePolicy policy = FileTypePolicy::fromJson(
        json::parse(QByteArrayLiteral(R"({"mime": "Application/PDF", "ext": ["pdf"], "aliases": null})")));
    EXPECT_EQ(policy.mime(), QStringLiteral("application/pdf"));
    EXPECT_TRUE(policy.aliases().isEmpty());
    EXPECT_EQ(json::dump(policy.toJson()), QByteArrayLiteral(R"({"mime":"application/pdf","ext":["pdf"]})"));
}

// The exception for a bad policy stops at the list: the catalogue still loads, but the good
// entries are lost with the bad one. Here ".png" costs the valid PDF entry, and the stray 5 costs
// the valid audio entry.
TEST(CatalogConfigTest, OneMalformedImportPolicyEmptiesTheWholeList)
{
    const CatalogConfig config = read(R"({"taxonomy":{},"risk":{},"errors":[],
        "import": {"allowed_types": [{"mime": "application/pdf", "ext": ["pdf"]}, {"mime": "image/png", "ext": [".png"]}]},
        "upload": {"audio_types": [{"mime": "audio/mpeg", "ext": ["mp3"]}, 5]}})");
    // The lookups then behave as if no list had been sent, so even the well-formed PDF type is
    // refused.
    EXPECT_EQ(config.importAllowedTypes, std::nullopt);
    EXPECT_FALSE(config.isImportMimeAllowed(QStringLiteral("application/pdf")));
    EXPECT_EQ(config.importMimeForExtension(QStringLiteral("pdf")), std::nullopt);
    EXPECT_EQ(config.uploadAudioTypes, std::nullopt);

    // An empty list is stored as nullopt too, so callers cannot tell "nothing allowed" from "not
    // given".
    const CatalogConfig empty = read(R"({"taxonomy":{},"risk":{},"errors":[],"import": {"allowed_types": []}})");
    EXPECT_EQ(empty.importAllowedTypes, std::nullopt);
}

TEST(CatalogConfigTest, FileTypeLookups)
{
    const CatalogConfig config = read(fullAnswer);
    // The check ignores case and also accepts aliases: the last type appears in the fixture only
    // as an alias, written in lower case.
    for (const QString &mime : {QStringLiteral("application/pdf"), QStringLiteral("Application/Pdf"),
                                QStringLiteral("APPLICATION/HAANSOFTHWP")})
        EXPECT_TRUE(config.isImportMimeAllowed(mime)) << mime.toStdString();
    EXPECT_FALSE(config.isImportMimeAllowed(QStringLiteral("image/png")));
    // An alias is mapped to the main type of its policy, so later code has one name for each
    // format. An unknown type gives nullopt and is not passed through.
    EXPECT_EQ(config.canonicalImportMime(QStringLiteral("application/haansofthwp")), QStringLiteral("application/x-hwp"));
    EXPECT_EQ(config.canonicalImportMime(QStringLiteral("image/png")), std::nullopt);

    // The lookup drops a leading dot and folds the case of what the caller passes. The stored
    // extensions need no such step, because reading refuses any other form.
    for (const QString &extension : {QStringLiteral(".PDF"), QStringLiteral("pdf"), QStringLiteral("Pdf")})
        EXPECT_EQ(config.importMimeForExtension(extension), QStringLiteral("application/pdf")) << extension.toStdString();
    EXPECT_EQ(config.importMimeForExtension(QStringLiteral("docx")), std::nullopt);
    // The static lookup takes an optional list, so a caller can pass an absent policy without
    // checking it first.
    EXPECT_EQ(FileTypePolicy::mimeForExtension(std::nullopt, QStringLiteral("pdf")), std::nullopt);

    // Upload audio: the first policy's MIME type is stored in lower case.
    ASSERT_TRUE(config.uploadAudioTypes.has_value());
    EXPECT_EQ(config.uploadAudioTypes->first().mime(), QStringLiteral("audio/mp4"));
    // The extensions of all policies are merged, sorted and freed of duplicates. From {m4a, mp4}
    // and {mp3, m4a} comes m4a, mp3, mp4; keeping the order of appearance would have put mp4
    // before mp3.
    EXPECT_EQ(config.audioTypes(), (QStringList{QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("mp4")}));
}

// A switch is on only for a known name with the JSON value true. The text "true" and the number 1
// leave it off, and so does an unknown name even when its value is true.
TEST(CatalogConfigTest, FeatureSwitches)
{
    const AppFeatures features = AppFeatures::fromJson(
        json::parse(QByteArrayLiteral(R"({"seal": true, "mystery": true, "record_no": "true", "split": 1})")));
    EXPECT_TRUE(features.isOn(QStringLiteral("seal")));
    for (const char *off : {"mystery", "record_no", "split", "weekly_nudge", ""})
        EXPECT_FALSE(features.isOn(QString::fromUtf8(off))) << off;
    const Json written = features.toJson();
    // Writing covers the known names whether they were sent or not, so the size matches the list
    // and the unknown name disappears.
    ASSERT_EQ(written.size(), AppFeatures::knownNames.size());
    EXPECT_FALSE(written.contains("mystery"));
    EXPECT_EQ(written["seal"], true);

    // A value that is not an object switches everything off without throwing, so a damaged
    // "features" member cannot fail the catalogue.
    for (const Json &value : {Json(), Json::array({"seal"}), Json("seal")})
        EXPECT_EQ(AppFeatures::fromJson(value), AppFeatures{}) << value.dump();
}

// Reads the large fixture, in which good and bad values stand side by side, to show that a dropped
// value leaves its neighbours alone.
TEST(CatalogConfigTest, FullAnswerIsReadMemberByMember)
{
    const CatalogConfig config = read(fullAnswer);
    EXPECT_EQ(config.domainLabel(QStringLiteral("d1")), QStringLiteral("학업"));
    EXPECT_EQ(config.competencyLabel(QStringLiteral("c1")), QStringLiteral("협업"));
    // Domains and competencies are separate tables, so a key from one is not found in the other.
    EXPECT_EQ(config.competencyLabel(QStringLiteral("d1")), std::nullopt);
    EXPECT_EQ(config.riskGuidance, (RiskGuidance{QStringLiteral("안내"), true}));
    ASSERT_TRUE(config.abuseGuidance.has_value());
    EXPECT_EQ(config.abuseGuidance->nonspecificCopy, std::nullopt);
    // The number between the two texts is skipped and the order of the rest is kept. Behavior
    // categories drop their 5 in the same way.
    EXPECT_EQ(config.abuseGuidance->nextActions, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(config.behaviorCategories, QStringList{QStringLiteral("성실")});

    ASSERT_TRUE(config.concernGuidancePolicy.has_value());
    const ConcernGuidancePolicy &policy = *config.concernGuidancePolicy;
    ASSERT_EQ(policy.closeReasons.size(), 2); // the reason without a label and the number are dropped
    EXPECT_EQ(policy.closeReasons[0], (GuidanceCloseReason{QStringLiteral("done"), QStringLiteral("해결"), true}));
    EXPECT_EQ(policy.closeReasons[1].key, QStringLiteral("other"));
    // A missing "detail_required" means false, while a missing label drops the whole reason.
    EXPECT_FALSE(policy.closeReasons[1].detailRequired);
    // The entry "n" has a number as its label and is left out, with no effect on the rest of the
    // map.
    EXPECT_EQ(policy.settingLabels, (ConcernGuidancePolicy::StringMap{{QStringLiteral("home"), QStringLiteral("가정")}}));

    EXPECT_EQ(config.strengthGapDays, 14);
    // The values stand for hangul, non-ASCII, ASCII and newline in that order. The second was sent
    // as 3.0, so a floating-point weight is accepted here, unlike a work day.
    EXPECT_EQ(config.neisByteRules, (NeisByteRules{3, 3, 1, 2}));
    EXPECT_EQ(config.behaviorByteLimit, 1500);
    EXPECT_EQ(config.behaviorTargetBytes, 1200);
    EXPECT_EQ(config.behaviorBatchMax, 20);
    ASSERT_TRUE(config.forbiddenRules.has_value());
    EXPECT_EQ(config.forbiddenRules->rules.size(), 1);
    EXPECT_EQ(config.uploadMaxBytes, 1);
    EXPECT_EQ(config.importMaxFileMb, 20);
    EXPECT_EQ(config.recordingMaxDurationSeconds, 7200);
    EXPECT_EQ(config.memoMaxSeconds, std::nullopt);
    EXPECT_EQ(config.dictation, (DictationConfig{true, 60}));
    EXPECT_EQ(config.visionMaxImagesPerJob, 10);
    // The limit was sent as the text "20". Vision limits take numbers only, whereas the briefing
    // count below accepts "7".
    EXPECT_EQ(config.visionMaxPdfPages, std::nullopt);
    EXPECT_EQ(config.visionMaxJobsPerDay, std::nullopt);
    EXPECT_EQ(config.visionPollTimeoutSeconds, 90);
    ASSERT_TRUE(config.sttPipeline.has_value());
    EXPECT_EQ(config.sttPipeline->raw()["chunk_ms"], 800);
    EXPECT_TRUE(config.sttEngineGiven);
    // An engine name the reader does not know selects the server engine and still counts as given.
    EXPECT_EQ(config.sttEngine, SttEngineMode::server);
    EXPECT_TRUE(config.features.isOn(QStringLiteral("seal")));
    EXPECT_FALSE(config.features.isOn(QStringLiteral("record_no")));
    // "1.2" lacks its third number and is dropped for that platform only; the spaces around
    // "2.0.10" are trimmed.
    EXPECT_EQ(config.minAppVersion, (MinimumAppVersion{QStringLiteral("1.2.3"), std::nullopt, QStringLiteral("2.0.10")}));
    EXPECT_EQ(config.briefing, (BriefingConfig{7, std::nullopt}));
    // Paths are trimmed first and then dropped if empty. The entry with just a no-break space goes
    // too, so trimming covers more than ASCII spaces.
    EXPECT_EQ(config.callRecordingPaths, QStringList{QStringLiteral("/sdcard/Call")});
    EXPECT_EQ(config.callRecordingWorkDays, (QList<int>{1, 3, 5}));
    EXPECT_EQ(config.callRecordingWorkStart, QStringLiteral("07:30"));
    EXPECT_EQ(config.callRecordingWorkEnd, QStringLiteral("18:45"));
    EXPECT_EQ(config.callRecordingMinSeconds, 12);
    EXPECT_EQ(config.errorCodes, (QList<ConfigErrorDto>{{QStringLiteral("quota"), QStringLiteral("E100")}}));
}

// Compares the first written text with the second and not with the input, because reading already
// normalises values, such as "Audio/MP4" to lower case. The minimal answer is included because it
// writes many nulls, which must be read back as absent.
TEST(CatalogConfigTest, ToJsonReadBackGivesTheSameText)
{
    for (const Json &answer : {json::parse(QByteArray(fullAnswer)), minimal()}) {
        const QByteArray first = json::dump(CatalogConfig::fromJson(answer).toJson());
        const QByteArray second = json::dump(CatalogConfig::fromJson(json::parse(first)).toJson());
        EXPECT_EQ(first, second);
    }

    const Json written = read(fullAnswer).toJson();
    // The speech settings go back exactly as sent; an unknown engine is written as the server engine.
    EXPECT_EQ(json::dump(written["stt"]), QByteArrayLiteral(R"({"vad":{"threshold":0.5},"chunk_ms":800})"));
    EXPECT_EQ(written["stt_engine"], "clova");
    // This part is written only when a target was given; the default text in the first test has no
    // "behavior" member.
    EXPECT_EQ(written["neis"]["behavior"], Json({{"target_bytes", 1200}}));
    EXPECT_FALSE(written.contains("unknown_member"));
    // Shows the normalised form: the MIME type in lower case, with extensions and aliases in the
    // order they were sent.
    EXPECT_EQ(written["upload"]["audio_types"][0],
              Json({{"mime", "audio/mp4"}, {"ext", {"m4a", "mp4"}}, {"aliases", {"audio/x-m4a"}}}));
    // Members keep the order in which they are written, so back() gives "errors", the last one.
    EXPECT_EQ(written.back(), Json::array({Json({{"key", "quota"}, {"code", "E100"}})}));
}

TEST(CatalogConfigTest, SpeechSettingsGoThroughTheInstalledValidator)
{
    // A validator refuses by throwing FormatException and accepts by returning. The guard must
    // live until the end of the test, since both answers below are read under this validator.
    const ValidatorGuard guard([](const Json &object) {
        // The presence check has to come first: on a const object the library's index operator
        // requires the key to exist.
        if (!object.contains("chunk_ms") || !object["chunk_ms"].is_number_integer())
            throw FormatException(QStringLiteral("bad chunk"));
    });
    const CatalogConfig accepted = CatalogConfig::fromJson(minimalWith("stt", Json{{"chunk_ms", 800}}));
    EXPECT_TRUE(accepted.sttPipeline.has_value());

    // An invalid object only drops the speech settings, never the catalogue.
    const CatalogConfig refused = CatalogConfig::fromJson(minimalWith("stt", Json{{"chunk_ms", "800"}}));
    EXPECT_FALSE(refused.sttPipeline.has_value());
    // Refused settings are left out of the written text and not written as null, just like
    // settings that were not sent.
    EXPECT_FALSE(refused.toJson().contains("stt"));
}

} // namespace
} // namespace norvash
