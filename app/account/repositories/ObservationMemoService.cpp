/*
 * Creates, edits and deletes memo records and keeps three things in step: the links between a
 * record and its students, the role on each link, and the primary_student_id of the record.
 * Students come either from names recognised in the text or from a teacher's choice, and the link
 * source remembers which, because only recognised links follow later edits of the text. Each group
 * of related writes runs in one transaction, whose handle is passed to every read and write inside
 * it. The last part works out the school period of a moment from the timetable, for createMemo and
 * for outside callers.
 */
#include "account/repositories/ObservationMemoService.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "data/Transaction.h"
#include "domain/Entities.h"
#include "domain/SchoolYear.h"
#include "domain/students/StudentNameMatcher.h"

#include <QRegularExpression>
#include <QUuid>
#include "account/repositories/MirrorTableNames.h"

namespace norvash {

namespace {

using mirror_names::kRecords;
using mirror_names::kLinks;
using mirror_names::kSessions;
const QString kPrimary = QStringLiteral("primary");
const QString kMentioned = QStringLiteral("mentioned");
const QString kTeacher = QStringLiteral("teacher");
const QString kAutoMatch = QStringLiteral("auto_match");
// A timetable cell holding just this dash counts as having no subject in _periodFor.
const QString kMemoEmptyCell = QStringLiteral("—");

// An absent column, a null and a value that is not text all become an empty string, so callers
// cannot tell them apart. Where null matters, as for primary_student_id, the code reads text()
// directly.
QString memoTextOf(const LocalMirrorRow &row, const QString &column)
{
    return row.payload.value(column).text().value_or(QString());
}

// The kinds updateMemo accepts. It is wider than what createMemo writes, which is always an
// observation.
bool isMemoKind(const QString &kind)
{
    return kind == u"observation" || kind == u"voice_memo" || kind == u"parent_call";
}

// Counsel records follow stricter rules than memos: they may not lose their primary student, and
// their sessions carry the same student. A missing record counts as not being one.
bool _isCounsel(const std::optional<LocalMirrorRow> &record)
{
    if (!record)
        return false;
    const std::optional<QString> kind = record->payload.value(QStringLiteral("kind")).text();
    return kind && kind->startsWith(QStringLiteral("counsel_"));
}

QString requireText(const QString &text)
{
    QString trimmed = text::trim(text);
    if (trimmed.isEmpty())
        throw ArgumentException(QStringLiteral("text"), QStringLiteral("Memo text must not be empty."));
    return trimmed;
}

} // namespace

CounselPrimaryStudentRequiredException::CounselPrimaryStudentRequiredException()
    : Exception(QStringLiteral("상담 기록에는 대표 학생이 필요해요. 다른 학생을 대표로 지정한 뒤 제거해 주세요."))
{
}

ObservationMemoService::ObservationMemoService(RepositorySet &repositories, Clock &clock, UuidGenerator newUuid)
    : m_repositories(repositories)
    , m_clock(clock)
    , m_newUuid(std::move(newUuid))
{
}

QString ObservationMemoService::_newUuid() const
{
    return m_newUuid ? m_newUuid() : QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Drops empty and repeated ids, the first occurrence winning, then moves the first link marked
// primary to the front. For example, A mentioned, B primary, A primary becomes B, A. With no
// primary the order stays as given. Callers take the role from the position, so a second link
// marked primary ends up as mentioned.
QList<MemoStudentLink> ObservationMemoService::_normalizeTeacherLinks(const QList<MemoStudentLink> &links)
{
    QList<MemoStudentLink> result;
    QSet<QString> seen;
    for (const MemoStudentLink &link : links) {
        if (link.studentId.isEmpty() || seen.contains(link.studentId))
            continue;
        seen.insert(link.studentId);
        result.append(link);
    }
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (result.at(i).role == RecordStudentRole::primary) {
            if (i > 0)
                result.move(i, 0);
            break;
        }
    }
    return result;
}

// Matches the text against all students, using name and, where one is stored, number. A match that
// yields no student id is left out, and every link is returned as mentioned; the callers decide
// who becomes primary.
QCoro::Task<QList<MemoStudentLink>> ObservationMemoService::_autoLinks(QString text)
{
    auto reading = m_repositories.students().all();
    const QList<LocalMirrorRow> students = co_await reading;
    QList<StudentNameEntry> entries;
    for (const LocalMirrorRow &student : students) {
        const MirrorValue number = student.payload.value(QStringLiteral("number"));
        entries.append({student.id, memoTextOf(student, QStringLiteral("name")),
                        number.get<qint64>() ? std::optional<int>(int(*number.get<qint64>())) : std::nullopt});
    }
    QList<MemoStudentLink> links;
    for (const StudentNameMatch &match : StudentNameMatcher(entries).match(text))
        if (const std::optional<QString> id = match.studentId())
            links.append({*id, RecordStudentRole::mentioned});
    co_return links;
}

// Passing no transaction reads outside of one. Code already inside a transaction must pass its
// handle, so that the read sees the writes made there.
QCoro::Task<QList<LocalMirrorRow>> ObservationMemoService::_activeLinks(QString recordId,
                                                                        std::optional<Transaction> transaction)
{
    return m_repositories.readWhere(kLinks, {recordId}, QStringLiteral("record_id = ? AND deleted_at IS NULL"),
                                    std::move(transaction));
}

// --- memos -----------------------------------------------------------------------

QCoro::Task<QString> ObservationMemoService::createMemo(QString text, CreateOptions options)
{
    const QString body = requireText(text);
    const QDateTime occurredAt = options.occurredAt ? *options.occurredAt : m_clock.now().toLocalTime();
    // No list at all asks for names to be recognised in the text. An empty list is a choice too:
    // it means no students, and the text is not searched.
    const bool recognised = !options.studentLinks.has_value();
    QList<MemoStudentLink> links;
    if (recognised) {
        auto finding = _autoLinks(body);
        links = co_await finding;
    } else {
        links = _normalizeTeacherLinks(*options.studentLinks);
    }
    const QString recordId = _newUuid();

    // The lambda captures locals by reference. They stay alive because this coroutine awaits the
    // transaction before it returns, and the same holds for the other transactions below.
    auto writing = m_repositories.database().transaction([&](Transaction transaction) -> QCoro::Task<> {
        RecordEntity record;
        record.id = recordId;
        record.kind = RecordKind::observation;
        record.captureSource = options.captureSource;
        record.occurredAt = occurredAt;
        record.academicYear = academicYearFor(occurredAt);
        auto periodRead = _periodFor(occurredAt, transaction);
        record.period = co_await periodRead;
        record.body = body;
        // The first link supplies the primary student here, and the loop below gives the primary
        // role to index 0, so the record and its links agree.
        if (!links.isEmpty())
            record.primaryStudentId = links.first().studentId;
        record.reviewState = RecordReviewState::reviewed;
        auto recordWrite = m_repositories.records().put(record, true, transaction);
        co_await recordWrite;
        for (qsizetype i = 0; i < links.size(); ++i) {
            RecordStudentEntity link{_newUuid(), recordId, links.at(i).studentId,
                                     i == 0 ? RecordStudentRole::primary : RecordStudentRole::mentioned,
                                     recognised ? RecordLinkSource::autoMatch : RecordLinkSource::teacher};
            auto linkWrite = m_repositories.recordStudents().put(link, transaction);
            co_await linkWrite;
        }
    });
    co_await writing;
    co_return recordId;
}

// Replaces the text and brings the links in line with it. Recognised links come and go with the
// names in the text, while a teacher's links go only when listed in removedStudentIds. An id in
// both sets counts as removed.
QCoro::Task<> ObservationMemoService::updateMemo(QString recordId, QString text, QSet<QString> addedStudentIds,
                                                 QSet<QString> removedStudentIds)
{
    const QString body = requireText(text);
    auto recordRead = m_repositories.get(kRecords, recordId);
    const std::optional<LocalMirrorRow> record = co_await recordRead;
    if (!record || !isMemoKind(memoTextOf(*record, QStringLiteral("kind"))))
        throw StateException(QStringLiteral("Observation memo not found: ") + recordId);

    auto finding = _autoLinks(body);
    QList<QString> named;
    for (const MemoStudentLink &link : co_await finding)
        if (!named.contains(link.studentId))
            named.append(link.studentId);
    QSet<QString> removed;
    for (const QString &id : std::as_const(removedStudentIds))
        if (!id.isEmpty())
            removed.insert(id);
    QList<QString> added;
    for (const QString &id : std::as_const(addedStudentIds))
        if (!id.isEmpty() && !removed.contains(id))
            added.append(id);
    // An explicit removal also beats recognition; otherwise a student whose name is still in the
    // text would be linked again at once.
    named.removeIf([&](const QString &id) { return removed.contains(id); });

    auto writing = m_repositories.database().transaction([&](Transaction transaction) -> QCoro::Task<> {
        auto linksRead = _activeLinks(recordId, transaction);
        const QList<LocalMirrorRow> links = co_await linksRead;
        std::optional<QString> primary = record->payload.value(QStringLiteral("primary_student_id")).text();

        QList<LocalMirrorRow> remaining;
        for (const LocalMirrorRow &link : links) {
            const QString student = memoTextOf(link, QStringLiteral("student_id"));
            const bool recognisedLink = memoTextOf(link, QStringLiteral("link_source")) == kAutoMatch;
            // Suppose A was recognised earlier, B was linked by the teacher, and the new text
            // names neither. A's link is deleted and B's is kept.
            if (removed.contains(student) || (recognisedLink && !named.contains(student))) {
                auto deleting = m_repositories.softDelete(kLinks, link.id, true, transaction);
                co_await deleting;
            } else {
                remaining.append(link);
            }
        }
        QSet<QString> remainingStudents;
        for (const LocalMirrorRow &link : std::as_const(remaining))
            remainingStudents.insert(memoTextOf(link, QStringLiteral("student_id")));
        QList<QString> newAdded;
        for (const QString &id : std::as_const(added))
            if (!remainingStudents.contains(id))
                newAdded.append(id);
        QList<QString> newNamed;
        // A student both named and added is left to the added list, so there is one link and its
        // source is the teacher, which protects it from later text changes.
        for (const QString &id : std::as_const(named))
            if (!remainingStudents.contains(id) && !added.contains(id))
                newNamed.append(id);

        // Must be worked out before primary is cleared below. A new primary is chosen only for a
        // memo that had none and has no links left. If A was primary and is removed while B is
        // newly named, B is written as mentioned and the memo ends up without a primary student.
        bool needsPrimary = !primary && remaining.isEmpty();
        if (primary && !remainingStudents.contains(*primary)) {
            for (const LocalMirrorRow &link : std::as_const(remaining)) {
                // The primary student has no remaining link, so any other link still marked
                // primary is demoted to match the record, which is about to lose its primary.
                if (memoTextOf(link, QStringLiteral("role")) != kPrimary)
                    continue;
                auto demoting = m_repositories.put(kLinks, {{QStringLiteral("role"), kMentioned}}, link.id, true, transaction);
                co_await demoting;
            }
            primary.reset();
        }

        // Both calls share needsPrimary, so at most one new link becomes primary. The lambda is
        // itself a coroutine that uses its captures after suspending, so it and the lists passed
        // to it must outlive the awaited task.
        const auto writeLinks = [&](const QList<QString> &students, RecordLinkSource source) -> QCoro::Task<> {
            for (const QString &student : students) {
                const bool makePrimary = needsPrimary;
                needsPrimary = false;
                RecordStudentEntity link{_newUuid(), recordId, student,
                                         makePrimary ? RecordStudentRole::primary : RecordStudentRole::mentioned, source};
                auto linkWrite = m_repositories.recordStudents().put(link, transaction);
                co_await linkWrite;
                if (makePrimary)
                    primary = student;
            }
        };
        // Recognised students go first, so when a primary is needed the first name found in the
        // text gets it, ahead of the added students.
        auto namedWrite = writeLinks(newNamed, RecordLinkSource::autoMatch);
        co_await namedWrite;
        auto addedWrite = writeLinks(newAdded, RecordLinkSource::teacher);
        co_await addedWrite;

        // Comes last because writeLinks may have set primary. An empty primary is written as null,
        // which clears the column.
        auto recordWrite = m_repositories.put(
            kRecords, {{QStringLiteral("body"), body}, {QStringLiteral("primary_student_id"), MirrorValue(primary)}},
            recordId, true, transaction);
        co_await recordWrite;
    });
    co_await writing;
}

QCoro::Task<> ObservationMemoService::deleteMemo(QString recordId)
{
    auto deleting = m_repositories.records().softDelete(recordId);
    co_await deleting;
}

// --- student links -------------------------------------------------------------------

QCoro::Task<> ObservationMemoService::_setPrimaryStudent(QString recordId, std::optional<QString> studentId,
                                                         Transaction transaction)
{
    auto recordRead = m_repositories.get(kRecords, recordId, transaction);
    const std::optional<LocalMirrorRow> record = co_await recordRead;
    const bool counsel = _isCounsel(record);
    // Thrown before this method writes anything. It also guarantees that studentId holds a value
    // where the session loop dereferences it.
    if (counsel && !studentId)
        throw CounselPrimaryStudentRequiredException();
    auto recordWrite = m_repositories.put(kRecords, {{QStringLiteral("primary_student_id"), MirrorValue(studentId)}},
                                          recordId, true, transaction);
    co_await recordWrite;
    if (!counsel)
        co_return;
    auto sessionsRead = m_repositories.readWhere(kSessions, {recordId}, QStringLiteral("record_id = ? AND deleted_at IS NULL"),
                                                 transaction);
    for (const LocalMirrorRow &session : co_await sessionsRead) {
        auto sessionWrite = m_repositories.put(kSessions, {{QStringLiteral("student_id"), *studentId}}, session.id, true,
                                               transaction);
        co_await sessionWrite;
    }
}

// Expects all active links of the record, with linkId among them. The chosen link becomes primary
// and the others mentioned. If linkId were not in the list, student would stay empty and the
// record's primary would be cleared, or refused for a counsel record.
QCoro::Task<> ObservationMemoService::_makePrimary(QString recordId, QString linkId, QList<LocalMirrorRow> links)
{
    auto writing = m_repositories.database().transaction([&](Transaction transaction) -> QCoro::Task<> {
        std::optional<QString> student;
        for (const LocalMirrorRow &link : std::as_const(links)) {
            MirrorPayload patch{{QStringLiteral("role"), link.id == linkId ? kPrimary : kMentioned}};
            if (link.id == linkId) {
                // Choosing the primary student is a teacher's decision, so a recognised link
                // becomes a teacher's link and updateMemo no longer drops it when the name leaves
                // the text.
                patch.set(QStringLiteral("link_source"), kTeacher);
                student = memoTextOf(link, QStringLiteral("student_id"));
            }
            auto linkWrite = m_repositories.put(kLinks, std::move(patch), link.id, true, transaction);
            co_await linkWrite;
        }
        auto primaryWrite = _setPrimaryStudent(recordId, student, transaction);
        co_await primaryWrite;
    });
    co_await writing;
}

// Returns the id of the student's link, whether new or already there, so adding a student twice
// makes no second link. An existing link is changed only when makePrimary is set.
QCoro::Task<QString> ObservationMemoService::addStudentLink(QString recordId, QString studentId, bool makePrimary)
{
    auto linksRead = _activeLinks(recordId, std::nullopt);
    const QList<LocalMirrorRow> links = co_await linksRead;
    for (const LocalMirrorRow &link : links) {
        if (memoTextOf(link, QStringLiteral("student_id")) != studentId)
            continue;
        if (makePrimary) {
            auto promoting = _makePrimary(recordId, link.id, links);
            co_await promoting;
        }
        co_return link.id;
    }

    const QString linkId = _newUuid();
    auto writing = m_repositories.database().transaction([&](Transaction transaction) -> QCoro::Task<> {
        // The first link of a record becomes primary even when the caller did not ask for it.
        const bool primary = makePrimary || links.isEmpty();
        if (primary) {
            // The old primary is demoted in the same transaction that writes the new one, so the
            // two are never committed side by side.
            for (const LocalMirrorRow &link : links) {
                if (memoTextOf(link, QStringLiteral("role")) != kPrimary)
                    continue;
                auto demoting = m_repositories.put(kLinks, {{QStringLiteral("role"), kMentioned}}, link.id, true, transaction);
                co_await demoting;
            }
            auto primaryWrite = _setPrimaryStudent(recordId, studentId, transaction);
            co_await primaryWrite;
        }
        RecordStudentEntity link{linkId, recordId, studentId,
                                 primary ? RecordStudentRole::primary : RecordStudentRole::mentioned,
                                 RecordLinkSource::teacher};
        auto linkWrite = m_repositories.recordStudents().put(link, transaction);
        co_await linkWrite;
    });
    co_await writing;
    co_return linkId;
}

// Does nothing when the student has no active link. Only a counsel record uses the replacement;
// for other records, removing the primary student leaves primary_student_id null even if a
// replacement was named.
QCoro::Task<> ObservationMemoService::removeStudentLink(QString recordId, QString studentId,
                                                        std::optional<QString> replacementPrimaryStudentId)
{
    auto linksRead = _activeLinks(recordId, std::nullopt);
    const QList<LocalMirrorRow> links = co_await linksRead;
    const auto removedLink = std::find_if(links.begin(), links.end(), [&](const LocalMirrorRow &link) {
        return memoTextOf(link, QStringLiteral("student_id")) == studentId;
    });
    if (removedLink == links.end())
        co_return;
    const LocalMirrorRow removed = *removedLink;

    auto recordRead = m_repositories.get(kRecords, recordId);
    const std::optional<LocalMirrorRow> record = co_await recordRead;
    // Either sign is enough, the role on the link or the column on the record, so a record where
    // the two disagree is still tidied up. A null column never equals studentId.
    const bool wasPrimary = memoTextOf(removed, QStringLiteral("role")) == kPrimary
        || (record && record->payload.value(QStringLiteral("primary_student_id")).text() == studentId);
    std::optional<LocalMirrorRow> replacement;
    if (replacementPrimaryStudentId) {
        // The replacement must hold another active link of this record. An id without one, or the
        // removed student's own id, counts as no replacement.
        for (const LocalMirrorRow &link : links)
            if (link.id != removed.id && memoTextOf(link, QStringLiteral("student_id")) == *replacementPrimaryStudentId)
                replacement = link;
    }
    const bool counsel = _isCounsel(record);
    // Checked before the transaction starts, so a refused removal changes nothing. The check is
    // also what allows replacement to be dereferenced in the counsel branch below.
    if (counsel && wasPrimary && !replacement)
        throw CounselPrimaryStudentRequiredException();

    auto writing = m_repositories.database().transaction([&](Transaction transaction) -> QCoro::Task<> {
        auto deleting = m_repositories.recordStudents().softDelete(removed.id, transaction);
        co_await deleting;
        // Removing a student who was merely mentioned leaves the other roles and the record as
        // they are.
        if (!wasPrimary)
            co_return;
        if (counsel) {
            for (const LocalMirrorRow &link : links) {
                if (link.id == removed.id)
                    continue;
                MirrorPayload patch{{QStringLiteral("role"), link.id == replacement->id ? kPrimary : kMentioned}};
                if (link.id == replacement->id)
                    patch.set(QStringLiteral("link_source"), kTeacher);
                auto linkWrite = m_repositories.put(kLinks, std::move(patch), link.id, true, transaction);
                co_await linkWrite;
            }
            auto primaryWrite = _setPrimaryStudent(recordId, memoTextOf(*replacement, QStringLiteral("student_id")), transaction);
            co_await primaryWrite;
            co_return;
        }
        for (const LocalMirrorRow &link : links) {
            if (link.id == removed.id || memoTextOf(link, QStringLiteral("role")) != kPrimary)
                continue;
            auto demoting = m_repositories.put(kLinks, {{QStringLiteral("role"), kMentioned}}, link.id, true, transaction);
            co_await demoting;
        }
        auto primaryWrite = _setPrimaryStudent(recordId, std::nullopt, transaction);
        co_await primaryWrite;
    });
    co_await writing;
}

// --- the period of a time ---------------------------------------------------------------

std::optional<std::pair<int, int>> ObservationMemoService::_parseTimeRange(const QString &text)
{
    static const QRegularExpression pattern = text::regex(QStringLiteral(R"(^(\d{1,2}):(\d{2})\s*[~-]\s*(\d{1,2}):(\d{2})$)"));
    const QRegularExpressionMatch match = pattern.match(text::trim(text));
    if (!match.hasMatch())
        return std::nullopt;
    const int start = match.captured(1).toInt() * 60 + match.captured(2).toInt();
    const int end = match.captured(3).toInt() * 60 + match.captured(4).toInt();
    if (start >= end)
        return std::nullopt;
    return std::pair{start, end};
}

QCoro::Task<std::optional<int>> ObservationMemoService::periodFor(QDateTime time)
{
    return _periodFor(std::move(time), std::nullopt);
}

QCoro::Task<std::optional<int>> ObservationMemoService::_periodFor(QDateTime time, std::optional<Transaction> transaction)
{
    const QDateTime local = time.toLocalTime();
    const int weekday = local.date().dayOfWeek();
    // Qt numbers Monday as 1 and Sunday as 7, so weekends have no period and no query is made.
    if (weekday > 5)
        co_return std::nullopt;
    const int academicYear = academicYearFor(local);
    const int month = local.date().month();
    // March to August is semester 1. September to December, January and February are semester 2.
    const int semester = month >= 3 && month <= 8 ? 1 : 2;

    // Inside a transaction every read goes through its handle.
    const auto select = [&](QString sql, QVariantList values) {
        return transaction ? transaction->selectRows(std::move(sql), std::move(values))
                           : m_repositories.database().selectRows(std::move(sql), std::move(values));
    };
    auto slotsRead = select(QStringLiteral("SELECT period, subject FROM timetable_slots WHERE deleted_at IS NULL"
                                           " AND academic_year = ? AND semester = ? AND day_of_week = ? ORDER BY period"),
                            {academicYear, semester, weekday});
    const QList<SqlRow> slots = co_await slotsRead;
    if (slots.isEmpty())
        co_return std::nullopt;

    QStringList times;
    auto stateRead = select(QStringLiteral("SELECT value FROM sync_state_rows WHERE key = ?"),
                            {QStringLiteral("desktop.timetable.times")});
    const QList<SqlRow> state = co_await stateRead;
    if (!state.isEmpty()) {
        const std::optional<Json> decoded = json::tryParse(state.first().text(QStringLiteral("value")).toUtf8());
        const std::string key = json::toStd(QString::number(academicYear) + u':' + QString::number(semester));
        // The stored value is expected to be an object keyed by year and semester, such as
        // "2025:1", with an array of time ranges under each key. If the row is missing, does not
        // parse or has another shape, times stays empty and no period is found.
        if (decoded && decoded->is_object() && decoded->contains(key) && decoded->at(key).is_array())
            for (const Json &item : decoded->at(key))
                if (item.is_string())
                    times.append(json::toQString(item.get<std::string>()));
    }

    const int minutes = local.time().hour() * 60 + local.time().minute();
    for (const SqlRow &slot : slots) {
        const QString subject = text::trim(slot.text(QStringLiteral("subject")));
        if (subject.isEmpty() || subject == kMemoEmptyCell)
            continue;
        const int period = int(slot.value(QStringLiteral("period")).toLongLong());
        // Periods count from 1 and the list from 0, so period 3 uses index 2 and needs at least
        // three entries. Periods outside the list are skipped.
        if (times.isEmpty() || period < 1 || times.size() < period)
            continue;
        const auto range = _parseTimeRange(times.at(period - 1));
        // The start belongs to the period and the end does not. With 9:00~9:50, 9:49 is minute 589
        // and matches, while 9:50 is 590 and does not, so back-to-back periods never both claim a
        // minute.
        if (range && range->first <= minutes && minutes < range->second)
            co_return period;
    }
    co_return std::nullopt;
}

} // namespace norvash
