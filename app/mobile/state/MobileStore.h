#pragma once

#include "account/repositories/ObservationMemoService.h"
#include "account/session/AccountScope.h"
#include "api/AiFormat.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "domain/EntityEnums.h"
#include "mobile/models/CalendarMemo.h"
#include "mobile/models/CounselRecord.h"
#include "mobile/models/Schedule.h"
#include "shared/models/Student.h"
#include "mobile/services/CounselNotifications.h"
#include "mobile/state/MobileStoreRules.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcMobileStore)

namespace norvash {
class AppDatabase;
class Clock;
class M2Repository;
class ObservationMemoService;
class RecordQueries;
class RepositorySet;
class SessionCoordinator;
class SyncEngine;
} // namespace norvash

namespace norvash::mobile {

class NotificationService;

enum class MobileHydrationStatus { loading, success, failure };

// A save that found the record changed on another device: the other text
// stays, and the teacher's went aside as a conflict copy.
class EditKeptApartException final : public StateException {
public:
    static inline const QString message =
        QStringLiteral("다른 기기에서 먼저 고친 내용이 있어 그 내용을 남겼어요. 여기서 고친 글은 따로 보관했어요.");
    EditKeptApartException();
};

using SchedulePtr = std::shared_ptr<const Schedule>;
// Records change in place through the store's operations.
using CounselRecordPtr = std::shared_ptr<CounselRecord>;
using CalendarMemoPtr = std::shared_ptr<const CalendarMemo>;
// Monday to Friday, each periods 1 to 6; "—" where empty.
using TimetableGrid = QList<QStringList>;

// An academic year and semester (1 or 2).
struct MobileTerm {
    int academicYear = 0;
    int semester = 0;

    bool operator==(const MobileTerm &) const = default;
};

// The phone edition's live store: the roster of the teacher's current class,
// counselling reservations and records, day memos, the weekly timetable and
// the phone's settings, read from the signed-in account's database into the
// phone models. Each hydration pass reads everything again and swaps the
// lists in one step, then rebuilds the counselling reminders.
//
// It follows the coordinator: every change of sign-in status, of the open
// account or of its data revision (a local write, a finished sync pass)
// starts a refresh, so a sign-out clears it (and the device's notifications),
// another account is hydrated afresh and rows that sync brings show at once.
// Never created on the desktop. UI thread only.
class MobileStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MobileStore)

public:
    static constexpr std::chrono::seconds notificationTeardownLimit{3};

    MobileStore(SessionCoordinator &coordinator, NotificationService &notifications, Clock &clock,
                QObject *parent = nullptr);
    ~MobileStore() override;

    SessionCoordinator &coordinator() const { return m_coordinator; }
    NotificationService &notifications() const { return m_notifications; }
    // The store's time, also the one its screens time their delays with.
    Clock &clock() const { return m_clock; }

    // --- content -----------------------------------------------------------------
    // Today's local date at midnight.
    QDateTime today() const;
    // The current class's roster in row order (every live student when the
    // account has no class of today's academic year).
    const QList<Student> &students() const { return m_students; }
    const QSet<QString> &currentYearStudentIds() const { return m_currentYearStudentIds; }
    const QString &classLabel() const { return m_classLabel; }
    const QString &classTitle() const { return m_classTitle; }
    std::optional<int> classGrade() const { return m_classGrade; }
    const QString &className() const { return m_className; }
    const QList<SchedulePtr> &schedules() const { return m_schedules; }
    const QList<CounselRecordPtr> &records() const { return m_records; }
    const QList<CalendarMemoPtr> &memos() const { return m_memos; }
    // The row id a memo object was built from.
    std::optional<QString> memoIdFor(const CalendarMemo &memo) const;
    // History lines kept across passes, by session id.
    const QHash<QString, QStringList> &recordHistory() const { return m_recordHistory; }

    std::optional<Student> studentForId(const std::optional<QString> &id) const;
    // By class label, then number.
    QList<Student> studentsInRosterOrder() const;
    bool isCurrentAcademicYearStudent(const QString &id) const;
    CounselRecordPtr recordForId(const QString &sessionId) const;
    // The id of the reservation (of the row it was built from); none for a
    // reservation not yet saved.
    std::optional<QString> scheduleIdFor(const Schedule &schedule) const;
    SchedulePtr scheduleForId(const QString &id) const;

    // The account's AI formats, or the three built-in ones when it has none.
    QList<AiFormat> formats() const;
    // The format with that key, else the first.
    AiFormat formatByKey(const QString &key) const;
    QString formatName(const QString &key) const;
    std::optional<QString> cachedFormatDraft(const CounselRecord &record, const QString &formatKey,
                                             const QStringList &topicLabels) const;
    // Drafts made for other formats, kept in memory only; a blank text is ignored.
    void rememberFormatDraft(const CounselRecord &record, const QString &formatKey, const QStringList &topicLabels,
                             const QString &text);

    // Fresh helpers over the open account; null without one. They refer to
    // the scope's repositories: use them while the account stays open.
    std::unique_ptr<M2Repository> m2Repository() const;
    std::unique_ptr<ObservationMemoService> observationMemoService() const;
    std::unique_ptr<RecordQueries> recordQueries() const;

    // --- settings -----------------------------------------------------------------
    FontScale fontScale() const { return m_fontScale; }
    const QString &defaultFormat() const { return m_defaultFormat; }
    int audioRetentionDays() const { return m_audioRetentionDays; }
    const QList<int> &audioRetentionOptions() const { return m_audioRetentionOptions; }
    bool audioPurgeDisabled() const { return m_audioPurgeDisabled; }
    bool audioRetentionKnown() const { return m_audioRetentionKnown; }
    int reminderLeadMinutes() const { return m_reminderLeadMinutes; }
    int startNudgeMinutes() const { return m_startNudgeMinutes; }
    int followupMemoMinutes() const { return m_followupMemoMinutes; }
    int longRecordingMinutes() const { return m_longRecordingMinutes; }
    bool remindEveningBefore() const { return m_remindEveningBefore; }
    bool notificationPromptAttempted() const { return m_notificationPromptAttempted; }
    bool onboardingNeeded() const { return m_onboardingNeeded; }

    // --- timetable ----------------------------------------------------------------
    // The term on view; today's until a pass has set it.
    int timetableAcademicYear() const;
    int timetableSemester() const;
    const TimetableGrid &timetable() const { return m_timetable; }
    // Today's term's grid. When today's term is not the one it holds, asks
    // once for a refresh (not awaited) and gives the old grid meanwhile.
    const TimetableGrid &todayTimetable();
    // Today's six subjects on a weekday; empty on Saturday and Sunday.
    QStringList todaysPeriods();

    // --- state ----------------------------------------------------------------------
    bool hydrated() const { return m_hydrated; }
    MobileHydrationStatus hydrationStatus() const { return m_hydrationStatus; }
    quint64 hydrationGeneration() const { return m_hydrationGeneration; }
    bool disposed() const { return m_disposed; }

    // Asks for a hydration. Completes when no further pass has been asked
    // for: every caller during a pass waits for the one more pass it causes,
    // and all of them receive its result or its error.
    QCoro::Task<> refresh();
    // Stops following the coordinator; the refresh loop ends after its
    // current pass, whose results are dropped.
    void dispose();

    // Hydrates with pass number `pass`; the writing operations run it with
    // the current number.
    QCoro::Task<> _hydrate(quint64 pass);
    bool _isCurrentHydrationScope(quint64 pass, const AccountScopeTokenPtr &token,
                                  const std::shared_ptr<RepositorySet> &repositories,
                                  const std::shared_ptr<AppDatabase> &database) const;

    // --- writing operations (MobileStoreMutations.cpp) ---------------------------
    // Each writes the signed-in account's mirror, then completes after a
    // pass has shown the change and a sync has been scheduled. Failures
    // of the repositories and services pass on unchanged.
    static constexpr std::chrono::seconds topicSyncLimit{30};

    // Adds a student to the current academic year's class (made as "우리 반"
    // when there is none) with the smallest free number.
    QCoro::Task<Student> addStudent(QString name);
    // A typed counselling record from an AI draft; one write per session id
    // while the account stays open, every caller receiving the same record.
    QCoro::Task<CounselRecordPtr> addRecordFromDraft(QString draftText, QString formatKey, QString sessionId,
                                                     QDateTime occurredAt, QString inputText,
                                                     std::optional<QString> scheduleId, QString studentId,
                                                     QList<CounselTopic> suggestedTopics,
                                                     QList<CounselTopic> chosenTopics);
    // Confirms the record with the teacher's text; its topics must reach the
    // server. `startingText` is the text the edit began from: when the record
    // holds another text by now (another device changed it), or when the
    // service refuses the push for that reason, the record keeps the other
    // text and the teacher's goes to the service as a conflict copy, and the
    // call fails with EditKeptApartException.
    QCoro::Task<> confirmRecord(CounselRecordPtr record, QString text, QStringList topicLabels,
                                std::optional<QString> startingText = std::nullopt);
    QCoro::Task<> saveRecordTopics(CounselRecordPtr record, QStringList topicLabels);
    // Produces the record's draft again in another format: `cachedDraft`
    // when given, else streamed from the service piece by piece into
    // `onDraftChanged`.
    QCoro::Task<> reformatRecord(CounselRecordPtr record, QString formatKey, QStringList topicLabels,
                                 std::optional<QString> cachedDraft = std::nullopt,
                                 std::function<void(const QString &)> onDraftChanged = {});
    QCoro::Task<> addRecordStudent(QString recordId, QString studentId, bool makePrimary);
    QCoro::Task<> removeRecordStudent(QString recordId, QString studentId,
                                      std::optional<QString> replacementPrimaryStudentId = std::nullopt);
    // The new record's id.
    QCoro::Task<QString> createObservationMemo(QString text, RecordCaptureSource captureSource = RecordCaptureSource::typed,
                                               std::optional<QList<MemoStudentLink>> studentLinks = std::nullopt);
    QCoro::Task<> updateObservationMemo(QString recordId, QString text, QSet<QString> addedStudentIds,
                                        QSet<QString> removedStudentIds);
    QCoro::Task<> deleteObservationMemo(QString recordId);
    QCoro::Task<> deleteRecord(CounselRecordPtr record);
    QCoro::Task<> restoreCoreRecord(QString recordId);
    QCoro::Task<> restoreCounselRecord(CounselRecordPtr record);

    // The session id a record stands for.
    QString sessionIdFor(const CounselRecord &record) const;

    // Clears the conflict mark of a session whose edit went aside, once the
    // teacher has read the notice; the kept copy stays with the service.
    QCoro::Task<> acknowledgeKeptApart(CounselRecordPtr record);

Q_SIGNALS:
    void changed();
    // A pass found sessions whose edit on this device went aside as a
    // conflict copy (the service kept another device's version), each told
    // once while its mark lasts.
    void editsKeptApart(QStringList sessionIds);

private:
    struct HydrationInput;
    struct Snapshot;
    struct StateKeys;
    // What an operation took of the open account at its start.
    struct MutationScope {
        quint64 generation = 0;
        AccountScopeTokenPtr token;
        std::shared_ptr<RepositorySet> repositories;
        std::shared_ptr<SyncEngine> syncEngine;
    };
    using DraftFlight = detail::Completion<CounselRecordPtr>;

    MutationScope _mutationScope() const;
    std::shared_ptr<RepositorySet> _requireRepositories(const QString &what) const;
    bool _isCurrentAccountScope(quint64 generation, const AccountScopeTokenPtr &token,
                                const std::shared_ptr<RepositorySet> &repositories) const;
    bool _isSameAccountScope(quint64 generation, const AccountScopeTokenPtr &token,
                             const std::shared_ptr<RepositorySet> &repositories) const;
    void _ensureCurrentAccountScope(quint64 generation, const AccountScopeTokenPtr &token,
                                    const std::shared_ptr<RepositorySet> &repositories) const;
    // Completes once a pass begun after the operation's writes has shown them.
    QCoro::Task<> _showWrites();
    QCoro::Task<> _afterMutation();
    // Runs `work` on a memo service over the open account, then _afterMutation.
    QCoro::Task<> _throughMemoService(QString unavailable,
                                      std::function<QCoro::Task<>(ObservationMemoService &)> work);
    QString _stamp() const;
    QCoro::Task<> _runDraftFlight(QString sessionId, std::shared_ptr<DraftFlight> flight,
                                  QCoro::Task<CounselRecordPtr> work);
    QCoro::Task<CounselRecordPtr> _addRecordFromDraftNow(QString draftText, QString formatKey, QString sessionId,
                                                         QDateTime occurredAt, QString inputText,
                                                         std::optional<QString> scheduleId, QString studentId,
                                                         QList<CounselTopic> suggestedTopics,
                                                         QList<CounselTopic> chosenTopics);
    QCoro::Task<> _confirmRecord(CounselRecordPtr record, QString text, QStringList topicLabels,
                                 std::optional<QString> startingText);
    QCoro::Task<bool> _saveRecordTopicsForScope(MutationScope scope, CounselRecordPtr record, QStringList topicLabels);
    QCoro::Task<QString> _streamDraft(MutationScope scope, CounselRecordPtr record, QString formatKey,
                                      QStringList topicLabels, std::function<void(const QString &)> onDraftChanged);

    void _notify();
    void _onSessionChanged();
    QCoro::Task<> _drainRefreshes();
    static Snapshot _buildSnapshot(const HydrationInput &input);
    void _applyStateKeys(const StateKeys &keys);
    void _applySnapshot(Snapshot snapshot);
    void _rememberRecordHistory(const CounselRecord &record);
    void _clearHydratedScope();
    QCoro::Task<> _clearNotificationsForTeardown();
    QCoro::Task<> _rescheduleNotifications();
    void _resetTimetables();
    MobileTerm _todayTerm() const;

    SessionCoordinator &m_coordinator;
    NotificationService &m_notifications;
    Clock &m_clock;
    QMetaObject::Connection m_sessionConnection;
    // What the last coordinator notice showed, to tell real changes.
    int m_seenStatus = -1;
    AccountScopeTokenPtr m_seenToken;
    qint64 m_seenRevision = 0;

    QList<Student> m_students;
    QSet<QString> m_currentYearStudentIds;
    QString m_classLabel;
    QString m_classTitle;
    std::optional<int> m_classGrade;
    QString m_className;
    QList<SchedulePtr> m_schedules;
    QList<CounselRecordPtr> m_records;
    QHash<QString, CounselRecordPtr> m_recordsById;
    QList<CalendarMemoPtr> m_memos;
    QHash<const CalendarMemo *, QString> m_memoIds;
    QHash<QString, QStringList> m_recordHistory;
    QHash<QString, QHash<QString, QString>> m_formatDrafts;
    // addRecordFromDraft's running or finished work by session id; kept
    // until the scope is cleared.
    QHash<QString, std::shared_ptr<DraftFlight>> m_draftFlights;
    // The reservations the last pass's reminders come from.
    QList<CounselNotificationSchedule> m_reminders;
    // Sessions in conflict the teacher was told of; those a save told of
    // before their mark came; those the last pass found untold.
    QSet<QString> m_toldKeptApart;
    QSet<QString> m_keptApartBySave;
    // Sessions a confirmation is saving now; it tells of their conflict itself.
    QSet<QString> m_savingSessions;
    QStringList m_freshKeptApart;

    FontScale m_fontScale = FontScale::step3;
    QString m_defaultFormat;
    int m_audioRetentionDays = 0;
    QList<int> m_audioRetentionOptions;
    bool m_audioPurgeDisabled = false;
    bool m_audioRetentionKnown = false;
    int m_reminderLeadMinutes = 10;
    int m_startNudgeMinutes = 5;
    int m_followupMemoMinutes = 60;
    int m_longRecordingMinutes = 60;
    bool m_remindEveningBefore = false;
    bool m_notificationPromptAttempted = false;
    bool m_onboardingNeeded = false;

    // 0 until a pass sets them.
    int m_timetableAcademicYear = 0;
    int m_timetableSemester = 0;
    TimetableGrid m_timetable;
    TimetableGrid m_todayTimetable;
    MobileTerm m_todayTimetableTerm;
    std::optional<MobileTerm> m_requestedTerm;

    bool m_hydrated = false;
    MobileHydrationStatus m_hydrationStatus = MobileHydrationStatus::loading;
    quint64 m_hydrationGeneration = 0;
    SharedFlight<void> m_refreshFlight;
    bool m_refreshRequested = false;
    bool m_disposed = false;
};

} // namespace norvash::mobile
