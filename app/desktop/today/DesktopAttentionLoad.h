#pragma once

#include "domain/followup/FollowupModels.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace norvash {

class ApiClient;
class AppDatabase;
class RepositorySet;
class SyncEngine;

// What the attention numbers are read from: the open account's objects.
struct DesktopAttentionSources {
    // Null: no evidence count, no promises and no strength gaps.
    ApiClient *client = nullptr;
    std::shared_ptr<AppDatabase> database;
    RepositorySet *repositories = nullptr;
    SyncEngine *syncEngine = nullptr;
    // Keeps the account's objects alive while a load runs (may be null).
    std::shared_ptr<const void> owner;

    bool canLoad() const { return database && repositories; }
};

// One attention load's result: what needs the teacher today.
struct DesktopAttentionData {
    qint64 unassignedRecordCount = 0;
    PromiseOverview promises;
    int pendingEvidenceCount = 0;
    // The students with a strength gap, oldest first.
    QList<StudentFeedbackSummary> strengthGaps;

    // The four numbers in the strip's order: evidence to review, overdue
    // promises, records without a student, students with a strength gap.
    QList<int> counts() const;
};

// Waits for one of several reads started together and keeps its failure in
// `firstError` (the first one only), so that every read has ended before the
// caller fails.
template<typename T>
QCoro::Task<std::optional<T>> settleAttentionRead(QCoro::Task<T> task, std::exception_ptr &firstError)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        if (!firstError)
            firstError = std::current_exception();
    }
    co_return std::nullopt;
}

// Reads the four parts side by side. A failed strength-gap read (a catalogue
// without its settings) only gives no gaps; any other failure fails the
// load once every read has ended. `sources` must be able to load.
QCoro::Task<DesktopAttentionData> loadDesktopAttention(DesktopAttentionSources sources, QStringList studentIds,
                                                       QDateTime now);

} // namespace norvash
