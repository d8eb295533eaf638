/*
 * Gathers what the desktop widgets show into one snapshot. Rows come either from the caller's
 * store or from narrowed table reads, and a worker then turns them into schedules, calendar marks,
 * to-dos, timetable and class roster. The attention count follows, because it needs the roster's
 * student ids, and the display settings are filled in last. One moment, taken at the start of the
 * build, decides what counts as today and as upcoming throughout. The assembly filters by day
 * again itself, since store rows arrive without the narrowing that the table reads apply.
 */
#include "desktop/runtime/WidgetSnapshotBuilder.h"

#include "account/repositories/CurrentClass.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/WorkerTasks.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "desktop/runtime/RuntimeLog.h"
#include "desktop/today/DesktopAttentionLoad.h"
#include "domain/CounselingTopics.h"
#include "domain/SchoolYear.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace norvash {

namespace {

// The row of a single-row read as a list of none or one.
QCoro::Task<QList<LocalMirrorRow>> listOf(QCoro::Task<std::optional<LocalMirrorRow>> reading)
{
    // Gives a single-row read the same result type as the list reads, so that whenAll can take
    // them in one vector.
    std::optional<LocalMirrorRow> row = co_await std::move(reading);
    QList<LocalMirrorRow> rows;
    if (row)
        rows.append(std::move(*row));
    co_return rows;
}

// Being noreturn, it can end the value-returning readers below without a return after it.
[[noreturn]] void refuseRow(const LocalMirrorRow &row, const QString &column, const char *expected)
{
    throw FormatException(QStringLiteral("%1 row %2: \"%3\" is not %4")
                              .arg(row.table, row.id, column, QLatin1String(expected)));
}

// A column's value that may be null; a value of another kind fails.
std::optional<QString> optionalText(const LocalMirrorRow &row, const QString &column)
{
    // A column missing from the payload and one holding null are treated alike, as no value.
    const MirrorValue *value = row.payload.find(column);
    if (!value || value->isNull())
        return std::nullopt;
    if (const QString *text = value->get<QString>())
        return *text;
    refuseRow(row, column, "a text");
}

std::optional<qint64> optionalInteger(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = row.payload.find(column);
    if (!value || value->isNull())
        return std::nullopt;
    if (const qint64 *number = value->get<qint64>())
        return *number;
    refuseRow(row, column, "a whole number");
}

std::optional<QDateTime> optionalDateTime(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = row.payload.find(column);
    if (!value || value->isNull())
        return std::nullopt;
    // Converted to local time so that date() on the result is the local calendar day. An invalid
    // date-time is refused rather than passed on as empty.
    if (const QDateTime *moment = value->get<QDateTime>(); moment && moment->isValid())
        return moment->toLocalTime();
    refuseRow(row, column, "a date-time");
}

QString requiredText(const LocalMirrorRow &row, const QString &column)
{
    // Only a missing or null value is refused here; an empty text is a value and passes.
    if (std::optional<QString> text = optionalText(row, column))
        return *text;
    refuseRow(row, column, "set");
}

qint64 requiredInteger(const LocalMirrorRow &row, const QString &column)
{
    if (std::optional<qint64> number = optionalInteger(row, column))
        return *number;
    refuseRow(row, column, "set");
}

QDateTime requiredDateTime(const LocalMirrorRow &row, const QString &column)
{
    if (std::optional<QDateTime> moment = optionalDateTime(row, column))
        return *moment;
    refuseRow(row, column, "set");
}

QDateTime snapshotMidnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

// The calendar shows two weeks from this week's Sunday (weekdays count
// 1 = Monday to 7 = Sunday).
constexpr int kCalendarDays = 14;
// Wednesday 18 March 2026 is weekday 3 and goes back three days to the 15th. A Sunday is 7, and 7
// % 7 is 0, so it stays where it is.
QDate calendarStart(const QDate &today)
{
    return today.addDays(-(today.dayOfWeek() % 7));
}

QList<LocalMirrorRow> liveRows(const QList<LocalMirrorRow> &all)
{
    QList<LocalMirrorRow> kept;
    kept.reserve(all.size());
    for (const LocalMirrorRow &row : all)
        if (!row.isDeleted())
            kept.append(row);
    return kept;
}

} // namespace

WidgetSnapshotBuilder::WidgetSnapshotBuilder(RepositorySet &repositories, DesktopPreferences &preferences,
                                             SessionCoordinator &session, Clock &clock)
    : m_repositories(repositories)
    , m_preferences(preferences)
    , m_session(session)
    , m_sessionAlive(&session)
    , m_clock(clock)
{
}

QCoro::Task<DesktopWidgetSnapshot> WidgetSnapshotBuilder::build(QString sessionEpoch,
                                                                std::shared_ptr<const DemoStoreRows> storeRows)
{
    // Read once: a build that runs across midnight would otherwise mix the rows of one day with
    // the labels of the next.
    const QDateTime now = m_clock.now().toLocalTime();
    RepositorySet &repositories = m_repositories;

    Rows rows;
    if (!storeRows) {
        QCoro::Task<Rows> reading = _readShownRows(repositories, now);
        rows = co_await std::move(reading);
    }

    // The order of these four must match the order in which shown[0] to shown[3] fill
    // WidgetDisplaySettings below.
    std::vector<QCoro::Task<bool>> switches;
    switches.push_back(m_preferences.widgetShowNextCounseling());
    switches.push_back(m_preferences.widgetShowTodos());
    switches.push_back(m_preferences.widgetShowAttendance());
    switches.push_back(m_preferences.widgetShowMemo());
    QCoro::Task<std::vector<bool>> readingSwitches = whenAll(std::move(switches));
    const std::vector<bool> shown = co_await std::move(readingSwitches);
    QCoro::Task<DesktopFontSize> readingFontSize = m_preferences.fontSize();
    const DesktopFontSize fontSize = co_await std::move(readingFontSize);

    // The rows are turned into the snapshot, and freed, on a worker: tens of
    // thousands of them would hold the UI thread for a visible moment.
    struct Assembled {
        DesktopWidgetSnapshot snapshot;
        QStringList liveStudentIds;
    };
    // The lambda owns the read rows and shares the store's, so both outlive the caller's
    // suspension. _assemble is static, which keeps the worker off the builder's members.
    QCoro::Task<Assembled> assembling = syncwork::run([rows = std::move(rows), storeRows, now]() mutable {
        // The initialiser below follows the field order of Rows. allStudents comes last and takes
        // the uncut list, so that schedules of deleted students still find a name.
        if (storeRows) {
            // The store keeps deleted students and schedules in its lists.
            rows = Rows{storeRows->classes,    liveRows(storeRows->students), liveRows(storeRows->schedules),
                        storeRows->memos,      storeRows->todos,          storeRows->attendance,
                        storeRows->timetable,  storeRows->students};
        } else {
            // _readShownRows leaves this list empty, so the live students are cut from the full
            // list here, on the worker.
            rows.students = liveRows(rows.allStudents);
        }
        Assembled assembled{_assemble(rows, now), {}};
        // In the roster's order by number, as the home page asks for them.
        assembled.liveStudentIds.reserve(assembled.snapshot.students.size());
        for (const WidgetStudentItem &student : assembled.snapshot.students)
            assembled.liveStudentIds.append(student.id);
        // The rows are freed on the worker once the caller has resumed.
        return assembled;
    });
    Assembled assembled = co_await std::move(assembling);
    DesktopWidgetSnapshot snapshot = std::move(assembled.snapshot);
    const QStringList liveStudentIds = std::move(assembled.liveStudentIds);
    // Awaited after the assembly because it takes the roster's ids. A failed count gives 0 and
    // leaves the rest of the snapshot intact.
    QCoro::Task<int> counting = _attentionCount(now, liveStudentIds);
    snapshot.attentionCount = co_await std::move(counting);

    snapshot.sessionEpoch = sessionEpoch;
    snapshot.settings = WidgetDisplaySettings{shown[0], shown[1], shown[2], shown[3]};
    snapshot.fontSize = desktopFontSizeName(fontSize);
    co_return snapshot;
}

QCoro::Task<WidgetSnapshotBuilder::Rows> WidgetSnapshotBuilder::_readShownRows(RepositorySet &repositories,
                                                                               QDateTime now)
{
    const QDate today = now.date();
    const QDate weekStart = calendarStart(today);
    // The end is exclusive: for 18 March 2026 the range runs from 15 March 00:00 up to, but not
    // including, 29 March 00:00.
    const QDate calendarEnd = weekStart.addDays(kCalendarDays);
    const QString todayText = today.toString(u"yyyy-MM-dd");
    const qint64 fromSeconds = snapshotMidnight(weekStart).toSecsSinceEpoch();
    const qint64 untilSeconds = snapshotMidnight(calendarEnd).toSecsSinceEpoch();
    // Each OR group that follows is in parentheses. AND binds tighter than OR, so without them the
    // later alternatives would also match deleted rows.
    const QString live = QStringLiteral("deleted_at IS NULL AND ");

    // Days are stored as "yyyy-MM-dd" and moments as whole seconds; a value
    // stored in another form is read as well and judged like the rest, so
    // the narrower reads never drop a row the widgets would show.
    const auto otherDay = [](const char *column) {
        // A day stored as "2026-03-18T00:00:00" has 19 characters, so this condition selects it
        // whatever its date, and _assemble judges the day once it is parsed.
        return QStringLiteral("NOT (typeof(%1) = 'text' AND length(%1) = 10)").arg(QLatin1String(column));
    };
    const auto otherMoment = [](const char *column) {
        return QStringLiteral("typeof(%1) <> 'integer'").arg(QLatin1String(column));
    };

    // The results are picked up by index below, so a new read has to be added in step with those
    // indices.
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
    reads.push_back(repositories.classes().all());
    // Deleted students too: their schedules keep their names.
    reads.push_back(repositories.students().all(true));
    // The calendar's fortnight holds today's schedules and the next one
    // unless that comes later; then it is the first after the fortnight.
    reads.push_back(repositories.readWhere(
        QStringLiteral("schedules"), {fromSeconds, untilSeconds},
        QString(live + u"((starts_at >= ? AND starts_at < ?) OR " + otherMoment("starts_at") + u')')));
    // Cannot repeat a row of the read before it: that one takes whole seconds below untilSeconds
    // or values of another type, this one whole seconds from untilSeconds on.
    reads.push_back(listOf(repositories.firstWhere(
        QStringLiteral("schedules"), QStringLiteral("starts_at"), {untilSeconds},
        QString(live + u"typeof(starts_at) = 'integer' AND starts_at >= ?"))));
    // Days in the "yyyy-MM-dd" form sort as text in calendar order, which is what makes the plain
    // comparison work.
    reads.push_back(repositories.readWhere(
        QStringLiteral("memos"), {weekStart.toString(u"yyyy-MM-dd"), calendarEnd.toString(u"yyyy-MM-dd")},
        QString(live + u"((date >= ? AND date < ?) OR " + otherDay("date") + u')')));
    // Open to-dos that are undated or due today.
    reads.push_back(repositories.readWhere(
        QStringLiteral("todos"), {todayText},
        QString(live + u"done_at IS NULL AND (due_date IS NULL OR due_date = ? OR " + otherDay("due_date") + u')')));
    reads.push_back(repositories.readWhere(QStringLiteral("attendance"), {todayText},
                                           QString(live + u"(date = ? OR " + otherDay("date") + u')')));
    // Monday to Friday. The timetable read goes last so that leaving it out at the weekend shifts
    // no other index; tables[7] exists only on a school day.
    const bool schoolDay = today.dayOfWeek() <= 5;
    if (schoolDay) {
        const QDateTime midnight = snapshotMidnight(today);
        reads.push_back(repositories.readWhere(
            QStringLiteral("timetable_slots"),
            {academicYearFor(midnight), semesterFor(today), today.dayOfWeek()},
            QString(live + u"academic_year = ? AND semester = ? AND day_of_week = ?")));
    }
    QCoro::Task<std::vector<QList<LocalMirrorRow>>> readingRows = whenAll(std::move(reads));
    std::vector<QList<LocalMirrorRow>> tables = co_await std::move(readingRows);

    Rows rows;
    rows.classes = std::move(tables[0]);
    rows.allStudents = std::move(tables[1]);
    rows.schedules = std::move(tables[2]);
    // Appending out of order does no harm, as _assemble sorts the schedules by start.
    rows.schedules.append(std::move(tables[3]));
    rows.memos = std::move(tables[4]);
    rows.todos = std::move(tables[5]);
    rows.attendance = std::move(tables[6]);
    if (schoolDay)
        rows.timetable = std::move(tables[7]);
    co_return rows;
}

QCoro::Task<int> WidgetSnapshotBuilder::_attentionCount(QDateTime now, QStringList liveStudentIds)
{
    // m_session is a plain reference and must not be touched once the coordinator is gone, so the
    // guarded pointer is asked first.
    if (!m_sessionAlive)
        co_return 0;
    const std::optional<AccountScope> &scope = m_session.scope();
    if (!scope || !scope->resources() || !scope->resources()->database || !scope->resources()->repositories)
        co_return 0;
    // Held for the whole count, whatever happens to the scope meanwhile.
    const std::shared_ptr<AccountScopeResources> resources = scope->resources();
    try {
        // The home page's numbers, read once for it, the sidebar and here.
        DesktopAttentionSources sources;
        sources.client = &m_session.client();
        sources.database = resources->database;
        // The repositories and the sync engine are handed over as raw pointers; the shared owner
        // set below keeps the resources they belong to alive during the load.
        sources.repositories = resources->repositories.get();
        sources.syncEngine = resources->syncEngine.get();
        sources.owner = resources;
        auto loading = loadDesktopAttention(std::move(sources), std::move(liveStudentIds), now);
        const DesktopAttentionData data = co_await std::move(loading);
        // An overdue promise due this week counts in both.
        const qint64 total = data.unassignedRecordCount + data.promises.overdue.size() + data.promises.thisWeek.size()
            + data.pendingEvidenceCount + data.strengthGaps.size();
        // Summed in 64 bits and clamped, so that the narrowing to int cannot overflow.
        co_return int(std::clamp<qint64>(total, 0, std::numeric_limits<int>::max()));
    } catch (...) {
        // A failure is logged and not passed on, because the widgets can do without this number.
        logRuntimeFailure(QStringLiteral("Widget snapshot attention count"), std::current_exception());
    }
    co_return 0;
}

DesktopWidgetSnapshot WidgetSnapshotBuilder::_assemble(const Rows &rows, const QDateTime &now)
{
    const QDateTime today = snapshotMidnight(now.date());
    const QString studentIdColumn = QStringLiteral("student_id");

    // Names of every student, deleted ones included, and the live ids.
    QHash<QString, QString> names;
    names.reserve(rows.allStudents.size());
    // A student row without a name fails the whole build, even when that student is deleted.
    for (const LocalMirrorRow &student : rows.allStudents)
        names.insert(student.id, requiredText(student, QStringLiteral("name")));
    QSet<QString> liveIds;
    liveIds.reserve(rows.students.size());
    for (const LocalMirrorRow &student : rows.students)
        liveIds.insert(student.id);

    QList<WidgetScheduleItem> schedules;
    schedules.reserve(rows.schedules.size());
    for (const LocalMirrorRow &row : rows.schedules) {
        WidgetScheduleItem item;
        item.id = row.id;
        item.startsAt = requiredDateTime(row, QStringLiteral("starts_at"));
        const std::optional<QString> studentId = optionalText(row, studentIdColumn);
        // The id is set only for a live student, while the name below is also found for a deleted
        // one. An id with no student row at all gives an empty name.
        if (studentId && liveIds.contains(*studentId))
            item.studentId = studentId;
        item.studentName = studentId ? names.value(*studentId) : QString();
        item.label = _scheduleLabel(row.payload);
        schedules.append(std::move(item));
    }
    // The pass over upcoming schedules further down relies on this order: its first match is the
    // next one, and its first four of today are the earliest.
    std::stable_sort(schedules.begin(), schedules.end(),
                     [](const WidgetScheduleItem &a, const WidgetScheduleItem &b) { return a.startsAt < b.startsAt; });

    const QDate weekStart = calendarStart(today.date());
    QSet<QDate> memoDays;
    for (const LocalMirrorRow &memo : rows.memos)
        memoDays.insert(requiredDateTime(memo, QStringLiteral("date")).date());
    QSet<QDate> scheduleDays;
    for (const WidgetScheduleItem &item : schedules)
        scheduleDays.insert(item.startsAt.date());

    // Today's marks; a later row overwrites an earlier one.
    QHash<QString, QString> attendance;
    for (const LocalMirrorRow &row : rows.attendance) {
        // Needed on both paths: store rows cover every day, and the table read also lets through
        // days stored in another form.
        if (requiredDateTime(row, QStringLiteral("date")).date() != today.date())
            continue;
        attendance.insert(requiredText(row, studentIdColumn), requiredText(row, QStringLiteral("status")));
    }

    DesktopWidgetSnapshot snapshot;
    snapshot.generatedAt = now;
    snapshot.today = today;

    // The class of this school year: last year's class stays in the account,
    // but its students are not the ones marked present this morning.
    const std::optional<LocalMirrorRow> currentClass = currentClassRow(rows.classes, academicYearFor(today));
    if (currentClass) {
        const QString name = optionalText(*currentClass, QStringLiteral("name")).value_or(QString());
        const std::optional<qint64> grade = optionalInteger(*currentClass, QStringLiteral("grade"));
        // Grade 3 and the name "2반" give "3학년 2반"; without a grade the name stands alone.
        snapshot.className = grade ? QString::number(*grade) + QStringLiteral("학년 ") + name : name;
    }

    const int weekday = today.date().dayOfWeek();
    if (weekday <= 5) {
        const int year = academicYearFor(today);
        const int semester = semesterFor(today.date());
        for (const LocalMirrorRow &slot : rows.timetable) {
            // Compared as optionals, so a slot with one of these columns empty is skipped and not
            // refused. The period and subject are required only of slots that match today.
            if (optionalInteger(slot, QStringLiteral("academic_year")) != year
                || optionalInteger(slot, QStringLiteral("semester")) != semester
                || optionalInteger(slot, QStringLiteral("day_of_week")) != weekday)
                continue;
            snapshot.timetable.append({int(requiredInteger(slot, QStringLiteral("period"))),
                                       requiredText(slot, QStringLiteral("subject"))});
        }
        std::stable_sort(snapshot.timetable.begin(), snapshot.timetable.end(),
                         [](const WidgetTimetableItem &a, const WidgetTimetableItem &b) { return a.period < b.period; });
    }

    // Always gives fourteen entries, including days before today and days with neither a schedule
    // nor a memo.
    for (int i = 0; i < kCalendarDays; ++i) {
        const QDate day = weekStart.addDays(i);
        snapshot.calendarDays.append({snapshotMidnight(day), scheduleDays.contains(day), memoDays.contains(day)});
    }

    for (const WidgetScheduleItem &item : schedules) {
        // A schedule starting exactly at now still counts as upcoming.
        if (item.startsAt < now)
            continue;
        // Takes the first upcoming schedule whatever its type, and it may lie on a later day than
        // today.
        if (!snapshot.nextCounseling)
            snapshot.nextCounseling = item;
        if (_sameDay(item.startsAt, today) && snapshot.schedules.size() < 4)
            snapshot.schedules.append(item);
    }

    for (const LocalMirrorRow &todo : rows.todos) {
        // Checked again because the store passes finished to-dos too. One with a due date on any
        // day but today, earlier days included, is left out.
        if (optionalDateTime(todo, QStringLiteral("done_at")))
            continue;
        const std::optional<QDateTime> due = optionalDateTime(todo, QStringLiteral("due_date"));
        if (due && !_sameDay(*due, today))
            continue;
        snapshot.todos.append({todo.id, requiredText(todo, QStringLiteral("content"))});
    }

    // Without a class for this school year the roster is empty, and so are the ids handed to the
    // attention count.
    const QList<LocalMirrorRow> roster = currentClass ? studentsOfClass(rows.students, currentClass->id)
                                                      : QList<LocalMirrorRow>();
    snapshot.students.reserve(roster.size());
    for (const LocalMirrorRow &student : roster) {
        // A student without a mark today is shown as "present". One without a number gets 0 and so
        // sorts ahead of those numbered from 1.
        snapshot.students.append({student.id, int(optionalInteger(student, QStringLiteral("number")).value_or(0)),
                                  requiredText(student, QStringLiteral("name")),
                                  attendance.value(student.id, QStringLiteral("present"))});
    }
    std::stable_sort(snapshot.students.begin(), snapshot.students.end(),
                     [](const WidgetStudentItem &a, const WidgetStudentItem &b) { return a.number < b.number; });
    return snapshot;
}

QString WidgetSnapshotBuilder::_scheduleLabel(const MirrorPayload &row)
{
    const MirrorValue type = row.value(QStringLiteral("type"));
    // A row without a type does not equal "counsel" and goes on to the topic and title, where a
    // missing value becomes an empty text.
    if (type.text() == QStringLiteral("counsel"))
        return QStringLiteral("상담");
    return CounselingTopics::displayLabel(row.value(QStringLiteral("topic")).text().value_or(QString()),
                                          row.value(QStringLiteral("title")).text().value_or(QString()));
}

bool WidgetSnapshotBuilder::_sameDay(const QDateTime &a, const QDateTime &b)
{
    // Both sides are converted first: in UTC+9, 08:00 and 10:00 on 18 March share a local day,
    // though in UTC they fall on the 17th and the 18th.
    return a.toLocalTime().date() == b.toLocalTime().date();
}

} // namespace norvash
