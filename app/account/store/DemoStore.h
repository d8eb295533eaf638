#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "account/store/DemoStoreViews.h"
#include "core/Async.h"
#include "core/Json.h"

#include <QDate>
#include <QDateTime>
#include <QFlags>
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

// What one notification of DemoStore::changed is about, so that a listener
// can leave alone what it shows from parts that stayed as they were.
enum class DemoStorePart : quint32 {
    // Bound, loading, hydrated or failed.
    state = 1u << 0,
    classLabels = 1u << 1,
    students = 1u << 2,
    schedules = 1u << 3,
    records = 1u << 4,
    attendance = 1u << 5,
    timetable = 1u << 6,
    memos = 1u << 7,
    todos = 1u << 8,
    config = 1u << 9,
    // The draft context or the calendar date handed between pages.
    handOff = 1u << 10,
    // The local day moved on (midnight, the program's return).
    day = 1u << 11,
    // The account's data revision rose: rows the store does not hold (records,
    // evidence, promises …) may have changed too.
    accountRows = 1u << 12,
};
Q_DECLARE_FLAGS(DemoStoreParts, DemoStorePart)
Q_DECLARE_OPERATORS_FOR_FLAGS(DemoStoreParts)
inline constexpr DemoStoreParts kAllDemoStoreParts = DemoStoreParts::fromInt(0x1fff);

// The mirrored rows the store's lists were built from, as its last load read
// them: for listeners that need columns the views do not carry, so that they
// need not read the same tables again. Immutable once published; the lists
// of tables that did not change are shared from one load to the next.
struct DemoStoreRows {
    // The store's tables, in the order of the lists below.
    static const QStringList &tables();

    // The database they were read from.
    std::weak_ptr<AppDatabase> database;
    QList<LocalMirrorRow> classes;
    // Deleted ones included.
    QList<LocalMirrorRow> students;
    // Deleted ones included.
    QList<LocalMirrorRow> schedules;
    QList<LocalMirrorRow> sessions;
    QList<LocalMirrorRow> attendance;
    QList<LocalMirrorRow> timetable;
    QList<LocalMirrorRow> memos;
    QList<LocalMirrorRow> todos;
    // The database's change count of each table (AppDatabase::changeCount)
    // when its rows were read, in the order of tables().
    QList<quint64> readCounts;

    bool isFrom(const std::shared_ptr<AppDatabase> &other) const;
    // Whether `table` (one of tables()) has changed since its rows were read.
    bool hasChanged(const QString &table) const;
};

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
    // What the notification being delivered is about (every part outside
    // one).
    DemoStoreParts lastChanges() const { return m_lastChanges; }
    // The rows of the last successful load; null before it or while unbound.
    std::shared_ptr<const DemoStoreRows> rows() const { return m_rows; }
    // A load runs (or is due): a notification follows when it has ended.
    bool isReloading() const { return m_flight != nullptr; }

    // --- content ---------------------------------------------------------------
    // The class of the current school year (by now()): the first class row
    // of that academic year; none before one exists. The class labels, the
    // roster pages and a new student belong to it.
    const std::optional<QString> &classId() const { return m_classId; }
    // "2-3" for grade 2 and class 3반 (the current class); the class name
    // alone without a grade; "" without a class.
    const QString &classCode() const { return m_classCode; }
    // "2학년 3반"; the class name alone without a grade; "" without a class.
    const QString &className() const { return m_className; }
    // The service's configuration map (a JSON object).
    const Json &config() const { return m_config; }
    // Every live student of every class, older classes' included, so that
    // their records stay readable. Ordered by number; the order among equal
    // numbers is not fixed.
    const QList<StudentPtr> &students() const { return m_students; }
    // The roster of the current class: its students in the order of students().
    const QList<StudentPtr> &classStudents() const { return m_classStudents; }
    const QList<SchedulePtr> &schedules() const { return m_schedules; }
    const QList<CounselRecordPtr> &records() const { return m_records; }
    const QList<TodoPtr> &todos() const { return m_todos; }
    // Memo texts and their row ids by local calendar day, in row order.
    const QMap<QDate, QStringList> &dayMemos() const { return m_dayMemos; }
    const QMap<QDate, QStringList> &dayMemoIds() const { return m_dayMemoIds; }
    // Stored attendance by local calendar day and the student's id.
    const QMap<QDate, QHash<QString, AttendanceEntry>> &attendance() const { return m_attendance; }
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
    // The kRecentRecordCount newest of visibleRecords(), newest first
    // (newestVisibleRecords), found with each load off the UI thread.
    const QList<CounselRecordPtr> &recentRecords() const { return m_recentRecords; }
    static constexpr qsizetype kRecentRecordCount = 3;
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

    // The stored entry of the student on the day, or present with no memo.
    AttendanceEntry attendanceOf(const QDateTime &day, const QString &studentId) const;
    // Bound, a student id that no live student has fails with "Student no
    // longer exists."; unbound, the entry is only kept in memory.
    QCoro::Task<> setAttendance(QDateTime day, QString studentId, AttendanceEntry entry);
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
    struct RecordViews;
    struct Flight;

    // Why a load is asked for.
    enum class HydrationRequest {
        // A change notice or a write of the account's rows: a load runs when
        // one of the store's tables changed since the rows shown were read
        // (or nothing is shown yet).
        rows,
        // Settings kept beside the rows (timetable selection and times) or
        // the day changed: a load runs in any case; unchanged tables are not
        // read again.
        forced,
        // The teacher's retry: every table is read again.
        everything,
    };

    void _notify(DemoStoreParts parts = kAllDemoStoreParts);
    void _bindNew(SessionCoordinator &coordinator);
    // Starts a load when the request needs one (without waiting for it).
    void _startHydration(HydrationRequest request = HydrationRequest::rows);
    // One load at a time: a request while one runs makes it run once more
    // when it ends, if what it read is no longer what the request needs.
    // Gives the completion of the flight that serves the request.
    std::shared_ptr<detail::Completion<void>> _requestHydration(HydrationRequest request,
                                                                DemoStoreParts reasons = {});
    void _onSessionChanged();
    bool _isBoundDatabase(const std::shared_ptr<AppDatabase> &database) const;
    bool _isCurrentHydration(SessionCoordinator *coordinator, quint64 generation,
                             const std::shared_ptr<AppDatabase> &database) const;
    QCoro::Task<> _waitForSessionScope(QPointer<SessionCoordinator> coordinator, quint64 generation,
                                       std::shared_ptr<AppDatabase> database);
    // Runs the flight's loads until none is due.
    QCoro::Task<> _fly(std::shared_ptr<Flight> flight);
    // One load. Never throws: a failure of the current load is recorded instead.
    QCoro::Task<> _hydrate(std::shared_ptr<Flight> flight);
    // A load as the request needs, and the loads after it, until none is
    // running: afterwards the store shows everything written before the call.
    QCoro::Task<> _hydrateAndSettle(HydrationRequest request = HydrationRequest::rows);
    QCoro::Task<> _hydrateSteps(quint64 generation, QPointer<SessionCoordinator> coordinator,
                                std::shared_ptr<AppDatabase> database, std::shared_ptr<Flight> flight);
    // Pure: the roster's names and numbers by id and, where `recordsFresh`,
    // the records; runs on a worker while the remaining tables are read.
    static RecordViews _buildRecords(QList<LocalMirrorRow> students, QList<LocalMirrorRow> sessions,
                                     bool needRoster, bool recordsFresh);
    // Pure: builds the views of the tables read anew and keeps the others,
    // the records and roster maps `early` holds taken as they are; runs on a
    // worker.
    static Snapshot _buildSnapshot(const HydrationInput &input, RecordViews early);
    void _apply(Snapshot snapshot);

    // The bound scope's repository set; StateException without one.
    std::shared_ptr<RepositorySet> _repositories() const;
    std::shared_ptr<AppDatabase> _boundDatabase() const { return m_database.lock(); }
    // `forced`: the change was also to settings kept beside the rows.
    QCoro::Task<> _afterMutation(bool forced = false);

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
    // The loads of the bound account, while they run.
    std::shared_ptr<Flight> m_flight;
    std::shared_ptr<const DemoStoreRows> m_rows;
    DemoStoreParts m_lastChanges = kAllDemoStoreParts;
    // Notifications so far.
    quint64 m_notifications = 0;

    std::optional<QString> m_classId;
    QString m_classCode;
    QString m_className;
    Json m_config = Json::object();
    QList<StudentPtr> m_students;
    QList<StudentPtr> m_classStudents;
    QList<SchedulePtr> m_schedules;
    QList<CounselRecordPtr> m_records;
    QList<CounselRecordPtr> m_recentRecords;
    QMap<QDate, QStringList> m_dayMemos;
    QMap<QDate, QStringList> m_dayMemoIds;
    QMap<QDate, QHash<QString, AttendanceEntry>> m_attendance;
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
