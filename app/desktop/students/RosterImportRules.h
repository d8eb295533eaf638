#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "domain/roster/RosterPasteParser.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace norvash {

class RepositorySet;

// What the roster import does with one parsed line.
enum class _RosterImportAction {
    add,            // a new student with the line's name and number
    renameExisting, // the student holding the number takes the line's name
    skipExisting,   // the student holding the number already has exactly this name
    skipCollision,  // the number is taken (by another name, or by an earlier line)
};

// One parsed line as the import would treat it.
struct _RosterImportPreview {
    ParsedRosterRow row;
    // The line's own number, or the one given to a line without one.
    qint64 number = 0;
    _RosterImportAction action = _RosterImportAction::add;
    // The stored student holding the number; none when an earlier line took it.
    std::optional<LocalMirrorRow> existing;
    // The earlier line of the same text that took the number, if one did.
    std::optional<int> takenByLine;
};

// What one rename replaced, to write it back.
struct _RosterRenameUndo {
    QString studentId;
    std::optional<QString> classId;
    std::optional<qint64> number;
    QString previousName;

    friend bool operator==(const _RosterRenameUndo &, const _RosterRenameUndo &) = default;
};

// A saved import: the added students in the order written, and the renames.
struct _RosterImportBatch {
    QStringList addedIds;
    QList<_RosterRenameUndo> renames;
};

// Rename choices by the parsed line's number: true renames the stored student.
using RosterRenameChoices = QHash<int, bool>;

// The entries of the parsed rows against the stored students of the class:
// numbers are handed out to lines without one (skipping every stored number
// and every number an earlier line took, never past the highest class
// number), and each line is matched with the stored student of its number,
// names compared in composed form. Students without an integer number take
// no part. Pure.
QList<_RosterImportPreview> rosterImportPreview(const QList<LocalMirrorRow> &existing, const RosterPasteResult &parsed,
                                                const RosterRenameChoices &renameChoices);

// The line under an entry: "새로 추가", "이미 있음(건너뜀)",
// "번호 겹침 · 지금 3번은 김민준", or for a number an earlier line took
// "번호 겹침 · 3번은 2번째 줄에 먼저 있어요".
QString rosterImportStatusText(const _RosterImportPreview &entry);
// Whether the entry offers "건너뛰기" / "기존 학생 이름 바꾸기".
bool rosterImportOffersRename(const _RosterImportPreview &entry);
// "2명 추가, 1명 수정".
QString rosterImportResultMessage(const _RosterImportBatch &batch);
// "3번째 줄 · 번호는 1 이상이어야 해요."
QString rosterImportErrorLine(const RosterPasteError &error);
// The height of the dialog in a window this tall: 68 % within 420–600.
int rosterImportDialogHeight(int windowHeight);

// Writes the entries in one transaction of the account database: a class
// "우리 반" of the school year of `now` first when `classId` is none, then
// each added student and each rename. Everything or nothing is written; the
// mutation hook runs once after the commit.
QCoro::Task<_RosterImportBatch> writeRosterImport(RepositorySet &repositories, std::optional<QString> classId,
                                                  QList<_RosterImportPreview> entries, QDateTime now);
// Takes a saved import back in one transaction: soft-deletes the added
// students, then writes the previous names back. A class made by the save stays.
QCoro::Task<> undoRosterImport(RepositorySet &repositories, _RosterImportBatch batch);

// The one undo of a saved import: the first run takes it back, every later
// run (also after a failed first one) does nothing.
class RosterImportUndo final {
public:
    // `owner` keeps the repositories alive while the undo is offered.
    RosterImportUndo(RepositorySet &repositories, _RosterImportBatch batch, std::shared_ptr<void> owner = {});

    bool used() const { return m_used; }
    // True when it was undone, false when the undo failed, none when it had
    // already been used.
    QCoro::Task<std::optional<bool>> run();

private:
    RepositorySet &m_repositories;
    _RosterImportBatch m_batch;
    std::shared_ptr<void> m_owner;
    bool m_used = false;
};

} // namespace norvash
