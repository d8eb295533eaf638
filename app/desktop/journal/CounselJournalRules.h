#pragma once

#include "account/store/DemoStore.h"
#include "domain/RecordPeriodRange.h"
#include "services/DesktopPdfService.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// What the counselling journal says about its entries, apart from the screen.

enum class CounselJournalSort { newestFirst, byStudent };

// The journal's filter: a period (off with `allPeriods`), a student and a topic.
struct CounselJournalFilter {
    bool allPeriods = false;
    RecordPeriodRange period;
    std::optional<QString> studentId;
    std::optional<QString> topic;
    CounselJournalSort sort = CounselJournalSort::newestFirst;
};

// The entries that pass the filter, newest first or by student name (plain
// text order).
QList<CounselRecordPtr> counselJournalSorted(const QList<CounselRecordPtr> &records,
                                             const CounselJournalFilter &filter);

// "전체", "이번 학기", "최근 30일" or "3/3~3/10".
QString counselJournalPeriodLabel(bool allPeriods, RecordPeriodPreset preset, const RecordPeriodRange &range);
// "전체 학생 (12명)" without a filter or when the student is gone, else "김민준 · 7번".
QString counselJournalStudentFilterLabel(const QList<StudentPtr> &students, const std::optional<QString> &studentId);
// "김민준 · 7\u2060번" (a word joiner keeps the number with "번"); the name
// alone without a number of 1 or more.
QString counselJournalStudentCell(const QString &name, std::optional<int> number);
// The topics joined by ", ", or "—" without any.
QString counselJournalTopicCell(const QStringList &topics);
// "직접 작성" for typed text, else the source label.
QString counselJournalInputCell(const QString &source);
// "묶는 방식" values: "통합본 1개" or "학생별 + 통합본".
QString counselJournalModeLabel(BatchPdfMode mode);
// The distinct student keys among the entries: one PDF each in the archive.
int counselJournalStudentFileCount(const QList<CounselRecordPtr> &records);
// What follows "총 N건" in the summary box.
QString counselJournalSummaryTail(BatchPdfMode mode, int studentFiles);
// The eight topic labels of the "주제 포함" picker, in order.
QStringList counselJournalTopicChoices();

// The plain view of an entry without a stored record.
// "김민준 · 3/5 · 학업, 진로": blank topics are left out.
QString counselJournalEntryTitle(const CounselRecord &entry);
// "녹음 · 원문 있음", "녹음", "직접 작성 · PDF 만듦" or "직접 작성".
QString counselJournalEntrySubtitle(const CounselRecord &entry);
// The AI draft, else the original text, else "남겨진 내용이 없어요.".
QString counselJournalEntryBody(const CounselRecord &entry);
// Whether "원문 보기" has something to reveal: both texts are not blank.
bool counselJournalEntryHasOriginalToggle(const CounselRecord &entry);

} // namespace norvash
