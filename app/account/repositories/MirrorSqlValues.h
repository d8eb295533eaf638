#pragma once

#include "account/repositories/MirrorTableColumns.h"
#include "account/repositories/MirrorValue.h"

#include <QVariant>

namespace norvash {
class SqlCursor;
}

#include <optional>

// Conversions between payload values and the SQL values of the mirrored
// tables, shared by the mirror's reads, writes and the merge of server rows.
namespace norvash {

// A stored value (text, integer, real or an invalid QVariant for NULL) as the
// payload value of a column of `kind`. A value that does not fit the kind
// throws TypeException (or FormatException for text that is not the JSON or
// date it must be).
MirrorValue _fromSql(const QVariant &stored, WireKind kind);
// The same for the column at `column` of a row read by position: the common
// stored forms (text, integer) are taken without a QVariant.
MirrorValue _fromSql(const SqlCursor &row, int column, WireKind kind);

// The SQL value of a payload value before binding: list and object kinds as
// JSON text, dates as "yyyy-MM-dd" of the local calendar date, date-times as
// date-times (ISO text parsed first), everything else unchanged.
MirrorValue _toSql(const MirrorValue &value, WireKind kind);

// The bound form: a date-time as whole seconds since the epoch (truncated
// toward zero), a boolean as 1 or 0, lists and objects as JSON text, null as
// SQL NULL.
QVariant _sqlArgument(const MirrorValue &value);

// Null, a date-time, or ISO 8601 text as a date-time; anything else throws
// FormatException "Expected datetime, got <value>".
std::optional<QDateTime> _asDateTime(const MirrorValue &value);

// Deep equality of payload values: date-times by instant, lists element by
// element, maps by key whatever their order; otherwise exact equality.
bool _mirrorPayloadEquals(const MirrorValue &a, const MirrorValue &b);

// ISO 8601 date-time or bare date (local midnight); none when unparsable.
std::optional<QDateTime> _parseIsoDateTime(const QString &text);

} // namespace norvash
