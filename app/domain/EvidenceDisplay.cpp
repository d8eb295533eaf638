/*
 * Picks between a stored evidence value and the teacher's correction of it, field by field.
 */
#include "domain/EvidenceDisplay.h"

namespace norvash {

Json evidenceDisplayValue(const Json &teacherOverride, const QString &column, const Json &storedValue)
{
    // An override that is null or an array has no named fields, so the stored value stands.
    if (!teacherOverride.is_object())
        return storedValue;
    const auto found = teacherOverride.find(column.toStdString());
    if (found == teacherOverride.end() || found->is_null())
        return storedValue;
    return *found;
}

QString evidenceDisplayValence(const QString &storedValence, const Json &teacherOverride)
{
    const Json value = evidenceDisplayValue(teacherOverride, QStringLiteral("valence"), json::from(storedValence));
    // A corrected valence of 3, for example, leaves the stored text in place.
    return value.is_string() ? json::string(value) : storedValence;
}

} // namespace norvash
