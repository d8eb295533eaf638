/*
 * Derives follow-up views from evidence, promises and records: feedback buckets per student,
 * students without recent praise, sorted promises and the card for a counselling session. Each
 * function works on its arguments and returns new values, keeping no state between calls.
 * Summaries from aggregateStudentFeedback() are what strengthGapStudents() takes, and
 * buildPreparationCard() gets its open promises through queryPromises(). Sorts are stable, so
 * entries with equal times keep their input order.
 */
#include "domain/followup/FollowupRules.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "domain/EvidenceDisplay.h"

#include <QSet>

#include <algorithm>

namespace norvash {

namespace {

const QString kConcern = QStringLiteral("concern");
const QString kStrength = QStringLiteral("strength");
const QString kReviewed = QStringLiteral("reviewed");

QDateTime midnightOf(const QDateTime &time)
{
    return QDateTime(time.toLocalTime().date(), QTime(0, 0), Qt::LocalTime);
}

// The start of tracking stands in until a first strength exists, so a student never praised is
// measured from that day.
std::optional<QDateTime> referenceTime(const StudentFeedbackSummary &summary)
{
    return summary.lastStrengthAt ? summary.lastStrengthAt : summary.trackedSince;
}

// The bucket key of a reviewed item: "concern" for concerns, else the
// corrected competency when the override names one (none when its entry
// holds no text), else the item's competency.
std::optional<QString> bucketKey(const M3EvidenceItem &item, const QString &valence)
{
    if (valence == kConcern)
        return kConcern;
    if (item.teacherOverride && item.teacherOverride->is_object() && item.teacherOverride->contains("competency")) {
        const Json &corrected = (*item.teacherOverride)["competency"];
        if (corrected.is_string())
            return json::toQString(corrected.get<std::string>());
        return std::nullopt;
    }
    return item.competency;
}

bool newestFirst(const QDateTime &a, const QDateTime &b)
{
    return a > b;
}

} // namespace

QString M3EvidenceItem::displayValence() const
{
    return teacherOverride ? evidenceDisplayValence(valence, *teacherOverride) : valence;
}

// Makes one pass over the evidence, filling hashes by bucket key, then sorts each list and emits
// the buckets in key order. Stale items are kept and only carry their flag along.
StudentFeedbackSummary aggregateStudentFeedback(const QStringList &competencyKeys, const AcademicTerm &term,
                                                const QList<M3EvidenceItem> &evidence, const QString &studentId,
                                                std::optional<QDateTime> trackedSince)
{
    QStringList keys = competencyKeys;
    keys.append(kConcern);
    QHash<QString, QList<M3EvidenceDate>> current;
    QHash<QString, QList<M3EvidenceDate>> previous;
    // Seeding every key does two jobs: the keys act as the list of accepted buckets in the loop
    // below, and a key without evidence still yields an empty bucket.
    for (const QString &key : keys) {
        current.insert(key, {});
        previous.insert(key, {});
    }
    const AcademicTerm previousTerm = term.previous();

    StudentFeedbackSummary summary;
    summary.studentId = studentId;
    summary.trackedSince = std::move(trackedSince);
    for (const M3EvidenceItem &item : evidence) {
        if (item.studentId != studentId)
            continue;
        if (item.reviewState == u"pending")
            ++summary.pendingCount;
        if (item.reviewState != kReviewed)
            continue;
        const QString valence = item.displayValence();
        // Taken before the bucket and term checks, so a strength counts here even with an unknown
        // competency or a date outside both terms.
        if (valence == kStrength && (!summary.lastStrengthAt || item.occurredAt > *summary.lastStrengthAt))
            summary.lastStrengthAt = item.occurredAt;
        const std::optional<QString> key = bucketKey(item, valence);
        if (!key || !current.contains(*key))
            continue;
        const M3EvidenceDate entry{item.recordId, item.occurredAt, item.stale};
        // The given term is tried first; should a custom range overlap the previous standard term,
        // an item lands in current only.
        if (term.contains(item.occurredAt))
            current[*key].append(entry);
        else if (previousTerm.contains(item.occurredAt))
            previous[*key].append(entry);
    }
    const auto order = [](QList<M3EvidenceDate> &entries) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const M3EvidenceDate &a, const M3EvidenceDate &b) { return newestFirst(a.occurredAt, b.occurredAt); });
    };
    for (auto it = current.begin(); it != current.end(); ++it)
        order(*it);
    for (auto it = previous.begin(); it != previous.end(); ++it)
        order(*it);
    for (const QString &key : keys)
        summary.buckets.append({key, current.value(key), previous.value(key)});
    return summary;
}

bool isStrengthGap(const StudentFeedbackSummary &summary, int gapDays, const QDateTime &now)
{
    const std::optional<QDateTime> reference = referenceTime(summary);
    // With neither a strength nor a tracking start there is nothing to measure from, so no gap is
    // reported.
    if (!reference)
        return false;
    // Counts from today's midnight, so the result does not change during the day. With gapDays 14
    // on 20 March, the cutoff is 6 March 00:00: a strength on 5 March is a gap, one on 6 March is
    // not.
    const QDateTime cutoff = midnightOf(now).addSecs(-qint64(gapDays) * 24 * 60 * 60);
    return *reference < cutoff;
}

QList<StudentFeedbackSummary> strengthGapStudents(int gapDays, const QDateTime &now,
                                                  const QList<StudentFeedbackSummary> &summaries)
{
    QList<StudentFeedbackSummary> gaps;
    for (const StudentFeedbackSummary &summary : summaries) {
        if (isStrengthGap(summary, gapDays, now))
            gaps.append(summary);
    }
    std::stable_sort(gaps.begin(), gaps.end(), [](const StudentFeedbackSummary &a, const StudentFeedbackSummary &b) {
        // Puts the longest wait first. Both dereferences rely on isStrengthGap() having turned
        // away summaries without a reference time.
        return *referenceTime(a) < *referenceTime(b);
    });
    return gaps;
}

// Two undated promises compare equal, which keeps the ordering consistent for the sort and leaves
// them in input order.
int _promiseDueCompare(const M3PromiseItem &a, const M3PromiseItem &b)
{
    if (!a.dueDate && !b.dueDate)
        return 0;
    if (!a.dueDate)
        return 1;
    if (!b.dueDate)
        return -1;
    if (*a.dueDate < *b.dueDate)
        return -1;
    return *a.dueDate > *b.dueDate ? 1 : 0;
}

PromiseOverview queryPromises(const QList<M3PromiseItem> &promises, const QDateTime &now,
                              const std::optional<QString> &studentId)
{
    // Due dates are compared with midnight, so a promise due today is not yet overdue.
    const QDateTime today = midnightOf(now);
    const int weekday = today.date().dayOfWeek(); // Monday 1 ... Sunday 7
    const QDateTime weekStart = today.addSecs(-qint64(weekday - 1) * 24 * 60 * 60);
    const QDateTime weekEnd = weekStart.addSecs(604800);

    PromiseOverview overview;
    for (const M3PromiseItem &promise : promises) {
        if (promise.reviewState != u"accepted")
            continue;
        // Given a student, this also drops promises that name no student.
        if (studentId && promise.studentId != studentId)
            continue;
        if (promise.status == u"open")
            overview.open.append(promise);
        else if (promise.status == u"done")
            overview.done.append(promise);
        else if (promise.status == u"canceled")
            overview.canceled.append(promise);
    }
    std::stable_sort(overview.open.begin(), overview.open.end(),
                     [](const M3PromiseItem &a, const M3PromiseItem &b) { return _promiseDueCompare(a, b) < 0; });
    // Runs after the sort so that both lists inherit the due-date order. They can overlap: on
    // Wednesday 5 March the week runs from 3 March up to but not including 10 March, so an open
    // promise due on 4 March is in both.
    for (const M3PromiseItem &promise : overview.open) {
        if (!promise.dueDate)
            continue;
        if (*promise.dueDate < today)
            overview.overdue.append(promise);
        if (*promise.dueDate >= weekStart && *promise.dueDate < weekEnd)
            overview.thisWeek.append(promise);
    }
    return overview;
}

QList<QStringList> splitBatches(const QStringList &items, int batchMax)
{
    // A step of 0 would never advance the loop below. Seven items with batchMax 3 give batches of
    // 3, 3 and 1; an empty list gives no batches.
    if (batchMax < 1)
        throw ArgumentException(QStringLiteral("batchMax"), QStringLiteral("batchMax must be at least 1, got %1").arg(batchMax));
    QList<QStringList> batches;
    for (qsizetype start = 0; start < items.size(); start += batchMax)
        batches.append(items.mid(start, batchMax));
    return batches;
}

// Evidence and promises are filtered by studentId, but a PreparationRecord holds no student, so
// the caller must pass only this student's records.
PreparationCardData buildPreparationCard(const QList<M3EvidenceItem> &evidence, std::optional<int> openPromiseLimit,
                                         const QList<M3PromiseItem> &promises, int recentRecordLimit,
                                         const QList<PreparationRecord> &records, const QString &studentId)
{
    QList<PreparationRecord> newestRecords = records;
    std::stable_sort(newestRecords.begin(), newestRecords.end(),
                     [](const PreparationRecord &a, const PreparationRecord &b) { return newestFirst(a.occurredAt, b.occurredAt); });

    QList<M3EvidenceItem> reviewed;
    for (const M3EvidenceItem &item : evidence) {
        if (item.studentId == studentId && item.reviewState == kReviewed)
            reviewed.append(item);
    }
    std::stable_sort(reviewed.begin(), reviewed.end(),
                     [](const M3EvidenceItem &a, const M3EvidenceItem &b) { return newestFirst(a.occurredAt, b.occurredAt); });

    // Newest first, so the first note seen for a record is the newest.
    QHash<QString, QString> notesByRecord;
    // Kept apart from the notes because a concern with blank content still marks its record,
    // though it supplies no note.
    QSet<QString> concernRecordIds;
    for (const M3EvidenceItem &item : reviewed) {
        if (item.displayValence() != kConcern)
            continue;
        concernRecordIds.insert(item.recordId);
        const QString note = text::trim(item.content);
        if (!note.isEmpty() && !notesByRecord.contains(item.recordId))
            notesByRecord.insert(item.recordId, note);
    }

    PreparationCardData card;
    for (const PreparationRecord &record : newestRecords) {
        if (card.concernRecords.size() == 3)
            break;
        if (record.riskFlag || concernRecordIds.contains(record.recordId))
            card.concernRecords.append(record);
    }
    // The clock affects only the overdue and thisWeek lists, which are not used here; open is the
    // same at any time.
    card.openPromises = queryPromises(promises, QDateTime::currentDateTime(), studentId).open;
    // No limit keeps all open promises. The cut comes after sorting, so the earliest due stay and
    // undated ones go first.
    if (openPromiseLimit && card.openPromises.size() > *openPromiseLimit)
        card.openPromises = card.openPromises.mid(0, std::max(0, *openPromiseLimit));
    // The clamp matters because mid() reads a negative length as "to the end", which would return
    // every record.
    card.recentRecords = newestRecords.mid(0, std::max(0, recentRecordLimit));
    for (const M3EvidenceItem &item : reviewed) {
        if (card.strengths.size() == 3)
            break;
        if (item.displayValence() == kStrength)
            card.strengths.append(item);
    }
    // Only records that made the card get a note; one listed for its risk flag alone has none.
    for (const PreparationRecord &record : card.concernRecords) {
        const auto note = notesByRecord.constFind(record.recordId);
        if (note != notesByRecord.constEnd())
            card.concernNotes.insert(record.recordId, *note);
    }
    return card;
}

} // namespace norvash
