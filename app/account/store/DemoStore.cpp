#include "account/store/DemoStore.h"

#include "account/repositories/CurrentClass.h"
#include "account/repositories/RepositorySet.h"
#include "account/store/DemoStoreTimetableValues.h"
#include "account/store/StoreRows.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/WorkerTasks.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "domain/CounselingTopics.h"
#include "domain/SchoolYear.h"

#include <QCoreApplication>
#include <QFuture>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

Q_LOGGING_CATEGORY(lcStore, "norvash.store")

namespace norvash {

using namespace storerows;

namespace {

const QString kSemesterKey = QStringLiteral("desktop.timetable.semester");
const QString kAcademicYearKey = QStringLiteral("desktop.timetable.academic_year");
using demotimetable::kEmptyCell;
using demotimetable::kMinimumPeriods;
using demotimetable::kTimesKey;
using demotimetable::kWeekdays;
constexpr int kScopeWaitAttempts = 100;
constexpr std::chrono::milliseconds kScopeWaitInterval{50};

std::shared_ptr<AppDatabase> scopeDatabase(const SessionCoordinator *coordinator)
{
    if (coordinator == nullptr || !coordinator->scope())
        return nullptr;
    return coordinator->scope()->sharedDatabase();
}

std::shared_ptr<RepositorySet> scopeRepositories(const SessionCoordinator *coordinator)
{
    if (coordinator == nullptr || !coordinator->scope())
        return nullptr;
    return coordinator->scope()->resources()->repositories;
}

template<typename A, typename B>
bool sameOwner(const A &a, const B &b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

AttendanceStatus attendanceStatusFromWire(const QString &status)
{
    if (status == u"late")
        return AttendanceStatus::late;
    if (status == u"early_leave")
        return AttendanceStatus::earlyLeave;
    if (status == u"absent")
        return AttendanceStatus::absent;
    if (status == u"other")
        return AttendanceStatus::etc;
    return AttendanceStatus::present;
}

} // namespace

namespace {

// The store's tables, in the order of DemoStoreRows' lists.
enum StoreTable { kClassesTable, kStudentsTable, kSchedulesTable, kSessionsTable, kAttendanceTable,
                  kTimetableTable, kMemosTable, kTodosTable, kStoreTableCount };

// The list of `table` (a StoreTable) in `rows`, const or not.
template<typename Rows>
auto &tableRows(Rows &rows, int table)
{
    switch (table) {
    case kClassesTable:
        return rows.classes;
    case kStudentsTable:
        return rows.students;
    case kSchedulesTable:
        return rows.schedules;
    case kSessionsTable:
        return rows.sessions;
    case kAttendanceTable:
        return rows.attendance;
    case kTimetableTable:
        return rows.timetable;
    case kMemosTable:
        return rows.memos;
    default:
        return rows.todos;
    }
}

// A load's rows, freed on a worker when the last hold on them is let go on
// the UI thread: besides the store, its listeners (the home page's cards, the
// desktop widget's snapshot) hold them while their own work runs, and
// whichever of them finishes last after a newer load would otherwise free
// thousands of rows inside one UI-thread turn.
std::shared_ptr<DemoStoreRows> newStoreRows()
{
    return std::shared_ptr<DemoStoreRows>(new DemoStoreRows, [](DemoStoreRows *rows) {
        const QCoreApplication *application = QCoreApplication::instance();
        if (application && QThread::currentThread() == application->thread())
            syncwork::release(std::shared_ptr<DemoStoreRows>(rows));
        else
            delete rows;
    });
}

QList<quint64> changeCounts(const AppDatabase &database)
{
    QList<quint64> counts;
    counts.reserve(kStoreTableCount);
    for (const QString &table : DemoStoreRows::tables())
        counts.append(database.changeCount({table}));
    return counts;
}

} // namespace

const QStringList &DemoStoreRows::tables()
{
    static const QStringList names{QStringLiteral("classes"),    QStringLiteral("students"),
                                   QStringLiteral("schedules"),  QStringLiteral("sessions"),
                                   QStringLiteral("attendance"), QStringLiteral("timetable_slots"),
                                   QStringLiteral("memos"),      QStringLiteral("todos")};
    return names;
}

bool DemoStoreRows::isFrom(const std::shared_ptr<AppDatabase> &other) const
{
    return other && sameOwner(database, other);
}

bool DemoStoreRows::hasChanged(const QString &table) const
{
    const qsizetype index = tables().indexOf(table);
    const std::shared_ptr<AppDatabase> held = database.lock();
    if (index < 0 || !held || index >= readCounts.size())
        return true;
    return held->changeCount({table}) != readCounts.at(index);
}

// Everything one reload shows, built off the UI thread and swapped in whole.
// Parts whose rows did not change are the previous objects, shared.
struct DemoStore::Snapshot {
    std::optional<QString> classId;
    // What differs from the lists shown before.
    DemoStoreParts changed;
    std::shared_ptr<const DemoStoreRows> rows;
    QString classCode;
    QString className;
    Json config = Json::object();
    QList<StudentPtr> students;
    QList<StudentPtr> classStudents;
    QHash<const Student *, QString> studentRowIds;
    QList<SchedulePtr> schedules;
    QHash<const Schedule *, QString> scheduleRowIds;
    QList<CounselRecordPtr> records;
    QList<CounselRecordPtr> recentRecords;
    QHash<const CounselRecord *, QString> recordRowIds;
    QMap<QDate, QHash<QString, AttendanceEntry>> attendance;
    int timetableAcademicYear = 0;
    int semester = 0;
    QMap<int, QList<QStringList>> timetableGrids;
    QMap<int, QStringList> timetableTimes;
    Json timetableTimesState = Json::object();
    QList<QStringList> todayTimetable;
    int todayTimetableYear = 0;
    int todayTimetableSemester = 0;
    QMap<QDate, QStringList> dayMemos;
    QMap<QDate, QStringList> dayMemoIds;
    QList<TodoPtr> todos;
    QHash<const Todo *, QString> todoRowIds;
};

// The records of a load and the roster's names and numbers by id they and
// the other views look up, built as soon as the students and sessions are in.
struct DemoStore::RecordViews {
    QHash<QString, QString> nameById;
    QHash<QString, int> numberById;
    QList<CounselRecordPtr> records;
    QList<CounselRecordPtr> recentRecords;
    QHash<const CounselRecord *, QString> recordRowIds;
};

// What a reload has read, the views shown so far (kept where their rows did
// not change), plus the few store values its rules start from.
struct DemoStore::HydrationInput {
    std::shared_ptr<const DemoStoreRows> rows;
    // Which of the store's tables were read anew (by StoreTable).
    std::array<bool, kStoreTableCount> fresh{};
    // Whether views are shown (of the same database) that unchanged rows may keep.
    bool hasPrevious = false;
    Snapshot previous;
    std::optional<QString> semesterState;
    std::optional<QString> academicYearState;
    std::optional<QString> timesState;
    Json config = Json::object();
    QDateTime now;
    int semester = 0;
};

// The loads of one binding: at most one runs at a time.
struct DemoStore::Flight {
    QPointer<SessionCoordinator> coordinator;
    std::weak_ptr<AppDatabase> database;
    // Set once the running load has issued its reads, with the change counts
    // of the store's tables at that moment.
    bool reading = false;
    QList<quint64> readCounts;
    // Another load is due when the running one ends.
    bool again = false;
    // The next load reads every table.
    bool everything = false;
    // Why the loads run, beyond what their rows show.
    DemoStoreParts reasons;
    std::shared_ptr<detail::Completion<void>> finished = std::make_shared<detail::Completion<void>>();
};

namespace {

// The grid of one academic year and semester: one row of five cells per
// period, at least four periods.
QList<QStringList> timetableGrid(const QList<LocalMirrorRow> &slots, int academicYear, int semester)
{
    struct Slot {
        int period;
        int dayOfWeek;
        std::optional<QString> subject;
    };
    std::vector<Slot> chosen;
    int periods = kMinimumPeriods;
    for (const LocalMirrorRow &row : slots) {
        if (optionalInteger(row, QStringLiteral("academic_year")) != academicYear
            || optionalInteger(row, QStringLiteral("semester")) != semester)
            continue;
        const int period = optionalInteger(row, QStringLiteral("period")).value_or(0);
        chosen.push_back({period, optionalInteger(row, QStringLiteral("day_of_week")).value_or(0),
                          optionalText(row, QStringLiteral("subject"))});
        periods = std::max(periods, period);
    }
    QList<QStringList> grid(periods, QStringList(kWeekdays, kEmptyCell));
    std::vector<std::vector<bool>> filled(std::size_t(periods), std::vector<bool>(kWeekdays, false));
    for (const Slot &slot : chosen) {
        const int p = slot.period - 1;
        const int d = slot.dayOfWeek - 1;
        if (p < 0 || d < 0 || d >= kWeekdays || filled[std::size_t(p)][std::size_t(d)])
            continue;
        filled[std::size_t(p)][std::size_t(d)] = true;
        if (slot.subject)
            grid[p][d] = *slot.subject;
    }
    return grid;
}

} // namespace

// --- instance, clock -----------------------------------------------------------

DemoStore &DemoStore::instance()
{
    // Never freed: pages and the runtime may still reach it while the
    // process ends.
    static DemoStore *store = new DemoStore();
    return *store;
}

DemoStore::DemoStore(QObject *parent)
    : QObject(parent)
{
}

DemoStore::~DemoStore()
{
    QObject::disconnect(m_sessionConnection);
}

QDateTime DemoStore::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTime();
}

void DemoStore::setNow(NowFunction now)
{
    m_now = std::move(now);
}

void DemoStore::setClock(Clock &clock)
{
    m_clock = &clock;
}

void DemoStore::_notify(DemoStoreParts parts)
{
    ++m_notifications;
    m_lastChanges = parts;
    Q_EMIT changed();
    // A notification from elsewhere (a test's) is about everything.
    m_lastChanges = kAllDemoStoreParts;
}

// Out of line: the header only declares SessionCoordinator, and the cast
// inside QPointer::data() needs the whole class.
SessionCoordinator *DemoStore::coordinator() const
{
    return m_coordinator.data();
}

DemoStoreState DemoStore::state() const
{
    if (!isBound())
        return DemoStoreState::unbound;
    if (m_isHydrated)
        return DemoStoreState::hydrated;
    return m_hydrationError ? DemoStoreState::failed : DemoStoreState::loading;
}

// --- binding ----------------------------------------------------------------------

void DemoStore::bindSession(SessionCoordinator &coordinator)
{
    if (m_coordinator == &coordinator && _isBoundDatabase(scopeDatabase(&coordinator))) {
        if (coordinator.dataRevision() != m_lastDataRevision) {
            m_lastDataRevision = coordinator.dataRevision();
            _requestHydration(HydrationRequest::rows, DemoStorePart::accountRows);
        } else if (!m_isHydrated && !m_hydrationError && scopeRepositories(&coordinator)) {
            // A load that runs already will show the rows: the gate binds on
            // every build, and a build restarts nothing.
            _startHydration();
        }
        return;
    }
    _bindNew(coordinator);
}

void DemoStore::_bindNew(SessionCoordinator &coordinator)
{
    QObject::disconnect(m_sessionConnection);
    m_coordinator = &coordinator;
    m_sessionConnection = connect(&coordinator, &SessionCoordinator::changed, this, &DemoStore::_onSessionChanged);
    m_database = scopeDatabase(&coordinator);
    m_lastDataRevision = coordinator.dataRevision();
    m_isHydrated = false;
    m_hydrationError = nullptr;
    // A load of the account bound before changes nothing any more.
    ++m_hydrationGeneration;
    m_flight.reset();
    _startHydration();
}

void DemoStore::_onSessionChanged()
{
    SessionCoordinator *coordinator = m_coordinator.data();
    if (coordinator == nullptr)
        return;
    if (!_isBoundDatabase(scopeDatabase(coordinator))) {
        _bindNew(*coordinator);
        return;
    }
    // While the first load waits for existing repositories a notification
    // starts one unless one runs; otherwise only a new data revision does.
    const bool settled = m_isHydrated || m_hydrationError || !scopeRepositories(coordinator);
    if (settled && coordinator->dataRevision() == m_lastDataRevision)
        return;
    // The load started now reads this revision's rows, also while the first
    // load is still waiting; otherwise the next unrelated notification would
    // see an old revision and load everything again.
    const bool newRevision = coordinator->dataRevision() != m_lastDataRevision;
    m_lastDataRevision = coordinator->dataRevision();
    _requestHydration(HydrationRequest::rows, newRevision ? DemoStoreParts(DemoStorePart::accountRows) : DemoStoreParts());
}

void DemoStore::clearScope()
{
    QObject::disconnect(m_sessionConnection);
    ++m_hydrationGeneration;
    m_flight.reset();
    m_coordinator.clear();
    m_database.reset();
    syncwork::release(std::make_tuple(std::move(m_students), std::move(m_classStudents), std::move(m_schedules),
                                      std::move(m_records), std::move(m_todos), std::move(m_rows)));
    m_students = {};
    m_classStudents = {};
    m_schedules = {};
    m_records = {};
    m_recentRecords = {};
    m_todos = {};
    m_rows.reset();
    m_attendance.clear();
    m_dayMemos.clear();
    m_dayMemoIds.clear();
    m_studentRowIds.clear();
    m_scheduleRowIds.clear();
    m_recordRowIds.clear();
    m_todoRowIds.clear();
    m_todayTimetable.clear();
    // Another account's labels must never be written into the next one's.
    m_timetableTimesState = Json::object();
    m_classId.reset();
    m_classCode.clear();
    m_className.clear();
    m_isHydrated = false;
    m_hydrationError = nullptr;
    _notify();
}

QCoro::Task<> DemoStore::retryHydration()
{
    m_isHydrated = false;
    m_hydrationError = nullptr;
    _notify(DemoStorePart::state);
    auto hydration = _hydrateAndSettle(HydrationRequest::everything);
    co_await hydration;
}

bool DemoStore::_isBoundDatabase(const std::shared_ptr<AppDatabase> &database) const
{
    return sameOwner(m_database, database);
}

bool DemoStore::_isCurrentHydration(SessionCoordinator *coordinator, quint64 generation,
                                    const std::shared_ptr<AppDatabase> &database) const
{
    return generation == m_hydrationGeneration && coordinator != nullptr && coordinator == m_coordinator.data()
        && _isBoundDatabase(database) && scopeDatabase(coordinator) == database;
}

void DemoStore::_startHydration(HydrationRequest request)
{
    _requestHydration(request);
}

std::shared_ptr<detail::Completion<void>> DemoStore::_requestHydration(HydrationRequest request, DemoStoreParts reasons)
{
    // The settings beside the rows that a forced load is for are the
    // timetable's (its selection, its times, the current term): it tells of
    // them whatever it finds.
    if (request == HydrationRequest::forced)
        reasons |= DemoStorePart::timetable;
    const std::shared_ptr<AppDatabase> database = m_database.lock();
    if (m_flight && m_flight->coordinator == m_coordinator && sameOwner(m_flight->database, database)) {
        Flight &flight = *m_flight;
        flight.reasons |= reasons;
        if (request == HydrationRequest::everything)
            flight.everything = true;
        // A load that has not read yet reads what is there when it does.
        if (flight.reading
            && (request != HydrationRequest::rows || !database || changeCounts(*database) != flight.readCounts))
            flight.again = true;
        return flight.finished;
    }
    // Nothing runs: a change notice needs a load only when one of the
    // store's tables changed since the rows shown were read.
    if (request == HydrationRequest::rows && m_isHydrated && m_rows && database && m_rows->isFrom(database)
        && changeCounts(*database) == m_rows->readCounts) {
        if (reasons)
            _notify(reasons);
        auto done = std::make_shared<detail::Completion<void>>();
        done->succeed(std::monostate{});
        return done;
    }
    auto flight = std::make_shared<Flight>();
    flight->coordinator = m_coordinator;
    flight->database = database;
    flight->everything = request == HydrationRequest::everything;
    flight->reasons = reasons;
    m_flight = flight;
    launchDetached(_fly(flight), QStringLiteral("desktop store reload"));
    return flight->finished;
}

// --- hydration ------------------------------------------------------------------

QCoro::Task<> DemoStore::_waitForSessionScope(QPointer<SessionCoordinator> coordinator, quint64 generation,
                                              std::shared_ptr<AppDatabase> database)
{
    Clock &clock = m_clock ? *m_clock : Clock::system();
    QPointer<DemoStore> self(this);
    for (int attempt = 0; attempt < kScopeWaitAttempts; ++attempt) {
        if (self.isNull())
            co_return;
        SessionCoordinator *bound = coordinator.data();
        if (generation != m_hydrationGeneration || bound == nullptr || bound != m_coordinator.data()
            || !_isBoundDatabase(database) || scopeDatabase(bound) != database)
            co_return;
        if (bound->scope() && scopeRepositories(bound))
            co_return;
        auto pause = clock.sleep(kScopeWaitInterval);
        co_await pause;
    }
    throw StateException(QStringLiteral("Session storage did not become ready."));
}

QCoro::Task<> DemoStore::_fly(std::shared_ptr<Flight> flight)
{
    QPointer<DemoStore> self(this);
    // Tells the waiters however the flight ends.
    const auto signalEnd = qScopeGuard([flight] { flight->finished->succeed(std::monostate{}); });
    do {
        flight->again = false;
        flight->reading = false;
        auto load = _hydrate(flight);
        co_await load;
        if (self.isNull())
            co_return;
    } while (flight->again && m_flight == flight);
    if (m_flight == flight)
        m_flight.reset();
}

QCoro::Task<> DemoStore::_hydrate(std::shared_ptr<Flight> flight)
{
    const quint64 generation = ++m_hydrationGeneration;
    QPointer<SessionCoordinator> coordinator = m_coordinator;
    std::shared_ptr<AppDatabase> database = m_database.lock();
    // Only the program's store lives for ever; a test's may go while a
    // reload waits.
    QPointer<DemoStore> self(this);
    try {
        auto steps = _hydrateSteps(generation, coordinator, database, flight);
        co_await steps;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self.isNull())
            co_return;
        const bool unboundFailure = generation == m_hydrationGeneration && m_coordinator.isNull();
        // A load that another is due to follow is overtaken: the next one tells.
        if (!unboundFailure && (flight->again || !_isCurrentHydration(coordinator.data(), generation, database)))
            co_return;
        qCWarning(lcStore).noquote() << QStringLiteral("Desktop data hydration failed: ") + describeException(error);
        m_isHydrated = false;
        m_hydrationError = error;
        _notify(DemoStorePart::state);
    }
}

QCoro::Task<> DemoStore::_hydrateAndSettle(HydrationRequest request)
{
    QPointer<DemoStore> self(this);
    std::shared_ptr<detail::Completion<void>> finished = _requestHydration(request);
    while (!self.isNull() && finished && !finished->done) {
        detail::Completion<void>::Awaiter flying{finished};
        co_await flying;
        // A flight of a binding made meanwhile is waited for too.
        finished = self.isNull() || !m_flight ? nullptr : m_flight->finished;
    }
}

QCoro::Task<> DemoStore::_hydrateSteps(quint64 generation, QPointer<SessionCoordinator> coordinator,
                                       std::shared_ptr<AppDatabase> database, std::shared_ptr<Flight> flight)
{
    if (coordinator.isNull())
        throw StateException(QStringLiteral("Desktop session is not bound."));

    QPointer<DemoStore> self(this);
    auto waiting = _waitForSessionScope(coordinator, generation, database);
    co_await waiting;
    if (self.isNull() || !_isCurrentHydration(coordinator.data(), generation, database))
        co_return;

    std::shared_ptr<RepositorySet> repositories = scopeRepositories(coordinator.data());
    if (!repositories)
        throw StateException(QStringLiteral("Session storage did not become ready."));

    // Tables that did not change since the rows shown were read are not read
    // again; the others are read side by side, each row converted on the
    // database's own thread as it is read.
    std::shared_ptr<const DemoStoreRows> previous =
        !flight->everything && m_isHydrated && m_rows && m_rows->isFrom(database) ? m_rows : nullptr;
    // Once the new rows are in, this may be the last hold on the old ones
    // (thousands of rows): they are freed on a worker.
    auto releasePrevious = qScopeGuard([&previous] {
        if (previous)
            syncwork::release(std::move(previous));
    });
    flight->everything = false;
    std::shared_ptr<DemoStoreRows> rows = newStoreRows();
    rows->database = database;
    rows->readCounts = changeCounts(*database);
    flight->reading = true;
    flight->readCounts = rows->readCounts;
    HydrationInput input;
    RepositorySet &set = *repositories;
    const auto readTable = [&set](int table) -> QCoro::Task<QList<LocalMirrorRow>> {
        switch (table) {
        case kClassesTable:
            return set.classes().all();
        case kStudentsTable:
            return set.students().all(true);
        case kSchedulesTable:
            return set.schedules().all(true);
        case kSessionsTable:
            return set.sessions().all();
        case kAttendanceTable:
            return set.attendance().all();
        case kTimetableTable:
            return set.timetable().all();
        case kMemosTable:
            return set.memos().all();
        default:
            return set.todos().all();
        }
    };
    // The database thread reads in the order asked: the students and the
    // sessions first, so that the records (the largest view) are built on
    // the builder's thread while the other tables are still being read.
    constexpr std::array<int, kStoreTableCount> readOrder{kStudentsTable,   kSessionsTable,  kClassesTable,
                                                          kSchedulesTable,  kAttendanceTable, kTimetableTable,
                                                          kMemosTable,      kTodosTable};
    constexpr std::size_t kEarlyTables = 2;
    std::vector<int> earlyReading;
    std::vector<int> lateReading;
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> earlyReads;
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> lateReads;
    for (std::size_t at = 0; at < readOrder.size(); ++at) {
        const int table = readOrder[at];
        if (previous && previous->readCounts.at(table) == rows->readCounts.at(table)) {
            tableRows(*rows, table) = tableRows(*previous, table);
            continue;
        }
        input.fresh[std::size_t(table)] = true;
        (at < kEarlyTables ? earlyReading : lateReading).push_back(table);
        (at < kEarlyTables ? earlyReads : lateReads).push_back(readTable(table));
    }
    auto readingEarly = whenAll(std::move(earlyReads));
    auto readingLate = whenAll(std::move(lateReads));
    // The settings beside the rows are asked for at once too: the database
    // thread reads them after the rows, and no round trip waits for another.
    std::shared_ptr<AppDatabase> held = set.databasePointer();
    auto semesterRead = held->readState(kSemesterKey);
    auto yearRead = held->readState(kAcademicYearKey);
    auto timesRead = held->readState(kTimesKey);

    // Which views are built anew, as _buildSnapshot decides.
    const auto fresh = [&](int table) { return !previous || input.fresh[std::size_t(table)]; };
    const bool studentsFresh = fresh(kStudentsTable);
    const bool recordsFresh = studentsFresh || fresh(kSessionsTable);
    const bool needRoster = recordsFresh || fresh(kSchedulesTable) || fresh(kAttendanceTable);

    std::vector<QList<LocalMirrorRow>> early = co_await readingEarly;
    if (self.isNull())
        co_return;
    for (std::size_t i = 0; i < earlyReading.size(); ++i)
        tableRows(*rows, earlyReading[i]) = std::move(early[i]);
    auto buildingRecords = syncwork::run(
        [students = rows->students, sessions = rows->sessions, needRoster, recordsFresh]() mutable {
            return _buildRecords(std::move(students), std::move(sessions), needRoster, recordsFresh);
        },
        builderPool());
    // Whatever way this load ends from here, the records built meanwhile are
    // waited for and freed on a worker, never on the UI thread.
    const auto dropRecords = [&buildingRecords]() -> QCoro::Task<> {
        try {
            RecordViews unused = co_await buildingRecords;
            syncwork::release(std::move(unused));
        } catch (...) {
        }
    };
    std::vector<QList<LocalMirrorRow>> read;
    std::exception_ptr readError;
    try {
        read = co_await readingLate;
        input.semesterState = co_await semesterRead;
        input.academicYearState = co_await yearRead;
        input.timesState = co_await timesRead;
    } catch (...) {
        readError = std::current_exception();
    }
    if (readError) {
        auto dropping = dropRecords();
        co_await dropping;
        std::rethrow_exception(readError);
    }
    if (self.isNull()) {
        auto dropping = dropRecords();
        co_await dropping;
        co_return;
    }
    for (std::size_t i = 0; i < lateReading.size(); ++i)
        tableRows(*rows, lateReading[i]) = std::move(read[i]);

    const auto stillCurrent = [&] {
        return !self.isNull() && _isCurrentHydration(coordinator.data(), generation, database)
            && scopeRepositories(coordinator.data()) == repositories && !flight->again;
    };
    if (!stillCurrent()) {
        auto dropping = dropRecords();
        co_await dropping;
        co_return;
    }

    const auto &appConfig = coordinator->scope()->appConfig();
    if (appConfig && appConfig->values().is_object())
        input.config = appConfig->values();
    input.now = now();
    input.semester = semester();
    input.rows = rows;
    if (previous) {
        input.hasPrevious = true;
        Snapshot &kept = input.previous;
        kept.classId = m_classId;
        kept.classCode = m_classCode;
        kept.className = m_className;
        kept.config = m_config;
        kept.students = m_students;
        kept.studentRowIds = m_studentRowIds;
        kept.schedules = m_schedules;
        kept.scheduleRowIds = m_scheduleRowIds;
        kept.records = m_records;
        kept.recentRecords = m_recentRecords;
        kept.recordRowIds = m_recordRowIds;
        kept.attendance = m_attendance;
        kept.timetableAcademicYear = m_timetableAcademicYear;
        kept.semester = m_semester;
        kept.timetableGrids = m_timetableGrids;
        kept.timetableTimes = m_timetableTimes;
        kept.timetableTimesState = m_timetableTimesState;
        kept.todayTimetable = m_todayTimetable;
        kept.todayTimetableYear = m_todayTimetableYear;
        kept.todayTimetableSemester = m_todayTimetableSemester;
        kept.dayMemos = m_dayMemos;
        kept.dayMemoIds = m_dayMemoIds;
        kept.todos = m_todos;
        kept.todoRowIds = m_todoRowIds;
    }

    // Building the views is pure work over values: it runs on a worker, and
    // the UI thread only swaps the finished lists in.
    RecordViews built = co_await buildingRecords;
    auto building = syncwork::run(
        [input = std::move(input), built = std::move(built)]() mutable {
            return _buildSnapshot(input, std::move(built));
        },
        builderPool());
    Snapshot snapshot = co_await building;
    if (!stillCurrent()) {
        syncwork::release(std::move(snapshot));
        co_return;
    }
    // The notices taken in while it ran are told with it.
    snapshot.changed |= std::exchange(flight->reasons, {});
    if (!m_isHydrated)
        snapshot.changed |= DemoStorePart::state;
    _apply(std::move(snapshot));
}

DemoStore::RecordViews DemoStore::_buildRecords(QList<LocalMirrorRow> students, QList<LocalMirrorRow> sessions,
                                                bool needRoster, bool recordsFresh)
{
    RecordViews v;
    // Names of deleted students stay on their records and schedules.
    if (needRoster) {
        v.nameById.reserve(students.size());
        v.numberById.reserve(students.size());
        for (const LocalMirrorRow &row : std::as_const(students)) {
            v.nameById.insert(row.id, optionalText(row, QStringLiteral("name")).value_or(QString()));
            if (!row.isDeleted())
                v.numberById.insert(row.id, optionalInteger(row, QStringLiteral("number")).value_or(0));
        }
    }
    if (!recordsFresh)
        return v;
    // Records, one per counselling session.
    const QHash<QString, QString> &nameById = v.nameById;
    const QHash<QString, int> &numberById = v.numberById;
    v.records.reserve(sessions.size());
    v.recordRowIds.reserve(sessions.size());
    for (const LocalMirrorRow &row : std::as_const(sessions)) {
        auto record = std::make_shared<CounselRecord>();
        record->occurredAt = requiredDateTime(row, QStringLiteral("occurred_at"));
        const QString status = requiredText(row, QStringLiteral("status"));
        record->confirmed = status == u"confirmed";
        record->source = optionalText(row, QStringLiteral("source")) == QStringLiteral("voice") ? QStringLiteral("녹음")
                                                                                               : QStringLiteral("글 입력");
        record->studentId = optionalText(row, QStringLiteral("student_id"));
        if (row.needsStudent)
            record->studentName = QStringLiteral("학생 미지정");
        else
            record->studentName = record->studentId ? nameById.value(*record->studentId) : QString();
        for (const QString &topic : texts(row, QStringLiteral("topics"))) {
            const QString label = _topicLabel(topic);
            if (!record->topics.contains(label))
                record->topics.append(label);
        }
        record->id = row.id;
        record->recordId = optionalText(row, QStringLiteral("record_id"));
        if (record->studentId) {
            const auto number = numberById.constFind(*record->studentId);
            if (number != numberById.constEnd())
                record->studentNumber = *number;
        }
        record->scheduleId = optionalText(row, QStringLiteral("schedule_id"));
        record->status = status;
        const std::optional<QString> inputText = optionalText(row, QStringLiteral("input_text"));
        record->originalText = inputText ? inputText : optionalText(row, QStringLiteral("transcript_text"));
        if (!inputText)
            record->asrText = optionalText(row, QStringLiteral("transcript_asr_text"));
        const std::optional<QString> finalText = optionalText(row, QStringLiteral("final_text"));
        record->aiDraft = finalText ? finalText : optionalText(row, QStringLiteral("draft_text"));
        record->formatKey = optionalText(row, QStringLiteral("format_key"));
        v.recordRowIds.insert(record.get(), row.id);
        v.records.append(std::move(record));
    }
    v.recentRecords = newestVisibleRecords(v.records, kRecentRecordCount);
    return v;
}

DemoStore::Snapshot DemoStore::_buildSnapshot(const HydrationInput &input, RecordViews early)
{
    const DemoStoreRows &rows = *input.rows;
    const Snapshot *kept = input.hasPrevious ? &input.previous : nullptr;
    const auto fresh = [&input, kept](int table) { return !kept || input.fresh[std::size_t(table)]; };
    Snapshot s;
    s.rows = input.rows;

    // Class labels from the class of the current school year; older classes
    // keep their students and records but are not the roster. Looked at on
    // every reload: the school year turns with the date, not with a row.
    if (const std::optional<LocalMirrorRow> current = currentClassRow(rows.classes, _academicYear(input.now))) {
        const std::optional<int> grade = optionalInteger(*current, QStringLiteral("grade"));
        const QString name = optionalText(*current, QStringLiteral("name")).value_or(QString());
        s.classId = current->id;
        s.classCode = classCodeFor(grade, name);
        s.className = classTitleFor(grade, name);
    }
    if (!kept || s.classId != kept->classId || s.classCode != kept->classCode || s.className != kept->className)
        s.changed |= DemoStorePart::classLabels;

    s.config = input.config;
    if (!kept || s.config != kept->config)
        s.changed |= DemoStorePart::config;

    // Roster, from the maps built with the records.
    const bool studentsFresh = fresh(kStudentsTable);
    const bool schedulesFresh = studentsFresh || fresh(kSchedulesTable);
    const bool recordsFresh = studentsFresh || fresh(kSessionsTable);
    const bool attendanceFresh = studentsFresh || fresh(kAttendanceTable);
    const QHash<QString, QString> &nameById = early.nameById;
    const QHash<QString, int> &numberById = early.numberById;
    if (studentsFresh) {
        s.students.reserve(numberById.size());
        s.studentRowIds.reserve(numberById.size());
        for (const LocalMirrorRow &row : rows.students) {
            if (row.isDeleted())
                continue;
            auto student = std::make_shared<Student>();
            student->id = row.id;
            student->number = numberById.value(row.id);
            student->name = nameById.value(row.id);
            s.studentRowIds.insert(student.get(), row.id);
            s.students.append(std::move(student));
        }
        std::stable_sort(s.students.begin(), s.students.end(),
                         [](const StudentPtr &a, const StudentPtr &b) { return a->number < b->number; });
        s.changed |= DemoStorePart::students;
    } else {
        s.students = kept->students;
        s.studentRowIds = kept->studentRowIds;
    }
    // The current class's students, in the roster's order.
    if (s.classId) {
        QSet<QString> classIds;
        for (const LocalMirrorRow &row : rows.students)
            if (optionalText(row, QStringLiteral("class_id")) == s.classId)
                classIds.insert(row.id);
        for (const StudentPtr &student : std::as_const(s.students))
            if (classIds.contains(student->id))
                s.classStudents.append(student);
    }
    if (kept && s.classId != kept->classId)
        s.changed |= DemoStorePart::students;

    // Schedules.
    if (schedulesFresh) {
        s.schedules.reserve(rows.schedules.size());
        s.scheduleRowIds.reserve(rows.schedules.size());
        for (const LocalMirrorRow &row : rows.schedules) {
            if (row.isDeleted())
                continue;
            auto schedule = std::make_shared<Schedule>();
            schedule->date = requiredDateTime(row, QStringLiteral("starts_at"));
            const QTime start = schedule->date.time();
            schedule->time = twoDigits(start.hour()) + u':' + twoDigits(start.minute());
            schedule->studentId = optionalText(row, QStringLiteral("student_id"));
            schedule->studentName = schedule->studentId ? nameById.value(*schedule->studentId) : QString();
            const std::optional<QString> title = optionalText(row, QStringLiteral("title"));
            schedule->title = title && !text::trim(*title).isEmpty() ? *title : QStringLiteral("상담");
            schedule->preMemo = optionalText(row, QStringLiteral("pre_memo"));
            schedule->fromExcel = optionalText(row, QStringLiteral("import_batch_id")).has_value();
            schedule->oneTapRecord = flag(row, QStringLiteral("one_tap_record"));
            schedule->setReminders(optionalIntegers(row, QStringLiteral("notify_minutes_before")));
            schedule->id = row.id;
            s.scheduleRowIds.insert(schedule.get(), row.id);
            s.schedules.append(std::move(schedule));
        }
        s.changed |= DemoStorePart::schedules;
    } else {
        s.schedules = kept->schedules;
        s.scheduleRowIds = kept->scheduleRowIds;
    }

    // Records, built with the roster's maps before the other tables were in.
    if (recordsFresh) {
        s.records = std::move(early.records);
        s.recentRecords = std::move(early.recentRecords);
        s.recordRowIds = std::move(early.recordRowIds);
        s.changed |= DemoStorePart::records;
    } else {
        s.records = kept->records;
        s.recentRecords = kept->recentRecords;
        s.recordRowIds = kept->recordRowIds;
    }

    // Attendance of live students by their id (two classes may both have a
    // student 1); a later row wins for the same day and student.
    if (attendanceFresh) {
        for (const LocalMirrorRow &row : rows.attendance) {
            const std::optional<QString> studentId = optionalText(row, QStringLiteral("student_id"));
            if (!studentId || !numberById.contains(*studentId))
                continue;
            const QDate day = requiredDateTime(row, QStringLiteral("date")).date();
            AttendanceEntry entry;
            entry.status = attendanceStatusFromWire(optionalText(row, QStringLiteral("status")).value_or(QString()));
            entry.memo = optionalText(row, QStringLiteral("note")).value_or(QString());
            s.attendance[day].insert(*studentId, entry);
        }
        s.changed |= DemoStorePart::attendance;
    } else {
        s.attendance = kept->attendance;
    }

    // Timetable selection, grids and the default period times: rebuilt every
    // time, as they follow the stored selection and the current day too.
    const std::optional<int> storedYear = decimalInteger(input.academicYearState);
    s.timetableAcademicYear = storedYear ? *storedYear : _academicYear(input.now);
    const std::optional<int> storedSemester = decimalInteger(input.semesterState);
    s.semester = storedSemester == 1 || storedSemester == 2 ? *storedSemester : input.semester;
    for (int semester : {1, 2}) {
        s.timetableGrids.insert(semester, timetableGrid(rows.timetable, s.timetableAcademicYear, semester));
        s.timetableTimes.insert(semester, _defaultTimetableTimes(int(s.timetableGrids.value(semester).size())));
    }
    s.todayTimetableYear = _academicYear(input.now);
    s.todayTimetableSemester = _semesterFor(input.now);
    s.todayTimetable = timetableGrid(rows.timetable, s.todayTimetableYear, s.todayTimetableSemester);

    // Stored period times; a value that does not decode is ignored. The state
    // object holds only this account's entries.
    s.timetableTimesState = Json::object();
    if (input.timesState) {
        const std::optional<Json> decoded = json::tryParse(input.timesState->toUtf8());
        if (decoded && decoded->is_object()) {
            s.timetableTimesState = *decoded;
            for (int semester : {1, 2}) {
                auto entry = decoded->find(json::toStd(QString::number(s.timetableAcademicYear) + u':'
                                                       + QString::number(semester)));
                if (entry == decoded->end() && !input.academicYearState)
                    entry = decoded->find(json::toStd(QString::number(semester)));
                if (entry == decoded->end() || !entry->is_array())
                    continue;
                QStringList labels;
                for (const Json &item : *entry)
                    if (item.is_string())
                        labels.append(json::toQString(item.get<std::string>()));
                const qsizetype periods = s.timetableGrids.value(semester).size();
                if (labels.size() >= periods)
                    s.timetableTimes.insert(semester, labels.mid(0, periods));
            }
        }
    }
    if (!kept || s.timetableAcademicYear != kept->timetableAcademicYear || s.semester != kept->semester
        || s.timetableGrids != kept->timetableGrids || s.timetableTimes != kept->timetableTimes
        || s.timetableTimesState != kept->timetableTimesState || s.todayTimetable != kept->todayTimetable
        || s.todayTimetableYear != kept->todayTimetableYear || s.todayTimetableSemester != kept->todayTimetableSemester)
        s.changed |= DemoStorePart::timetable;

    // Day memos in row order.
    if (fresh(kMemosTable)) {
        for (const LocalMirrorRow &row : rows.memos) {
            const QDate day = requiredDateTime(row, QStringLiteral("date")).date();
            s.dayMemos[day].append(optionalText(row, QStringLiteral("content")).value_or(QString()));
            s.dayMemoIds[day].append(row.id);
        }
        s.changed |= DemoStorePart::memos;
    } else {
        s.dayMemos = kept->dayMemos;
        s.dayMemoIds = kept->dayMemoIds;
    }

    // To-dos.
    if (fresh(kTodosTable)) {
        s.todos.reserve(rows.todos.size());
        s.todoRowIds.reserve(rows.todos.size());
        for (const LocalMirrorRow &row : rows.todos) {
            auto todo = std::make_shared<Todo>();
            todo->id = row.id;
            todo->content = optionalText(row, QStringLiteral("content")).value_or(QString());
            todo->dueDate = optionalDateTime(row, QStringLiteral("due_date"));
            todo->doneAt = optionalDateTime(row, QStringLiteral("done_at"));
            todo->done = todo->doneAt.has_value();
            todo->weekly = optionalText(row, QStringLiteral("repeat_rule")) == QStringLiteral("weekly");
            s.todoRowIds.insert(todo.get(), row.id);
            s.todos.append(std::move(todo));
        }
        s.changed |= DemoStorePart::todos;
    } else {
        s.todos = kept->todos;
        s.todoRowIds = kept->todoRowIds;
    }
    return s;
}

void DemoStore::_apply(Snapshot snapshot)
{
    const DemoStoreParts changed = snapshot.changed;
    // The old views may be many; they are freed on a worker (pages still
    // holding one keep it, and the parts kept are shared with the new lists).
    syncwork::release(std::make_tuple(std::move(m_students), std::move(m_classStudents), std::move(m_schedules),
                                      std::move(m_records), std::move(m_todos), std::move(m_studentRowIds),
                                      std::move(m_scheduleRowIds), std::move(m_recordRowIds), std::move(m_todoRowIds),
                                      std::move(m_rows)));
    m_rows = std::move(snapshot.rows);
    m_classId = std::move(snapshot.classId);
    m_classCode = std::move(snapshot.classCode);
    m_className = std::move(snapshot.className);
    m_config = std::move(snapshot.config);
    m_students = std::move(snapshot.students);
    m_classStudents = std::move(snapshot.classStudents);
    m_studentRowIds = std::move(snapshot.studentRowIds);
    m_schedules = std::move(snapshot.schedules);
    m_scheduleRowIds = std::move(snapshot.scheduleRowIds);
    m_records = std::move(snapshot.records);
    m_recentRecords = std::move(snapshot.recentRecords);
    m_recordRowIds = std::move(snapshot.recordRowIds);
    m_attendance = std::move(snapshot.attendance);
    m_timetableAcademicYear = snapshot.timetableAcademicYear;
    m_semester = snapshot.semester;
    m_timetableGrids = std::move(snapshot.timetableGrids);
    m_timetableTimes = std::move(snapshot.timetableTimes);
    m_timetableTimesState = std::move(snapshot.timetableTimesState);
    m_todayTimetable = std::move(snapshot.todayTimetable);
    m_todayTimetableYear = snapshot.todayTimetableYear;
    m_todayTimetableSemester = snapshot.todayTimetableSemester;
    m_dayMemos = std::move(snapshot.dayMemos);
    m_dayMemoIds = std::move(snapshot.dayMemoIds);
    m_todos = std::move(snapshot.todos);
    m_todoRowIds = std::move(snapshot.todoRowIds);
    m_isHydrated = true;
    m_hydrationError = nullptr;
    // A load that found nothing new tells no one.
    if (changed)
        _notify(changed);
}

// --- reading the content ----------------------------------------------------------

int DemoStore::timetableAcademicYear() const
{
    return m_timetableAcademicYear != 0 ? m_timetableAcademicYear : _academicYear(now());
}

int DemoStore::semester() const
{
    return m_semester != 0 ? m_semester : _semesterFor(now());
}

QList<CounselRecordPtr> DemoStore::visibleRecords() const
{
    QList<CounselRecordPtr> result;
    for (const CounselRecordPtr &record : m_records)
        if (record->isVisible())
            result.append(record);
    return result;
}

int DemoStore::todoDoneVisibleDays() const
{
    const auto found = m_config.find("todo.done_visible_days");
    if (found == m_config.end() || !found->is_number())
        return 0;
    const double days = found->get<double>();
    return std::isfinite(days) ? int(std::trunc(days)) : 0;
}

QList<TodoPtr> DemoStore::visibleTodos() const
{
    const QDateTime cutoff = now().addDays(-todoDoneVisibleDays());
    QList<TodoPtr> result;
    for (const TodoPtr &todo : m_todos) {
        if (!todo->done || (todo->doneAt && *todo->doneAt > cutoff))
            result.append(todo);
    }
    return result;
}

StudentPtr DemoStore::studentForId(const std::optional<QString> &id) const
{
    if (!id)
        return nullptr;
    for (const StudentPtr &student : m_students)
        if (student->id == *id || m_studentRowIds.value(student.get()) == *id)
            return student;
    return nullptr;
}

QSet<QString> DemoStore::linkedSessionStatusesFor(const Schedule &schedule) const
{
    QSet<QString> statuses;
    const std::optional<QString> id = _scheduleRowId(schedule);
    if (!id)
        return statuses;
    for (const CounselRecordPtr &record : m_records)
        if (record->scheduleId == *id)
            statuses.insert(record->status);
    return statuses;
}

bool DemoStore::recordExistsFor(const Schedule &schedule) const
{
    const std::optional<QString> id = _scheduleRowId(schedule);
    if (!id)
        return false;
    return std::any_of(m_records.begin(), m_records.end(), [&](const CounselRecordPtr &record) {
        return record->scheduleId == *id && record->status == u"confirmed";
    });
}

std::optional<QString> DemoStore::_scheduleRowId(const Schedule &schedule) const
{
    if (schedule.id)
        return schedule.id;
    const auto found = m_scheduleRowIds.constFind(&schedule);
    if (found != m_scheduleRowIds.constEnd())
        return *found;
    return std::nullopt;
}

void DemoStore::setDraftContext(DraftContext context)
{
    m_draftContext = std::move(context);
    _notify(DemoStorePart::handOff);
}

std::optional<DraftContext> DemoStore::consumeDraftContext()
{
    return std::exchange(m_draftContext, std::nullopt);
}

void DemoStore::openCalendarAt(const QDateTime &date)
{
    m_pendingCalendarDate = _dateOnly(date).date();
    _notify(DemoStorePart::handOff);
}

std::optional<QDate> DemoStore::consumePendingCalendarDate()
{
    return std::exchange(m_pendingCalendarDate, std::nullopt);
}

// --- date rules -------------------------------------------------------------------

QDateTime DemoStore::_dateOnly(const QDateTime &dateTime)
{
    return dateTime.toLocalTime().date().startOfDay();
}

int DemoStore::_academicYear(const QDateTime &dateTime)
{
    return academicYearFor(dateTime.toLocalTime());
}

int DemoStore::_semesterFor(const QDateTime &dateTime)
{
    return semesterFor(dateTime.toLocalTime().date());
}

QString DemoStore::_topicLabel(const QString &topic)
{
    return CounselingTopics::displayLabel(topic);
}

QStringList DemoStore::_defaultTimetableTimes(int count)
{
    QStringList times;
    times.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString hour = twoDigits(9 + i);
        times.append(hour + QStringLiteral(":00~") + hour + QStringLiteral(":50"));
    }
    return times;
}

} // namespace norvash
