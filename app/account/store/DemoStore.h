#pragma once

#include "account/store/DemoStoreViews.h"
#include "core/Async.h"
#include "core/Json.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace norvash {

class AppDatabase;
class Clock;
class RepositorySet;
class SessionCoordinator;

using StudentPtr = std::shared_ptr<const Student>;
using SchedulePtr = std::shared_ptr<const Schedule>;
using CounselRecordPtr = std::shared_ptr<const CounselRecord>;
using TodoPtr = std::shared_ptr<const Todo>;

// Where the store stands, as the root gate shows it.
enum class DemoStoreState { unbound, loading, hydrated, failed };

// The desktop's one live store of the signed-in account: class labels,
// roster, counselling schedules and records, day memos, to-dos, attendance and
// timetable, built as plain views from the account's rows. It never edits its
// lists in place: every change is written through the account's repositories,
// after which the whole store is read again (in full, there is no incremental
// update) and replaced in one step. Reloads also follow every new data
// revision of the bound session coordinator.
//
// View objects compare by identity (the shared pointers in the lists); each
// reload makes new ones. Mutations take a page's object, which may come from
// an earlier reload, and find the current one by id. A mutation's object
// argument is only read before its first wait, so a temporary may be passed.
//
// UI thread only.
class DemoStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoStore)

public:
    using NowFunction = std::function<QDateTime()>;

    // The one store of the program, made on first use and never freed.
    static DemoStore &instance();

    // Tests make their own stores; the program uses instance().
    explicit DemoStore(QObject *parent = nullptr);
    ~DemoStore() override;

    // The store's clock for every decision about the current day (local
    // time); the system clock by default.
    QDateTime now() const;
    void setNow(NowFunction now);
    // Timer source of the waits for the session's storage; the system clock
    // by default. The clock must outlive the store's waits.
    void setClock(Clock &clock);

    // --- binding and loading -------------------------------------------------
    // Binds the coordinator (or refreshes an existing binding) and starts a
    // reload without waiting for it.
    void bindSession(SessionCoordinator &coordinator);
    // Unbinds and empties the account's lists; the hand-offs, the timetable
    // selection and the configuration copy stay.
    void clearScope();
    // Clears the failure, tells listeners, reloads, and completes when that
    // reload has ended (successful or not).
    QCoro::Task<> retryHydration();

    SessionCoordinator *coordinator() const;
    bool isBound() const { return !m_coordinator.isNull(); }
    bool isHydrated() const { return m_isHydrated; }
    // The error of the last failed reload, cleared by the next success.
    std::exception_ptr hydrationError() const { return m_hydrationError; }
    DemoStoreState state() const;

    // --- content ---------------------------------------------------------------
    // "2-3" for grade 2 and class 3반; the class name alone without a grade;
    // "" without a class.
    const QString &classCode() const { return m_classCode; }
    // "2학년 3반"; the class name alone without a grade; "" without a class.
    const QString &className() const { return m_className; }
    // The service's configuration map (a JSON object).
    const Json &config() const { return m_config; }
    // Ordered by number; the order among equal numbers is not fixed.
    const QList<StudentPtr> &students() const { return m_students; }
    const QList<SchedulePtr> &schedules() const { return m_schedules; }
    const QList<CounselRecordPtr> &records() const { return m_records; }
    const QList<TodoPtr> &todos() const { return m_todos; }
    // Memo texts and their row ids by local calendar day, in row order.
    const QMap<QDate, QStringList> &dayMemos() const { return m_dayMemos; }
    const QMap<QDate, QStringList> &dayMemoIds() const { return m_dayMemoIds; }
    // Stored attendance by local calendar day and the student's number.
    const QMap<QDate, QMap<int, AttendanceEntry>> &attendance() const { return m_attendance; }
    int timetableAcademicYear() const;
    int semester() const;
    // Semester (1, 2) to one row of five subject texts per period.
    const QMap<int, QList<QStringList>> &timetableGrids() const { return m_timetableGrids; }
    // Semester (1, 2) to the time label of each period.
    const QMap<int, QStringList> &timetableTimes() const { return m_timetableTimes; }
    const Json &timetableTimesState() const { return m_timetableTimesState; }
    int todayTimetableYear() const { return m_todayTimetableYear; }
    int todayTimetableSemester() const { return m_todayTimetableSemester; }

    // Records whose status is "draft_ready" or "confirmed", in store order.
    QList<CounselRecordPtr> visibleRecords() const;
    // Open to-dos, and done ones completed within the last
    // todoDoneVisibleDays() days; a done one without a time is hidden.
    QList<TodoPtr> visibleTodos() const;
    // "todo.done_visible_days" of the configuration (a number, truncated),
    // 0 when absent.
    int todoDoneVisibleDays() const;
    StudentPtr studentForId(const std::optional<QString> &id) const;
    // The statuses of the records that belong to the reservation.
    QSet<QString> linkedSessionStatusesFor(const Schedule &schedule) const;
    // Whether a confirmed record belongs to the reservation.
    bool recordExistsFor(const Schedule &schedule) const;

    // --- one-shot hand-offs between pages ---------------------------------------
    void setDraftContext(DraftContext context);
    std::optional<DraftContext> consumeDraftContext();
    void openCalendarAt(const QDateTime &date);
    std::optional<QDate> consumePendingCalendarDate();

    // --- writes (each completes once the store shows the result) ---------------
    QCoro::Task<> addStudent(QString name);
    QCoro::Task<> renameStudent(const Student &student, QString name);
    QCoro::Task<> removeStudent(const Student &student, bool withData);

    QCoro::Task<> addSchedule(const Schedule &schedule);
    QCoro::Task<> updateSchedule(const Schedule &oldSchedule, const Schedule &newSchedule);
    QCoro::Task<> removeSchedule(const Schedule &schedule);
    // The reminder list a new reservation starts with.
    QCoro::Task<QList<int>> defaultScheduleNotificationMinutes();

    QCoro::Task<> addRecord(const CounselRecord &record);
    QCoro::Task<> updateRecord(const CounselRecord &oldRecord, const CounselRecord &newRecord);

    QCoro::Task<> addDayMemo(QDateTime date, QString text);
    QCoro::Task<> updateDayMemo(QDateTime date, int position, QString text);
    QCoro::Task<> removeDayMemo(QDateTime date, int position);

    QCoro::Task<> addTodo(QString content, std::optional<QDateTime> dueDate, bool weekly);
    QCoro::Task<> updateTodo(const Todo &todo, bool clearDueDate, std::optional<QDateTime> dueDate, bool weekly,
                             QString content);
    QCoro::Task<> toggleTodo(const Todo &todo);
    QCoro::Task<> removeTodo(const Todo &todo);
    // Undo of a removal: writes the to-do's fields back and clears the
    // deletion. The position is not used while an account is bound.
    QCoro::Task<> restoreTodo(const Todo &todo, int position);

    // --- timetable and attendance (DemoStoreTimetable.cpp) ----------------------
    // Today's timetable, whatever is selected. The first read after the
    // current term changed starts one reload and gives the old rows meanwhile.
    QList<QStringList> todayTimetable();
    // Re-reads todayTimetable for the current day and tells listeners; the
    // resident runtime calls it after midnight.
    void nudgeDateRollover();
    // Academic year 2000 or later and semester 1 or 2; stores the selection
    // and, bound, waits for the reload that builds its grids.
    QCoro::Task<> selectTimetablePeriod(int academicYear, int semester);
    // Positions from 0. A blank subject is stored as "—". The grid shows the
    // change at once and is put back when the write fails.
    QCoro::Task<> setTimetableCell(int period, int weekday, QString subject);
    QCoro::Task<> setTimetableTime(int period, QString label);
    QCoro::Task<> addPeriod();
    // None for a grid of 4 periods or fewer.
    QCoro::Task<std::optional<TimetablePeriod>> removePeriod();
    // False unless the period would again be the selected grid's last one.
    QCoro::Task<bool> restorePeriod(TimetablePeriod period);
    // Replaces the selected semester with `sourceSemester` of the same year.
    QCoro::Task<> copySemesterInto(int sourceSemester);
    // Cells of the semester's grid holding a subject.
    int timetableFilledCellCount(int semester) const;

    // The stored entry, or present with no memo.
    AttendanceEntry attendanceOf(const QDateTime &day, int number) const;
    // Bound, a number that no student has fails with "Student no longer
    // exists."; unbound, the entry is only kept in memory.
    QCoro::Task<> setAttendance(QDateTime day, int number, AttendanceEntry entry);
    // Every status, zeros included, over the stored entries of the month.
    QMap<AttendanceStatus, int> monthlyAttendanceSummary(int year, int month) const;

    // The name-based id (UUID v5, URL namespace) of a timetable slot; an
    // attendance row's is attendanceRowId.
    static QString _timetableId(const QString &userId, int academicYear, int semester, int weekday, int period);

    // Pure date rules shared with the pages.
    static QDateTime _dateOnly(const QDateTime &dateTime);
    static int _academicYear(const QDateTime &dateTime);
    static int _semesterFor(const QDateTime &dateTime);
    static QString _topicLabel(const QString &topic);
    // "09:00~09:50", "10:00~10:50", … for `count` periods.
    static QStringList _defaultTimetableTimes(int count);

Q_SIGNALS:
    void changed();

private:
    struct Snapshot;
    struct HydrationInput;

    void _notify();
    void _bindNew(SessionCoordinator &coordinator);
    void _startHydration();
    void _onSessionChanged();
    bool _isBoundDatabase(const std::shared_ptr<AppDatabase> &database) const;
    bool _isCurrentHydration(SessionCoordinator *coordinator, quint64 generation,
                             const std::shared_ptr<AppDatabase> &database) const;
    QCoro::Task<> _waitForSessionScope(QPointer<SessionCoordinator> coordinator, quint64 generation,
                                       std::shared_ptr<AppDatabase> database);
    // Never throws: a failure of the current reload is recorded instead.
    QCoro::Task<> _hydrate();
    // A reload, then the reloads that took its place, until none is running:
    // afterwards the store shows everything written before the call.
    QCoro::Task<> _hydrateAndSettle();
    QCoro::Task<> _hydrateSteps(quint64 generation, QPointer<SessionCoordinator> coordinator,
                                std::shared_ptr<AppDatabase> database);
    // Pure: builds every view from the rows read; runs on a worker.
    static Snapshot _buildSnapshot(const HydrationInput &input);
    void _apply(Snapshot snapshot);

    // The bound scope's repository set; StateException without one.
    std::shared_ptr<RepositorySet> _repositories() const;
    std::shared_ptr<AppDatabase> _boundDatabase() const { return m_database.lock(); }
    QCoro::Task<> _afterMutation();

    StudentPtr _resolveStudent(const Student &student) const;
    CounselRecordPtr _resolveRecord(const CounselRecord &record) const;
    TodoPtr _resolveTodo(const Todo &todo) const;
    std::optional<QString> _rowIdOf(const StudentPtr &student) const;
    std::optional<QString> _rowIdOf(const SchedulePtr &schedule) const;
    std::optional<QString> _rowIdOf(const CounselRecordPtr &record) const;
    std::optional<QString> _rowIdOf(const TodoPtr &todo) const;
    std::optional<QString> _scheduleRowId(const Schedule &schedule) const;
    std::optional<QString> _dayMemoIdAt(const QDateTime &date, int position) const;
    static QDateTime _scheduleStart(const Schedule &schedule);

    // The bound scope's repository set when it has one, else null.
    std::shared_ptr<RepositorySet> _boundRepositories() const;
    bool _isCurrentTimetableSelection() const;
    QCoro::Task<> _persistTimetableTimes();
    QCoro::Task<> _finishTimetableChange(bool bound);


    NowFunction m_now;
    Clock *m_clock = nullptr;

    QPointer<SessionCoordinator> m_coordinator;
    QMetaObject::Connection m_sessionConnection;
    std::weak_ptr<AppDatabase> m_database;
    quint64 m_hydrationGeneration = 0;
    qint64 m_lastDataRevision = -1;
    bool m_isHydrated = false;
    std::exception_ptr m_hydrationError;
    // Completes when the newest reload has ended.
    std::shared_ptr<detail::Completion<void>> m_latestHydration;

    QString m_classCode;
    QString m_className;
    Json m_config = Json::object();
    QList<StudentPtr> m_students;
    QList<SchedulePtr> m_schedules;
    QList<CounselRecordPtr> m_records;
    QMap<QDate, QStringList> m_dayMemos;
    QMap<QDate, QStringList> m_dayMemoIds;
    QMap<QDate, QMap<int, AttendanceEntry>> m_attendance;
    QList<TodoPtr> m_todos;
    // The row id each view object came from, by object identity.
    QHash<const Student *, QString> m_studentRowIds;
    QHash<const Schedule *, QString> m_scheduleRowIds;
    QHash<const CounselRecord *, QString> m_recordRowIds;
    QHash<const Todo *, QString> m_todoRowIds;

    // 0 until first chosen: then the academic year and semester of now().
    int m_timetableAcademicYear = 0;
    int m_semester = 0;
    QMap<int, QList<QStringList>> m_timetableGrids;
    QMap<int, QStringList> m_timetableTimes;
    Json m_timetableTimesState = Json::object();
    QList<QStringList> m_todayTimetable;
    int m_todayTimetableYear = 0;
    int m_todayTimetableSemester = 0;
    std::optional<int> m_requestedTodayYear;
    std::optional<int> m_requestedTodaySemester;

    std::optional<DraftContext> m_draftContext;
    std::optional<QDate> m_pendingCalendarDate;
};

} // namespace norvash
