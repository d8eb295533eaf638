#pragma once

#include "api/AppFeatures.h"
#include "api/CatalogRecords.h"
#include "api/FileTypePolicy.h"
#include "api/SttPipelineConfig.h"
#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// The account's server-driven settings of GET "/catalog/config". Built once
// from one answer and never changed; two catalogues are the same exactly when
// the texts of their toJson forms are, which is what the cache compares.
class CatalogConfig {
public:
    // Reads the whole answer or fails: FormatException "Malformed catalog
    // config response" when "taxonomy", "risk" or "errors" has the wrong
    // shape, TypeException for any other mistyped value. Only malformed
    // file-type policies and "stt" settings are dropped quietly.
    static CatalogConfig fromJson(const Json &answer);
    // Members in a fixed order, so the text of two equal catalogues is equal.
    Json toJson() const;

    std::optional<QList<ConfigLabel>> domainLabels;
    std::optional<QList<ConfigLabel>> competencyLabels;
    std::optional<RiskGuidance> riskGuidance;
    QList<ConfigErrorDto> errorCodes;
    std::optional<QStringList> behaviorCategories;
    std::optional<AbuseGuidanceConfig> abuseGuidance;
    std::optional<ConcernGuidancePolicy> concernGuidancePolicy;
    std::optional<qint64> strengthGapDays;
    std::optional<NeisByteRules> neisByteRules;
    std::optional<qint64> behaviorByteLimit;
    std::optional<qint64> behaviorTargetBytes;
    std::optional<qint64> behaviorBatchMax;
    std::optional<ForbiddenRulesDto> forbiddenRules;
    std::optional<QList<FileTypePolicy>> uploadAudioTypes;
    std::optional<qint64> uploadMaxBytes;
    std::optional<QList<FileTypePolicy>> importAllowedTypes;
    std::optional<qint64> importMaxFileMb;
    std::optional<qint64> recordingMaxDurationSeconds;
    std::optional<qint64> memoMaxSeconds;
    std::optional<DictationConfig> dictation;
    std::optional<qint64> visionMaxImagesPerJob;
    std::optional<qint64> visionMaxPdfPages;
    std::optional<qint64> visionMaxJobsPerDay;
    std::optional<qint64> visionPollTimeoutSeconds;
    std::optional<SttPipelineConfig> sttPipeline;
    SttEngineMode sttEngine = SttEngineMode::onDevice;
    // Whether the server named an engine; only then is it handed on.
    bool sttEngineGiven = false;
    AppFeatures features;
    MinimumAppVersion minAppVersion;
    BriefingConfig briefing;
    std::optional<QStringList> callRecordingPaths;
    QList<int> callRecordingWorkDays{1, 2, 3, 4, 5};
    QString callRecordingWorkStart = QStringLiteral("08:00");
    QString callRecordingWorkEnd = QStringLiteral("17:00");
    qint64 callRecordingMinSeconds = 30;

    // Extensions of every upload audio policy, distinct and sorted; none
    // without a policy list.
    std::optional<QStringList> audioTypes() const;
    bool isImportMimeAllowed(const QString &mimeType) const;
    // The canonical MIME type of the first import policy matching the type
    // (turns an alias into the policy's own name).
    std::optional<QString> canonicalImportMime(const QString &mimeType) const;
    std::optional<QString> importMimeForExtension(const QString &extension) const;
    std::optional<QString> competencyLabel(const QString &key) const;
    std::optional<QString> domainLabel(const QString &key) const;

private:
    static QStringList _extensions(const QList<FileTypePolicy> &policies);
    static std::optional<QString> _label(const std::optional<QList<ConfigLabel>> &labels, const QString &key);
};

} // namespace norvash
