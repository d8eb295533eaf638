/*
 * Reads the service's catalogue answer into a typed configuration and writes it back in the same
 * layout. Reading insists on three parts, taxonomy, risk and errors; the other sections may be
 * missing and then read as empty objects, unset options or fixed defaults. The helpers at the top
 * differ in strictness: some let a bad entry fail the whole answer, some drop the entry and some
 * fall back for the whole value. Writing mirrors this, so what toJson leaves out or writes as null
 * comes back as unset. The lookups at the end work on the parsed lists and tell an absent list
 * from an entry not found only where noted.
 */
#include "api/CatalogConfig.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"
#include "core/Errors.h"
#include "core/Text.h"

#include <QLoggingCategory>

#include <algorithm>

namespace norvash {

Q_LOGGING_CATEGORY(lcCatalog, "norvash.api.catalog")

namespace {

// The fallback of workDays when the sent list is missing, empty or has any bad entry.
const QList<int> defaultWorkDays{1, 2, 3, 4, 5};

// A section of the answer: missing or null reads as an empty object.
Json section(const Json &object, std::string_view key)
{
    return wire::optionalObject(object, key).value_or(Json::object());
}

// Missing or null gives none, but a present record that its own fromJson refuses fails the whole
// configuration, since nothing here catches it.
template<typename T>
std::optional<T> optionalRecord(const Json &section, const char *key)
{
    const Json *value = wire::find(section, key);
    if (value == nullptr)
        return std::nullopt;
    return T::fromJson(*value); // each record insists on an object itself
}

// Unlike policyList, one label that cannot be read is not caught here and fails the whole
// configuration.
std::optional<QList<ConfigLabel>> labelList(const Json &section, const char *key)
{
    const Json *value = wire::findList(section, key);
    if (value == nullptr)
        return std::nullopt;
    QList<ConfigLabel> labels;
    for (const Json &element : *value)
        labels.append(ConfigLabel::fromJson(element));
    return labels;
}

// An empty array reads as none, just like a missing one, so callers never get a list that would
// allow nothing. Other types than an array also give none.
std::optional<QList<FileTypePolicy>> policyList(const Json &section, const char *key)
{
    const Json *value = wire::find(section, key);
    if (value == nullptr || !value->is_array() || value->empty())
        return std::nullopt;
    QList<FileTypePolicy> policies;
    try {
        for (const Json &element : *value)
            policies.append(FileTypePolicy::fromJson(element));
    } catch (const FormatException &error) {
        // One bad entry voids the list rather than half-enforcing a policy.
        qCWarning(lcCatalog) << "Ignoring the file type policies of" << key << "-" << error.message();
        // Entries read before the bad one are discarded too. The caller then sees the same result
        // as when no policy was sent.
        return std::nullopt;
    }
    return policies;
}

// Keeps the strings and drops other elements: ["a", 3, "b"] gives a and b. An array without any
// string gives an empty list, which differs from the none of a missing or non-array value.
std::optional<QStringList> stringElements(const Json *value)
{
    if (value == nullptr || !value->is_array())
        return std::nullopt;
    QStringList result;
    for (const Json &element : *value) {
        if (element.is_string())
            result.append(json::string(element));
    }
    return result;
}

// Like stringElements, but trimmed and without blanks: [" x ", "", 5] gives just x. A blank path
// must not reach callers as if it were a folder. An array with nothing usable gives an empty list,
// not none.
std::optional<QStringList> readCallRecordingPaths(const Json *value)
{
    if (value == nullptr || !value->is_array())
        return std::nullopt;
    QStringList result;
    for (const Json &element : *value) {
        if (!element.is_string())
            continue;
        const QString path = text::trim(json::string(element));
        if (!path.isEmpty())
            result.append(path);
    }
    return result;
}

// All or nothing: one bad entry brings back the defaults instead of a partly read week. [5, 1, 5]
// gives 1 and 5, while [1, 8] gives the default five days.
QList<int> workDays(const Json *value)
{
    if (value == nullptr || !value->is_array() || value->empty())
        return defaultWorkDays;
    QList<int> days;
    for (const Json &element : *value) {
        // 2.0 is written as a real number and does not count as a day.
        if (!element.is_number_integer())
            return defaultWorkDays;
        // Unsigned values are compared as unsigned, because reading a very large one as qint64
        // would wrap it to another number before the comparison. The range check must stay ahead
        // of the narrowing to int below, which it makes lossless.
        const bool inRange = element.is_number_unsigned()
                                 ? element.get<quint64>() >= 1 && element.get<quint64>() <= 7
                                 : element.get<qint64>() >= 1 && element.get<qint64>() <= 7;
        if (!inRange)
            return defaultWorkDays;
        const int day = int(element.get<qint64>());
        // Repeated days are kept once, and the sort below makes the result independent of the
        // order sent, so equal weeks compare equal.
        if (!days.contains(day))
            days.append(day);
    }
    std::sort(days.begin(), days.end());
    return days;
}

// Accepts two-digit 24-hour times from 00:00 to 23:59. "08:30" is returned as it is, while "8:30",
// "24:00" and values that are not strings give the fallback. The expression is built once and
// shared by later calls.
QString timeOfDay(const Json *value, const QString &fallback)
{
    static const QRegularExpression shape = text::regex(QStringLiteral("^(?:[01]\\d|2[0-3]):[0-5]\\d$"));
    if (value == nullptr || !value->is_string())
        return fallback;
    const QString text = json::string(*value);
    return shape.match(text).hasMatch() ? text : fallback;
}

// A default Json is null, and the optional reads in fromJson take null as missing, so an unset
// number survives a round trip.
Json orNull(const std::optional<qint64> &number)
{
    return number ? Json(*number) : Json();
}

template<typename T>
Json recordOrNull(const std::optional<T> &record)
{
    return record ? record->toJson() : Json();
}

// None becomes null and an empty list becomes [], which keeps the two apart in the written form.
template<typename T>
Json listOrNull(const std::optional<QList<T>> &list)
{
    if (!list)
        return Json();
    Json result = Json::array();
    for (const T &item : *list)
        result.push_back(item.toJson());
    return result;
}

// The same rule as listOrNull, for plain strings that have no toJson of their own.
Json stringsOrNull(const std::optional<QStringList> &list)
{
    if (!list)
        return Json();
    Json result = Json::array();
    for (const QString &item : *list)
        result.push_back(json::from(item));
    return result;
}

} // namespace

CatalogConfig CatalogConfig::fromJson(const Json &answer)
{
    if (!answer.is_object())
        throw FormatException(QStringLiteral("Malformed catalog config response"));
    const Json *taxonomyValue = wire::find(answer, "taxonomy");
    const Json *riskValue = wire::find(answer, "risk");
    // These three are the minimum of a usable answer. They are checked together before anything is
    // read, so the references below can be taken without further tests.
    const Json *errorsValue = wire::find(answer, "errors");
    if (taxonomyValue == nullptr || !taxonomyValue->is_object() || riskValue == nullptr || !riskValue->is_object()
        || errorsValue == nullptr || !errorsValue->is_array())
        throw FormatException(QStringLiteral("Malformed catalog config response"));

    const Json &taxonomy = *taxonomyValue;
    const Json &risk = *riskValue;
    const Json evidence = section(answer, "evidence");
    const Json concern = section(answer, "concern");
    const Json feedback = section(answer, "feedback");
    const Json neis = section(answer, "neis");
    // Limits and behavior are nested inside neis, so they are taken from that section and not from
    // the answer.
    const Json neisLimits = section(neis, "limits");
    const Json neisBehavior = section(neis, "behavior");
    const Json outputs = section(answer, "outputs");
    const Json upload = section(answer, "upload");
    const Json import = section(answer, "import");
    const Json recording = section(answer, "recording");
    const Json dictation = section(answer, "dictation");
    const Json vision = section(answer, "vision");

    CatalogConfig config;
    config.domainLabels = labelList(taxonomy, "domains");
    config.competencyLabels = labelList(taxonomy, "competencies");
    config.riskGuidance = optionalRecord<RiskGuidance>(risk, "guidance");
    // The error codes are mandatory and strict: an entry that cannot be read fails the
    // configuration.
    for (const Json &element : *errorsValue)
        config.errorCodes.append(ConfigErrorDto::fromJson(element));
    config.behaviorCategories = stringElements(wire::find(evidence, "behavior_categories"));

    // Unlike the records read through optionalRecord, a guidance value of the wrong type is
    // ignored here; once it is an object, its own fromJson decides. The concern policy below
    // follows the same rule.
    if (const Json *abuse = wire::find(risk, "abuse_guidance"); abuse != nullptr && abuse->is_object())
        config.abuseGuidance = AbuseGuidanceConfig::fromJson(*abuse);
    if (const Json *policy = wire::find(concern, "guidance_policy"); policy != nullptr && policy->is_object())
        config.concernGuidancePolicy = ConcernGuidancePolicy::fromJson(*policy);

    config.strengthGapDays = wirenumber::optional(feedback, "strength_gap_days");
    config.neisByteRules = optionalRecord<NeisByteRules>(neis, "byte_rules");
    config.behaviorByteLimit = wirenumber::optional(neisLimits, "behavior_bytes");
    config.behaviorTargetBytes = wirenumber::optional(neisBehavior, "target_bytes");
    config.behaviorBatchMax = wirenumber::optional(outputs, "batch_max");
    config.forbiddenRules = optionalRecord<ForbiddenRulesDto>(neis, "forbidden_rules");

    // The two policy lists tolerate bad content by reading as none, so a faulty policy does not
    // stop the rest of the configuration from loading.
    config.uploadAudioTypes = policyList(upload, "audio_types");
    config.uploadMaxBytes = wirenumber::positive(upload, "max_bytes");
    config.importAllowedTypes = policyList(import, "allowed_types");
    config.importMaxFileMb = wirenumber::positive(import, "max_file_mb");
    config.recordingMaxDurationSeconds = wirenumber::positive(recording, "max_duration_seconds");
    config.memoMaxSeconds = wirenumber::positive(recording, "memo_max_seconds");
    config.dictation = DictationConfig::tryParse(dictation);
    config.visionMaxImagesPerJob = wirenumber::positive(vision, "max_images_per_job");
    config.visionMaxPdfPages = wirenumber::positive(vision, "max_pdf_pages");
    config.visionMaxJobsPerDay = wirenumber::positive(vision, "max_jobs_per_day");
    config.visionPollTimeoutSeconds = wirenumber::positive(vision, "poll_timeout_seconds");

    // A shared null passed on when a part is absent, so each parser below sees one kind of value
    // for "not sent" and decides its own default.
    static const Json missing;
    const Json *stt = wire::find(answer, "stt");
    config.sttPipeline = SttPipelineConfig::tryParse(stt ? *stt : missing);
    const Json *engineValue = wire::find(answer, "stt_engine");
    // The flag records that the service named a usable engine. Without it sttEngine keeps its
    // default, and toJson could not tell that default from a sent value.
    if (const auto engine = SttEngineMode::tryParse(engineValue ? *engineValue : missing)) {
        config.sttEngine = *engine;
        config.sttEngineGiven = true;
    }

    const Json *features = wire::find(answer, "features");
    // With the null, every switch ends up off.
    config.features = AppFeatures::fromJson(features ? *features : missing);
    const Json *versions = wire::find(answer, "min_app_version");
    config.minAppVersion = MinimumAppVersion::fromJson(versions ? *versions : missing);
    const Json *briefing = wire::find(answer, "briefing");
    config.briefing = BriefingConfig::fromJson(briefing ? *briefing : missing);

    config.callRecordingPaths = readCallRecordingPaths(wire::find(answer, "call_recording_paths"));
    // These values are plain, not optional: the defaults are filled in while reading, so callers
    // need no fallback of their own. Each value falls back separately, so a bad start time leaves
    // a good end time in place.
    config.callRecordingWorkDays = workDays(wire::find(answer, "call_recording_work_days"));
    config.callRecordingWorkStart = timeOfDay(wire::find(answer, "call_recording_work_start"), QStringLiteral("08:00"));
    config.callRecordingWorkEnd = timeOfDay(wire::find(answer, "call_recording_work_end"), QStringLiteral("17:00"));
    config.callRecordingMinSeconds = wirenumber::positive(answer, "call_recording_min_seconds").value_or(30);
    return config;
}

// Writes the layout that fromJson reads. Taxonomy, risk and errors are written even when their
// contents are unset, because fromJson refuses an answer without them.
Json CatalogConfig::toJson() const
{
    Json result = Json::object();

    Json taxonomy = Json::object();
    taxonomy["domains"] = listOrNull(domainLabels);
    taxonomy["competencies"] = listOrNull(competencyLabels);
    result["taxonomy"] = std::move(taxonomy);

    Json risk = Json::object();
    risk["guidance"] = recordOrNull(riskGuidance);
    risk["abuse_guidance"] = recordOrNull(abuseGuidance);
    result["risk"] = std::move(risk);

    result["evidence"] = Json{{"behavior_categories", stringsOrNull(behaviorCategories)}};
    result["concern"] = Json{{"guidance_policy", recordOrNull(concernGuidancePolicy)}};
    result["feedback"] = Json{{"strength_gap_days", orNull(strengthGapDays)}};

    Json neis = Json::object();
    neis["byte_rules"] = recordOrNull(neisByteRules);
    neis["limits"] = Json{{"behavior_bytes", orNull(behaviorByteLimit)}};
    // Left out when unset; fromJson reads the missing section as an empty object and arrives at
    // none again.
    if (behaviorTargetBytes)
        neis["behavior"] = Json{{"target_bytes", *behaviorTargetBytes}};
    neis["forbidden_rules"] = recordOrNull(forbiddenRules);
    result["neis"] = std::move(neis);

    result["outputs"] = Json{{"batch_max", orNull(behaviorBatchMax)}};

    Json upload = Json::object();
    upload["audio_types"] = listOrNull(uploadAudioTypes);
    upload["max_bytes"] = orNull(uploadMaxBytes);
    result["upload"] = std::move(upload);

    Json import = Json::object();
    import["allowed_types"] = listOrNull(importAllowedTypes);
    import["max_file_mb"] = orNull(importMaxFileMb);
    result["import"] = std::move(import);

    Json recording = Json::object();
    recording["max_duration_seconds"] = orNull(recordingMaxDurationSeconds);
    recording["memo_max_seconds"] = orNull(memoMaxSeconds);
    result["recording"] = std::move(recording);

    // Omitted rather than null when unset, like the pipeline and engine below.
    if (dictation)
        result["dictation"] = dictation->toJson();

    Json vision = Json::object();
    vision["max_images_per_job"] = orNull(visionMaxImagesPerJob);
    vision["max_pdf_pages"] = orNull(visionMaxPdfPages);
    vision["max_jobs_per_day"] = orNull(visionMaxJobsPerDay);
    vision["poll_timeout_seconds"] = orNull(visionPollTimeoutSeconds);
    result["vision"] = std::move(vision);

    if (sttPipeline)
        result["stt"] = sttPipeline->raw();
    // Written only when the service gave it, so a default does not turn into a given engine after
    // a round trip.
    if (sttEngineGiven)
        result["stt_engine"] = sttEngine.wireName().toStdString();

    result["features"] = features.toJson();
    result["min_app_version"] = minAppVersion.toJson();
    result["briefing"] = briefing.toJson();

    // An empty list is still written as [], since it differs from no list at all.
    if (callRecordingPaths)
        result["call_recording_paths"] = stringsOrNull(callRecordingPaths);
    // The resolved days are written, defaults included. Reading them back gives the same days, but
    // no longer shows whether the service had sent them.
    Json days = Json::array();
    for (int day : callRecordingWorkDays)
        days.push_back(day);
    result["call_recording_work_days"] = std::move(days);
    result["call_recording_work_start"] = callRecordingWorkStart.toStdString();
    result["call_recording_work_end"] = callRecordingWorkEnd.toStdString();
    result["call_recording_min_seconds"] = callRecordingMinSeconds;

    // An array even when there are no codes: null or a missing key would make fromJson throw.
    Json errors = Json::array();
    for (const ConfigErrorDto &error : errorCodes)
        errors.push_back(error.toJson());
    result["errors"] = std::move(errors);
    return result;
}

// None means no usable audio policy was sent, which the caller must treat differently from a list
// of extensions.
std::optional<QStringList> CatalogConfig::audioTypes() const
{
    if (!uploadAudioTypes)
        return std::nullopt;
    return _extensions(*uploadAudioTypes);
}

// Merges the extensions of all policies, each once and in sorted order: policies with mp3, m4a and
// mp3, aac give aac, m4a, mp3. The sort makes the result independent of the policies' order.
QStringList CatalogConfig::_extensions(const QList<FileTypePolicy> &policies)
{
    QStringList extensions;
    for (const FileTypePolicy &policy : policies) {
        for (const QString &extension : policy.extensions()) {
            if (!extensions.contains(extension))
                extensions.append(extension);
        }
    }
    std::sort(extensions.begin(), extensions.end());
    return extensions;
}

// Without an import policy this is false for every type, since canonicalImportMime then finds
// nothing.
bool CatalogConfig::isImportMimeAllowed(const QString &mimeType) const
{
    return canonicalImportMime(mimeType).has_value();
}

// The first matching policy wins, and its own type is returned instead of the text passed in, so
// different spellings accepted by one policy end up as one value. None covers both a missing
// policy list and a type no policy matches.
std::optional<QString> CatalogConfig::canonicalImportMime(const QString &mimeType) const
{
    if (!importAllowedTypes)
        return std::nullopt;
    for (const FileTypePolicy &policy : *importAllowedTypes) {
        if (policy.matchesMime(mimeType))
            return policy.mime();
    }
    return std::nullopt;
}

// Passes the optional list on as it is, so the lookup itself handles a missing policy.
std::optional<QString> CatalogConfig::importMimeForExtension(const QString &extension) const
{
    return FileTypePolicy::mimeForExtension(importAllowedTypes, extension);
}

// Gives none when the key is unknown; the caller chooses what to show then.
std::optional<QString> CatalogConfig::competencyLabel(const QString &key) const
{
    return _label(competencyLabels, key);
}

std::optional<QString> CatalogConfig::domainLabel(const QString &key) const
{
    return _label(domainLabels, key);
}

// Compares keys exactly, including case, and takes the first match if a key is repeated. A missing
// list and an unknown key both give none.
std::optional<QString> CatalogConfig::_label(const std::optional<QList<ConfigLabel>> &labels, const QString &key)
{
    if (!labels)
        return std::nullopt;
    for (const ConfigLabel &label : *labels) {
        if (label.key == key)
            return label.label;
    }
    return std::nullopt;
}

} // namespace norvash
