// The compound operations of RepositorySet that keep a counselling session
// and its record together.
#include "account/repositories/MirrorSqlValues.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"

#include <QSet>
#include "account/repositories/MirrorTableNames.h"

namespace norvash {

namespace {

using mirror_names::kSessions;
using mirror_names::kRecords;
using mirror_names::kLinks;
using mirror_names::kDeletedAt;
// One placeholder, the student's id. It fits each table here that has a student_id column; records
// name their student in primary_student_id and need their own condition.
const QString kLiveOfStudent = QStringLiteral("student_id = ? AND deleted_at IS NULL");

// An empty optional becomes a default MirrorValue, which stands for null in this code, so a
// missing value is not confused with an empty text.
template<typename T>
MirrorValue optionalValue(const std::optional<T> &value)
{
    return value ? MirrorValue(*value) : MirrorValue();
}

// Keeps the order and any duplicates of the topics. An empty list gives an empty list, not null.
QStringList topicNames(const QList<CounselTopic> &topics)
{
    QStringList names;
    for (CounselTopic topic : topics)
        names.append(CounselTopicWire::wire(topic));
    return names;
}

// Builds the columns of a new session row. The record id is passed in because createAudioSession
// may have just generated it, so the session entity is not asked for one.
MirrorPayload sessionPayload(const SessionEntity &session, const QString &recordId)
{
    // Null and an empty list stay different: null means no suggestion was made, an empty list
    // means one was made with no topics in it.
    std::optional<QStringList> suggested;
    if (session.suggestedTopics)
        suggested = topicNames(*session.suggestedTopics);
    return {
        {QStringLiteral("student_id"), optionalValue(session.studentId)},
        {QStringLiteral("record_id"), recordId},
        {QStringLiteral("pipeline"), SessionPipelineWire::wire(session.pipeline)},
        {QStringLiteral("schedule_id"), optionalValue(session.scheduleId)},
        {QStringLiteral("topics"), topicNames(session.topics)},
        {QStringLiteral("suggested_topics"), optionalValue(suggested)},
        {QStringLiteral("source"), CounselSourceWire::wire(session.source)},
        {QStringLiteral("status"), CounselSessionStatusWire::wire(session.status)},
        {QStringLiteral("occurred_at"), session.occurredAt},
        {QStringLiteral("academic_year"), session.academicYear},
        {QStringLiteral("pre_memo"), optionalValue(session.preMemo)},
        {QStringLiteral("input_text"), optionalValue(session.inputText)},
        {QStringLiteral("transcript_text"), optionalValue(session.transcriptText)},
        {QStringLiteral("format_key"), optionalValue(session.formatKey)},
        {QStringLiteral("draft_text"), optionalValue(session.draftText)},
        {QStringLiteral("final_text"), optionalValue(session.finalText)},
        {QStringLiteral("confirmed_at"), optionalValue(session.confirmedAt)},
    };
}

// Keeps first-seen order, which a QSet would not. Each call scans the list, which suits the
// records of one student.
void appendOnce(QStringList &list, const QString &value)
{
    if (!list.contains(value))
        list.append(value);
}

} // namespace

// Writes the record, the student link and the session in one transaction and returns the record's
// id. Calling it again with a session id that is already stored writes nothing and returns the
// record id that session holds, so a repeated call makes no second record.
QCoro::Task<QString> RepositorySet::createAudioSession(SessionEntity session, RecordCaptureSource captureSource,
                                                       bool raiseSignal, RecordKind kind,
                                                       std::optional<QString> recordId,
                                                       std::optional<Transaction> transaction)
{
    // Chosen outside the transaction body, which captures it by reference and may replace it with
    // the id of an existing session's record.
    QString chosenRecordId = recordId ? *recordId : newUuid();
    // Tells the code after the transaction whether anything was written; it stays false when the
    // session already existed.
    bool created = false;
    // The body refers to locals and parameters of this coroutine. They stay alive because the task
    // is awaited below before the coroutine returns.
    auto task = _inTransaction(transaction, [&](Transaction tx) -> QCoro::Task<> {
        auto read = get(kSessions, session.id, tx);
        const auto existing = co_await read;
        if (existing) {
            // The record id the caller asked for gives way to the stored one, so the returned id
            // is the one the session really points to.
            if (const auto existingRecord = existing->payload.value(QStringLiteral("record_id")).text())
                chosenRecordId = *existingRecord;
            co_return;
        }
        RecordEntity record;
        record.id = chosenRecordId;
        record.kind = kind;
        record.captureSource = captureSource;
        record.occurredAt = session.occurredAt;
        record.academicYear = session.academicYear;
        record.primaryStudentId = session.studentId;
        // A session that arrives already confirmed gets a reviewed record at once, the same state
        // confirmSession would give it. Any other status starts as a draft.
        record.reviewState =
            session.status == CounselSessionStatus::confirmed ? RecordReviewState::reviewed : RecordReviewState::draft;
        auto writeRecord = records().put(record, false, tx);
        co_await writeRecord;
        // Without a student there is no link row, and the record's primary student is empty too.
        if (session.studentId) {
            // The link is a row with its own id, and it gives the student the primary role to
            // match primaryStudentId on the record.
            auto writeLink = put(kLinks,
                                 {{QStringLiteral("record_id"), chosenRecordId},
                                  {QStringLiteral("student_id"), *session.studentId},
                                  {QStringLiteral("role"), RecordStudentRoleWire::wire(RecordStudentRole::primary)},
                                  {QStringLiteral("link_source"), RecordLinkSourceWire::wire(RecordLinkSource::teacher)}},
                                 newUuid(), false, tx);
            co_await writeLink;
        }
        auto writeSession = put(kSessions, sessionPayload(session, chosenRecordId), session.id, false, tx);
        co_await writeSession;
        // Set after the last write has finished, so a failure in any earlier step leaves it false.
        created = true;
    });
    co_await task;
    // Inside a caller's transaction the signal has to wait for that commit, or listeners could
    // read data that may still be rolled back. Without one, the transaction opened here has
    // already ended and the signal can go out now.
    if (created && raiseSignal) {
        if (transaction)
            _notifyAfterCommit(*transaction);
        else
            notifyMutation();
    }
    co_return chosenRecordId;
}

// Not a coroutine itself: it hands back the task of createAudioSession, with the arguments moved
// into it. The record kind is fixed to counselUnknown. The parameter notifyMutation hides the
// method of that name inside this body.
QCoro::Task<QString> RepositorySet::createCounselSession(SessionEntity session, RecordCaptureSource captureSource,
                                                         bool notifyMutation, std::optional<QString> recordId,
                                                         std::optional<Transaction> transaction)
{
    return createAudioSession(std::move(session), captureSource, notifyMutation, RecordKind::counselUnknown,
                              std::move(recordId), std::move(transaction));
}

// Marks the session confirmed with its final text, then marks its record reviewed, both in one
// transaction so the two cannot disagree after a failure.
QCoro::Task<> RepositorySet::confirmSession(QString sessionId, QDateTime confirmedAt, QString finalText,
                                            std::optional<QString> formatKey, std::optional<Transaction> transaction)
{
    auto task = _inTransaction(transaction, [&](Transaction tx) -> QCoro::Task<> {
        auto read = get(kSessions, sessionId, tx);
        const auto existing = co_await read;
        // The first confirmation time is kept. A session confirmed at 10:00 and again at 11:00
        // takes the new final text but keeps 10:00.
        MirrorValue time = confirmedAt;
        if (existing && !existing->payload.value(QStringLiteral("confirmed_at")).isNull())
            time = existing->payload.value(QStringLiteral("confirmed_at"));
        MirrorPayload change{
            {QStringLiteral("status"), CounselSessionStatusWire::wire(CounselSessionStatus::confirmed)},
            {QStringLiteral("final_text"), finalText},
            {QStringLiteral("confirmed_at"), time},
        };
        // Without a format key the column is not named in the change at all, rather than being set
        // to null.
        if (formatKey)
            change.set(QStringLiteral("format_key"), *formatKey);
        auto write = put(kSessions, change, sessionId, true, tx);
        co_await write;
        // The record id is taken from the row as it stands after the write, since the earlier read
        // may have found no session.
        auto reread = get(kSessions, sessionId, tx);
        const auto confirmed = co_await reread;
        if (!confirmed)
            co_return;
        // A session without a record id ends here with its own change written and no record
        // touched.
        if (const auto recordId = confirmed->payload.value(QStringLiteral("record_id")).text()) {
            auto review = put(kRecords, {{QStringLiteral("review_state"), RecordReviewStateWire::wire(RecordReviewState::reviewed)}},
                              *recordId, true, tx);
            co_await review;
        }
    });
    co_await task;
}

// The statement sets status and local time but not mutation_revision, by which dirtyRows picks the
// rows to send. An unknown id matches no row.
QCoro::Task<> RepositorySet::markPipelineTranscribing(QString sessionId, std::optional<Transaction> transaction)
{
    auto task = _runStatement(transaction,
                              QStringLiteral("UPDATE sessions SET status = 'transcribing', local_updated_at = ? WHERE id = ?"),
                              {_sqlArgument(_nowUtc()), sessionId});
    co_await task;
}

// A session already failed matches no row, so a second call leaves the local time of the first
// failure as it is. Like markPipelineTranscribing, the statement does not raise mutation_revision.
QCoro::Task<> RepositorySet::markPipelineFailed(QString sessionId, std::optional<Transaction> transaction)
{
    auto task = _runStatement(transaction,
                              QStringLiteral("UPDATE sessions SET status = 'failed', local_updated_at = ? "
                                             "WHERE id = ? AND status != 'failed'"),
                              {_sqlArgument(_nowUtc()), sessionId});
    co_await task;
}

// Stores a finished draft and its status in one statement. It also resets pending_confirmation,
// and without suggested topics it writes null over any earlier ones.
QCoro::Task<> RepositorySet::hydratePipelineDraft(QString draftText, QString formatKey, QString sessionId,
                                                  QString status, std::optional<QStringList> suggestedTopics,
                                                  std::optional<Transaction> transaction)
{
    const QString cleaned = cleanDraftText(draftText);
    // The arguments follow the placeholders in order: status, draft, format key, topics, local
    // time, id. The zero for pending_confirmation is part of the text and takes no argument.
    auto task = _runStatement(transaction,
                              QStringLiteral("UPDATE sessions SET status = ?, draft_text = ?, format_key = ?, "
                                             "suggested_topics = ?, pending_confirmation = 0, local_updated_at = ? "
                                             "WHERE id = ?"),
                              {_sqlArgument(status), _sqlArgument(cleaned), _sqlArgument(formatKey),
                               _sqlArgument(_toSql(optionalValue(suggestedTopics), WireKind::stringList)),
                               _sqlArgument(_nowUtc()), sessionId});
    co_await task;
}

// Marks the student and the data tied to them as deleted by setting deleted_at; no row is
// physically removed here. Records are decided one by one, because a record can be shared with
// other students and must then survive for them.
QCoro::Task<> RepositorySet::deleteStudentWithData(QString studentId, std::optional<Transaction> transaction)
{
    // One time for the whole operation, so every row deleted by it carries the same deleted_at.
    const QDateTime deletedAt = _nowUtc();
    const MirrorPayload deletion{{kDeletedAt, deletedAt}};
    auto task = _inTransaction(transaction, [&](Transaction tx) -> QCoro::Task<> {
        // Read before anything is changed: the condition skips deleted rows, so a later read could
        // miss sessions deleted along with their records.
        auto readSessions = readWhere(kSessions, {studentId}, kLiveOfStudent, tx);
        const auto sessions = co_await readSessions;
        // Records that belong to this student's own sessions. They are removed even if other
        // students are linked to them.
        QSet<QString> sessionRecords;
        // Each record to decide, once, gathered from links, sessions and the primary student
        // column, since any one of these may be the sole trace of it.
        QStringList toExamine;
        auto readLinks = readWhere(kLinks, {studentId}, kLiveOfStudent, tx);
        const auto links = co_await readLinks;
        for (const LocalMirrorRow &link : links) {
            if (const auto recordId = link.payload.value(QStringLiteral("record_id")).text())
                appendOnce(toExamine, *recordId);
        }
        for (const LocalMirrorRow &session : sessions) {
            if (const auto recordId = session.payload.value(QStringLiteral("record_id")).text()) {
                sessionRecords.insert(*recordId);
                appendOnce(toExamine, *recordId);
            }
        }
        // Finds records that name the student as primary but have no live link to them.
        auto readPrimary = readWhere(kRecords, {studentId}, QStringLiteral("primary_student_id = ? AND deleted_at IS NULL"), tx);
        const auto primaryRecords = co_await readPrimary;
        for (const LocalMirrorRow &record : primaryRecords)
            appendOnce(toExamine, record.id);

        for (const QString &recordId : std::as_const(toExamine)) {
            // All live links of the record, not just this student's, because the others decide
            // whether it survives.
            auto readRecordLinks = readWhere(kLinks, {recordId}, QStringLiteral("record_id = ? AND deleted_at IS NULL"), tx);
            const auto recordLinks = co_await readRecordLinks;
            QList<LocalMirrorRow> own;
            QList<LocalMirrorRow> others;
            for (const LocalMirrorRow &link : recordLinks) {
                if (link.payload.value(QStringLiteral("student_id")).text() == studentId)
                    own.append(link);
                else
                    others.append(link);
            }
            // Take a record linked to students A and B while A is deleted. If it came from no
            // session of A, A's link goes and the record passes to B. If it came from A's session,
            // the record and both links go.
            if (!sessionRecords.contains(recordId) && !others.isEmpty()) {
                // Shared with other students: only this student's part goes.
                for (const LocalMirrorRow &link : std::as_const(own)) {
                    auto unlink = put(kLinks, deletion, link.id, false, tx);
                    co_await unlink;
                }
                auto readRecord = get(kRecords, recordId, tx);
                const auto record = co_await readRecord;
                // The record must not keep pointing at a deleted student, so the first remaining
                // link's student takes over as primary.
                if (record && record->payload.value(QStringLiteral("primary_student_id")).text() == studentId) {
                    const LocalMirrorRow &heir = others.first();
                    auto repoint = put(kRecords, {{QStringLiteral("primary_student_id"), heir.payload.value(QStringLiteral("student_id"))}},
                                       recordId, false, tx);
                    co_await repoint;
                    // Skipping the write when the heir is already primary avoids a needless change
                    // to that link.
                    if (heir.payload.value(QStringLiteral("role")).text() != QStringLiteral("primary")) {
                        auto promote = put(kLinks, {{QStringLiteral("role"), QStringLiteral("primary")}}, heir.id, false, tx);
                        co_await promote;
                    }
                }
                continue;
            }
            auto removeRecord = put(kRecords, deletion, recordId, false, tx);
            co_await removeRecord;
            auto follow = _mirrorSessionRecordDeletedAt(kRecords, recordId, deletedAt, false, tx);
            co_await follow;
            // The record is gone for everybody, so the links of other students are removed with
            // it.
            for (const LocalMirrorRow &link : recordLinks) {
                auto unlink = put(kLinks, deletion, link.id, false, tx);
                co_await unlink;
            }
        }
        // These tables belong to the student directly and share the student_id and deleted_at
        // columns the condition needs.
        for (const QString &table : {QStringLiteral("promises"), QStringLiteral("schedules"), QStringLiteral("attendance")}) {
            auto readOwned = readWhere(table, {studentId}, kLiveOfStudent, tx);
            const auto owned = co_await readOwned;
            for (const LocalMirrorRow &row : owned) {
                auto remove = put(table, deletion, row.id, false, tx);
                co_await remove;
            }
        }
        // Covers sessions without a record id too, which the record loop never meets.
        for (const LocalMirrorRow &session : sessions) {
            auto remove = put(kSessions, deletion, session.id, false, tx);
            co_await remove;
        }
        // In the same transaction as the rest, so the student is not deleted while their rows stay
        // live.
        auto removeStudent = put(QStringLiteral("students"), deletion, studentId, false, tx);
        co_await removeStudent;
    });
    co_await task;
    // One signal for the whole deletion, after the commit, instead of one for each row.
    if (transaction)
        _notifyAfterCommit(*transaction);
    else
        notifyMutation();
}

} // namespace norvash
