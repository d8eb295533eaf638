// The store's timetable and attendance: the selected term's grids and period
// labels, today's timetable, and one attendance mark per student and day.
#include "account/store/DemoStore.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStoreTimetableValues.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "domain/Entities.h"
#include "domain/EntityIds.h"

#include <QUuid>

namespace norvash {

namespace {

using demotimetable::kEmptyCell;
using demotimetable::kMinimumPeriods;
using demotimetable::kTimesKey;
using demotimetable::kWeekdays;

// RFC 4122's URL namespace.
const QUuid kUrlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));

// Gives five placeholder cells. The row length must equal kWeekdays, because restorePeriod refuses
// a period with another number of cells.
QStringList emptyRow()
{
    return QStringList(kWeekdays, kEmptyCell);
}

// Takes the one-based period number, so adding to a grid of six rows asks for 7 and gets
// "15:40~16:30". A number outside 5 to 7 gets the text for an undecided time.
QString addedPeriodLabel(int period)
{
    switch (period) {
    case 5:
        return QStringLiteral("13:40~14:30");
    case 6:
        return QStringLiteral("14:40~15:30");
    case 7:
        return QStringLiteral("15:40~16:30");
    default:
        return QStringLiteral("시간 미정");
    }
}

// All four payload fields must match. Weekday and period are one-based here, while the grids count
// from zero: grid[0][2] is looked up as period 1, weekday 3.
bool isSlot(const LocalMirrorRow &row, int academicYear, int semester, int weekday, int period)
{
    return row.payload.value(QStringLiteral("academic_year")) == MirrorValue(academicYear)
        && row.payload.value(QStringLiteral("semester")) == MirrorValue(semester)
        && row.payload.value(QStringLiteral("day_of_week")) == MirrorValue(weekday)
        && row.payload.value(QStringLiteral("period")) == MirrorValue(period);
}

// The id of an existing row of the slot (deleted or not), else none.
std::optional<QString> existingSlotId(const QList<LocalMirrorRow> &rows, int academicYear, int semester, int weekday,
                                      int period)
{
    // The first match wins, so if two rows describe the same slot the order of the list decides
    // which id is kept. copySemesterInto follows the same rule with its own index.
    for (const LocalMirrorRow &row : rows)
        if (isSlot(row, academicYear, semester, weekday, period))
            return row.id;
    return std::nullopt;
}

// Translates the view's status into the stored kind; the two enums differ in name for the last
// value, where etc becomes other.
AttendanceKind attendanceKind(AttendanceStatus status)
{
    switch (status) {
    case AttendanceStatus::present:
        return AttendanceKind::present;
    case AttendanceStatus::late:
        return AttendanceKind::late;
    case AttendanceStatus::earlyLeave:
        return AttendanceKind::earlyLeave;
    case AttendanceStatus::absent:
        return AttendanceKind::absent;
    case AttendanceStatus::etc:
        return AttendanceKind::other;
    }
    // Reached just for a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new status is left out.
    return AttendanceKind::present;
}

} // namespace

// A version 5 UUID is a hash of its name, so the same user, term and slot produce the same id
// wherever it is computed. User "u1", 2025, semester 1, weekday 2, period 3 hashes
// "u1:2025:1:2:3". Changing the order or the separator would give existing slots new ids.
QString DemoStore::_timetableId(const QString &userId, int academicYear, int semester, int weekday, int period)
{
    const QString name = QStringLiteral("%1:%2:%3:%4:%5").arg(userId).arg(academicYear).arg(semester).arg(weekday).arg(period);
    return QUuid::createUuidV5(kUrlNamespace, name).toString(QUuid::WithoutBraces);
}

// Null means there is no coordinator or no open scope, and the edits below then work in memory
// alone. Callers keep the returned shared pointer for their whole run, so the repositories outlive
// a scope that closes during a co_await.
std::shared_ptr<RepositorySet> DemoStore::_boundRepositories() const
{
    SessionCoordinator *coordinator = m_coordinator.data();
    if (coordinator == nullptr || !coordinator->scope())
        return nullptr;
    return coordinator->scope()->resources()->repositories;
}

// True when the selected term is also the term of the present day. The edits then apply their
// change to m_todayTimetable as well as to the selected grid.
bool DemoStore::_isCurrentTimetableSelection() const
{
    // One reading of the clock serves both comparisons, so year and semester cannot come from
    // different sides of a term boundary.
    const QDateTime today = now();
    return _academicYear(today) == timetableAcademicYear() && _semesterFor(today) == semester();
}

// --- today's timetable ---------------------------------------------------------------

QList<QStringList> DemoStore::todayTimetable()
{
    // Returns the held table when it belongs to the present term. Otherwise it asks for a reload
    // and answers at once with what it has, so callers never wait here.
    const QDateTime today = now();
    const int year = _academicYear(today);
    const int term = _semesterFor(today);
    if (year == m_todayTimetableYear && term == m_todayTimetableSemester)
        return m_todayTimetable;
    // The requested term is remembered before the load starts. Views that call this repeatedly
    // while the load is running therefore do not start another one for the same term.
    if (!m_coordinator.isNull() && !(m_requestedTodayYear == year && m_requestedTodaySemester == term)) {
        m_requestedTodayYear = year;
        m_requestedTodaySemester = term;
        _startHydration(HydrationRequest::forced);
    }
    // Until a reload replaces it, this may still be the table of the previous term, or an empty
    // one.
    return m_todayTimetable;
}

void DemoStore::nudgeDateRollover()
{
    // Called for its side effect: it starts the load if the new day falls in another term. The
    // notification follows in either case, because the date alone changes what the views show.
    todayTimetable();
    _notify(DemoStorePart::day | DemoStorePart::timetable);
}

// --- selection and grid edits ----------------------------------------------------------

QCoro::Task<> DemoStore::selectTimetablePeriod(int academicYear, int semesterValue)
{
    // Checked before anything is stored or compared, so an invalid term leaves both the
    // preferences and the selection untouched.
    if (academicYear < 2000 || (semesterValue != 1 && semesterValue != 2))
        throw ArgumentException(QStringLiteral("Invalid academic year or semester."));
    // Selecting the term already shown writes nothing and notifies nobody.
    if (academicYear == timetableAcademicYear() && semesterValue == semester())
        co_return;
    SessionCoordinator *coordinator = m_coordinator.data();
    std::shared_ptr<AppDatabase> database;
    if (coordinator != nullptr) {
        if (!coordinator->scope() || !coordinator->scope()->sharedDatabase())
            throw StateException(QStringLiteral("Timetable preference storage is unavailable."));
        // Holding the database by shared pointer keeps it alive through both writes, even if the
        // scope goes away in between.
        database = coordinator->scope()->sharedDatabase();
        auto yearWrite = database->writeState(QStringLiteral("desktop.timetable.academic_year"),
                                              QString::number(academicYear));
        co_await yearWrite;
        auto semesterWrite = database->writeState(QStringLiteral("desktop.timetable.semester"),
                                                  QString::number(semesterValue));
        co_await semesterWrite;
    }
    // The members change after both writes. A write that throws leaves the selection in memory as
    // it was.
    m_timetableAcademicYear = academicYear;
    m_semester = semesterValue;
    // With repositories the new term's rows come from a forced reload. Without them the grids in
    // memory already hold what there is, so a notification is enough.
    if (_boundRepositories()) {
        auto reload = _hydrateAndSettle(HydrationRequest::forced);
        co_await reload;
    } else {
        _notify();
    }
}

// Shows the new text first and stores it afterwards; if storing fails, the old text returns and
// the error goes on to the caller. Period and weekday are zero-based here and stored one-based:
// cell (0, 4) becomes period 1, weekday 5.
QCoro::Task<> DemoStore::setTimetableCell(int period, int weekday, QString subject)
{
    // Year and term are fixed before the first co_await. The user may select another term while
    // the write runs, and the row must still go to the term that was edited.
    const int year = timetableAcademicYear();
    const int term = semester();
    // For a term without a grid, operator[] inserts an empty one, and the range check below then
    // rejects every period. The reference is not used after a co_await, since the grids may be
    // replaced meanwhile; the catch block looks the grid up again.
    QList<QStringList> &grid = m_timetableGrids[term];
    if (period < 0 || period >= grid.size() || weekday < 0 || weekday >= kWeekdays)
        throw ArgumentException(QStringLiteral("period"), QStringLiteral("No such timetable cell."));
    // A blank text becomes the placeholder, so clearing a cell and never filling it look the same
    // to timetableFilledCellCount.
    QString text = text::trim(subject);
    if (text.isEmpty())
        text = kEmptyCell;

    const QString oldText = grid[period][weekday];
    grid[period][weekday] = text;
    // Stays empty unless today's table is changed too, which tells the catch block whether there
    // is anything to put back. The size checks allow for today's table having fewer rows than the
    // grid.
    std::optional<QString> oldToday;
    if (_isCurrentTimetableSelection() && period < m_todayTimetable.size() && weekday < m_todayTimetable[period].size()) {
        oldToday = m_todayTimetable[period][weekday];
        m_todayTimetable[period][weekday] = text;
    }
    _notify();

    std::shared_ptr<RepositorySet> repositories = _boundRepositories();
    // Without repositories the change in memory, already announced, is the whole edit.
    if (!repositories)
        co_return;
    try {
        // Deleted rows are read as well. A slot whose period was removed earlier is then written
        // under its old id instead of gaining a second row.
        auto reading = repositories->timetable().all(true);
        const QList<LocalMirrorRow> rows = co_await reading;
        const std::optional<QString> existing = existingSlotId(rows, year, term, weekday + 1, period + 1);
        TimetableSlotEntity slot{existing ? *existing : _timetableId(repositories->userId(), year, term, weekday + 1, period + 1),
                                 year, term, weekday + 1, period + 1, text};
        auto writing = repositories->timetable().put(slot);
        co_await writing;
    } catch (...) {
        // Put the old texts back where the grid still has the cell.
        QList<QStringList> &current = m_timetableGrids[term];
        // The cell is reset just when it still holds this edit's text, so a different text entered
        // during the write survives. The year is compared because the grids are keyed by semester
        // alone.
        if (year == timetableAcademicYear() && period < current.size() && current[period][weekday] == text)
            current[period][weekday] = oldText;
        if (oldToday && period < m_todayTimetable.size() && weekday < m_todayTimetable[period].size())
            m_todayTimetable[period][weekday] = *oldToday;
        _notify();
        throw;
    }
    // Outside the try block on purpose: the row is stored by now, so an error in this step must
    // not bring the old text back.
    auto after = _afterMutation();
    co_await after;
}

// Changes the label in memory, announces it and then saves the labels, undoing the change if
// saving fails. The label is kept exactly as given, without trimming.
QCoro::Task<> DemoStore::setTimetableTime(int period, QString label)
{
    // Fixed before the co_await, so the rollback reaches the term that was edited even if the
    // selection has moved on.
    const int term = semester();
    QStringList &labels = m_timetableTimes[term];
    if (period < 0 || period >= labels.size())
        throw ArgumentException(QStringLiteral("period"), QStringLiteral("No such timetable period."));
    const QString oldLabel = labels[period];
    labels[period] = label;
    _notify();
    try {
        auto persisting = _persistTimetableTimes();
        co_await persisting;
    } catch (...) {
        QStringList &current = m_timetableTimes[term];
        // The list is looked up and measured again, because the period may have been removed while
        // the save was running.
        if (period < current.size())
            current[period] = oldLabel;
        _notify();
        throw;
    }
}

// The end of every change of the grid: the period times are saved, then the
// views reload from the database (or, unbound, the change is announced).
QCoro::Task<> DemoStore::_finishTimetableChange(bool bound)
{
    // Saved first, since a reload started earlier could read the period times without this change.
    auto persisting = _persistTimetableTimes();
    co_await persisting;
    // The caller decided this before its own writes. Asking for the repositories again here could
    // give another answer if the scope changed meanwhile.
    if (bound) {
        auto after = _afterMutation(true);
        co_await after;
    } else {
        _notify();
    }
}

// One stored value holds the labels of all terms, as an object keyed by year and semester. Just
// the entry of the selected term is replaced, so the labels of other terms stay in the value.
QCoro::Task<> DemoStore::_persistTimetableTimes()
{
    SessionCoordinator *coordinator = m_coordinator.data();
    std::shared_ptr<AppDatabase> database;
    if (coordinator != nullptr) {
        // A coordinator without an open database is an error, whereas no coordinator at all means
        // that the labels stay in memory.
        if (!coordinator->scope() || !coordinator->scope()->sharedDatabase())
            throw StateException(QStringLiteral("Timetable time storage is unavailable."));
        database = coordinator->scope()->sharedDatabase();
    }
    Json labels = Json::array();
    for (const QString &label : m_timetableTimes.value(semester()))
        labels.push_back(json::from(label));
    // Assigning by key needs an object, so any other value is replaced by an empty object first.
    if (!m_timetableTimesState.is_object())
        m_timetableTimesState = Json::object();
    // The key for the first semester of 2025 is "2025:1". The loading side must build the same key
    // to find the labels again.
    m_timetableTimesState[json::toStd(QString::number(timetableAcademicYear()) + u':' + QString::number(semester()))] =
        std::move(labels);
    if (database) {
        auto writing = database->writeState(kTimesKey, json::dumpString(m_timetableTimesState));
        co_await writing;
    }
}

// Stores the new period before showing it: if the transaction throws, the grids and labels in
// memory have not changed yet.
QCoro::Task<> DemoStore::addPeriod()
{
    const int year = timetableAcademicYear();
    const int term = semester();
    // One-based number of the new period: a grid of six rows gives 7.
    const int added = int(m_timetableGrids.value(term).size()) + 1;
    std::shared_ptr<RepositorySet> repositories = _boundRepositories();
    if (repositories) {
        // The rows of all five weekdays go into one transaction, so a period is not stored with
        // some days missing. The lambda captures locals by reference, which works because this
        // coroutine stays suspended, with its locals alive, until the transaction ends.
        auto writing = repositories->database().transaction([&](Transaction transaction) -> QCoro::Task<> {
            auto reading = repositories->timetable().all(true, transaction);
            const QList<LocalMirrorRow> rows = co_await reading;
            for (int weekday = 1; weekday <= kWeekdays; ++weekday) {
                // A period that was removed and is now added again finds its deleted rows here and
                // reuses their ids; the cells start out as placeholders, not with their old texts.
                const std::optional<QString> existing = existingSlotId(rows, year, term, weekday, added);
                TimetableSlotEntity slot{existing ? *existing : _timetableId(repositories->userId(), year, term, weekday, added),
                                         year, term, weekday, added, kEmptyCell};
                auto put = repositories->timetable().put(slot, transaction);
                co_await put;
            }
        });
        co_await writing;
    }
    // Grid, today's table and labels each grow by one entry, which keeps a label at the same index
    // as its row.
    m_timetableGrids[term].append(emptyRow());
    if (_isCurrentTimetableSelection())
        m_todayTimetable.append(emptyRow());
    m_timetableTimes[term].append(addedPeriodLabel(added));
    auto finishing = _finishTimetableChange(repositories != nullptr);
    co_await finishing;
}

// Removes the last period and returns it, so that restorePeriod can undo the removal. Returns
// nothing, and changes nothing, when the grid has four rows or fewer.
QCoro::Task<std::optional<TimetablePeriod>> DemoStore::removePeriod()
{
    const int year = timetableAcademicYear();
    const int term = semester();
    const QList<QStringList> grid = m_timetableGrids.value(term);
    if (grid.size() <= kMinimumPeriods)
        co_return std::nullopt;
    const int last = int(grid.size());
    // Captured before the deletion. With seven rows, last is 7 and the kept index is 6. The label
    // is an empty string if the list of labels is shorter than the grid.
    TimetablePeriod removed{last - 1, grid.last(), m_timetableTimes.value(term).value(last - 1), year, term};

    std::shared_ptr<RepositorySet> repositories = _boundRepositories();
    if (repositories) {
        auto writing = repositories->database().transaction([&](Transaction transaction) -> QCoro::Task<> {
            // Deleted rows are left out, since a slot already deleted needs no second deletion.
            auto reading = repositories->timetable().all(false, transaction);
            const QList<LocalMirrorRow> rows = co_await reading;
            for (int weekday = 1; weekday <= kWeekdays; ++weekday) {
                const std::optional<QString> existing = existingSlotId(rows, year, term, weekday, last);
                if (!existing)
                    continue;
                auto deleting = repositories->softDelete(QStringLiteral("timetable_slots"), *existing, true, transaction);
                co_await deleting;
            }
        });
        co_await writing;
    }
    // Looked up again after the transaction, which may have let a reload replace the grid. The
    // checks are needed because removeLast must not be called on an empty list.
    QList<QStringList> &current = m_timetableGrids[term];
    if (!current.isEmpty())
        current.removeLast();
    if (_isCurrentTimetableSelection() && !m_todayTimetable.isEmpty())
        m_todayTimetable.removeLast();
    QStringList &labels = m_timetableTimes[term];
    if (!labels.isEmpty())
        labels.removeLast();
    auto finishing = _finishTimetableChange(repositories != nullptr);
    co_await finishing;
    co_return removed;
}

QCoro::Task<bool> DemoStore::restorePeriod(TimetablePeriod period)
{
    const int year = timetableAcademicYear();
    const int term = semester();
    // Undo works just while the same term is selected and the grid ends where the period was cut
    // off. After removing index 6 from seven rows, six remain and the period fits; once another
    // period has been added there are seven, and the call returns false.
    if (period.academicYear != year || period.semester != term
        || period.index != m_timetableGrids.value(term).size() || period.cells.size() != kWeekdays)
        co_return false;
    const int number = period.index + 1;

    std::shared_ptr<RepositorySet> repositories = _boundRepositories();
    if (repositories) {
        auto writing = repositories->database().transaction([&](Transaction transaction) -> QCoro::Task<> {
            // Deleted rows must be included, because removePeriod left this period's rows in that
            // state. Writing under their ids brings the same rows back.
            auto reading = repositories->timetable().all(true, transaction);
            const QList<LocalMirrorRow> rows = co_await reading;
            for (int weekday = 1; weekday <= kWeekdays; ++weekday) {
                const std::optional<QString> existing = existingSlotId(rows, year, term, weekday, number);
                // The check on cells.size() above keeps the index within the five texts; weekday 1
                // takes cell 0.
                TimetableSlotEntity slot{existing ? *existing : _timetableId(repositories->userId(), year, term, weekday, number),
                                         year, term, weekday, number, period.cells.at(weekday - 1)};
                auto put = repositories->timetable().put(slot, transaction);
                co_await put;
            }
        });
        co_await writing;
    }
    m_timetableGrids[term].append(period.cells);
    if (_isCurrentTimetableSelection())
        m_todayTimetable.append(period.cells);
    m_timetableTimes[term].append(period.time);
    auto finishing = _finishTimetableChange(repositories != nullptr);
    co_await finishing;
    co_return true;
}

// Replaces the selected term's grid and period labels with those of the other semester of the same
// year. Rows of periods that the source does not have are deleted, and the remaining slots are
// written over. Copying a semester into itself does nothing.
QCoro::Task<> DemoStore::copySemesterInto(int sourceSemester)
{
    const int year = timetableAcademicYear();
    const int target = semester();
    if (sourceSemester == target)
        co_return;
    // A copy, so the source stays the same through the transaction even if the grids are reloaded.
    const QList<QStringList> source = m_timetableGrids.value(sourceSemester);
    const int targetPeriods = int(m_timetableGrids.value(target).size());

    std::shared_ptr<RepositorySet> repositories = _boundRepositories();
    if (repositories) {
        auto writing = repositories->database().transaction([&](Transaction transaction) -> QCoro::Task<> {
            auto reading = repositories->timetable().all(true, transaction);
            const QList<LocalMirrorRow> rows = co_await reading;
            // Maps "weekday:period" to the row id, so "3:2" is the second period on weekday 3.
            // Built once, it saves searching all rows again for each slot.
            QHash<QString, QString> ids;
            for (const LocalMirrorRow &row : rows) {
                if (row.payload.value(QStringLiteral("academic_year")) != MirrorValue(year)
                    || row.payload.value(QStringLiteral("semester")) != MirrorValue(target))
                    continue;
                const MirrorValue weekday = row.payload.value(QStringLiteral("day_of_week"));
                const MirrorValue number = row.payload.value(QStringLiteral("period"));
                // A row whose weekday or period is not an integer cannot name a slot and is left
                // out.
                if (weekday.get<qint64>() && number.get<qint64>()) {
                    const QString key = QString::number(*weekday.get<qint64>()) + u':' + QString::number(*number.get<qint64>());
                    if (!ids.contains(key))
                        ids.insert(key, row.id);
                }
            }
            // Deletes the target's surplus periods: with five source periods and seven in the
            // target, 6 and 7 go. When the source is at least as long, the loop does not run.
            for (int number = int(source.size()) + 1; number <= targetPeriods; ++number) {
                for (int weekday = 1; weekday <= kWeekdays; ++weekday) {
                    const auto id = ids.constFind(QString::number(weekday) + u':' + QString::number(number));
                    if (id == ids.constEnd())
                        continue;
                    auto deleting = repositories->softDelete(QStringLiteral("timetable_slots"), *id, true, transaction);
                    co_await deleting;
                }
            }
            for (int number = 1; number <= source.size(); ++number) {
                for (int weekday = 1; weekday <= kWeekdays; ++weekday) {
                    // Keeps the id of a row the target already has, deleted or not, and otherwise
                    // derives the slot's fixed id.
                    const QString id = ids.value(QString::number(weekday) + u':' + QString::number(number),
                                                 _timetableId(repositories->userId(), year, target, weekday, number));
                    // A source row with fewer than five cells is filled up with placeholders.
                    TimetableSlotEntity slot{id, year, target, weekday, number, source.at(number - 1).value(weekday - 1, kEmptyCell)};
                    auto put = repositories->timetable().put(slot, transaction);
                    co_await put;
                }
            }
        });
        co_await writing;
    } else {
        // Just for the unbound case. With repositories the rows have been stored, and the reload
        // in _finishTimetableChange brings the grid.
        m_timetableGrids[target] = source;
    }
    // Must precede _finishTimetableChange, which saves the labels of the selected term from this
    // map.
    m_timetableTimes[target] = m_timetableTimes.value(sourceSemester);
    auto finishing = _finishTimetableChange(repositories != nullptr);
    co_await finishing;
}

// Blank cells and placeholders are not counted: "A", "—", " ", "B", "—" gives 2. A semester
// without a grid gives 0.
int DemoStore::timetableFilledCellCount(int semesterValue) const
{
    int count = 0;
    for (const QStringList &row : m_timetableGrids.value(semesterValue))
        for (const QString &cell : row)
            if (!text::trim(cell).isEmpty() && cell != kEmptyCell)
                ++count;
    return count;
}

// --- attendance ----------------------------------------------------------------------

AttendanceEntry DemoStore::attendanceOf(const QDateTime &day, const QString &studentId) const
{
    // A day or a student without a mark gives the default entry, present with no memo. The lookup
    // adds nothing to the map.
    return m_attendance.value(_dateOnly(day).date()).value(studentId, AttendanceEntry{});
}

QCoro::Task<> DemoStore::setAttendance(QDateTime day, QString studentId, AttendanceEntry entry)
{
    // By id: students of two classes may share a number.
    const StudentPtr student = studentForId(studentId);
    std::shared_ptr<RepositorySet> repositories = _boundRepositories();
    if (!repositories) {
        // Nothing to write to: the mark lives in memory until the next reload.
        m_attendance[_dateOnly(day).date()].insert(studentId, entry);
        _notify();
        co_return;
    }
    // A mark that could not be stored would show and then vanish.
    if (!student)
        throw StateException(QStringLiteral("Student no longer exists."));

    // The row of another device for the same student and day keeps its id.
    auto reading = repositories->all(QStringLiteral("attendance"), true);
    const QList<LocalMirrorRow> rows = co_await reading;
    // The mark belongs to the local calendar day. A time stored as 23:30 UTC on the 3rd counts as
    // the 4th in a zone nine hours ahead, so both sides are converted before they are compared.
    const QDate date = day.toLocalTime().date();
    // The id used when the search below finds no row for this student and day.
    QString id = attendanceRowId(repositories->userId(), student->id, date);
    for (const LocalMirrorRow &row : rows) {
        const MirrorValue rowDate = row.payload.value(QStringLiteral("date"));
        // Rows whose date is not a date-time value are passed over, and the first matching row
        // decides the id.
        if (row.payload.value(QStringLiteral("student_id")) == MirrorValue(student->id) && rowDate.get<QDateTime>()
            && rowDate.get<QDateTime>()->toLocalTime().date() == date) {
            id = row.id;
            break;
        }
    }
    AttendanceEntity mark{id, student->id, day, attendanceKind(entry.status), entry.memo};
    auto writing = repositories->attendance().put(mark);
    co_await writing;
    // m_attendance is not touched on this path; the stored row is the source of the new mark.
    auto after = _afterMutation();
    co_await after;
}

// Counts the marks of one month by status. Each status starts at 0, so callers find all five keys
// even in a month without marks. Students without an entry are not counted as present.
QMap<AttendanceStatus, int> DemoStore::monthlyAttendanceSummary(int year, int month) const
{
    QMap<AttendanceStatus, int> summary{{AttendanceStatus::present, 0},
                                        {AttendanceStatus::late, 0},
                                        {AttendanceStatus::earlyLeave, 0},
                                        {AttendanceStatus::absent, 0},
                                        {AttendanceStatus::etc, 0}};
    for (auto day = m_attendance.constBegin(); day != m_attendance.constEnd(); ++day) {
        if (day.key().year() != year || day.key().month() != month)
            continue;
        for (const AttendanceEntry &entry : *day)
            ++summary[entry.status];
    }
    return summary;
}

} // namespace norvash
