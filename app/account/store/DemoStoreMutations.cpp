// The store's writes: each checks its input against the current content,
// writes through the bound account's repositories and ends with a full
// reload and a sync request.
#include "account/store/DemoStore.h"

#include "account/repositories/CurrentClass.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/SyncEngine.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "domain/Entities.h"
#include "domain/ReminderLead.h"

namespace norvash {

namespace {

// Both addTodo and repeatRule take the stored text from here, so new, edited and restored to-dos
// carry the same value.
const QString kWeekly = QStringLiteral("weekly");

// Being noreturn, it lets callers use the optional student id straight after the check, as
// updateSchedule does when it dereferences newSchedule.studentId.
[[noreturn]] void unknownStudent()
{
    throw ArgumentException(QStringLiteral("studentId"), QStringLiteral("Unknown student."));
}

// Returns the trimmed name, and callers store that instead of their argument: "  Mina " is saved
// as "Mina". A name of blanks alone counts as empty and throws, before the calling method has
// touched storage.
QString requireName(const QString &name)
{
    QString trimmed = text::trim(name);
    if (trimmed.isEmpty())
        throw ArgumentException(QStringLiteral("name"), QStringLiteral("Name must not be empty."));
    return trimmed;
}

// A to-do that does not repeat gets a null value, not a missing key, so the payload states the
// rule in both cases.
MirrorValue repeatRule(bool weekly)
{
    return weekly ? MirrorValue(kWeekly) : MirrorValue();
}

// The payload in updateSchedule takes 64-bit numbers while the reservation holds int. Order and
// duplicates are kept, and an empty list stays empty.
QList<qint64> wide(const QList<int> &numbers)
{
    QList<qint64> result;
    result.reserve(numbers.size());
    for (int number : numbers)
        result.append(number);
    return result;
}

// Compares content and leaves row ids out. Two separate reservations can therefore be equal here,
// which is why removeSchedule counts the matches before it trusts one.
bool sameReservation(const Schedule &a, const Schedule &b)
{
    return a.studentId == b.studentId && a.date == b.date && a.time == b.time && a.title == b.title
        && a.preMemo == b.preMemo && a.oneTapRecord == b.oneTapRecord && a.notifyMinutesBefore == b.notifyMinutesBefore;
}

} // namespace

// Throws when no session is bound or its storage is not ready, so a write stops before it starts.
// The result is a shared pointer on purpose: a caller keeps it in a local across co_await, and the
// repositories stay alive even if the session lets go of them meanwhile.
std::shared_ptr<RepositorySet> DemoStore::_repositories() const
{
    SessionCoordinator *coordinator = m_coordinator.data();
    if (coordinator == nullptr || !coordinator->scope())
        throw StateException(QStringLiteral("Desktop session is not bound."));
    std::shared_ptr<RepositorySet> repositories = coordinator->scope()->resources()->repositories;
    if (!repositories)
        throw StateException(QStringLiteral("Session storage did not become ready."));
    return repositories;
}

// Last step of a write, to be awaited after the repository call has finished. It first brings the
// store up to date, then makes sure listeners hear of the write, and only then asks for a sync.
QCoro::Task<> DemoStore::_afterMutation(bool forced)
{
    // The write's own revision change has started a load already, which
    // reads the rows written; this waits for it (or for a load that follows
    // it, or starts one when none covers the write), so the caller resumes
    // only once the store shows the write.
    QPointer<DemoStore> self(this);
    // Taken before the reload starts, so that a changed count afterwards shows that listeners were
    // already told and need no second, empty notification.
    const quint64 notifications = m_notifications;
    auto reload = _hydrateAndSettle(forced ? HydrationRequest::forced : HydrationRequest::rows);
    co_await reload;
    // The store may be destroyed while this coroutine is suspended. The check has to come before
    // any member is read again.
    if (self.isNull())
        co_return;
    // A write that changed nothing loads nothing; the listeners still learn
    // that it is done, with no part changed.
    if (m_notifications == notifications)
        _notify({});
    // Looked up after the wait, not before it, because the session can be unbound during the
    // reload. Without a scope or a sync engine the write simply stays local for now.
    SessionCoordinator *coordinator = m_coordinator.data();
    if (coordinator != nullptr && coordinator->scope() && coordinator->scope()->resources()->syncEngine)
        coordinator->scope()->syncEngine().schedule();
}

// --- finding the current object ------------------------------------------------

StudentPtr DemoStore::_resolveStudent(const Student &student) const
{
    // Callers may hold a Student from an earlier load, whose object is no longer in the list. The
    // address finds a current object directly; otherwise the id is compared with the entry's own
    // id and with the row id remembered for it.
    for (const StudentPtr &entry : m_students) {
        if (entry.get() == &student || entry->id == student.id || m_studentRowIds.value(entry.get()) == student.id)
            return entry;
    }
    throw StateException(QStringLiteral("Student no longer exists."));
}

// Turns a record held by a caller into the store's present object. An id is taken from the record
// itself or, failing that, from the row ids remembered by object address; with neither, only the
// very same object can match.
CounselRecordPtr DemoStore::_resolveRecord(const CounselRecord &record) const
{
    std::optional<QString> id = record.id;
    if (!id) {
        // Only the address serves as the key here, so a copy of a record without an id is not
        // found.
        const auto remembered = m_recordRowIds.constFind(&record);
        if (remembered != m_recordRowIds.constEnd())
            id = *remembered;
    }
    for (const CounselRecordPtr &entry : m_records) {
        if (entry.get() == &record)
            return entry;
        // The test of id comes first because *id must not be read when no id is known. An entry
        // without an id of its own can still match through its remembered row id.
        if (id && (entry->id == *id || m_recordRowIds.value(entry.get()) == *id))
            return entry;
    }
    throw StateException(QStringLiteral("Record no longer exists."));
}

// Works as _resolveRecord does: own id, then the id remembered for the address, then a search by
// object or id. A to-do that has left the loaded list throws, so restoreTodo cannot use this
// method.
TodoPtr DemoStore::_resolveTodo(const Todo &todo) const
{
    std::optional<QString> id = todo.id;
    if (!id) {
        const auto remembered = m_todoRowIds.constFind(&todo);
        if (remembered != m_todoRowIds.constEnd())
            id = *remembered;
    }
    for (const TodoPtr &entry : m_todos) {
        if (entry.get() == &todo)
            return entry;
        if (id && (entry->id == *id || m_todoRowIds.value(entry.get()) == *id))
            return entry;
    }
    throw StateException(QStringLiteral("Todo no longer exists."));
}

// A student's id is a plain string, so empty stands for "none" here, where records and to-dos use
// an empty optional. The pointer must not be null; the _resolve methods return entries of the
// loaded lists.
std::optional<QString> DemoStore::_rowIdOf(const StudentPtr &student) const
{
    if (!student->id.isEmpty())
        return student->id;
    const auto found = m_studentRowIds.constFind(student.get());
    return found != m_studentRowIds.constEnd() ? std::optional<QString>(*found) : std::nullopt;
}

// Goes through _scheduleRowId, which takes a reference and so also serves reservation objects
// passed in by callers that are not in the store's list.
std::optional<QString> DemoStore::_rowIdOf(const SchedulePtr &schedule) const
{
    return _scheduleRowId(*schedule);
}

std::optional<QString> DemoStore::_rowIdOf(const CounselRecordPtr &record) const
{
    if (record->id)
        return record->id;
    const auto found = m_recordRowIds.constFind(record.get());
    return found != m_recordRowIds.constEnd() ? std::optional<QString>(*found) : std::nullopt;
}

std::optional<QString> DemoStore::_rowIdOf(const TodoPtr &todo) const
{
    if (todo->id)
        return todo->id;
    const auto found = m_todoRowIds.constFind(todo.get());
    return found != m_todoRowIds.constEnd() ? std::optional<QString>(*found) : std::nullopt;
}

// Position counts from 0 within the memo ids loaded for that day. With two memos, 0 and 1 give an
// id, while -1, 2 or a day without memos give nullopt, which the callers treat as nothing to do.
std::optional<QString> DemoStore::_dayMemoIdAt(const QDateTime &date, int position) const
{
    const QDate day = _dateOnly(date).date();
    const auto ids = m_dayMemoIds.constFind(day);
    if (ids == m_dayMemoIds.constEnd() || position < 0 || position >= ids->size())
        return std::nullopt;
    return ids->at(position);
}

// Joins the reservation's day and its text time into one local start time. "9:05" gives hour 9 and
// minute 5; in "14:30:20" the third part is ignored. "930" has no colon and throws, as does
// "24:00", which is no valid QTime.
QDateTime DemoStore::_scheduleStart(const Schedule &schedule)
{
    const QStringList parts = schedule.time.split(u':');
    // Both flags start as false, so a text with fewer than two parts fails the check below
    // although hour and minute then hold a valid-looking 0.
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = parts.size() >= 2 ? parts.at(0).toInt(&hourOk, 10) : 0;
    const int minute = parts.size() >= 2 ? parts.at(1).toInt(&minuteOk, 10) : 0;
    const QTime time(hour, minute);
    if (!hourOk || !minuteOk || !time.isValid())
        throw FormatException(QStringLiteral("Reservation time is not hour and minute: %1").arg(schedule.time));
    // The day is taken after conversion to local time. A date held as 20:00 UTC on 1 May is 2 May
    // in a zone nine hours ahead, and the reservation belongs to that local day.
    return QDateTime(schedule.date.toLocalTime().date(), time);
}

// --- roster -----------------------------------------------------------------------

QCoro::Task<> DemoStore::addStudent(QString name)
{
    // Checked ahead of the class lookup, so a bad name cannot leave a newly made class behind.
    const QString trimmed = requireName(name);
    std::shared_ptr<RepositorySet> repositories = _repositories();

    // The class of the current school year, made first when it is missing.
    const int academicYear = _academicYear(now());
    auto classesRead = repositories->classes().all();
    const QList<LocalMirrorRow> classes = co_await classesRead;
    QString classId;
    if (const std::optional<LocalMirrorRow> current = currentClassRow(classes, academicYear)) {
        classId = current->id;
    } else {
        // The class is written and awaited before the student, because the student row needs the
        // id that this write returns.
        ClassEntity created;
        created.id = repositories->newUuid();
        created.academicYear = academicYear;
        created.name = QStringLiteral("우리 반");
        auto writing = repositories->classes().put(created);
        classId = co_await writing;
    }

    // Gaps are not filled: the next number follows the highest one of the class.
    int highest = 0;
    // The loaded students count only if they belong to the class being written to. For a class
    // created just now, highest stays 0 and its first student gets number 1.
    if (m_classId == classId)
        for (const StudentPtr &student : std::as_const(m_classStudents))
            highest = std::max(highest, student->number);
    StudentEntity student;
    student.id = repositories->newUuid();
    student.classId = classId;
    student.name = trimmed;
    // Numbers 1, 2 and 5 in the class give 6.
    student.number = highest + 1;
    auto writing = repositories->students().put(student);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// The student reference is used only before the first co_await, since the caller's object may be
// gone once the coroutine resumes. The same holds for the other methods here that take objects by
// reference; those that need the data later make a copy.
QCoro::Task<> DemoStore::renameStudent(const Student &student, QString name)
{
    const QString trimmed = requireName(name);
    const StudentPtr current = _resolveStudent(student);
    std::shared_ptr<RepositorySet> repositories = _repositories();
    const std::optional<QString> rowId = _rowIdOf(current);
    if (!rowId)
        throw StateException(QStringLiteral("Student no longer exists."));
    // The payload names the one changed field and gives the existing row id, so no new id is made.
    auto writing = repositories->put(QStringLiteral("students"), {{QStringLiteral("name"), trimmed}}, *rowId);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// withData decides between deleting the student together with their data and soft-deleting through
// the student repository alone. After the second, reservations and records can still refer to a
// student who is off the roster, a case updateSchedule and updateRecord allow for.
QCoro::Task<> DemoStore::removeStudent(const Student &student, bool withData)
{
    const StudentPtr current = _resolveStudent(student);
    std::shared_ptr<RepositorySet> repositories = _repositories();
    const std::optional<QString> rowId = _rowIdOf(current);
    if (!rowId)
        throw StateException(QStringLiteral("Student no longer exists."));
    if (withData) {
        auto deleting = repositories->deleteStudentWithData(*rowId);
        co_await deleting;
    } else {
        auto deleting = repositories->students().softDelete(*rowId);
        co_await deleting;
    }
    auto after = _afterMutation();
    co_await after;
}

// --- reservations -------------------------------------------------------------------

QCoro::Task<> DemoStore::addSchedule(const Schedule &schedule)
{
    // A new reservation needs a student who is on the roster now, which is stricter than the rule
    // for editing one.
    if (!schedule.studentId || !studentForId(schedule.studentId))
        unknownStudent();
    // Parsed before anything is written, so an unreadable time throws and leaves storage as it
    // was.
    const QDateTime start = _scheduleStart(schedule);
    std::shared_ptr<RepositorySet> repositories = _repositories();
    ScheduleEntity entity;
    entity.id = repositories->newUuid();
    entity.kind = ScheduleKind::counsel;
    entity.studentId = schedule.studentId;
    entity.startsAt = start;
    entity.notifyMinutesBefore = schedule.notificationMinutesBefore;
    entity.oneTapRecord = schedule.oneTapRecord;
    entity.preMemo = schedule.preMemo;
    auto writing = repositories->schedules().put(entity);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// Finds the stored reservation through the old object and writes the new one's values to the same
// row, so the reservation keeps its id.
QCoro::Task<> DemoStore::updateSchedule(const Schedule &oldSchedule, const Schedule &newSchedule)
{
    const std::optional<QString> oldId = _scheduleRowId(oldSchedule);
    SchedulePtr current;
    for (const SchedulePtr &entry : std::as_const(m_schedules)) {
        // Without the test of oldId, two reservations that both lack a row id would compare as
        // equal, since two empty optionals are equal, and the wrong one would be edited.
        if (entry.get() == &oldSchedule || (oldId && _scheduleRowId(*entry) == oldId)) {
            current = entry;
            break;
        }
    }
    if (!current)
        throw StateException(QStringLiteral("Schedule is no longer available."));
    std::optional<QString> rowId = _rowIdOf(current);
    if (!rowId)
        rowId = oldId;
    if (!rowId)
        throw StateException(QStringLiteral("Schedule is no longer available."));
    // Editing does not check the roster: the reservation may belong to a
    // student who has since been removed.
    if (!newSchedule.studentId)
        unknownStudent();
    const QDateTime start = _scheduleStart(newSchedule);
    std::shared_ptr<RepositorySet> repositories = _repositories();
    // The payload is complete before the first co_await, so newSchedule is not read after a
    // suspension. Dereferencing studentId relies on the check above.
    MirrorPayload payload{
        {QStringLiteral("student_id"), *newSchedule.studentId},
        {QStringLiteral("starts_at"), start},
        {QStringLiteral("pre_memo"), MirrorValue(newSchedule.preMemo)},
        {QStringLiteral("notify_minutes_before"), wide(newSchedule.notificationMinutesBefore)},
        {QStringLiteral("one_tap_record"), newSchedule.oneTapRecord},
    };
    auto writing = repositories->put(QStringLiteral("schedules"), std::move(payload), *rowId);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// Deletes by row id when one is known and otherwise looks for a loaded reservation with the same
// content.
QCoro::Task<> DemoStore::removeSchedule(const Schedule &schedule)
{
    std::optional<QString> rowId = _scheduleRowId(schedule);
    if (!rowId) {
        QList<SchedulePtr> matches;
        for (const SchedulePtr &entry : std::as_const(m_schedules))
            if (sameReservation(*entry, schedule))
                matches.append(entry);
        // Only a single match is accepted. With two equal reservations there is no telling which
        // one is meant, so the method throws, as it does with no match, and deletes nothing.
        if (matches.size() == 1)
            rowId = _rowIdOf(matches.first());
    }
    if (!rowId)
        throw StateException(QStringLiteral("Schedule is no longer available."));
    std::shared_ptr<RepositorySet> repositories = _repositories();
    auto deleting = repositories->schedules().softDelete(*rowId);
    co_await deleting;
    auto after = _afterMutation();
    co_await after;
}

// Only reads. It gathers the configured default and the user's two preferences and leaves weighing
// them to defaultScheduleReminderMinutes.
QCoro::Task<QList<int>> DemoStore::defaultScheduleNotificationMinutes()
{
    // The lambda returns a copy, so the value stays as it was even if m_config changes during the
    // reads below. A missing key gives a null Json.
    const Json configured = [this] {
        const auto found = m_config.find("reminder.lead_minutes_default");
        return found == m_config.end() ? Json() : *found;
    }();
    bool eveningBefore = false;
    std::optional<int> preferred;
    // Without a bound database the evening reminder stays off and no preferred lead is passed on.
    // The shared pointer keeps the database alive across both reads.
    if (std::shared_ptr<AppDatabase> database = _boundDatabase()) {
        DesktopPreferences preferences(database);
        auto leadRead = preferences.reminderLeadMinutes();
        preferred = co_await leadRead;
        auto switchRead = preferences.eveningBeforeReminder();
        eveningBefore = co_await switchRead;
    }
    co_return defaultScheduleReminderMinutes(eveningBefore, configured, preferred);
}

// --- counselling records --------------------------------------------------------------

QCoro::Task<> DemoStore::addRecord(const CounselRecord &record)
{
    // Copied because the fields are still needed after the wait for the existing row, when the
    // caller's object may be gone.
    const CounselRecord given = record;
    if (!given.studentId || !studentForId(given.studentId))
        unknownStudent();
    std::shared_ptr<RepositorySet> repositories = _repositories();
    const QString sessionId = given.id ? *given.id : repositories->newUuid();
    // A record that brings its own id may have been stored before. If its row exists, nothing is
    // written, so a repeated call adds no second session and does not overwrite the first; the
    // store is still brought up to date.
    if (given.id) {
        auto existing = repositories->get(QStringLiteral("sessions"), sessionId);
        if (co_await existing) {
            auto after = _afterMutation();
            co_await after;
            co_return;
        }
    }
    // The source label decides two things below: text containing this word gives a voice session
    // captured by recording, any other text a typed one.
    const bool recorded = given.source.contains(QStringLiteral("녹음"));
    SessionEntity session;
    session.id = sessionId;
    session.studentId = given.studentId;
    session.source = recorded ? CounselSource::voice : CounselSource::text;
    session.status = CounselSessionStatus::confirmed;
    session.occurredAt = given.occurredAt;
    // Taken from the day of the talk, not from today, so a talk entered late still counts for the
    // school year in which it took place.
    session.academicYear = _academicYear(given.occurredAt);
    session.pipeline = SessionPipeline::counsel;
    session.scheduleId = given.scheduleId;
    for (const QString &label : given.topics)
        session.topics.append(CounselTopicWire::fromLabel(label));
    session.inputText = given.originalText;
    session.formatKey = given.formatKey;
    session.finalText = given.aiDraft;
    session.confirmedAt = now().toUTC();
    auto creating = repositories->createCounselSession(
        session, recorded ? RecordCaptureSource::recording : RecordCaptureSource::typed);
    co_await creating;
    auto after = _afterMutation();
    co_await after;
}

// Edits the session row in place. The old record serves to find the row and to compare the
// student; the values written come from the new one.
QCoro::Task<> DemoStore::updateRecord(const CounselRecord &oldRecord, const CounselRecord &newRecord)
{
    const CounselRecordPtr current = _resolveRecord(oldRecord);
    const std::optional<QString> rowId = _rowIdOf(current);
    if (!rowId)
        throw StateException(QStringLiteral("Record is not persisted."));
    // A record whose student was deleted keeps being editable as long as its
    // student stays the same.
    if (!newRecord.studentId || (!studentForId(newRecord.studentId) && newRecord.studentId != current->studentId))
        unknownStudent();
    // The payload is built after the stored row has been read, so it must not depend on the
    // caller's reference.
    const CounselRecord updated = newRecord;
    std::shared_ptr<RepositorySet> repositories = _repositories();
    auto reading = repositories->get(QStringLiteral("sessions"), *rowId);
    const std::optional<LocalMirrorRow> stored = co_await reading;
    // Writing to a session row that is gone would leave a session without
    // its record.
    if (!stored)
        throw StateException(QStringLiteral("Record no longer exists."));
    // The record holds display labels, while a raw payload needs the wire form, hence the two
    // conversions for each topic.
    QStringList topics;
    for (const QString &label : std::as_const(updated.topics))
        topics.append(CounselTopicWire::wire(CounselTopicWire::fromLabel(label)));
    // A time of confirmation already stored is written back unchanged; only a null one is replaced
    // by the present time. A record confirmed on Monday and edited on Friday keeps Monday.
    const MirrorValue storedConfirmation = stored->payload.value(QStringLiteral("confirmed_at"));
    MirrorPayload payload{
        {QStringLiteral("student_id"), *updated.studentId},
        {QStringLiteral("schedule_id"), MirrorValue(updated.scheduleId)},
        {QStringLiteral("topics"), topics},
        {QStringLiteral("occurred_at"), updated.occurredAt},
        {QStringLiteral("input_text"), MirrorValue(updated.originalText)},
        {QStringLiteral("format_key"), MirrorValue(updated.formatKey)},
        {QStringLiteral("final_text"), MirrorValue(updated.aiDraft)},
        {QStringLiteral("status"), QStringLiteral("confirmed")},
        {QStringLiteral("confirmed_at"), storedConfirmation.isNull() ? MirrorValue(now().toUTC()) : storedConfirmation},
    };
    auto writing = repositories->put(QStringLiteral("sessions"), std::move(payload), *rowId);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// --- day memos ----------------------------------------------------------------------

QCoro::Task<> DemoStore::addDayMemo(QDateTime date, QString text)
{
    std::shared_ptr<RepositorySet> repositories = _repositories();
    MemoEntity memo{repositories->newUuid(), date, text};
    auto writing = repositories->memos().put(memo);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// The position refers to the list as loaded now, so it is turned into an id before any wait; a
// reload could shift it. An unknown position returns quietly, with no write, reload or sync
// request.
QCoro::Task<> DemoStore::updateDayMemo(QDateTime date, int position, QString text)
{
    const std::optional<QString> id = _dayMemoIdAt(date, position);
    if (!id)
        co_return;
    std::shared_ptr<RepositorySet> repositories = _repositories();
    // Reusing the id replaces the text of the existing memo instead of adding another, with the
    // date reduced to its day.
    MemoEntity memo{*id, _dateOnly(date), text};
    auto writing = repositories->memos().put(memo);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// Resolves the position as updateDayMemo does, and likewise does nothing when no memo is there.
QCoro::Task<> DemoStore::removeDayMemo(QDateTime date, int position)
{
    const std::optional<QString> id = _dayMemoIdAt(date, position);
    if (!id)
        co_return;
    std::shared_ptr<RepositorySet> repositories = _repositories();
    auto deleting = repositories->memos().softDelete(*id);
    co_await deleting;
    auto after = _afterMutation();
    co_await after;
}

// --- to-dos ---------------------------------------------------------------------------

QCoro::Task<> DemoStore::addTodo(QString content, std::optional<QDateTime> dueDate, bool weekly)
{
    std::shared_ptr<RepositorySet> repositories = _repositories();
    TodoEntity todo;
    todo.id = repositories->newUuid();
    todo.content = content;
    todo.dueDate = dueDate;
    // For a to-do that does not repeat, the rule keeps the entity's default.
    if (weekly)
        todo.repeatRule = kWeekly;
    auto writing = repositories->todos().put(todo);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// Content and the weekly flag are always overwritten, whereas the due date can be left as it is.
QCoro::Task<> DemoStore::updateTodo(const Todo &todo, bool clearDueDate, std::optional<QDateTime> dueDate, bool weekly,
                                    QString content)
{
    const TodoPtr current = _resolveTodo(todo);
    // clearDueDate wins even when a date is passed too. Otherwise a passed date replaces the old
    // one, and passing none keeps it: with 3 June stored, (false, none) leaves 3 June and (true, 5
    // June) leaves no date.
    const std::optional<QDateTime> due = clearDueDate ? std::nullopt : dueDate ? dueDate : current->dueDate;
    const std::optional<QString> rowId = _rowIdOf(current);
    if (!rowId)
        throw StateException(QStringLiteral("Todo is not persisted."));
    std::shared_ptr<RepositorySet> repositories = _repositories();
    MirrorPayload payload{
        {QStringLiteral("content"), content},
        {QStringLiteral("due_date"), MirrorValue(due)},
        {QStringLiteral("repeat_rule"), repeatRule(weekly)},
        {QStringLiteral("done_at"), MirrorValue(current->doneAt)},
    };
    auto writing = repositories->put(QStringLiteral("todos"), std::move(payload), *rowId);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

// The new state is derived from the store's current to-do, not from the caller's object, which may
// be out of date. Done becomes a null done_at, open becomes the present time.
QCoro::Task<> DemoStore::toggleTodo(const Todo &todo)
{
    const TodoPtr current = _resolveTodo(todo);
    const std::optional<QDateTime> doneAt = current->done ? std::nullopt : std::optional<QDateTime>(now());
    const std::optional<QString> rowId = _rowIdOf(current);
    if (!rowId)
        throw StateException(QStringLiteral("Todo is not persisted."));
    std::shared_ptr<RepositorySet> repositories = _repositories();
    auto writing = repositories->put(QStringLiteral("todos"), {{QStringLiteral("done_at"), MirrorValue(doneAt)}}, *rowId);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

QCoro::Task<> DemoStore::removeTodo(const Todo &todo)
{
    const TodoPtr current = _resolveTodo(todo);
    const std::optional<QString> rowId = _rowIdOf(current);
    if (!rowId)
        throw StateException(QStringLiteral("Todo is not persisted."));
    std::shared_ptr<RepositorySet> repositories = _repositories();
    auto deleting = repositories->todos().softDelete(*rowId);
    co_await deleting;
    auto after = _afterMutation();
    co_await after;
}

// Brings back a removed to-do from the caller's object, without _resolveTodo, because a deleted
// entry need not be in the loaded list any more. The position has no influence on the result.
QCoro::Task<> DemoStore::restoreTodo(const Todo &todo, int position)
{
    Q_UNUSED(position)
    const Todo given = todo;
    std::optional<QString> rowId = given.id;
    if (!rowId) {
        // The lookup needs the address of the caller's object; that of the copy in given would
        // never be a key.
        const auto remembered = m_todoRowIds.constFind(&todo);
        if (remembered != m_todoRowIds.constEnd())
            rowId = *remembered;
    }
    std::shared_ptr<RepositorySet> repositories = _repositories();
    // With no known row id the to-do is stored under a fresh one, as a new row.
    if (!rowId)
        rowId = repositories->newUuid();
    // The null deleted_at lifts the soft deletion. The other fields are written from the given
    // object too, so a to-do that was done when removed returns as done.
    MirrorPayload payload{
        {QStringLiteral("content"), given.content},
        {QStringLiteral("due_date"), MirrorValue(given.dueDate)},
        {QStringLiteral("repeat_rule"), repeatRule(given.weekly)},
        {QStringLiteral("done_at"), MirrorValue(given.doneAt)},
        {QStringLiteral("deleted_at"), MirrorValue()},
    };
    auto writing = repositories->put(QStringLiteral("todos"), std::move(payload), *rowId);
    co_await writing;
    auto after = _afterMutation();
    co_await after;
}

} // namespace norvash
