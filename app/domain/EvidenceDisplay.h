#pragma once

#include "core/Json.h"

#include <QString>

namespace norvash {

// An evidence item is shown and counted with the teacher's corrections in
// place: a field's display value is the value under its column name in
// `teacher_override` when one is there, else the stored column. A JSON null
// under the key counts as no correction, as SQLite's json_extract reads it.
Json evidenceDisplayValue(const Json &teacherOverride, const QString &column, const Json &storedValue);

// The valence an evidence item counts under ("strength", "concern", ...).
// A corrected valence that is not text is ignored.
QString evidenceDisplayValence(const QString &storedValence, const Json &teacherOverride);

} // namespace norvash
