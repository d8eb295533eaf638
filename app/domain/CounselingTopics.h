#pragma once

#include <QString>

namespace norvash::CounselingTopics {

// The Korean label under which a counselling topic is shown and counted.
// The topic is trimmed; when nothing is left the trimmed fallback is used.
// English topic keys (wire names and legacy names) and Korean topic names map
// to their label; any other text, the empty text included, gives "기타".
// Matching is exact: case and inner spaces count.
QString displayLabel(const QString &topic, const QString &fallback = QString());

} // namespace norvash::CounselingTopics
