/*
 * Works out, from the filters of a record list, which query to run, which days it covers, what a
 * second pass must still drop, and the key, labels and rows of the result. No function here reads
 * the clock: `today` comes in as an argument, and item times become days in the system's local
 * zone. The range from `recordsPeriodRange` feeds `recordsPostFilter`, `recordsMemoKey` and
 * `recordsSummaryPrefix`, so one list needs the same range in all three. The filtered items then
 * go to `recordsGroupedRows`, whose rows point back into them by index.
 */
#include "desktop/records/AllRecordsRules.h"

#include "domain/RecordLabels.h"

#include <QHash>
#include <QLocale>

namespace norvash {

namespace {

// Fixed to Korean so that weekday names do not follow the system's language; built once, on first
// use.
const QLocale &recordsKoreanLocale()
{
    static const QLocale locale(QLocale::Korean, QLocale::SouthKorea);
    return locale;
}

QString recordsMonthDay(QDate day)
{
    return recordsKoreanLocale().toString(day, QStringLiteral("M월 d일"));
}

QString recordsMonthDayWeekday(QDate day)
{
    return recordsKoreanLocale().toString(day, QStringLiteral("M월 d일 (ddd)"));
}

QString recordsBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString recordsPeriodName(RecordsPeriod period)
{
    switch (period) {
    case RecordsPeriod::all:
        return QStringLiteral("all");
    case RecordsPeriod::today:
        return QStringLiteral("today");
    case RecordsPeriod::week:
        return QStringLiteral("week");
    case RecordsPeriod::month:
        return QStringLiteral("month");
    case RecordsPeriod::custom:
        return QStringLiteral("custom");
    }
    // Only a value outside the enum gets here. With no `default`, a compiler can warn when a new
    // period is left out of the switch.
    return {};
}

std::optional<RecordsDayRange> recordsPeriodRange(RecordsPeriod period, const std::optional<RecordsDayRange> &custom,
                                                  QDate today)
{
    // Calendar-day arithmetic, so a zone's daylight-saving day keeps its week.
    switch (period) {
    case RecordsPeriod::all:
        return std::nullopt;
    case RecordsPeriod::today:
        return RecordsDayRange{today, today};
    case RecordsPeriod::week:
        // `dayOfWeek` runs from 1 for Monday to 7 for Sunday. Thursday 5 March gives 4, so three
        // days go off and the range starts on Monday 2 March; on a Monday nothing goes off and the
        // range is one day.
        return RecordsDayRange{today.addDays(-(today.dayOfWeek() - 1)), today};
    case RecordsPeriod::month:
        return RecordsDayRange{QDate(today.year(), today.month(), 1), today};
    case RecordsPeriod::custom:
        return custom;
    }
    return std::nullopt;
}

RecordsQuery recordsQueryFor(const AllRecordsFilters &filters)
{
    // The order decides which filter the query takes care of. A search hides the unassigned and
    // pending filters from the query, so `recordsPostFilter` has to apply them afterwards.
    if (!filters.search.isEmpty())
        return RecordsQuery::search;
    if (filters.unassignedOnly)
        return RecordsQuery::unassigned;
    if (filters.pendingReviewOnly)
        return filters.studentId ? RecordsQuery::pendingEvidenceForStudent : RecordsQuery::pendingEvidence;
    return RecordsQuery::all;
}

bool recordsNeedsPendingIds(const AllRecordsFilters &filters)
{
    // A search takes the place of the pending-review query, so its results say nothing about
    // review and the waiting ids must be fetched as a second set.
    return filters.pendingReviewOnly && !filters.search.isEmpty();
}

QList<RecordQueryItem> recordsPostFilter(const QList<RecordQueryItem> &items, const AllRecordsFilters &filters,
                                         const std::optional<QSet<QString>> &pendingIds,
                                         const std::optional<RecordsDayRange> &range)
{
    // Without a kind filter the set may be absent, and then kind is not tested at all.
    const std::optional<std::set<RecordKind>> kinds = queryKindsFor(filters.kind);
    QList<RecordQueryItem> kept;
    kept.reserve(items.size());
    for (const RecordQueryItem &item : items) {
        if (kinds && !kinds->contains(item.kind))
            continue;
        if (filters.unassignedOnly && !item.studentIds.isEmpty())
            continue;
        if (filters.studentId && !item.studentIds.contains(*filters.studentId))
            continue;
        // An absent set skips this test, while a set that is present but empty drops every item.
        if (pendingIds && !pendingIds->contains(item.id))
            continue;
        if (range) {
            // The same local-day rule as in `recordsGroupedRows`, so an item passes under the day
            // it is listed under. In Seoul, 15:30 UTC on 4 March counts as 5 March.
            const QDate day = item.occurredAt.toLocalTime().date();
            if (day < range->start || day > range->end)
                continue;
        }
        kept.append(item);
    }
    return kept;
}

QString recordsMemoKey(const AllRecordsFilters &filters, const std::optional<RecordsDayRange> &range, int revision)
{
    const QString null = QStringLiteral("null");
    // The days stand beside the period's name because "today" means another range after midnight.
    // With no search, kind or student, today at revision 4 gives
    // ":null:false:false:null:today:2026-03-05:2026-03-05:4".
    return QStringList{filters.search,
                       filters.kind ? RecordKindWire::wire(*filters.kind) : null,
                       recordsBool(filters.unassignedOnly),
                       recordsBool(filters.pendingReviewOnly),
                       filters.studentId.value_or(null),
                       recordsPeriodName(filters.period),
                       range ? range->start.toString(Qt::ISODate) : null,
                       range ? range->end.toString(Qt::ISODate) : null,
                       QString::number(revision)}
        .join(QLatin1Char(':'));
}

QString recordsDateGroupLabel(QDate day, QDate today)
{
    const QString date = recordsMonthDayWeekday(day);
    if (day == today)
        return QStringLiteral("오늘 · ") + date;
    if (day == today.addDays(-1))
        return QStringLiteral("어제 · ") + date;
    return date;
}

QString recordsCustomPeriodLabel(RecordsPeriod period, const std::optional<RecordsDayRange> &custom)
{
    if (period != RecordsPeriod::custom || !custom)
        return QStringLiteral("날짜 고르기");
    if (custom->start == custom->end)
        return recordsMonthDayWeekday(custom->start);
    return recordsMonthDay(custom->start) + QStringLiteral(" ~ ") + recordsMonthDay(custom->end);
}

QString recordsSummaryPrefix(const QString &search, RecordsPeriod period, const std::optional<RecordsDayRange> &range)
{
    QString out;
    if (!search.isEmpty())
        out += u'\'' + search + QStringLiteral("' 검색 · ");
    if (range) {
        switch (period) {
        case RecordsPeriod::today:
            out += QStringLiteral("오늘");
            break;
        case RecordsPeriod::week:
            out += QStringLiteral("이번 주");
            break;
        case RecordsPeriod::month:
            out += QStringLiteral("이번 달");
            break;
        case RecordsPeriod::all:
        case RecordsPeriod::custom:
            out += QStringLiteral("날짜");
            break;
        }
        out += QStringLiteral(" · ") + recordsMonthDay(range->start);
        // A one-day range names its day once, as in "오늘 · 3월 5일 · ".
        if (range->end != range->start)
            out += QStringLiteral(" ~ ") + recordsMonthDay(range->end);
        out += QStringLiteral(" · ");
    }
    return out;
}

QString recordsSummaryCount(qsizetype count)
{
    return QStringLiteral("기록 ") + QString::number(count) + u'건';
}

QList<AllRecordsRow> recordsGroupedRows(const QList<RecordQueryItem> &items, QDate today)
{
    // Groups keep the order of their first items; a day seen again later
    // (an out-of-order time) joins its group.
    QList<QDate> order;
    QHash<QDate, QList<int>> members;
    for (int i = 0; i < items.size(); ++i) {
        const QDate day = items[i].occurredAt.toLocalTime().date();
        // `order` and `members` gain a day together, so each day in `order` has a non-empty group
        // when the rows are built.
        auto found = members.find(day);
        if (found == members.end()) {
            order.append(day);
            members.insert(day, {i});
        } else {
            found->append(i);
        }
    }
    QList<AllRecordsRow> rows;
    rows.reserve(items.size() + order.size());
    for (const QDate &day : order) {
        const QList<int> &group = members[day];
        AllRecordsRow header;
        header.header = true;
        header.firstHeader = rows.isEmpty();
        header.day = day;
        header.label = recordsDateGroupLabel(day, today);
        header.count = int(group.size());
        rows.append(header);
        for (int index : group) {
            AllRecordsRow row;
            row.day = day;
            // Points into `items` as passed in, so the rows hold only for that same list in that
            // same order.
            row.item = index;
            rows.append(row);
        }
    }
    return rows;
}

} // namespace norvash
