/*
 * Lays the teacher's corrections over an item's own fields at each call, leaving the stored fields
 * unchanged. Content, valence and domain follow the value rule, the other getters the key rule. An
 * override that is absent or not a JSON object leaves all fields as they are.
 */
#include "account/repositories/M2EvidenceView.h"

#include "domain/EvidenceDisplay.h"

namespace norvash {

namespace {

// A corrected value as text: texts as they are, other values as their JSON.
std::optional<QString> evidenceTextOf(const Json &value)
{
    // None stands for JSON null; each caller decides whether that means no correction or a cleared
    // field.
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return json::toQString(value.get<std::string>());
    return json::dumpString(value);
}

} // namespace

// These fields must always show something, so a null falls back: {"content": null} with the own
// content "A" still shows "A".
QString M2EvidenceView::_valueRule(const char *key, const QString &own) const
{
    if (!teacherOverride || !teacherOverride->is_object())
        return own;
    const Json shown = evidenceDisplayValue(*teacherOverride, QString::fromLatin1(key), json::from(own));
    return evidenceTextOf(shown).value_or(own);
}

// Here a null clears the field: {"severity": null} shows none, whatever the item's own severity
// is.
std::optional<QString> M2EvidenceView::_effective(const char *key, const std::optional<QString> &own) const
{
    // The key is tested before the lookup below, because a const Json cannot add a missing one.
    if (!teacherOverride || !teacherOverride->is_object() || !teacherOverride->contains(key))
        return own;
    return evidenceTextOf((*teacherOverride)[key]);
}

QString M2EvidenceView::displayContent() const { return _valueRule("content", content); }
QString M2EvidenceView::displayValence() const { return _valueRule("valence", valence); }
QString M2EvidenceView::displayDomain() const { return _valueRule("domain", domain); }
std::optional<QString> M2EvidenceView::displayCompetency() const { return _effective("competency", competency); }

QStringList M2EvidenceView::displayImpact() const
{
    // Once the key is there the own list is out of play: ["a", 3] shows only "a", and a null or a
    // plain text shows an empty list.
    if (!teacherOverride || !teacherOverride->is_object() || !teacherOverride->contains("impact"))
        return impact;
    QStringList texts;
    const Json &corrected = (*teacherOverride)["impact"];
    if (corrected.is_array()) {
        for (const Json &item : corrected) {
            if (item.is_string())
                texts.append(json::toQString(item.get<std::string>()));
        }
    }
    return texts;
}

// The keys are the snake_case names used in the override; a misspelt one would silently show the
// uncorrected field.
std::optional<QString> M2EvidenceView::displayTeacherResponse() const
{
    return _effective("teacher_response", teacherResponse);
}
std::optional<QString> M2EvidenceView::displayAntecedent() const { return _effective("antecedent", antecedent); }
std::optional<QString> M2EvidenceView::displayConsequence() const { return _effective("consequence", consequence); }
std::optional<QString> M2EvidenceView::displayBehaviorCategory() const
{
    return _effective("behavior_category", behaviorCategory);
}
std::optional<QString> M2EvidenceView::displaySeverity() const { return _effective("severity", severity); }
std::optional<QString> M2EvidenceView::displaySetting() const { return _effective("setting", setting); }
std::optional<QString> M2EvidenceView::displayEvidentiality() const
{
    return _effective("evidentiality", evidentiality);
}
std::optional<QString> M2EvidenceView::displaySourceGrade() const { return _effective("source_grade", sourceGrade); }

} // namespace norvash
