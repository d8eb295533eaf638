// The phone store's writing operations. Each takes the open account at its
// start (authentication-transition number, scope token, repository set) and
// checks it again after every awaited step, so work begun for one account is
// dropped instead of written into the next.
#include "mobile/state/MobileStore.h"

#include "account/repositories/MirrorTableNames.h"
#include "account/repositories/ObservationMemoService.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/StoreRows.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/Transaction.h"
#include "domain/Entities.h"
#include "domain/SchoolYear.h"

#include <QPointer>

#include <qcoro/qcoroasyncgenerator.h>

#include <algorithm>

namespace norvash::mobile {

using namespace mirror_names;

namespace {

// These spellings are shared by the mirror row and the CounselRecord in memory: the same constants
// go into payloads and into setStatus, so the two sides compare equal.
const QString kMutationStatus = QStringLiteral("status");
const QString kMutationConfirmed = QStringLiteral("confirmed");
const QString kMutationDraftReady = QStringLiteral("draft_ready");
const QString kMutationFinalText = QStringLiteral("final_text");
// Compared with a record's source label to choose the path of a save. A match is confirmed through
// the session coordinator and needs a sync engine for its topics; other labels are confirmed
// directly in the repositories.
const QString kVoiceSourceLabel = QStringLiteral("녹음");

const QString kRecordStorageUnavailable = QStringLiteral("Authenticated record storage is unavailable.");
const QString kMemoStorageUnavailable = QStringLiteral("Authenticated observation memo storage is unavailable.");
const QString kConfirmAccountChanged = QStringLiteral("Account changed while confirming the record.");
const QString kReformatAccountChanged = QStringLiteral("Account changed while reformatting the record.");
const QString kTopicsAccountChanged = QStringLiteral("Account scope changed while saving record topics.");
const QString kTopicSyncTimedOut = QStringLiteral("주제 동기화가 끝나지 않았어요. 다시 시도해 주세요.");
const QString kTopicSyncFailed = QStringLiteral("주제를 서버에 동기화하지 못했어요. 다시 시도해 주세요.");

QStringList topicLabelsOf(const QList<CounselTopic> &topics)
{
    QStringList labels;
    labels.reserve(topics.size());
    for (CounselTopic topic : topics)
        labels.append(CounselTopicWire::label(topic));
    return labels;
}

// Goes from label to topic to wire name, because rows and server requests carry wire names while
// records and screens carry labels. Order and length are kept.
QStringList topicWireNames(const QStringList &labels)
{
    QStringList names;
    names.reserve(labels.size());
    for (const QString &label : labels)
        names.append(CounselTopicWire::wire(CounselTopicWire::fromLabel(label)));
    return names;
}

// The text a session shows: the confirmed text, else the draft.
QString sessionRowText(const LocalMirrorRow &row)
{
    // The test is whether a final text is present, not whether it has any characters. With neither
    // text in the row the result is an empty string, so callers need no null case.
    if (const std::optional<QString> final = row.payload.value(kMutationFinalText).text())
        return *final;
    return row.payload.value(QStringLiteral("draft_text")).text().value_or(QString());
}

// A session confirmed with the teacher's text and topics, as confirmRecord
// would have written it.
MirrorPayload confirmedVersion(const QString &text, const QStringList &topicLabels, const QDateTime &now)
{
    return MirrorPayload{{kMutationStatus, kMutationConfirmed},
                         {kMutationFinalText, text},
                         {QStringLiteral("confirmed_at"), now},
                         {QStringLiteral("topics"), topicWireNames(topicLabels)}};
}

} // namespace

// Has a type of its own so that confirmRecord can tell "the teacher's text was set aside as a
// conflict copy" from the other ways a save can fail.
EditKeptApartException::EditKeptApartException()
    : StateException(message)
{
}

// --- scope guards ---------------------------------------------------------------------

MobileStore::MutationScope MobileStore::_mutationScope() const
{
    // With no account open, the token, repositories and engine stay empty while the generation is
    // still filled in, so callers test the repositories before they start. The copy holds a share
    // of the repository set, which keeps it alive across awaits even if the account closes
    // meanwhile.
    MutationScope taken;
    taken.generation = m_coordinator.generation();
    if (const std::optional<AccountScope> &scope = m_coordinator.scope()) {
        taken.token = scope->token();
        taken.repositories = scope->resources()->repositories;
        taken.syncEngine = scope->resources()->syncEngine;
    }
    return taken;
}

// Throws both when nobody is signed in and when the scope has no repositories, so the result is
// never null. The word passed in lands in the message: "student" gives "Authenticated student
// storage is unavailable."
std::shared_ptr<RepositorySet> MobileStore::_requireRepositories(const QString &what) const
{
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    std::shared_ptr<RepositorySet> repositories = scope ? scope->resources()->repositories : nullptr;
    if (!repositories)
        throw StateException(QStringLiteral("Authenticated ") + what + QStringLiteral(" storage is unavailable."));
    return repositories;
}

// All of it must still hold: the same transition number, a signed-in status, the same token and
// the very same repository object. It does not look at whether the store has been disposed;
// _isCurrentAccountScope adds that.
bool MobileStore::_isSameAccountScope(quint64 generation, const AccountScopeTokenPtr &token,
                                      const std::shared_ptr<RepositorySet> &repositories) const
{
    if (m_coordinator.generation() != generation || m_coordinator.status() != SessionStatus::signedIn)
        return false;
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    return scope && scope->sameTokenAs(token) && scope->resources()->repositories == repositories;
}

// The stricter test, used by confirming and by saving topics: a disposed store counts as no longer
// current even though the account is unchanged.
bool MobileStore::_isCurrentAccountScope(quint64 generation, const AccountScopeTokenPtr &token,
                                         const std::shared_ptr<RepositorySet> &repositories) const
{
    return !m_disposed && _isSameAccountScope(generation, token, repositories);
}

// Rests on _isSameAccountScope, so disposal alone does not make it throw. Its message speaks of
// reformatting, so another operation that needs a guard should bring its own text, as
// _confirmRecord does.
void MobileStore::_ensureCurrentAccountScope(quint64 generation, const AccountScopeTokenPtr &token,
                                             const std::shared_ptr<RepositorySet> &repositories) const
{
    if (!_isSameAccountScope(generation, token, repositories))
        throw StateException(kReformatAccountChanged);
}

QCoro::Task<> MobileStore::_showWrites()
{
    // Every write starts a pass of its own (the store follows the data
    // revision), and a pass overtaken by a newer one drops its results: the
    // pass that shows the write is the last of the refresh loop, which this
    // joins.
    auto refreshing = refresh();
    co_await refreshing;
}

// Common ending of most writes: show the result first, then ask for a sync. The refresh can
// outlast the store, so no member may be touched after it until the guarded pointer has been
// checked.
QCoro::Task<> MobileStore::_afterMutation()
{
    QPointer<MobileStore> self(this);
    auto hydrating = _showWrites();
    co_await hydrating;
    if (self.isNull())
        co_return;
    // The scope is read again after the wait instead of being kept from before it. When signed
    // out, or without an engine, nothing is scheduled and the write simply stays local.
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    if (scope && scope->resources()->syncEngine)
        scope->resources()->syncEngine->schedule();
}

QString MobileStore::_stamp() const
{
    // The day is taken in the device's time zone and written without padding: 4 March 20:00 UTC on
    // a phone set to Korean time is already the 5th, which gives "3/5".
    const QDate day = m_clock.now().toLocalTime().date();
    return QString::number(day.month()) + u'/' + QString::number(day.day());
}

QString MobileStore::sessionIdFor(const CounselRecord &record) const
{
    // The record's id doubles as the key of its session row. Code here goes through this method
    // instead of relying on that directly.
    return record.id();
}

// --- students ---------------------------------------------------------------------------

QCoro::Task<Student> MobileStore::addStudent(QString name)
{
    // Trimming comes before the check, so a name made only of spaces is refused and the stored
    // name has no outer spaces.
    const QString trimmed = text::trim(name);
    if (trimmed.isEmpty())
        throw ArgumentException(QStringLiteral("name"), QStringLiteral("Name must not be empty."));
    const std::shared_ptr<RepositorySet> repositories = _requireRepositories(QStringLiteral("student"));
    QPointer<MobileStore> self(this);
    const int academicYear = academicYearFor(today().date());
    // Made before the transaction so that the same id can be used afterwards to find the student
    // in the refreshed store.
    const QString studentId = repositories->newUuid();
    int number = 1;

    // Choosing the class, choosing the number and writing the student share one transaction, so a
    // failure part way does not leave a new empty class behind, and the numbers read are the ones
    // the new student is written against.
    auto writing = repositories->database().transaction([&](Transaction transaction) -> QCoro::Task<> {
        // The class: the first of this academic year, else a new "우리 반".
        auto classesRead = repositories->classes().all(transaction);
        const QList<LocalMirrorRow> classes = co_await classesRead;
        QString classId;
        for (const LocalMirrorRow &row : classes) {
            // A class row without a year never matches, since an empty optional is not equal to
            // any number.
            if (storerows::optionalInteger(row, QStringLiteral("academic_year")) == academicYear) {
                classId = row.id;
                break;
            }
        }
        if (classId.isEmpty()) {
            ClassEntity created{repositories->newUuid(), academicYear, std::nullopt, QStringLiteral("우리 반")};
            auto creating = repositories->classes().put(created, transaction);
            classId = co_await creating;
        }

        // The smallest number from 1 not taken in that class.
        auto studentsRead = repositories->students().all(false, transaction);
        const QList<LocalMirrorRow> students = co_await studentsRead;
        QSet<int> taken;
        for (const LocalMirrorRow &row : students) {
            if (storerows::optionalText(row, QStringLiteral("class_id")) != classId)
                continue;
            // Rows with a missing, zero or negative number take no place, so they neither block a
            // number nor shift the search.
            const std::optional<int> existing = storerows::optionalInteger(row, QStringLiteral("number"));
            if (existing && *existing > 0)
                taken.insert(*existing);
        }
        // Fills gaps instead of appending: with 1, 2 and 4 taken the new student gets 3, and in an
        // empty class the number stays 1. The set is finite, so the loop ends.
        while (taken.contains(number))
            ++number;
        auto putting = repositories->students().put(StudentEntity{studentId, classId, trimmed, number}, transaction);
        co_await putting;
    });
    co_await writing;

    auto after = _afterMutation();
    co_await after;
    // The student is already written, so the call still succeeds when the store is gone. The class
    // label is a member and can no longer be read, hence the empty string.
    if (self.isNull())
        co_return Student{studentId, number, trimmed, QString()};
    // Prefers the student as the refresh shows it. If the refresh did not bring it in, the answer
    // is built from the values just written.
    if (std::optional<Student> shown = studentForId(studentId))
        co_return *shown;
    co_return Student{studentId, number, trimmed, m_classLabel};
}

// --- records from drafts -------------------------------------------------------------------

QCoro::Task<CounselRecordPtr> MobileStore::addRecordFromDraft(QString draftText, QString formatKey, QString sessionId,
                                                              QDateTime occurredAt, QString inputText,
                                                              std::optional<QString> scheduleId, QString studentId,
                                                              QList<CounselTopic> suggestedTopics,
                                                              QList<CounselTopic> chosenTopics)
{
    // Joins saves by session id: a second call while the first is running waits for the same
    // flight, and its own arguments are ignored. A flight that succeeded is left in the map by
    // _runDraftFlight, so a later call with the same id also gets the first record instead of
    // making another.
    std::shared_ptr<DraftFlight> flight = m_draftFlights.value(sessionId);
    if (!flight) {
        flight = std::make_shared<DraftFlight>();
        // Must come before the work is started. A QCoro task runs at once up to its first
        // suspension, so an unknown student can fail straight away, and _runDraftFlight has to
        // find this entry to remove it; inserted later, the failed flight would stay and block a
        // retry.
        m_draftFlights.insert(sessionId, flight);
        // The save belongs to the flight and not to the first caller, and each caller, the first
        // included, only waits for the flight's outcome. The session id is copied here, not moved,
        // because it is needed for both tasks.
        launchDetached(_runDraftFlight(sessionId, flight,
                                       _addRecordFromDraftNow(std::move(draftText), std::move(formatKey), sessionId,
                                                              std::move(occurredAt), std::move(inputText),
                                                              std::move(scheduleId), std::move(studentId),
                                                              std::move(suggestedTopics), std::move(chosenTopics))),
                       QStringLiteral("phone record from draft"));
    }
    DraftFlight::Awaiter awaiter{flight};
    co_return co_await awaiter;
}

// Owns the save and passes its outcome to the flight. An exception ends here and reaches the
// callers through the flight, not through this detached task.
QCoro::Task<> MobileStore::_runDraftFlight(QString sessionId, std::shared_ptr<DraftFlight> flight,
                                           QCoro::Task<CounselRecordPtr> work)
{
    QPointer<MobileStore> self(this);
    try {
        CounselRecordPtr record = co_await work;
        flight->succeed(std::move(record));
    } catch (...) {
        // A failed save may be tried again.
        if (!self.isNull()) {
            // The entry is removed before the flight is failed, so a caller that wakes up and
            // retries at once starts a new flight instead of joining the failed one. Comparing the
            // pointer keeps a newer flight under the same id from being removed by an older one.
            const auto entry = m_draftFlights.constFind(sessionId);
            if (entry != m_draftFlights.constEnd() && *entry == flight)
                m_draftFlights.erase(entry);
        }
        flight->fail(std::current_exception());
    }
}

QCoro::Task<CounselRecordPtr> MobileStore::_addRecordFromDraftNow(QString draftText, QString formatKey,
                                                                  QString sessionId, QDateTime occurredAt,
                                                                  QString inputText, std::optional<QString> scheduleId,
                                                                  QString studentId, QList<CounselTopic> suggestedTopics,
                                                                  QList<CounselTopic> chosenTopics)
{
    QPointer<MobileStore> self(this);
    // Taken as a copy before the first await, because a refresh during the waits may replace the
    // store's own student list.
    const std::optional<Student> student = studentForId(studentId);
    if (!student)
        throw ArgumentException(QStringLiteral("studentId"), QStringLiteral("Unknown student."));

    // Without repositories the lookup for an existing row is skipped, and the call ends further
    // down with the storage exception before anything is written.
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    const std::shared_ptr<RepositorySet> repositories = scope ? scope->resources()->repositories : nullptr;
    if (repositories) {
        // A repeated save of the same draft (a retry, a restart) finds its row.
        auto reading = repositories->get(kSessions, sessionId);
        const std::optional<LocalMirrorRow> existing = co_await reading;
        // The stored row wins: the draft passed in is not written over it. The refresh is needed
        // because recordForId answers from what the store has loaded, which may not include the
        // row yet.
        if (existing) {
            if (self.isNull())
                throw StateException(QStringLiteral("The saved recovery record is unavailable."));
            auto hydrating = _showWrites();
            co_await hydrating;
            CounselRecordPtr stored = self.isNull() ? nullptr : recordForId(sessionId);
            if (!stored)
                throw StateException(QStringLiteral("The saved recovery record is unavailable."));
            co_return stored;
        }
        if (self.isNull())
            throw StateException(kRecordStorageUnavailable);
    }

    CounselRecordOptions options;
    options.recordId = sessionId;
    options.scheduleId = scheduleId;
    // Suggested and chosen topics are kept apart. The suggestions travel in the options, while the
    // record's own topics are the ones the teacher chose.
    options.suggestedTopics = topicLabelsOf(suggestedTopics);
    options.draftText = draftText;
    options.originalText = inputText;
    options.needsReview = true;
    options.status = kMutationDraftReady;
    options.history = {_stamp() + QStringLiteral(" — AI 초안 생성 (") + formatName(formatKey) + u')'};
    auto record = std::make_shared<CounselRecord>(student->classLabel, occurredAt, formatKey, sessionId,
                                                  QStringLiteral("글로 입력"), student->name, student->id,
                                                  topicLabelsOf(chosenTopics), std::move(options));

    if (!repositories)
        throw StateException(kRecordStorageUnavailable);
    // Repeats the record's values for the row under the same id, so that the record returned and
    // the one a later refresh builds describe the same session. A field added to one side usually
    // belongs on the other as well.
    SessionEntity session;
    session.id = sessionId;
    session.studentId = student->id;
    session.source = CounselSource::text;
    session.status = CounselSessionStatus::draftReady;
    session.occurredAt = occurredAt;
    session.academicYear = academicYearFor(occurredAt);
    session.pipeline = SessionPipeline::counsel;
    session.scheduleId = scheduleId;
    session.topics = chosenTopics;
    session.suggestedTopics = suggestedTopics;
    session.inputText = inputText;
    session.formatKey = formatKey;
    session.draftText = draftText;
    auto creating = repositories->createCounselSession(session, RecordCaptureSource::typed, true, sessionId);
    co_await creating;
    // The row exists by now, so a store that has gone away is no failure; only the history note,
    // the refresh and the sync request are skipped.
    if (self.isNull())
        co_return record;

    // The history line is not among the fields written to the session, so the store is given it
    // before the refresh rebuilds what is shown.
    _rememberRecordHistory(*record);
    auto after = _afterMutation();
    co_await after;
    co_return record;
}

// --- confirmation and topics ------------------------------------------------------------------

QCoro::Task<> MobileStore::confirmRecord(CounselRecordPtr record, QString text, QStringList topicLabels,
                                         std::optional<QString> startingText)
{
    // While the save runs, its own passes may mark the session in conflict:
    // the save tells the teacher of it, not a pass.
    QPointer<MobileStore> self(this);
    // Taken before the record is moved into the save, since it is needed again for the clean-up
    // afterwards.
    const QString sessionId = sessionIdFor(*record);
    m_savingSessions.insert(sessionId);
    bool keptApart = false;
    // The exception is held, not passed on at once, so that the session leaves m_savingSessions on
    // success and on failure alike. Left in the set, it would go on counting as being saved.
    std::exception_ptr failure;
    try {
        auto confirming = _confirmRecord(std::move(record), std::move(text), std::move(topicLabels),
                                         std::move(startingText));
        co_await std::move(confirming);
    } catch (const EditKeptApartException &) {
        keptApart = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self.isNull()) {
        m_savingSessions.remove(sessionId);
        // The caller is about to be told through the exception. If the conflict already shows on
        // the record, the session is noted as told; if it does not show yet, the note goes into
        // m_keptApartBySave so that the conflict can be matched to this save later.
        if (keptApart) {
            const CounselRecordPtr shown = recordForId(sessionId);
            if (shown && shown->hasConflict())
                m_toldKeptApart.insert(sessionId);
            else
                m_keptApartBySave.insert(sessionId);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Runs in a fixed order: compare the row with the text the edit began from, write the
// confirmation, save and sync the topics, compare the row again, and only then change the record
// in memory. Each comparison can end in EditKeptApartException, the first before this save touches
// the row's text and the second after the sync.
QCoro::Task<> MobileStore::_confirmRecord(CounselRecordPtr record, QString text, QStringList topicLabels,
                                          std::optional<QString> startingText)
{
    QPointer<MobileStore> self(this);
    const QString sessionId = sessionIdFor(*record);
    const MutationScope scope = _mutationScope();
    if (!scope.repositories)
        throw StateException(kRecordStorageUnavailable);
    // Never ends silently: the review screen must not report a record saved
    // that another account's sign-in kept from being confirmed.
    const auto ensureScope = [&] {
        // The store pointer is tested first, because the scope test reads members and would touch
        // a destroyed store otherwise.
        if (self.isNull() || !_isCurrentAccountScope(scope.generation, scope.token, scope.repositories))
            throw StateException(kConfirmAccountChanged);
    };
    ensureScope();

    auto reading = scope.repositories->get(kSessions, sessionId);
    const std::optional<LocalMirrorRow> row = co_await reading;
    ensureScope();
    // Skipped when the caller gives no starting text or the row is missing. If the edit began from
    // "A" and the row now reads "B", the two differ and the teacher's version is set aside; if it
    // still reads "A", the save goes on.
    if (startingText && row && sessionRowText(*row) != *startingText) {
        // Another device changed the text since this edit began: the row keeps
        // it, and the teacher's version goes aside as a conflict copy.
        auto keeping = scope.repositories->keepConflictCopy(
            kSessions, sessionId, confirmedVersion(text, topicLabels, m_clock.now().toUTC()));
        co_await keeping;
        ensureScope();
        auto hydrating = _showWrites();
        co_await hydrating;
        // The copy is already stored at this point, so an account change only cancels the extra
        // sync. The exception below is thrown either way, because the row does not hold the
        // teacher's text.
        if (!self.isNull() && _isCurrentAccountScope(scope.generation, scope.token, scope.repositories)
            && scope.syncEngine)
            launchDetached(scope.syncEngine->syncIfIdle(), QStringLiteral("Phone kept copy sync"));
        throw EditKeptApartException();
    }

    // Three ways to confirm: a session from another source is confirmed in the local repositories;
    // a voice session already confirmed only has its text replaced; a voice session still in draft
    // goes through the coordinator.
    if (record->sourceLabel() != kVoiceSourceLabel) {
        auto confirming = scope.repositories->confirmSession(sessionId, m_clock.now().toUTC(), text);
        co_await confirming;
    } else if (row && row->payload.value(kMutationStatus).text() == kMutationConfirmed) {
        // An unchanged text writes nothing, so confirming again without an edit does not touch the
        // final text. When it did change, the edit carries that one field and leaves status and
        // time out.
        if (row->payload.value(kMutationFinalText) != MirrorValue(text)) {
            MirrorPayload edit;
            edit.set(kMutationFinalText, text);
            auto writing = scope.repositories->put(kSessions, std::move(edit), sessionId);
            co_await writing;
        }
    } else {
        // Makes sure the server's draft is the one confirmed, and waits for the sync.
        auto confirming = m_coordinator.confirmDraft(sessionId, text, record->formatKey());
        co_await confirming;
    }
    ensureScope();

    // Also carries the confirmation to the server, since the topic save waits for a sync pass when
    // there is an engine. False means the account changed or the store went away, which must not
    // look like a finished save.
    auto saving = _saveRecordTopicsForScope(scope, record, topicLabels);
    const bool saved = co_await saving;
    if (!saved)
        throw StateException(kConfirmAccountChanged);
    ensureScope();
    if (scope.syncEngine) {
        // The service refused the push (another device had changed the row
        // meanwhile): the sync kept this text as a conflict copy and the row
        // took the service's version.
        auto rereading = scope.repositories->get(kSessions, sessionId);
        const std::optional<LocalMirrorRow> synced = co_await rereading;
        ensureScope();
        // A row that has disappeared counts as an empty text, so it differs from any text that is
        // not empty and is reported as kept apart.
        const QString stored = synced ? sessionRowText(*synced) : QString();
        // The repositories may have stored the cleaned form of the text, so either form counts as
        // this save's own. With "A" saved and "B" taken from the service, neither matches and the
        // teacher is told.
        if (stored != text && stored != scope.repositories->cleanDraftText(text)) {
            auto hydrating = _showWrites();
            co_await hydrating;
            throw EditKeptApartException();
        }
    }

    // The text, status and review flag change only after the checks above have passed, so a failed
    // save leaves them as they were. The topics are the exception: _saveRecordTopicsForScope has
    // already set them.
    record->setDraftText(text);
    record->setNeedsReview(false);
    record->setStatus(kMutationConfirmed);
    record->history().prepend(_stamp() + QStringLiteral(" — 교사 확인 후 저장"));
    _rememberRecordHistory(*record);
    auto hydrating = _showWrites();
    co_await hydrating;
    // The record is confirmed by now; an account change here only skips the sync.
    if (!self.isNull() && _isCurrentAccountScope(scope.generation, scope.token, scope.repositories)
        && scope.syncEngine)
        scope.syncEngine->schedule();
}

// Clears the conflict mark on the session row and refreshes so that the record is shown without
// it. The conflict copy itself is not touched by this method, and no sync is requested here.
QCoro::Task<> MobileStore::acknowledgeKeptApart(CounselRecordPtr record)
{
    auto repositories = _requireRepositories(QStringLiteral("record"));
    auto clearing = repositories->clearConflict(kSessions, sessionIdFor(*record));
    co_await clearing;
    auto hydrating = _showWrites();
    co_await hydrating;
}

// Has two ways to fail, and callers must handle both: it returns false when the account changed or
// the store is gone, so that each caller can word its own message, and it throws when the sync is
// missing, late or unsuccessful.
QCoro::Task<bool> MobileStore::_saveRecordTopicsForScope(MutationScope scope, CounselRecordPtr record,
                                                         QStringList topicLabels)
{
    QPointer<MobileStore> self(this);
    const auto current = [&] {
        return !self.isNull() && _isCurrentAccountScope(scope.generation, scope.token, scope.repositories);
    };
    SyncEngine *const engine = scope.syncEngine.get();
    // Only voice records insist on an engine. Others continue without one, and their topics are
    // then saved locally with no wait and no check against the server.
    if (record->sourceLabel() == kVoiceSourceLabel && !engine)
        throw StateException(QStringLiteral("Authenticated sync engine is unavailable."));
    const QString sessionId = sessionIdFor(*record);
    const QStringList wireNames = topicWireNames(topicLabels);

    if (!current())
        co_return false;
    auto writing = scope.repositories->put(kSessions, MirrorPayload{{QStringLiteral("topics"), wireNames}}, sessionId);
    co_await writing;

    if (!current())
        co_return false;
    if (engine) {
        // The pass asked for here and any that follow it must end within the
        // limit, counted on the store's clock.
        const QDateTime deadline = m_clock.now().addMSecs(std::chrono::milliseconds(topicSyncLimit).count());
        const auto remaining = [&] {
            // Clamped at zero, because a deadline already passed would otherwise give a negative
            // duration.
            return std::chrono::milliseconds(std::max<qint64>(0, m_clock.now().msecsTo(deadline)));
        };
        try {
            auto syncing = withTimeout(engine->syncNow(), remaining(), m_clock);
            co_await syncing;
            if (!current())
                co_return false;
            // The first wait covers the requested pass only. Waiting for idle lets follow-up
            // passes end too, so that the row is judged in its settled state.
            auto settling = withTimeout(engine->idle(), remaining(), m_clock);
            co_await settling;
        } catch (const TimeoutException &) {
            // The topics are in the local row by now, so this reports a sync that did not finish
            // in time and not a lost edit. Trying again writes the same topics once more.
            throw StateException(kTopicSyncTimedOut);
        }
    }

    if (!current())
        co_return false;
    auto reading = scope.repositories->get(kSessions, sessionId);
    const std::optional<LocalMirrorRow> row = co_await reading;
    if (engine) {
        const std::optional<AccountScope> &now = m_coordinator.scope();
        const bool sameEngine = !self.isNull() && now && now->resources()->syncEngine == scope.syncEngine;
        // A pass that ended is not proof enough. The engine must still be the open account's, have
        // no last error, and have left the row present and no longer dirty, since a dirty row
        // still holds changes the server has not taken.
        if (!sameEngine || engine->lastError() || !row || row->isDirty())
            throw StateException(kTopicSyncFailed);
    }
    if (!current())
        co_return false;

    // The record in memory follows only after the row is written and, with an engine, synced, so
    // screens do not show topics that were refused.
    record->topics() = topicLabels;
    _notify();
    co_return true;
}

// Saves topics alone, leaving text and status as they are. The scope is taken before the first
// await, so the account open at the call is the one every later check is made against.
QCoro::Task<> MobileStore::saveRecordTopics(CounselRecordPtr record, QStringList topicLabels)
{
    const MutationScope scope = _mutationScope();
    if (!scope.repositories)
        throw StateException(kRecordStorageUnavailable);
    auto saving = _saveRecordTopicsForScope(scope, std::move(record), std::move(topicLabels));
    if (!co_await saving)
        throw StateException(kTopicsAccountChanged);
}

// --- another format -------------------------------------------------------------------------

QCoro::Task<> MobileStore::reformatRecord(CounselRecordPtr record, QString formatKey, QStringList topicLabels,
                                          std::optional<QString> cachedDraft,
                                          std::function<void(const QString &)> onDraftChanged)
{
    QPointer<MobileStore> self(this);
    const MutationScope scope = _mutationScope();
    const QString sessionId = sessionIdFor(*record);
    if (!scope.repositories)
        throw StateException(kRecordStorageUnavailable);
    const auto ensureScope = [&] {
        if (self.isNull())
            throw StateException(kReformatAccountChanged);
        _ensureCurrentAccountScope(scope.generation, scope.token, scope.repositories);
    };

    // A draft supplied by the caller saves the request to the server. Both ways then join in the
    // same write, but only a newly made draft gets a history line.
    QString draft;
    if (cachedDraft) {
        draft = *cachedDraft;
    } else {
        auto streaming = _streamDraft(scope, record, formatKey, topicLabels, std::move(onDraftChanged));
        draft = co_await streaming;
        ensureScope();
    }

    // Format, text and status go in one write, so the row is not left with a new format around an
    // old draft. The status returns to draft_ready, which means a session confirmed before has to
    // be confirmed again.
    MirrorPayload edit{{QStringLiteral("format_key"), formatKey},
                       {QStringLiteral("draft_text"), draft},
                       {kMutationStatus, kMutationDraftReady}};
    auto writing = scope.repositories->put(kSessions, std::move(edit), sessionId);
    co_await writing;
    ensureScope();

    // Changed only after the row is written and the scope checked again, so a failed write or a
    // changed account leaves the record on screen as it was.
    record->setFormatKey(formatKey);
    record->setDraftText(draft);
    record->setNeedsReview(true);
    record->setStatus(kMutationDraftReady);
    if (!cachedDraft)
        record->history().prepend(_stamp() + QStringLiteral(" — 다른 형식으로 재정리 (") + formatName(formatKey) + u')');
    _rememberRecordHistory(*record);
    auto hydrating = _showWrites();
    co_await hydrating;
    ensureScope();
    if (scope.syncEngine)
        scope.syncEngine->schedule();
}

// Shows the draft while it grows and returns the finished text without writing it anywhere;
// storing it is left to reformatRecord. An account change in the middle ends in an exception, so a
// partial draft is not returned as a whole one.
QCoro::Task<QString> MobileStore::_streamDraft(MutationScope scope, CounselRecordPtr record, QString formatKey,
                                               QStringList topicLabels,
                                               std::function<void(const QString &)> onDraftChanged)
{
    QPointer<MobileStore> self(this);
    const auto sameScope = [&] {
        return !self.isNull() && _isSameAccountScope(scope.generation, scope.token, scope.repositories);
    };
    const auto report = [&](const QString &text) {
        if (onDraftChanged)
            onDraftChanged(text);
    };
    // Shared with the client's callback, which holds its own reference, so the callback does not
    // depend on this coroutine's frame still being there.
    auto finalDraft = std::make_shared<std::optional<QString>>();
    // Dropping the stream aborts the transfer: it is dropped on every way out.
    std::optional<QCoro::AsyncGenerator<QString>> stream;
    // The source is the record's original text where it has one, else its current draft, so that
    // reformatting starts from what was entered and not from an earlier rewording.
    stream.emplace(m_coordinator.client().summarizeTextStream(
        formatKey, [finalDraft](const QString &text) { *finalDraft = text; }, record->occurredAt(),
        sessionIdFor(*record), record->studentName(), record->originalText().value_or(record->draftText()),
        topicWireNames(topicLabels)));
    QString accumulated;
    try {
        auto begin = stream->begin();
        auto it = co_await begin;
        while (it != stream->end()) {
            // Checked before each piece is used, so text that arrives after an account change is
            // not reported to the screen.
            if (!sameScope())
                throw StateException(kReformatAccountChanged);
            // Reports the whole text so far and not just the new piece: the pieces "ab" and "cd"
            // are reported as "ab" and then "abcd".
            accumulated += *it;
            report(accumulated);
            auto next = ++it;
            co_await next;
        }
    } catch (...) {
        stream.reset();
        throw;
    }
    stream.reset();
    if (!sameScope())
        throw StateException(kReformatAccountChanged);
    // The complete text from the callback wins over the joined pieces, which serve only when no
    // such text came. If the two differ it is reported once more, so the screen ends on the same
    // text that is returned.
    const QString draft = finalDraft->value_or(accumulated);
    if (draft != accumulated)
        report(draft);
    co_return draft;
}

// --- links and memos ---------------------------------------------------------------------------

QCoro::Task<> MobileStore::_throughMemoService(QString unavailable,
                                               std::function<QCoro::Task<>(ObservationMemoService &)> work)
{
    // The scope's parts outlive the service while it works.
    const std::shared_ptr<RepositorySet> repositories = _mutationScope().repositories;
    // Built anew for each operation and null when it cannot be provided; the caller supplies the
    // message because links and memos word it differently.
    const std::unique_ptr<ObservationMemoService> service = observationMemoService();
    if (!service)
        throw StateException(unavailable);
    // The function object is a parameter of this coroutine and so lives until the work has ended.
    // That matters because a lambda coroutine reaches its captures through the lambda object and
    // does not keep it alive. If the work throws, the refresh and the sync request below are
    // skipped.
    auto working = work(*service);
    co_await working;
    auto after = _afterMutation();
    co_await after;
}

QCoro::Task<> MobileStore::addRecordStudent(QString recordId, QString studentId, bool makePrimary)
{
    // Capturing by reference holds here because the task is awaited before this coroutine returns,
    // so the parameters outlive the work. The other memo and link operations below rely on the
    // same thing.
    auto linking = _throughMemoService(kRecordStorageUnavailable, [&](ObservationMemoService &service) -> QCoro::Task<> {
        auto adding = service.addStudentLink(recordId, studentId, makePrimary);
        co_await adding;
    });
    co_await linking;
}

QCoro::Task<> MobileStore::removeRecordStudent(QString recordId, QString studentId,
                                               std::optional<QString> replacementPrimaryStudentId)
{
    auto unlinking = _throughMemoService(kRecordStorageUnavailable, [&](ObservationMemoService &service) -> QCoro::Task<> {
        auto removing = service.removeStudentLink(recordId, studentId, replacementPrimaryStudentId);
        co_await removing;
    });
    co_await unlinking;
}

QCoro::Task<QString> MobileStore::createObservationMemo(QString text, RecordCaptureSource captureSource,
                                                        std::optional<QList<MemoStudentLink>> studentLinks)
{
    // Filled in by the work through a reference. The id is returned only after _throughMemoService
    // has run the refresh, so the caller receives it once the store has had the chance to load the
    // memo.
    QString recordId;
    auto creating = _throughMemoService(kMemoStorageUnavailable, [&](ObservationMemoService &service) -> QCoro::Task<> {
        MemoCreateOptions options;
        options.captureSource = captureSource;
        options.studentLinks = studentLinks;
        auto writing = service.createMemo(text, std::move(options));
        recordId = co_await writing;
    });
    co_await creating;
    co_return recordId;
}

QCoro::Task<> MobileStore::updateObservationMemo(QString recordId, QString text, QSet<QString> addedStudentIds,
                                                 QSet<QString> removedStudentIds)
{
    // Students are passed as additions and removals, not as the full list, so links named in
    // neither set are not part of the request.
    auto updating = _throughMemoService(kMemoStorageUnavailable, [&](ObservationMemoService &service) -> QCoro::Task<> {
        auto writing = service.updateMemo(recordId, text, addedStudentIds, removedStudentIds);
        co_await writing;
    });
    co_await updating;
}

QCoro::Task<> MobileStore::deleteObservationMemo(QString recordId)
{
    auto deleting = _throughMemoService(kMemoStorageUnavailable, [&](ObservationMemoService &service) -> QCoro::Task<> {
        auto writing = service.deleteMemo(recordId);
        co_await writing;
    });
    co_await deleting;
}

// --- the trash ------------------------------------------------------------------------------------

QCoro::Task<> MobileStore::deleteRecord(CounselRecordPtr record)
{
    const QString sessionId = sessionIdFor(*record);
    // Without repositories there is nothing to delete and the call goes on quietly to the refresh,
    // whereas the restore operations below throw. The deletion is a soft one, so
    // restoreCounselRecord can bring the session back.
    if (const std::shared_ptr<RepositorySet> repositories = _mutationScope().repositories) {
        auto deleting = repositories->sessions().softDelete(sessionId);
        co_await deleting;
    }
    auto after = _afterMutation();
    co_await after;
}

QCoro::Task<> MobileStore::restoreCoreRecord(QString recordId)
{
    // Restores by id in the records table; restoreCounselRecord does the same in the sessions
    // table. Using the wrong one of the two would look the id up in the wrong table.
    const std::shared_ptr<RepositorySet> repositories = _requireRepositories(QStringLiteral("record"));
    auto restoring = repositories->restore(kRecords, recordId);
    co_await restoring;
    auto after = _afterMutation();
    co_await after;
}

QCoro::Task<> MobileStore::restoreCounselRecord(CounselRecordPtr record)
{
    const std::shared_ptr<RepositorySet> repositories = _requireRepositories(QStringLiteral("record"));
    // The id comes from the record the trash still holds, and the refresh that follows lets the
    // session appear among the live ones again before a sync is requested.
    auto restoring = repositories->restore(kSessions, sessionIdFor(*record));
    co_await restoring;
    auto after = _afterMutation();
    co_await after;
}

} // namespace norvash::mobile
