#pragma once

#include "api/CatalogConfig.h"
#include "api/OutputDtos.h"
#include "core/Errors.h"
#include "data/RecordQueries.h"
#include "domain/followup/AcademicTerm.h"
#include "domain/followup/FollowupModels.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace norvash {

class ApiClient;
struct PromiseEntity;
class M2Repository;
class RepositorySet;
class SyncEngine;

// One progress event of a behaviour-draft batch: "queued" before the first
// poll, then the job's status as the service reports it. A poll that fails
// gives "failed" with the error's code ("network_error" without a connection).
struct BehaviorBatchProgress {
    QString studentId;
    QString status;
    std::optional<QString> errorCode;

    bool operator==(const BehaviorBatchProgress &) const = default;
};

// A server configuration value the follow-up features need is missing.
class M3ConfigMissingException : public Exception {
public:
    // `name`: the value's dotted name, e.g. "outputs.batch_max".
    explicit M3ConfigMissingException(QString name);
    const QString &name() const noexcept { return m_name; }

private:
    QString m_name;
};

// The follow-up repository: loads promises, evidence and records for the
// follow-up rules, writes promises and schedule pre-memos, and asks the
// service for behaviour drafts. It holds nothing of its own; the objects it
// is built from belong to the account scope and must outlive it.
class M3Repository final {
public:
    using UuidGenerator = std::function<QString()>;

    // `newUuid` empty: random UUID v4 texts.
    M3Repository(ApiClient &client, RepositorySet &repositories, M2Repository &evidence, SyncEngine *syncEngine = nullptr,
                 UuidGenerator newUuid = {});

    // The accepted promises (of the student, when given) grouped at `now`
    // (the current local time when none).
    QCoro::Task<PromiseOverview> promises(std::optional<QDateTime> now = std::nullopt,
                                          std::optional<QString> studentId = std::nullopt);
    QCoro::Task<QList<M3PromiseItem>> suggestedPromises(QString studentId);
    // An accepted, open promise of no record; gives its id.
    QCoro::Task<QString> addPromise(QString content, std::optional<QDateTime> dueDate, QString studentId);
    // Writes the content and the due date (none clears it).
    QCoro::Task<> updatePromise(QString promiseId, QString content, std::optional<QDateTime> dueDate);
    QCoro::Task<> updatePromiseStatus(QString promiseId, QString status);
    QCoro::Task<> updatePromiseReview(QString promiseId, QString reviewState);
    // The teacher's own version of a suggestion: adds the promise as
    // addPromise does and dismisses the suggestion, both in one transaction
    // (a failure writes neither), then schedules one sync; gives the new id.
    // StateException when the suggestion is not a live row.
    QCoro::Task<QString> replaceSuggestion(QString suggestionId, QString content, std::optional<QDateTime> dueDate,
                                           QString studentId);

    // The student's evidence, or the account's, with the corrections applied.
    QCoro::Task<QList<M3EvidenceItem>> evidence(std::optional<QString> studentId = std::nullopt);
    // One summary per distinct id, in first-seen order. M3ConfigMissingException
    // "taxonomy.competencies" without the competency list (not for no ids).
    QCoro::Task<QList<StudentFeedbackSummary>> feedbackForStudents(QStringList studentIds, AcademicTerm term);
    QCoro::Task<StudentFeedbackSummary> feedbackForStudent(QString studentId, AcademicTerm term);
    // The students with a strength gap at `now`, oldest first.
    QCoro::Task<QList<StudentFeedbackSummary>> strengthGaps(QStringList studentIds, QDateTime now);
    // The card before a counselling session and the catalogue it was built with.
    QCoro::Task<std::pair<PreparationCardData, std::optional<CatalogConfig>>> preparationCard(QString studentId);

    QCoro::Task<std::optional<QString>> schedulePreMemo(QString scheduleId);
    QCoro::Task<> updateSchedulePreMemo(QString scheduleId, std::optional<QString> memo);

    // Sends the students in batches of "outputs.batch_max", strictly one after
    // another, and gives every batch's items in order.
    QCoro::Task<QList<OutputBatchItemDto>> createBehaviorDrafts(QString label, QStringList studentIds, AcademicTerm term);

    // Polls the items' jobs with up to 4 workers sharing one cursor, every
    // 2 seconds of the repository set's clock, until each job is finished.
    // The stream ends when the last worker stops; once the consumer drops it,
    // the client ends or `wanted` (when given) answers false, no further
    // request is made.
    QCoro::AsyncGenerator<BehaviorBatchProgress> pollBehaviorJobs(QList<OutputBatchItemDto> items,
                                                                  std::function<bool()> wanted = {});

    bool isOnline() const;
    // The evidence repository this one was made with.
    M2Repository &evidenceRepository() const { return m_evidence; }

    // None for none; see DateTimeValue::from.
    static std::optional<QDateTime> _dateTime(const QVariant &value);
    static M3PromiseItem _promise(const PromiseQueryItem &row);
    // The cached catalogue; only without one, the service's.
    QCoro::Task<std::optional<CatalogConfig>> _cachedConfig();
    // Per distinct id: its earliest live linked record, else the account's
    // earliest live record, else none. One statement.
    QCoro::Task<QHash<QString, std::optional<QDateTime>>> _trackedSinceByStudent(QStringList studentIds);

private:
    void _scheduleSync();
    // A new accepted, open promise of no record, with a new id.
    PromiseEntity _teacherPromise(QString content, std::optional<QDateTime> dueDate, QString studentId) const;

    ApiClient &m_client;
    RepositorySet &m_repositories;
    M2Repository &m_evidence;
    SyncEngine *m_syncEngine;
    UuidGenerator m_newUuid;
    RecordQueries m_queries;
};

} // namespace norvash
