/*
 * Turns counselling records into what the journal shows: a filtered, sorted list and the Korean
 * labels for its filters, cells, summary and plain entry view. The functions keep no state between
 * calls. Record and student pointers are followed without a null check, so the lists must not hold
 * null ones.
 */
#include "desktop/journal/CounselJournalRules.h"

#include "core/Text.h"

#include <QSet>

#include <algorithm>

namespace norvash {

namespace {

// A missing text must count as blank, like an empty or all-whitespace one, because
// counselJournalEntryBody dereferences the optional as soon as this answers false.
bool journalIsBlank(const std::optional<QString> &text)
{
    return !text || text::trim(*text).isEmpty();
}

} // namespace

// A record must pass each condition that is set. The sorts are stable, so ties keep the order of
// the input: sorted by student, two entries of one student stay as they came, and are newest first
// only if the input already was.
QList<CounselRecordPtr> counselJournalSorted(const QList<CounselRecordPtr> &records,
                                             const CounselJournalFilter &filter)
{
    QList<CounselRecordPtr> kept;
    kept.reserve(records.size());
    for (const CounselRecordPtr &record : records) {
        if (!filter.allPeriods && !filter.period.contains(record->occurredAt))
            continue;
        if (filter.studentId && record->studentId != filter.studentId)
            continue;
        if (filter.topic && !record->topics.contains(*filter.topic))
            continue;
        kept.append(record);
    }
    if (filter.sort == CounselJournalSort::byStudent) {
        std::stable_sort(kept.begin(), kept.end(), [](const CounselRecordPtr &a, const CounselRecordPtr &b) {
            return a->studentName < b->studentName;
        });
    } else {
        std::stable_sort(kept.begin(), kept.end(), [](const CounselRecordPtr &a, const CounselRecordPtr &b) {
            return a->occurredAt > b->occurredAt;
        });
    }
    return kept;
}

QString counselJournalPeriodLabel(bool allPeriods, RecordPeriodPreset preset, const RecordPeriodRange &range)
{
    if (allPeriods)
        return QStringLiteral("전체");
    switch (preset) {
    case RecordPeriodPreset::semester:
        return QStringLiteral("이번 학기");
    case RecordPeriodPreset::last30Days:
        return QStringLiteral("최근 30일");
    case RecordPeriodPreset::custom:
        // A custom period has no name, so it leaves the switch for the dates below. They carry no
        // year: 20 December to 5 January reads 12/20~1/5.
        break;
    }
    const QString format = QStringLiteral("M/d");
    return range.firstDay().toString(format) + u'~' + range.lastDay().toString(format);
}

QString counselJournalStudentFilterLabel(const QList<StudentPtr> &students, const std::optional<QString> &studentId)
{
    if (studentId) {
        for (const StudentPtr &student : students)
            if (student->id == *studentId)
                return student->name + QStringLiteral(" · ") + QString::number(student->number) + QStringLiteral("번");
    }
    return QStringLiteral("전체 학생 (") + QString::number(students.size()) + QStringLiteral("명)");
}

QString counselJournalStudentCell(const QString &name, std::optional<int> number)
{
    if (!number || *number < 1)
        return name;
    return name + QStringLiteral(" · ") + QString::number(*number) + QChar(0x2060) + QStringLiteral("번");
}

QString counselJournalTopicCell(const QStringList &topics)
{
    return topics.isEmpty() ? QStringLiteral("—") : topics.join(QStringLiteral(", "));
}

QString counselJournalInputCell(const QString &source)
{
    return source == QStringLiteral("글 입력") ? QStringLiteral("직접 작성") : source;
}

QString counselJournalModeLabel(BatchPdfMode mode)
{
    return mode == BatchPdfMode::combined ? QStringLiteral("통합본 1개") : QStringLiteral("학생별 + 통합본");
}

int counselJournalStudentFileCount(const QList<CounselRecordPtr> &records)
{
    // The set keeps each key once, so five records of three students give 3.
    QSet<QString> keys;
    for (const CounselRecordPtr &record : records)
        keys.insert(record->studentKey());
    return int(keys.size());
}

QString counselJournalSummaryTail(BatchPdfMode mode, int studentFiles)
{
    if (mode == BatchPdfMode::combined)
        return QStringLiteral(" → 통합 PDF 1개");
    return QStringLiteral(" → 학생별 PDF ") + QString::number(studentFiles) + QStringLiteral("개 + 통합본 1개 → ZIP");
}

// counselJournalSorted compares topics by exact text, so a label reworded here and used as the
// filter would no longer find records stored with the old wording.
QStringList counselJournalTopicChoices()
{
    return {QStringLiteral("학업"),      QStringLiteral("교우관계"), QStringLiteral("진로"),
            QStringLiteral("정서·심리"), QStringLiteral("생활지도"), QStringLiteral("가정·환경"),
            QStringLiteral("건강·출결"), QStringLiteral("기타")};
}

QString counselJournalEntryTitle(const CounselRecord &entry)
{
    QStringList parts{entry.studentName, entry.occurredAt.toLocalTime().date().toString(QStringLiteral("M/d"))};
    QStringList topics;
    // counselJournalTopicCell joins the list as it is; here a list of 학업, a space and 진로 becomes
    // "학업, 진로".
    for (const QString &topic : entry.topics)
        if (!text::trim(topic).isEmpty())
            topics.append(topic);
    if (!topics.isEmpty())
        parts.append(topics.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral(" · "));
}

QString counselJournalEntrySubtitle(const CounselRecord &entry)
{
    // The source label decides: whatever is not exactly 녹음 reads as written by hand, and only then
    // does confirmed matter.
    if (entry.source == QStringLiteral("녹음"))
        return journalIsBlank(entry.originalText) ? QStringLiteral("녹음") : QStringLiteral("녹음 · 원문 있음");
    return entry.confirmed ? QStringLiteral("직접 작성 · PDF 만듦") : QStringLiteral("직접 작성");
}

QString counselJournalEntryBody(const CounselRecord &entry)
{
    if (!journalIsBlank(entry.aiDraft))
        return *entry.aiDraft;
    if (!journalIsBlank(entry.originalText))
        return *entry.originalText;
    return QStringLiteral("남겨진 내용이 없어요.");
}

// Without a draft the entry body already shows the original, so a toggle has something to add only
// when both texts exist.
bool counselJournalEntryHasOriginalToggle(const CounselRecord &entry)
{
    return !journalIsBlank(entry.aiDraft) && !journalIsBlank(entry.originalText);
}

} // namespace norvash
