#pragma once

#include <QDateTime>
#include <QVariant>

#include <optional>

namespace norvash {

// The lenient date-time reading that the feature repositories apply to any
// stored value (a raw row cell, a value carried in a map): NULL gives none;
// a QDateTime is returned as it is; an integer is whole seconds since the
// Unix epoch, read as local time; a text is an ISO 8601 date-time (or a bare
// "yyyy-MM-dd" day, read as local midnight) and is returned in local time.
// Everything else, an unparsable text included, throws FormatException
// "Invalid datetime: <value>", so a damaged row fails its operation instead of
// vanishing from a list.
class DateTimeValue {
public:
    static std::optional<QDateTime> from(const QVariant &value);
};

} // namespace norvash
