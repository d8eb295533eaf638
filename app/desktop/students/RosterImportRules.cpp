/*
 * Turns parsed roster lines into planned changes to a class, writes those changes, and can take
 * them back. The preview compares each line with the stored students and gives it a number and an
 * action; the status text, the rename offer and the write then read that same entry without
 * deciding again. The write runs in one transaction and returns a batch of the new ids and the
 * earlier names, which the result message counts and the undo replays in reverse. The preview
 * functions touch no repository, so they work purely from their arguments.
 */
#include "desktop/students/RosterImportRules.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "api/MutationErrors.h"
#include "domain/SchoolYear.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

// The preview reads stored students by these keys, and both the save and the undo write by them,
// so a changed key has to match what the stored rows hold.
const QString kRosterStudentsTable = QStringLiteral("students");
const QString kRosterClassIdKey = QStringLiteral("class_id");
const QString kRosterNameKey = QStringLiteral("name");
const QString kRosterNumberKey = QStringLiteral("number");

// Empty when the key is missing or its value is not an integer. Such a student holds no number in
// the preview, so a pasted line can never collide with it.
std::optional<qint64> rosterStoredNumber(const LocalMirrorRow &row)
{
    if (const MirrorValue *value = row.payload.find(kRosterNumberKey))
        if (const qint64 *number = value->get<qint64>())
            return *number;
    return std::nullopt;
}

std::optional<QString> rosterStoredText(const LocalMirrorRow &row, const QString &key)
{
    if (const MirrorValue *value = row.payload.find(key))
        return value->text();
    return std::nullopt;
}

QString rosterNewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// Entries come out in the order of the parsed rows, one for each, and that order matters: an
// earlier line takes a free number before a later one. A numberless line may thus take a number
// that a later line spells out, and the later line then becomes the collision.
QList<_RosterImportPreview> rosterImportPreview(const QList<LocalMirrorRow> &existing, const RosterPasteResult &parsed,
                                                const RosterRenameChoices &renameChoices)
{
    // Positions in `existing`; a later student with the same number wins.
    QHash<qint64, qsizetype> byNumber;
    byNumber.reserve(existing.size());
    for (qsizetype i = 0; i < existing.size(); ++i)
        if (const std::optional<qint64> number = rosterStoredNumber(existing[i]))
            byNumber.insert(*number, i);
    // Numbers that may not be handed out: those of stored students, joined by each number a line
    // newly takes. Kept apart from `byNumber`, which must hold stored students only because a hit
    // there leads to the rename choice.
    QSet<qint64> used;
    used.reserve(byNumber.size() + parsed.rows.size());
    for (auto it = byNumber.cbegin(); it != byNumber.cend(); ++it)
        used.insert(it.key());
    // The line of the text that first took each number.
    QHash<qint64, int> lineByNumber;
    lineByNumber.reserve(parsed.rows.size());
    // Where the search for a free number resumes. Numbers are never released during the loop, so
    // everything below it that was passed over stays taken and need not be tried again.
    qint64 next = 1;

    QList<_RosterImportPreview> entries;
    entries.reserve(parsed.rows.size());
    for (const ParsedRosterRow &row : parsed.rows) {
        _RosterImportPreview entry;
        entry.row = row;
        if (row.number) {
            entry.number = *row.number;
        } else {
            // Takes the lowest free number from `next` on. With 1, 2 and 4 stored, three
            // numberless lines get 3, 5 and 6: the first search passes 1 and 2, the second starts
            // at 4 and passes it.
            qint64 n = next;
            while (used.contains(n))
                ++n;
            entry.number = n;
            next = n + 1;
        }
        const auto holder = byNumber.constFind(entry.number);
        // Tested before the other cases so that a number past the limit is never recorded as
        // taken. The entry keeps both `existing` and `takenByLine` empty, which is how the status
        // text recognises this case.
        if (entry.number > RosterPasteParser::maxNumber) {
            // Every class number is taken: nothing left to hand out.
            entry.action = _RosterImportAction::skipCollision;
        } else if (holder == byNumber.cend()) {
            const auto taker = lineByNumber.constFind(entry.number);
            if (taker != lineByNumber.cend())
                entry.takenByLine = *taker;
            else
                lineByNumber.insert(entry.number, row.line);
            used.insert(entry.number);
            entry.action = entry.takenByLine ? _RosterImportAction::skipCollision : _RosterImportAction::add;
        } else {
            const LocalMirrorRow &stored = existing[*holder];
            // Kept for the skipped and renamed cases alike: the status text shows the stored name,
            // and the save takes the student's id and old values from here.
            entry.existing = stored;
            const std::optional<QString> storedName = rosterStoredText(stored, kRosterNameKey);
            // The stored name is composed first, so Hangul stored as separate jamo still equals
            // the same name in composed form and is not reported as a collision.
            if (storedName && storedName->normalized(QString::NormalizationForm_C) == row.name)
                entry.action = _RosterImportAction::skipExisting;
            else if (renameChoices.value(row.line, false))
                entry.action = _RosterImportAction::renameExisting;
            else
                entry.action = _RosterImportAction::skipCollision;
        }
        entries.append(std::move(entry));
    }
    return entries;
}

// A skipped collision has three causes, told apart by which field is set: `takenByLine` for an
// earlier line, neither field when the numbers ran out, and `existing` for a stored student. A
// chosen rename shares the last wording, so the current name stays visible beside the choice.
QString rosterImportStatusText(const _RosterImportPreview &entry)
{
    switch (entry.action) {
    case _RosterImportAction::add:
        return QStringLiteral("새로 추가");
    case _RosterImportAction::skipExisting:
        return QStringLiteral("이미 있음(건너뜀)");
    case _RosterImportAction::renameExisting:
    case _RosterImportAction::skipCollision:
        break;
    }
    if (entry.takenByLine)
        return QStringLiteral("번호 겹침 · ") + QString::number(entry.number) + QStringLiteral("번은 ")
            + QString::number(*entry.takenByLine) + QStringLiteral("번째 줄에 먼저 있어요");
    if (!entry.existing)
        return QStringLiteral("번호 겹침 · %1번까지 모두 쓰였어요").arg(RosterPasteParser::maxNumber);
    const QString storedName = rosterStoredText(*entry.existing, kRosterNameKey).value_or(QString());
    return QStringLiteral("번호 겹침 · 지금 ") + QString::number(entry.number) + QStringLiteral("번은 ") + storedName;
}

bool rosterImportOffersRename(const _RosterImportPreview &entry)
{
    // True whether or not the rename is chosen, so the choice can still be switched back.
    // Collisions with another line and exhausted numbers have no stored student to rename and
    // offer nothing.
    return entry.existing.has_value() && entry.action != _RosterImportAction::skipExisting;
}

QString rosterImportResultMessage(const _RosterImportBatch &batch)
{
    return QString::number(batch.addedIds.size()) + QStringLiteral("명 추가, ") + QString::number(batch.renames.size())
        + QStringLiteral("명 수정");
}

QString rosterImportErrorLine(const RosterPasteError &error)
{
    return QString::number(error.line) + QStringLiteral("번째 줄 · ") + error.message;
}

int rosterImportDialogHeight(int windowHeight)
{
    // 68% of the window height, kept within 420 to 600: a window of 800 gives 544, one of 600
    // gives 408 and so 420, one of 1000 gives 680 and so 600.
    return std::clamp(int(std::lround(windowHeight * 0.68)), 420, 600);
}

// The arguments other than the repositories are taken by value because the coroutine can outlive
// the caller's variables across a suspension; the repositories must stay alive until it finishes.
// Entries with a skip action write nothing.
QCoro::Task<_RosterImportBatch> writeRosterImport(RepositorySet &repositories, std::optional<QString> classId,
                                                  QList<_RosterImportPreview> entries, QDateTime now)
{
    auto writing = repositories.database().transaction(
        [&repositories, classId, entries = std::move(entries), now](Transaction transaction) -> QCoro::Task<_RosterImportBatch> {
            _RosterImportBatch batch;
            QString targetClass = classId.value_or(QString());
            // Without a class, one is made inside the same transaction as its students, for the
            // school year of `now`. Its id is created here because the student rows below need it.
            if (!classId) {
                // The class's own write tells the account once the whole save has committed.
                targetClass = rosterNewId();
                auto creating = repositories.classes().put(
                    ClassEntity{targetClass, academicYearFor(now), std::nullopt, QStringLiteral("우리 반")}, transaction);
                co_await std::move(creating);
            }
            for (const _RosterImportPreview &entry : entries) {
                if (entry.action == _RosterImportAction::add) {
                    const QString id = rosterNewId();
                    batch.addedIds.append(id);
                    auto adding = repositories.put(kRosterStudentsTable,
                                                   MirrorPayload{{kRosterClassIdKey, targetClass},
                                                                 {kRosterNameKey, entry.row.name},
                                                                 {kRosterNumberKey, entry.number}},
                                                   id, false, transaction);
                    co_await std::move(adding);
                } else if (entry.action == _RosterImportAction::renameExisting && entry.existing) {
                    const LocalMirrorRow &stored = *entry.existing;
                    // The old values come from the row the preview saw and are noted before the
                    // write replaces the name; the undo has no other source for them.
                    _RosterRenameUndo undo{stored.id, rosterStoredText(stored, kRosterClassIdKey),
                                           rosterStoredNumber(stored),
                                           rosterStoredText(stored, kRosterNameKey).value_or(QString())};
                    batch.renames.append(undo);
                    // Class and number go in again as they were stored; only the name comes from
                    // the pasted line.
                    auto renaming = repositories.put(kRosterStudentsTable,
                                                     MirrorPayload{{kRosterClassIdKey, MirrorValue(undo.classId)},
                                                                   {kRosterNameKey, entry.row.name},
                                                                   {kRosterNumberKey, MirrorValue(undo.number)}},
                                                     stored.id, false, transaction);
                    co_await std::move(renaming);
                }
            }
            // One notice for the whole import rather than one per student.
            if (classId && (!batch.addedIds.isEmpty() || !batch.renames.isEmpty()))
                transaction.afterCommit([&repositories] { repositories.notifyMutation(); });
            co_return batch;
        });
    _RosterImportBatch batch = co_await std::move(writing);
    co_return batch;
}

// Removes the added students and gives the renamed ones their earlier name, class and number, all
// in one transaction. It touches students only: a class made by the save stays.
QCoro::Task<> undoRosterImport(RepositorySet &repositories, _RosterImportBatch batch)
{
    auto undoing = repositories.database().transaction(
        [&repositories, batch = std::move(batch)](Transaction transaction) -> QCoro::Task<> {
            for (const QString &id : batch.addedIds) {
                auto removing = repositories.softDelete(kRosterStudentsTable, id, false, transaction);
                co_await std::move(removing);
            }
            for (const _RosterRenameUndo &rename : batch.renames) {
                auto restoring = repositories.put(kRosterStudentsTable,
                                                  MirrorPayload{{kRosterClassIdKey, MirrorValue(rename.classId)},
                                                                {kRosterNameKey, rename.previousName},
                                                                {kRosterNumberKey, MirrorValue(rename.number)}},
                                                  rename.studentId, false, transaction);
                co_await std::move(restoring);
            }
            if (!batch.addedIds.isEmpty() || !batch.renames.isEmpty())
                transaction.afterCommit([&repositories] { repositories.notifyMutation(); });
        });
    co_await std::move(undoing);
}

// The repositories are held by reference, so `owner` is what can keep them alive while the undo is
// on offer; with a null owner the caller has to see to that.
RosterImportUndo::RosterImportUndo(RepositorySet &repositories, _RosterImportBatch batch, std::shared_ptr<void> owner)
    : m_repositories(repositories)
    , m_batch(std::move(batch))
    , m_owner(std::move(owner))
{
}

// Gives true when the undo went through, false when it failed, and nothing when it had already
// been used. A second call during a running undo also gets nothing, since the flag is set before
// the first suspension.
QCoro::Task<std::optional<bool>> RosterImportUndo::run()
{
    if (m_used)
        co_return std::nullopt;
    // Marked before the work starts: a failed undo is not offered again.
    m_used = true;
    // A failure is logged and turned into false, so the awaiting caller gets a result rather than
    // an exception from the undo.
    try {
        auto undoing = undoRosterImport(m_repositories, m_batch);
        co_await std::move(undoing);
    } catch (...) {
        logHandledError(QStringLiteral("Roster import undo"), std::current_exception(), QString());
        co_return false;
    }
    co_return true;
}

} // namespace norvash
