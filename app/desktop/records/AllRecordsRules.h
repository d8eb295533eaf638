#pragma once

#include "data/RecordQueryItems.h"
#include "domain/EntityEnums.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace norvash {

// The period filter of the all-records page, in the order of its chips.
enum class RecordsPeriod { all, today, week, month, custom };

// An inclusive range of calendar days.
struct RecordsDayRange {
    QDate start;
    QDate end;
    bool operator==(const RecordsDayRange &) const = default;
};

// Every filter of the all-records page. The search text is the committed
// one (already trimmed).
struct AllRecordsFilters {
    QString search;
    std::optional<RecordKind> kind;
    bool unassignedOnly = false;
    bool pendingReviewOnly = false;
    std::optional<QString> studentId;
    RecordsPeriod period = RecordsPeriod::all;
    std::optional<RecordsDayRange> customRange;
};

// The list query the filters ask for, first match wins.
enum class RecordsQuery { search, unassigned, pendingEvidence, pendingEvidenceForStudent, all };

// The period's name as it goes into the memo key ("all", "week", …).
QString recordsPeriodName(RecordsPeriod period);
// Today to today, Monday of this week to today, the first of the month to
// today, the custom range; none for `all` (and for `custom` without a range).
std::optional<RecordsDayRange> recordsPeriodRange(RecordsPeriod period, const std::optional<RecordsDayRange> &custom,
                                                  QDate today);
RecordsQuery recordsQueryFor(const AllRecordsFilters &filters);
// Whether the search is combined with the pending-review list.
bool recordsNeedsPendingIds(const AllRecordsFilters &filters);
// The items that pass every filter, in the query's order. `pendingIds` is
// the set of records waiting for review when recordsNeedsPendingIds holds.
QList<RecordQueryItem> recordsPostFilter(const QList<RecordQueryItem> &items, const AllRecordsFilters &filters,
                                         const std::optional<QSet<QString>> &pendingIds,
                                         const std::optional<RecordsDayRange> &range);
// The memo key of one list: the filters, the range and the data revision.
QString recordsMemoKey(const AllRecordsFilters &filters, const std::optional<RecordsDayRange> &range, int revision);

// "3월 5일 (목)"; "오늘 · " and "어제 · " before today and the day before.
QString recordsDateGroupLabel(QDate day, QDate today);
// "날짜 고르기", or the custom range as "3월 5일 (목)" / "3월 2일 ~ 3월 5일".
QString recordsCustomPeriodLabel(RecordsPeriod period, const std::optional<RecordsDayRange> &custom);
// The summary before the bold count: "'민준' 검색 · 이번 주 · 3월 2일 ~ 3월 5일 · ".
QString recordsSummaryPrefix(const QString &search, RecordsPeriod period, const std::optional<RecordsDayRange> &range);
// "기록 3건".
QString recordsSummaryCount(qsizetype count);

// One row of the list: a day header (with its group's size) or a record.
struct AllRecordsRow {
    bool header = false;
    bool firstHeader = false;
    QDate day;
    QString label;
    int count = 0;
    // Index into the filtered items for a record row.
    int item = -1;
};
// The items grouped by the local day of their time, newest group first as
// the list comes, each group led by its header.
QList<AllRecordsRow> recordsGroupedRows(const QList<RecordQueryItem> &items, QDate today);

} // namespace norvash
