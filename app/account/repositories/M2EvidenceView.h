#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// One mirrored evidence item as the pages show it, with the student's current
// name and the record's time. The display getters put the teacher's
// corrections (`teacherOverride`) in place.
struct M2EvidenceView {
    QString id;
    QString recordId;
    QString studentId;
    QString studentName;
    QString domain;
    QString valence;
    std::optional<QString> competency;
    QString content;
    std::optional<QString> quote;
    std::optional<Json> teacherOverride;
    std::optional<QString> sourceGrade;
    std::optional<QString> evidentiality;
    std::optional<QString> setting;
    QStringList impact;
    std::optional<QString> teacherResponse;
    std::optional<QString> antecedent;
    std::optional<QString> consequence;
    std::optional<QString> behaviorCategory;
    std::optional<QString> severity;
    // "pending", "reviewed" or "rejected".
    QString reviewState;
    bool stale = false;
    // The service's version, the base of an edit.
    qint64 version = 0;
    // Local time.
    QDateTime occurredAt;

    // Value rule: the correction when it holds a value under the key (a JSON
    // null is no correction), else the item's own field.
    QString displayContent() const;
    QString displayValence() const;
    QString displayDomain() const;
    // Key rule: the correction whenever the key is there, null included, so
    // a teacher can clear a field; else the item's own field.
    std::optional<QString> displayCompetency() const;
    // Key rule, keeping only the text items of the corrected list.
    QStringList displayImpact() const;
    std::optional<QString> displayTeacherResponse() const;
    std::optional<QString> displayAntecedent() const;
    std::optional<QString> displayConsequence() const;
    std::optional<QString> displayBehaviorCategory() const;
    std::optional<QString> displaySeverity() const;
    std::optional<QString> displaySetting() const;
    std::optional<QString> displayEvidentiality() const;
    std::optional<QString> displaySourceGrade() const;

    // The key rule on one text field.
    std::optional<QString> _effective(const char *key, const std::optional<QString> &own) const;

private:
    QString _valueRule(const char *key, const QString &own) const;
};

} // namespace norvash
