#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "api/CatalogRecords.h"
#include "core/Async.h"
#include "core/Json.h"
#include "desktop/assist/CounselAssistRules.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class AppDatabase;
class RepositorySet;
struct DemoStoreRows;

// What the home page's counsel assist cards show, three lists in this order.
struct TodayCounselAssistData {
    // In review order.
    QList<PendingAiReviewInput> pendingReviews;
    // Reservations without a record that are listed, newest first.
    QList<UnrecordedScheduleInput> unrecorded;
    // Those the teacher took off the list, newest first.
    QList<UnrecordedScheduleInput> skippedUnrecorded;
};

// The appointment as the counselling brief shows it.
struct CounselBriefSchedule {
    QString id;
    QString studentId;
    QString studentName;
    std::optional<int> number;
    // "2학년 3반", the class name alone, or empty.
    QString classLabel;
    // Invalid when the reservation has no start.
    QDateTime startsAt;
    // Trimmed; "상담" when the reservation has none.
    QString title;
    std::optional<QString> preMemo;

    friend bool operator==(const CounselBriefSchedule &, const CounselBriefSchedule &) = default;
};

// One counselling brief: the appointment and what the rules made of the
// student's rows.
struct CounselBriefBundle {
    CounselBriefSchedule schedule;
    CounselBriefData data;
};

// The account's data as the counsel assist rules take it, and the set of
// reservations the teacher took off the "no record yet" list.
//
// The skipped set is this computer's own: it lives in the account database's
// key/value state, is never mirrored or synced and raises no mutation. Its
// changes run one after another per database object, whichever repository
// object issued them, each reading the result of the one before.
//
// Cheap to make; holds only the repository set and the briefing settings.
// Use from the UI thread; the set must outlive the calls' first wait.
class DesktopCounselAssistRepository final {
public:
    // The six row sets a day's view is built from.
    struct TodayRows {
        // Deleted ones included.
        QList<LocalMirrorRow> students;
        // Deleted ones included.
        QList<LocalMirrorRow> schedules;
        QList<LocalMirrorRow> sessions;
        QList<LocalMirrorRow> records;
        QList<LocalMirrorRow> recordStudents;
        QList<LocalMirrorRow> extractions;
    };
    // The nine row sets a counselling brief is built from: of a whole
    // account, or only the rows of the reservation's student (readBriefRows).
    struct BriefRows {
        QList<LocalMirrorRow> classes;
        // Deleted ones included.
        QList<LocalMirrorRow> students;
        // Deleted ones included.
        QList<LocalMirrorRow> schedules;
        QList<LocalMirrorRow> records;
        QList<LocalMirrorRow> sessions;
        QList<LocalMirrorRow> recordStudents;
        QList<LocalMirrorRow> promises;
        QList<LocalMirrorRow> attendance;
        QList<LocalMirrorRow> extractions;
    };
    // The rules' results before the skipped set is applied.
    struct TodayJoin {
        QList<PendingAiReviewInput> pendingReviews;
        QList<UnrecordedScheduleInput> unrecorded;
        // Reservations that are neither deleted nor cancelled: the ids the
        // skipped set may keep.
        QSet<QString> keptScheduleIds;
    };
    // The three reminder settings, already resolved.
    struct Windows {
        int followupMemoMinutes = 60;
        int lookbackDays = 7;
        int matchLeadMinutes = 30;
    };

    explicit DesktopCounselAssistRepository(RepositorySet &repositories,
                                            std::optional<BriefingConfig> briefing = std::nullopt);

    const std::optional<BriefingConfig> &briefing() const { return m_briefing; }

    // `config`: the service's application settings (a JSON object; anything
    // else counts as empty). Fails when a read fails or the pruned skipped
    // set cannot be written.
    // `storeRows`: the desktop store's current rows of the same database,
    // whose students, schedules and sessions are taken instead of reading
    // them again.
    QCoro::Task<TodayCounselAssistData> loadToday(Json config, QDateTime now,
                                                  std::shared_ptr<const DemoStoreRows> storeRows = nullptr);
    // The brief of a counselling reservation, cancelled and deleted ones
    // included; none when the schedule is no counselling reservation of a
    // known student. Reads only; fails when a read fails.
    QCoro::Task<std::optional<CounselBriefBundle>> loadBrief(QString scheduleId);
    // Each completes once the stored set holds the change, and fails alone
    // when its write fails.
    QCoro::Task<> skipUnrecorded(QString scheduleId);
    QCoro::Task<> undoSkipUnrecorded(QString scheduleId);

    // The join of loadToday over values: pure, so it runs on a worker.
    // Public for tests, which can hand it rows the account's tables cannot
    // hold.
    static TodayJoin joinToday(const TodayRows &rows, const Windows &windows, const QDateTime &now);
    static Windows windowsFrom(const Json &config);
    // The rows the brief of `scheduleId` is built from: the reservation (deleted
    // or not), its student (deleted or not) and the student's live class;
    // the live records the student is linked to or primary student of, or
    // that a promise of theirs names; those records' live links, sessions and
    // extractions; the student's live promises and those without a student
    // on their records, in write order; and the student's live attendance.
    // joinBrief gives the same brief over them as over the whole account.
    static QCoro::Task<BriefRows> readBriefRows(RepositorySet &repositories, QString scheduleId);
    // The join of loadBrief over values: pure, so it runs on a worker.
    static std::optional<CounselBriefBundle> joinBrief(const BriefRows &rows, const QString &scheduleId,
                                                       const std::optional<BriefingConfig> &briefing);
    // How many database objects have a chain of skipped-set changes (for
    // tests: an entry goes with its database).
    static qsizetype skippedChangeChainCount();

private:
    using SkippedChange = std::function<void(QSet<QString> &)>;

    static QString _recordKindLabel(const QString &kind);
    // The trimmed text form of the first value whose trimmed text form is
    // not empty; a missing value counts as empty.
    static std::optional<QString> _firstText(const QList<const MirrorValue *> &values);
    static QString _attendanceLabel(const QString &status);
    static QString _studentLabel(const QString &recordId, const std::optional<QString> &studentId,
                                 const QHash<QString, QString> &names,
                                 const QHash<QString, QStringList> &namesByRecord);

    static QCoro::Task<QSet<QString>> _mutateSkippedScheduleIds(std::shared_ptr<AppDatabase> database,
                                                                SkippedChange change);
    // One change of the chain: starts once `previous` has finished, and
    // finishes `finished` whether it succeeds or fails.
    static QCoro::Task<QSet<QString>> _runSkippedChange(std::shared_ptr<AppDatabase> database,
                                                        std::shared_ptr<detail::Completion<void>> previous,
                                                        SkippedChange change,
                                                        std::shared_ptr<detail::Completion<void>> finished);
    static QCoro::Task<QSet<QString>> _loadSkippedScheduleIds(std::shared_ptr<AppDatabase> database);
    static QCoro::Task<> _saveSkippedScheduleIds(std::shared_ptr<AppDatabase> database, QSet<QString> ids);
    static QCoro::Task<QSet<QString>> _pruneSkippedScheduleIds(std::shared_ptr<AppDatabase> database,
                                                               QSet<QString> keptScheduleIds);

    RepositorySet &m_repositories;
    std::optional<BriefingConfig> m_briefing;
};

} // namespace norvash
