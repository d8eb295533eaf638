#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The small value records of the catalogue. Each reads one JSON object
// (throwing TypeException for a missing or mistyped required value unless
// it says otherwise) and writes it back with its keys in a fixed order.
namespace norvash {

// An entry of the taxonomy label lists.
struct ConfigLabel {
    QString key;
    QString label;

    static ConfigLabel fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const ConfigLabel &, const ConfigLabel &) = default;
};

// An entry of the catalogue's error-code table.
struct ConfigErrorDto {
    QString key;
    QString code;

    static ConfigErrorDto fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const ConfigErrorDto &, const ConfigErrorDto &) = default;
};

// The reviewed guidance text for risk cases.
struct RiskGuidance {
    QString text;
    bool reviewed = false;

    static RiskGuidance fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const RiskGuidance &, const RiskGuidance &) = default;
};

struct AbuseGuidanceConfig {
    std::optional<QString> nonspecificCopy;
    QStringList nextActions;
    QStringList supportiveExamples;

    static AbuseGuidanceConfig fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const AbuseGuidanceConfig &, const AbuseGuidanceConfig &) = default;
};

// A reason a teacher may give for closing a concern.
struct GuidanceCloseReason {
    QString key;
    QString label;
    bool detailRequired = false;

    static GuidanceCloseReason fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const GuidanceCloseReason &, const GuidanceCloseReason &) = default;
};

struct ConcernGuidancePolicy {
    using StringMap = QList<std::pair<QString, QString>>;

    // Reasons without a key or a label are dropped; order as sent.
    QList<GuidanceCloseReason> closeReasons;
    StringMap settingLabels;
    StringMap impactLabels;

    static ConcernGuidancePolicy fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const ConcernGuidancePolicy &, const ConcernGuidancePolicy &) = default;

private:
    // Entries whose key and value are both strings, in the order sent; a
    // non-object gives an empty map.
    static StringMap _stringMap(const Json *value);
};

// The weights by which school-record (NEIS) text is measured in bytes. No
// member has a default: without the object there are no byte rules at all.
struct NeisByteRules {
    qint64 hangul = 0;
    qint64 nonAscii = 0;
    qint64 ascii = 0;
    qint64 newline = 0;

    static NeisByteRules fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const NeisByteRules &, const NeisByteRules &) = default;
};

// One forbidden expression of school-record drafts.
struct ForbiddenRuleDto {
    QString key;
    QString label;
    QString guidance;

    static ForbiddenRuleDto fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const ForbiddenRuleDto &, const ForbiddenRuleDto &) = default;
};

struct ForbiddenRulesDto {
    bool reviewed = false;
    QList<ForbiddenRuleDto> rules;

    static ForbiddenRulesDto fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const ForbiddenRulesDto &, const ForbiddenRulesDto &) = default;
};

struct DictationConfig {
    bool enabled = false;
    qint64 maxSeconds = 0;

    // A config when "enabled" is a boolean and "max_seconds" a number whose
    // integer part is above 0; none otherwise. Never throws.
    static std::optional<DictationConfig> tryParse(const Json &value);
    Json toJson() const;
    friend bool operator==(const DictationConfig &, const DictationConfig &) = default;
};

// The oldest application version each platform may still run.
struct MinimumAppVersion {
    std::optional<QString> android;
    std::optional<QString> ios;
    std::optional<QString> windows;

    // Accepts any value; a member counts only as a trimmed "N.N.N".
    static MinimumAppVersion fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const MinimumAppVersion &, const MinimumAppVersion &) = default;
};

// How many recent records and open promises the counselling brief takes in;
// none leaves the choice to the brief.
struct BriefingConfig {
    std::optional<qint64> recentRecords;
    std::optional<qint64> openPromises;

    // Accepts any value; numbers and numeric texts count unless negative.
    static BriefingConfig fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const BriefingConfig &, const BriefingConfig &) = default;
};

} // namespace norvash
