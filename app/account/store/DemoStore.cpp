#include "account/store/DemoStore.h"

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
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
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

// Everything one reload shows, built off the UI thread and swapped in whole.
struct DemoStore::Snapshot {
    QString classCode;
    QString className;
    Json config = Json::object();
    QList<StudentPtr> students;
    QHash<const Student *, QString> studentRowIds;
    QList<SchedulePtr> schedules;
    QHash<const Schedule *, QString> scheduleRowIds;
    QList<CounselRecordPtr> records;
    QHash<const CounselRecord *, QString> recordRowIds;
    QMap<QDate, QMap<int, AttendanceEntry>> attendance;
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

// What a reload has read, plus the few store values its rules start from.
struct DemoStore::HydrationInput {
    QList<LocalMirrorRow> classes;
    QList<LocalMirrorRow> students;
    QList<LocalMirrorRow> studentsWithDeleted;
    QList<LocalMirrorRow> schedules;
    QList<LocalMirrorRow> sessions;
    QList<LocalMirrorRow> attendance;
    QList<LocalMirrorRow> timetableSlots;
    QList<LocalMirrorRow> memos;
    QList<LocalMirrorRow> todos;
    std::optional<QString> semesterState;
    std::optional<QString> academicYearState;
    std::optional<QString> timesState;
    Json config = Json::object();
    QDateTime now;
    int semester = 0;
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

void DemoStore::_notify()
{
    Q_EMIT changed();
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
            _startHydration();
        } else if (!m_isHydrated && !m_hydrationError && scopeRepositories(&coordinator)) {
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
    // While the first load waits for existing repositories every notification
    // starts one; otherwise only a new data revision does.
    const bool settled = m_isHydrated || m_hydrationError || !scopeRepositories(coordinator);
    if (settled && coordinator->dataRevision() == m_lastDataRevision)
        return;
    // The load started now reads this revision's rows, also while the first
    // load is still waiting; otherwise the next unrelated notification would
    // see an old revision and load everything again.
    m_lastDataRevision = coordinator->dataRevision();
    _startHydration();
}

void DemoStore::clearScope()
{
    QObject::disconnect(m_sessionConnection);
    ++m_hydrationGeneration;
    m_coordinator.clear();
    m_database.reset();
    syncwork::release(std::make_tuple(std::move(m_students), std::move(m_schedules), std::move(m_records),
                                      std::move(m_todos)));
    m_students = {};
    m_schedules = {};
    m_records = {};
    m_todos = {};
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
    _notify();
    auto hydration = _hydrateAndSettle();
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

void DemoStore::_startHydration()
{
    launchDetached(_hydrate(), QStringLiteral("desktop store reload"));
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

QCoro::Task<> DemoStore::_hydrate()
{
    const quint64 generation = ++m_hydrationGeneration;
    QPointer<SessionCoordinator> coordinator = m_coordinator;
    std::shared_ptr<AppDatabase> database = m_database.lock();
    // Only the program's store lives for ever; a test's may go while a
    // reload waits.
    QPointer<DemoStore> self(this);
    auto finished = std::make_shared<detail::Completion<void>>();
    m_latestHydration = finished;
    // Tells the waiters however this reload ends.
    const auto signalEnd = qScopeGuard([finished] { finished->succeed(std::monostate{}); });
    try {
        auto steps = _hydrateSteps(generation, coordinator, database);
        co_await steps;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self.isNull())
            co_return;
        const bool unboundFailure = generation == m_hydrationGeneration && m_coordinator.isNull();
        if (!unboundFailure && !_isCurrentHydration(coordinator.data(), generation, database))
            co_return;
        qCWarning(lcStore).noquote() << QStringLiteral("Desktop data hydration failed: ") + describeException(error);
        m_isHydrated = false;
        m_hydrationError = error;
        _notify();
    }
}

QCoro::Task<> DemoStore::_hydrateAndSettle()
{
    QPointer<DemoStore> self(this);
    auto reload = _hydrate();
    co_await reload;
    while (!self.isNull() && m_latestHydration && !m_latestHydration->done) {
        detail::Completion<void>::Awaiter newest{m_latestHydration};
        co_await newest;
    }
}

QCoro::Task<> DemoStore::_hydrateSteps(quint64 generation, QPointer<SessionCoordinator> coordinator,
                                       std::shared_ptr<AppDatabase> database)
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

    // The nine reads run side by side; rows are converted on the database's
    // own thread.
    RepositorySet &set = *repositories;
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
    reads.push_back(set.classes().all());
    reads.push_back(set.students().all(false));
    reads.push_back(set.students().all(true));
    reads.push_back(set.schedules().all());
    reads.push_back(set.sessions().all());
    reads.push_back(set.attendance().all());
    reads.push_back(set.timetable().all());
    reads.push_back(set.memos().all());
    reads.push_back(set.todos().all());
    auto reading = whenAll(std::move(reads));
    std::vector<QList<LocalMirrorRow>> rows = co_await reading;
    if (self.isNull())
        co_return;

    HydrationInput input;
    input.classes = std::move(rows[0]);
    input.students = std::move(rows[1]);
    input.studentsWithDeleted = std::move(rows[2]);
    input.schedules = std::move(rows[3]);
    input.sessions = std::move(rows[4]);
    input.attendance = std::move(rows[5]);
    input.timetableSlots = std::move(rows[6]);
    input.memos = std::move(rows[7]);
    input.todos = std::move(rows[8]);

    std::shared_ptr<AppDatabase> held = set.databasePointer();
    auto semesterRead = held->readState(kSemesterKey);
    input.semesterState = co_await semesterRead;
    auto yearRead = held->readState(kAcademicYearKey);
    input.academicYearState = co_await yearRead;
    auto timesRead = held->readState(kTimesKey);
    input.timesState = co_await timesRead;

    const auto stillCurrent = [&] {
        return !self.isNull() && _isCurrentHydration(coordinator.data(), generation, database)
            && scopeRepositories(coordinator.data()) == repositories;
    };
    if (!stillCurrent())
        co_return;

    const auto &appConfig = coordinator->scope()->appConfig();
    if (appConfig && appConfig->values().is_object())
        input.config = appConfig->values();
    input.now = now();
    input.semester = semester();

    // Building the views is pure work over values: it runs on a worker, and
    // the UI thread only swaps the finished lists in.
    auto building = syncwork::run([input = std::move(input)]() mutable { return _buildSnapshot(input); }, builderPool());
    Snapshot snapshot = co_await building;
    if (!stillCurrent()) {
        syncwork::release(std::move(snapshot));
        co_return;
    }
    _apply(std::move(snapshot));
}

DemoStore::Snapshot DemoStore::_buildSnapshot(const HydrationInput &input)
{
    Snapshot s;

    // Class labels from the first class.
    if (!input.classes.isEmpty()) {
        const LocalMirrorRow &row = input.classes.first();
        const std::optional<int> grade = optionalInteger(row, QStringLiteral("grade"));
        const QString name = optionalText(row, QStringLiteral("name")).value_or(QString());
        s.classCode = classCodeFor(grade, name);
        s.className = classTitleFor(grade, name);
    }

    s.config = input.config;

    // Roster. Names of deleted students stay on their records and schedules.
    QHash<QString, QString> nameById;
    nameById.reserve(input.studentsWithDeleted.size());
    for (const LocalMirrorRow &row : input.studentsWithDeleted)
        nameById.insert(row.id, optionalText(row, QStringLiteral("name")).value_or(QString()));
    QHash<QString, int> numberById;
    numberById.reserve(input.students.size());
    s.students.reserve(input.students.size());
    for (const LocalMirrorRow &row : input.students) {
        auto student = std::make_shared<Student>();
        student->id = row.id;
        student->number = optionalInteger(row, QStringLiteral("number")).value_or(0);
        student->name = optionalText(row, QStringLiteral("name")).value_or(QString());
        numberById.insert(row.id, student->number);
        s.studentRowIds.insert(student.get(), row.id);
        s.students.append(std::move(student));
    }
    std::stable_sort(s.students.begin(), s.students.end(),
                     [](const StudentPtr &a, const StudentPtr &b) { return a->number < b->number; });

    // Schedules.
    s.schedules.reserve(input.schedules.size());
    for (const LocalMirrorRow &row : input.schedules) {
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

    // Records, one per counselling session.
    s.records.reserve(input.sessions.size());
    for (const LocalMirrorRow &row : input.sessions) {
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
        s.recordRowIds.insert(record.get(), row.id);
        s.records.append(std::move(record));
    }

    // Attendance of live students; a later row wins for the same day and number.
    for (const LocalMirrorRow &row : input.attendance) {
        const std::optional<QString> studentId = optionalText(row, QStringLiteral("student_id"));
        const QDate day = requiredDateTime(row, QStringLiteral("date")).date();
        const auto number = studentId ? numberById.constFind(*studentId) : numberById.constEnd();
        if (number == numberById.constEnd())
            continue;
        AttendanceEntry entry;
        entry.status = attendanceStatusFromWire(optionalText(row, QStringLiteral("status")).value_or(QString()));
        entry.memo = optionalText(row, QStringLiteral("note")).value_or(QString());
        s.attendance[day].insert(*number, entry);
    }

    // Timetable selection, grids and the default period times.
    const std::optional<int> storedYear = decimalInteger(input.academicYearState);
    s.timetableAcademicYear = storedYear ? *storedYear : _academicYear(input.now);
    const std::optional<int> storedSemester = decimalInteger(input.semesterState);
    s.semester = storedSemester == 1 || storedSemester == 2 ? *storedSemester : input.semester;
    for (int semester : {1, 2}) {
        s.timetableGrids.insert(semester, timetableGrid(input.timetableSlots, s.timetableAcademicYear, semester));
        s.timetableTimes.insert(semester, _defaultTimetableTimes(int(s.timetableGrids.value(semester).size())));
    }
    s.todayTimetableYear = _academicYear(input.now);
    s.todayTimetableSemester = _semesterFor(input.now);
    s.todayTimetable = timetableGrid(input.timetableSlots, s.todayTimetableYear, s.todayTimetableSemester);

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

    // Day memos in row order.
    for (const LocalMirrorRow &row : input.memos) {
        const QDate day = requiredDateTime(row, QStringLiteral("date")).date();
        s.dayMemos[day].append(optionalText(row, QStringLiteral("content")).value_or(QString()));
        s.dayMemoIds[day].append(row.id);
    }

    // To-dos.
    s.todos.reserve(input.todos.size());
    for (const LocalMirrorRow &row : input.todos) {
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
    return s;
}

void DemoStore::_apply(Snapshot snapshot)
{
    // The old views may be many; they are freed on a worker (pages still
    // holding one keep it).
    syncwork::release(std::make_tuple(std::move(m_students), std::move(m_schedules), std::move(m_records),
                                      std::move(m_todos), std::move(m_studentRowIds), std::move(m_scheduleRowIds),
                                      std::move(m_recordRowIds), std::move(m_todoRowIds)));
    m_classCode = std::move(snapshot.classCode);
    m_className = std::move(snapshot.className);
    m_config = std::move(snapshot.config);
    m_students = std::move(snapshot.students);
    m_studentRowIds = std::move(snapshot.studentRowIds);
    m_schedules = std::move(snapshot.schedules);
    m_scheduleRowIds = std::move(snapshot.scheduleRowIds);
    m_records = std::move(snapshot.records);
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
    _notify();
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
        if (record->status == u"draft_ready" || record->status == u"confirmed")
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
    _notify();
}

std::optional<DraftContext> DemoStore::consumeDraftContext()
{
    return std::exchange(m_draftContext, std::nullopt);
}

void DemoStore::openCalendarAt(const QDateTime &date)
{
    m_pendingCalendarDate = _dateOnly(date).date();
    _notify();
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
