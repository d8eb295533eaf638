#pragma once

#include "core/Json.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The hand-off summary's content as the guidance screens read and edit it,
// and the period label of a guidance item's facts.
namespace norvash::guidance {

// A new map with the same keys in the same order, maps and lists copied all
// the way down, so nothing is shared with `map`. A value that is not a map
// gives an empty map.
Json _deepCopy(const Json &map);
// The same for any one value.
Json _copyValue(const Json &value);
// The elements of a list that are maps, in order, each the element itself
// (writing into one writes into the list). None, or any value that is not a
// list, gives none; elements that are not maps are skipped and stay.
QList<Json *> _maps(Json &value);
// The value itself when it is a map; otherwise `spare`, made an empty map, so
// that what is written into it never reaches the value.
Json &_map(Json &value, Json &spare);
// The pieces of `text` between the separators, trimmed, without the empty ones.
QStringList _split(const QString &text, const QString &separator);

// "3월 2일 ~ 3월 20일": each given, non-empty date as month and day (the
// year in front when it is not `today`'s), a text that is no date as it
// stands, the same day twice once, nothing for none.
QString guidancePeriodLabel(const std::optional<QString> &fromDate, const std::optional<QString> &toDate, QDate today);

} // namespace norvash::guidance
