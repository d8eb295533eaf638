#pragma once

#include "core/Json.h"
#include "services/scheduleimport/ImportPreview.h"

#include <QList>
#include <QString>

#include <optional>

namespace norvash {

// Where an import stands; stored in import_journal.state by name. failed:
// the journal could not be read back, so the import cannot go on (last_error
// says why); it can still be undone.
enum class ImportJournalState { prepared, serverCreated, localWritten, pushed, undone, failed };

QString importJournalStateName(ImportJournalState state);
// Throws FormatException for any other text.
ImportJournalState importJournalStateFromName(const QString &name);

// One row of import_journal, decoded.
struct ImportJournalEntry {
    QString id;
    QString fileName;
    ImportJournalState state = ImportJournalState::prepared;
    QList<ImportScheduleRow> rows;
    // The preview's error rows, as stored.
    QList<Json> errors;
    // The most recent failure, until the next successful step.
    std::optional<QString> lastError;
};

// An unfinished journal that could not be read back, marked failed.
struct UnreadableImportJournal {
    QString id;
    QString fileName;
    // What was wrong, as kept in last_error.
    QString message;
};

} // namespace norvash
