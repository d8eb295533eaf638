/*
 * Converts the pieces of the catalogue answer into value records and writes them back as JSON.
 * Labels, error codes, risk guidance, byte rules and forbidden rules insist on their members,
 * while dictation, version and briefing settings turn unusable input into empty results. The
 * concern policy stands between the two: it needs an object but passes over entries it cannot use.
 * Since catalogues are compared by the text of their JSON form, the writers insert members in a
 * set order, and a record member left out of its writer would change without the comparison
 * noticing.
 */
#include "api/CatalogRecords.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"
#include "core/Errors.h"
#include "core/Text.h"

namespace norvash {


namespace {

// Starts from an explicit array so that an empty list is written as []; a default-constructed Json
// would come out as null.
Json stringArray(const QStringList &list)
{
    Json result = Json::array();
    for (const QString &item : list)
        result.push_back(json::from(item));
    return result;
}

// None becomes null instead of dropping the key, and an empty text stays an empty text, so the two
// remain distinct in the written form.
Json orNullText(const std::optional<QString> &text)
{
    return text ? json::from(*text) : Json();
}

// Tests whether a number is present, not its value: 0 is written as 0 and only none as null.
Json orNullText(const std::optional<qint64> &number)
{
    return number ? Json(*number) : Json();
}

// An empty map must still be written as {}, hence the explicit object. Assigning by key means that
// a key listed twice would keep only its last value.
Json stringMapJson(const ConcernGuidancePolicy::StringMap &map)
{
    Json result = Json::object();
    for (const auto &[key, value] : map)
        result[key.toStdString()] = json::from(value);
    return result;
}

// Briefing sizes: a number gives its integer part, anything else is read as
// integer text; negative sizes mean nothing.
std::optional<qint64> briefingSize(const Json *value)
{
    std::optional<qint64> size;
    if (value == nullptr || value->is_null())
        return std::nullopt;
    // The text "5" counts like the number 5. Booleans, arrays and objects reach the last branch
    // through their JSON text, and true or [5] does not read as an integer.
    if (value->is_number())
        size = wirenumber::truncate(*value);
    else if (value->is_string())
        size = wirenumber::parseIntegerLiteral(json::string(*value));
    else
        size = wirenumber::parseIntegerLiteral(QString::fromStdString(value->dump()));
    // The sign is tested after the fraction is cut off, so -0.5 has already become 0 and is kept,
    // while -1 gives none. Zero is a valid size.
    if (size && *size < 0)
        return std::nullopt;
    return size;
}

// Returns the trimmed text itself, not parsed numbers: " 1.20.3 " gives "1.20.3", while "1.20" and
// "1.20.3-beta" give none. Leading zeros pass and are kept.
std::optional<QString> version(const Json *value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt; // no other JSON value turns into "N.N.N" text
    static const QRegularExpression shape(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    const QString trimmed = text::trim(json::string(*value));
    if (!shape.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}

} // namespace

// The braces fill the struct by position, and both members are strings, so reordering the fields
// in the header would swap key and label without a compile error.
ConfigLabel ConfigLabel::fromJson(const Json &value)
{
    wire::object(value, "a label");
    return {wire::required<QString>(value, "key"), wire::required<QString>(value, "label")};
}

Json ConfigLabel::toJson() const
{
    return Json{{"key", key.toStdString()}, {"label", label.toStdString()}};
}

ConfigErrorDto ConfigErrorDto::fromJson(const Json &value)
{
    wire::object(value, "an error code");
    return {wire::required<QString>(value, "key"), wire::required<QString>(value, "code")};
}

Json ConfigErrorDto::toJson() const
{
    return Json{{"key", key.toStdString()}, {"code", code.toStdString()}};
}

RiskGuidance RiskGuidance::fromJson(const Json &value)
{
    wire::object(value, "\"guidance\"");
    return {wire::required<QString>(value, "text"), wire::required<bool>(value, "reviewed")};
}

Json RiskGuidance::toJson() const
{
    return Json{{"text", text.toStdString()}, {"reviewed", reviewed}};
}

// Skip is chosen for both lists so that one unusable element costs only itself and not the whole
// guidance record.
AbuseGuidanceConfig AbuseGuidanceConfig::fromJson(const Json &value)
{
    wire::object(value, "\"abuse_guidance\"");
    AbuseGuidanceConfig config;
    config.nonspecificCopy = wire::optional<QString>(value, "nonspecific_copy");
    config.nextActions = wire::list<QString>(value, "next_actions", wire::BadElement::Skip);
    config.supportiveExamples = wire::list<QString>(value, "supportive_examples", wire::BadElement::Skip);
    return config;
}

Json AbuseGuidanceConfig::toJson() const
{
    Json result = Json::object();
    result["nonspecific_copy"] = orNullText(nonspecificCopy);
    result["next_actions"] = stringArray(nextActions);
    result["supportive_examples"] = stringArray(supportiveExamples);
    return result;
}

// A missing key or label becomes an empty text here instead of an error;
// ConcernGuidancePolicy::fromJson relies on that to recognise and drop incomplete reasons. A
// detail is not required unless the value says so.
GuidanceCloseReason GuidanceCloseReason::fromJson(const Json &value)
{
    wire::object(value, "a close reason");
    GuidanceCloseReason reason;
    reason.key = wire::optional<QString>(value, "key").value_or(QString());
    reason.label = wire::optional<QString>(value, "label").value_or(QString());
    reason.detailRequired = wire::optional<bool>(value, "detail_required").value_or(false);
    return reason;
}

Json GuidanceCloseReason::toJson() const
{
    return Json{{"key", key.toStdString()}, {"label", label.toStdString()}, {"detail_required", detailRequired}};
}

// Keeps what is usable: from the reasons [5, {"key":"a"}, {"key":"a","label":"A"}] only the last
// one survives. Without a list of reasons, closeReasons stays empty and the label maps are still
// read.
ConcernGuidancePolicy ConcernGuidancePolicy::fromJson(const Json &value)
{
    wire::object(value, "\"guidance_policy\"");
    ConcernGuidancePolicy policy;
    if (const Json *reasons = wire::findList(value, "close_reasons")) {
        for (const Json &element : *reasons) {
            // GuidanceCloseReason::fromJson insists on an object, so other elements have to be
            // passed over before it is called.
            if (!element.is_object())
                continue;
            GuidanceCloseReason reason = GuidanceCloseReason::fromJson(element);
            if (!reason.key.isEmpty() && !reason.label.isEmpty())
                policy.closeReasons.append(std::move(reason));
        }
    }
    policy.settingLabels = _stringMap(wire::find(value, "setting_labels"));
    policy.impactLabels = _stringMap(wire::find(value, "impact_labels"));
    return policy;
}

// The result is a list of pairs, so comparing two policies with == also compares the order of
// their entries. An entry with a number or null as its value is left out without affecting its
// neighbours.
ConcernGuidancePolicy::StringMap ConcernGuidancePolicy::_stringMap(const Json *value)
{
    StringMap map;
    if (value == nullptr || !value->is_object())
        return map;
    for (const auto &[key, item] : value->items()) {
        if (item.is_string())
            map.append({QString::fromStdString(key), json::string(item)});
    }
    return map;
}

Json ConcernGuidancePolicy::toJson() const
{
    Json reasons = Json::array();
    for (const GuidanceCloseReason &reason : closeReasons)
        reasons.push_back(reason.toJson());
    Json result = Json::object();
    result["close_reasons"] = std::move(reasons);
    result["setting_labels"] = stringMapJson(settingLabels);
    result["impact_labels"] = stringMapJson(impactLabels);
    return result;
}

// Four numbers of the same type are filled by position, so this order has to match the field order
// in the header; a mix-up would compile and give wrong weights.
NeisByteRules NeisByteRules::fromJson(const Json &value)
{
    wire::object(value, "\"byte_rules\"");
    return {wirenumber::required(value, "hangul"), wirenumber::required(value, "non_ascii"),
            wirenumber::required(value, "ascii"), wirenumber::required(value, "newline")};
}

Json NeisByteRules::toJson() const
{
    return Json{{"hangul", hangul}, {"non_ascii", nonAscii}, {"ascii", ascii}, {"newline", newline}};
}

ForbiddenRuleDto ForbiddenRuleDto::fromJson(const Json &value)
{
    wire::object(value, "a forbidden rule");
    return {wire::required<QString>(value, "key"), wire::required<QString>(value, "label"),
            wire::required<QString>(value, "guidance")};
}

Json ForbiddenRuleDto::toJson() const
{
    return Json{{"key", key.toStdString()}, {"label", label.toStdString()}, {"guidance", guidance.toStdString()}};
}

ForbiddenRulesDto ForbiddenRulesDto::fromJson(const Json &value)
{
    wire::object(value, "\"forbidden_rules\"");
    ForbiddenRulesDto dto;
    dto.reviewed = wire::required<bool>(value, "reviewed");
    // The list itself is required, so its absence is reported here under its own name and is not
    // taken for an empty set of rules.
    if (!wire::findList(value, "rules"))
        wire::failMissing("rules");
    // Fail, unlike the Skip used for the abuse guidance lists: one bad rule rejects the whole set,
    // so a partly read set is not passed on as complete.
    dto.rules = wire::list<ForbiddenRuleDto>(value, "rules", wire::BadElement::Fail, ForbiddenRuleDto::fromJson);
    return dto;
}

Json ForbiddenRulesDto::toJson() const
{
    Json list = Json::array();
    for (const ForbiddenRuleDto &rule : rules)
        list.push_back(rule.toJson());
    Json result = Json::object();
    result["reviewed"] = reviewed;
    result["rules"] = std::move(list);
    return result;
}

// Both members must be usable or there is no config at all. An "enabled" of false with a valid
// limit still gives a config, so callers have to tell "switched off" from "not configured".
std::optional<DictationConfig> DictationConfig::tryParse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *enabled = wire::find(value, "enabled");
    const Json *maxSeconds = wire::find(value, "max_seconds");
    if (enabled == nullptr || !enabled->is_boolean() || maxSeconds == nullptr || !maxSeconds->is_number())
        return std::nullopt;
    // The limit is judged by its integer part: 0.9 becomes 0 and gives none, while 1.9 gives a
    // limit of 1 second.
    const qint64 seconds = wirenumber::truncate(*maxSeconds);
    if (seconds <= 0)
        return std::nullopt;
    return DictationConfig{enabled->get<bool>(), seconds};
}

Json DictationConfig::toJson() const
{
    return Json{{"enabled", enabled}, {"max_seconds", maxSeconds}};
}

// Each platform is judged by itself, so a malformed "ios" leaves "android" and "windows" intact.
// Anything but an object gives three empty members.
MinimumAppVersion MinimumAppVersion::fromJson(const Json &value)
{
    if (!value.is_object())
        return {};
    return {version(wire::find(value, "android")), version(wire::find(value, "ios")),
            version(wire::find(value, "windows"))};
}

// All three keys are written even when empty, and the null written for none reads back as none.
Json MinimumAppVersion::toJson() const
{
    Json result = Json::object();
    result["android"] = orNullText(android);
    result["ios"] = orNullText(ios);
    result["windows"] = orNullText(windows);
    return result;
}

// The two sizes are independent: {"recent_records": 5, "open_promises": -1} gives 5 and none.
BriefingConfig BriefingConfig::fromJson(const Json &value)
{
    if (!value.is_object())
        return {};
    return {briefingSize(wire::find(value, "recent_records")), briefingSize(wire::find(value, "open_promises"))};
}

Json BriefingConfig::toJson() const
{
    Json result = Json::object();
    result["recent_records"] = orNullText(recentRecords);
    result["open_promises"] = orNullText(openPromises);
    return result;
}

} // namespace norvash
