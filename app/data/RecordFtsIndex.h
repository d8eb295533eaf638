#pragma once

#include <QString>
#include <QStringList>

namespace norvash {

class SqlConnection;

// The trigram full-text index over records (`records_fts`): one row per live
// record, under the record's rowid, holding its body plus the final text of
// its confirmed session, and its summary plus the summary of its finished AI
// extraction. Nine triggers keep it current, deleting and replacing by rowid.
// An open rebuilds it only when it was just created or had an older shape,
// when a schema step ran in that open, when an earlier open ran without it
// (its writes bypassed the triggers), or when its row count differs from the
// live records'. (No code runs VACUUM, which could renumber the rowids.)
class RecordFtsIndex {
public:
    // The nine trigger names, in creation order.
    static const QStringList &triggerNames();

    // Creates the table and triggers and rebuilds the index, when `records`,
    // `sessions` and `record_extractions` all exist. Never throws: on any
    // failure (typically FTS5 or the trigram tokenizer missing) it removes
    // whatever it created, logs one debug line and gives false. Otherwise it
    // gives whether `records_fts` exists. Runs on the database worker.
    //
    // `forceFailure` is a test seam: the block fails after the table and the
    // triggers were created, as a broken library would.
    //
    // `schemaChanged`: the open created or upgraded the schema, so rebuild.
    static bool prepare(SqlConnection &connection, bool forceFailure = false, bool schemaChanged = false);

    // The sync_state_rows key marking that an open ran without the index.
    static QString staleStateKey();

    // The prefix of the debug line written when the index cannot be prepared.
    static QString unavailableLogPrefix();
};

} // namespace norvash
