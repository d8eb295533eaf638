#include "api/CatalogConfig.h"

#include "api/ConfigReading.h"
#include "core/Errors.h"
#include "core/Text.h"

#include <QLoggingCategory>

#include <algorithm>

namespace norvash {

Q_LOGGING_CATEGORY(lcCatalog, "norvash.api.catalog")

namespace read = configreading;

namespace {

const QList<int> defaultWorkDays{1, 2, 3, 4, 5};

template<typename T>
std::optional<T> optionalRecord(const Json &section, const char *key)
{
    const Json *value = read::find(section, key);
    if (read::isAbsent(value))
        return std::nullopt;
    return T::fromJson(*value); // each record insists on an object itself
}

std::optional<QList<ConfigLabel>> labelList(const Json &section, const char *key)
{
    const Json *value = read::find(section, key);
    if (read::isAbsent(value))
        return std::nullopt;
    if (!value->is_array())
        throw TypeException(QStringLiteral("Expected \"%1\" to be an array or null, got %2")
                                .arg(QString::fromUtf8(key), read::typeName(value)));
    QList<ConfigLabel> labels;
    for (const Json &element : *value)
        labels.append(ConfigLabel::fromJson(element));
    return labels;
}

// A number whose integer part is above 0; anything else means no value.
std::optional<qint64> positiveInteger(const Json &section, const char *key)
{
    const Json *value = read::find(section, key);
    if (value == nullptr || !value->is_number())
        return std::nullopt;
    const qint64 number = read::truncate(*value);
    return number > 0 ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<QList<FileTypePolicy>> policyList(const Json &section, const char *key)
{
    const Json *value = read::find(section, key);
    if (value == nullptr || !value->is_array() || value->empty())
        return std::nullopt;
    QList<FileTypePolicy> policies;
    try {
        for (const Json &element : *value)
            policies.append(FileTypePolicy::fromJson(element));
    } catch (const FormatException &error) {
        // One bad entry voids the list rather than half-enforcing a policy.
        qCWarning(lcCatalog) << "Ignoring the file type policies of" << key << "-" << error.message();
        return std::nullopt;
    }
    return policies;
}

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

QList<int> workDays(const Json *value)
{
    if (value == nullptr || !value->is_array() || value->empty())
        return defaultWorkDays;
    QList<int> days;
    for (const Json &element : *value) {
        // 2.0 is written as a real number and does not count as a day.
        if (!element.is_number_integer())
            return defaultWorkDays;
        const bool inRange = element.is_number_unsigned()
                                 ? element.get<quint64>() >= 1 && element.get<quint64>() <= 7
                                 : element.get<qint64>() >= 1 && element.get<qint64>() <= 7;
        if (!inRange)
            return defaultWorkDays;
        const int day = int(element.get<qint64>());
        if (!days.contains(day))
            days.append(day);
    }
    std::sort(days.begin(), days.end());
    return days;
}

QString timeOfDay(const Json *value, const QString &fallback)
{
    static const QRegularExpression shape = text::regex(QStringLiteral("^(?:[01]\\d|2[0-3]):[0-5]\\d$"));
    if (value == nullptr || !value->is_string())
        return fallback;
    const QString text = json::string(*value);
    return shape.match(text).hasMatch() ? text : fallback;
}

Json orNull(const std::optional<qint64> &number)
{
    return number ? Json(*number) : Json();
}

template<typename T>
Json recordOrNull(const std::optional<T> &record)
{
    return record ? record->toJson() : Json();
}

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
    const Json *taxonomyValue = read::find(answer, "taxonomy");
    const Json *riskValue = read::find(answer, "risk");
    const Json *errorsValue = read::find(answer, "errors");
    if (taxonomyValue == nullptr || !taxonomyValue->is_object() || riskValue == nullptr || !riskValue->is_object()
        || errorsValue == nullptr || !errorsValue->is_array())
        throw FormatException(QStringLiteral("Malformed catalog config response"));

    const Json &taxonomy = *taxonomyValue;
    const Json &risk = *riskValue;
    const Json &evidence = read::section(answer, "evidence");
    const Json &concern = read::section(answer, "concern");
    const Json &feedback = read::section(answer, "feedback");
    const Json &neis = read::section(answer, "neis");
    const Json &neisLimits = read::section(neis, "limits");
    const Json &neisBehavior = read::section(neis, "behavior");
    const Json &outputs = read::section(answer, "outputs");
    const Json &upload = read::section(answer, "upload");
    const Json &import = read::section(answer, "import");
    const Json &recording = read::section(answer, "recording");
    const Json &dictation = read::section(answer, "dictation");
    const Json &vision = read::section(answer, "vision");

    CatalogConfig config;
    config.domainLabels = labelList(taxonomy, "domains");
    config.competencyLabels = labelList(taxonomy, "competencies");
    config.riskGuidance = optionalRecord<RiskGuidance>(risk, "guidance");
    for (const Json &element : *errorsValue)
        config.errorCodes.append(ConfigErrorDto::fromJson(element));
    config.behaviorCategories = stringElements(read::find(evidence, "behavior_categories"));

    if (const Json *abuse = read::find(risk, "abuse_guidance"); abuse != nullptr && abuse->is_object())
        config.abuseGuidance = AbuseGuidanceConfig::fromJson(*abuse);
    if (const Json *policy = read::find(concern, "guidance_policy"); policy != nullptr && policy->is_object())
        config.concernGuidancePolicy = ConcernGuidancePolicy::fromJson(*policy);

    config.strengthGapDays = read::optionalInteger(feedback, "strength_gap_days");
    config.neisByteRules = optionalRecord<NeisByteRules>(neis, "byte_rules");
    config.behaviorByteLimit = read::optionalInteger(neisLimits, "behavior_bytes");
    config.behaviorTargetBytes = read::optionalInteger(neisBehavior, "target_bytes");
    config.behaviorBatchMax = read::optionalInteger(outputs, "batch_max");
    config.forbiddenRules = optionalRecord<ForbiddenRulesDto>(neis, "forbidden_rules");

    config.uploadAudioTypes = policyList(upload, "audio_types");
    config.uploadMaxBytes = positiveInteger(upload, "max_bytes");
    config.importAllowedTypes = policyList(import, "allowed_types");
    config.importMaxFileMb = positiveInteger(import, "max_file_mb");
    config.recordingMaxDurationSeconds = positiveInteger(recording, "max_duration_seconds");
    config.memoMaxSeconds = positiveInteger(recording, "memo_max_seconds");
    config.dictation = DictationConfig::tryParse(dictation);
    config.visionMaxImagesPerJob = positiveInteger(vision, "max_images_per_job");
    config.visionMaxPdfPages = positiveInteger(vision, "max_pdf_pages");
    config.visionMaxJobsPerDay = positiveInteger(vision, "max_jobs_per_day");
    config.visionPollTimeoutSeconds = positiveInteger(vision, "poll_timeout_seconds");

    static const Json missing;
    const Json *stt = read::find(answer, "stt");
    config.sttPipeline = SttPipelineConfig::tryParse(stt ? *stt : missing);
    const Json *engineValue = read::find(answer, "stt_engine");
    if (const auto engine = SttEngineMode::tryParse(engineValue ? *engineValue : missing)) {
        config.sttEngine = *engine;
        config.sttEngineGiven = true;
    }

    const Json *features = read::find(answer, "features");
    config.features = AppFeatures::fromJson(features ? *features : missing);
    const Json *versions = read::find(answer, "min_app_version");
    config.minAppVersion = MinimumAppVersion::fromJson(versions ? *versions : missing);
    const Json *briefing = read::find(answer, "briefing");
    config.briefing = BriefingConfig::fromJson(briefing ? *briefing : missing);

    config.callRecordingPaths = readCallRecordingPaths(read::find(answer, "call_recording_paths"));
    config.callRecordingWorkDays = workDays(read::find(answer, "call_recording_work_days"));
    config.callRecordingWorkStart = timeOfDay(read::find(answer, "call_recording_work_start"), QStringLiteral("08:00"));
    config.callRecordingWorkEnd = timeOfDay(read::find(answer, "call_recording_work_end"), QStringLiteral("17:00"));
    config.callRecordingMinSeconds = positiveInteger(answer, "call_recording_min_seconds").value_or(30);
    return config;
}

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
    if (sttEngineGiven)
        result["stt_engine"] = sttEngine.wireName().toStdString();

    result["features"] = features.toJson();
    result["min_app_version"] = minAppVersion.toJson();
    result["briefing"] = briefing.toJson();

    if (callRecordingPaths)
        result["call_recording_paths"] = stringsOrNull(callRecordingPaths);
    Json days = Json::array();
    for (int day : callRecordingWorkDays)
        days.push_back(day);
    result["call_recording_work_days"] = std::move(days);
    result["call_recording_work_start"] = callRecordingWorkStart.toStdString();
    result["call_recording_work_end"] = callRecordingWorkEnd.toStdString();
    result["call_recording_min_seconds"] = callRecordingMinSeconds;

    Json errors = Json::array();
    for (const ConfigErrorDto &error : errorCodes)
        errors.push_back(error.toJson());
    result["errors"] = std::move(errors);
    return result;
}

std::optional<QStringList> CatalogConfig::audioTypes() const
{
    if (!uploadAudioTypes)
        return std::nullopt;
    return _extensions(*uploadAudioTypes);
}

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

bool CatalogConfig::isImportMimeAllowed(const QString &mimeType) const
{
    return canonicalImportMime(mimeType).has_value();
}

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

std::optional<QString> CatalogConfig::importMimeForExtension(const QString &extension) const
{
    return FileTypePolicy::mimeForExtension(importAllowedTypes, extension);
}

std::optional<QString> CatalogConfig::competencyLabel(const QString &key) const
{
    return _label(competencyLabels, key);
}

std::optional<QString> CatalogConfig::domainLabel(const QString &key) const
{
    return _label(domainLabels, key);
}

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
