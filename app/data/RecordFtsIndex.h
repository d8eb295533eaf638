#pragma once

#include <QString>
#include <QStringList>

namespace norvash {

class SqlConnection;

// The trigram full-text index over records (`records_fts`): one row per live
// record holding its body plus the final text of its confirmed session, and
// its summary plus the summary of its finished AI extraction. Nine triggers
// keep it current; every open rebuilds it in full, so anything the triggers
// missed (or a file last opened by a library without FTS5) is corrected then.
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
    static bool prepare(SqlConnection &connection, bool forceFailure = false);

    // The prefix of the debug line written when the index cannot be prepared.
    static QString unavailableLogPrefix();
};

} // namespace norvash
