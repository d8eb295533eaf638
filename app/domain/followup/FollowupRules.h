#pragma once

#include "domain/followup/AcademicTerm.h"
#include "domain/followup/FollowupModels.h"

#include <QStringList>

#include <optional>

namespace norvash {

// The student's reviewed evidence grouped per competency key (and "concern")
// into the term and the term before it, with the pending count and the
// latest strength. Items of other students are skipped.
StudentFeedbackSummary aggregateStudentFeedback(const QStringList &competencyKeys, const AcademicTerm &term,
                                                const QList<M3EvidenceItem> &evidence, const QString &studentId,
                                                std::optional<QDateTime> trackedSince);

// True when the last strength (else the tracked-since time) lies before local
// 00:00 of now's day minus the gap days; never without either time.
bool isStrengthGap(const StudentFeedbackSummary &summary, int gapDays, const QDateTime &now);
// The summaries with a gap, the longest without a strength first.
QList<StudentFeedbackSummary> strengthGapStudents(int gapDays, const QDateTime &now,
                                                  const QList<StudentFeedbackSummary> &summaries);

// The accepted promises (of the student, when given) by status, with the
// overdue ones and those due this week (Monday 00:00 to the next Monday).
PromiseOverview queryPromises(const QList<M3PromiseItem> &promises, const QDateTime &now,
                              const std::optional<QString> &studentId = std::nullopt);
// Negative, zero or positive: by due date, undated promises last.
int _promiseDueCompare(const M3PromiseItem &a, const M3PromiseItem &b);

// Consecutive slices of at most `batchMax` items. ArgumentException naming
// "batchMax" when it is below 1.
QList<QStringList> splitBatches(const QStringList &items, int batchMax);

// The card before a counselling session. Its open promises are grouped by
// the current local time.
PreparationCardData buildPreparationCard(const QList<M3EvidenceItem> &evidence, std::optional<int> openPromiseLimit,
                                         const QList<M3PromiseItem> &promises, int recentRecordLimit,
                                         const QList<PreparationRecord> &records, const QString &studentId);

} // namespace norvash
