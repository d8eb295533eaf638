#pragma once

#include "core/Clock.h"
#include "domain/EntityEnums.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>

namespace norvash {

// The texts every record list, report and dialog shows about a record: kind
// labels and the kinds a filter chip lists, the relative date-time label,
// the 12-hour clock label and the evidence-number labels. Pure; "now" comes
// from the clock given.

// The Korean label of a record kind; "모든 종류" for no kind (the filter that
// shows every kind).
QString recordKindLabel(std::optional<RecordKind> kind);

// The kinds a filter chip lists: none (no filter) for no kind; the three
// counselling kinds for counselStudent; otherwise the kind alone.
std::optional<std::set<RecordKind>> queryKindsFor(std::optional<RecordKind> kind);

// Whether the kind is one of the three counselling kinds.
bool isCounselRecordKind(RecordKind kind);

// "오늘", "어제", "3.5 (수)" or "24.12.31 (화)" by the calendar date of the
// time against today's; then, except for documents, " 오후 3:05"; then, with a
// period, " · 2교시". The date is the time's own calendar date.
QString recordWhenLabel(const QDateTime &when, std::optional<RecordKind> kind = std::nullopt,
                        std::optional<qint64> period = std::nullopt, const Clock &clock = Clock::system());

// The weekday of the time as one Hangul letter ("월" … "일").
QString _koreanWeekday(const QDateTime &when);

// "14:05" → "오후 2:05"; a text whose first two ":"-separated parts are not
// whole numbers comes back unchanged.
QString clockLabel(const QString &text);

// The label's evidence tokens joined with ", ", "E12" shown as "12"; a label
// without tokens unchanged.
QString evidenceNumber(const QString &label);

// "근거 " and the distinct evidenceNumber values in order of first
// appearance; the empty text when there are none.
QString evidenceNumbersLabel(const QStringList &labels);

} // namespace norvash
