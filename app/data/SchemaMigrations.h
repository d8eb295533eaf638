#pragma once

#include <QStringList>

namespace norvash {

class SqlConnection;
class TableDeclaration;

// The numbered upgrade steps that bring an account database written by an
// earlier release to the current schema. Each step has a condition on the
// stored version; the steps are tested and run strictly in order.
//
// The steps are not one transaction (only each table rebuild and the session
// backfill are), so an upgrade that dies part-way leaves the steps before
// the failure done. The next open runs the same steps again from the same
// stored version, and each of them tolerates a second run.
class SchemaMigrations final {
public:
    static void upgrade(SqlConnection &connection, int from);

    // The twelve evidence methodology columns as plain definitions (no CHECK),
    // in the order they are added to an older evidence_items table.
    static const QStringList &evidenceMethodologyColumns();
    // Adds the methodology columns evidence_items lacks; every open runs it.
    static void addEvidenceMethodologyColumns(SqlConnection &connection);

    // Gives every session without a record its own record (and, with a
    // student, its primary link). Ids are name-based on the session id, so
    // running it again inserts nothing new.
    static void _backfillSessionRecords(SqlConnection &connection);

private:
    // Topic lists and format keys in place of the single legacy topic and
    // preset of sessions and queued recordings.
    static void _convertLegacySummaryFields(SqlConnection &connection);
    // Without these keys the next pull starts from the beginning.
    static void _clearPullKeys(SqlConnection &connection);
    static void _clearPullKeysAndCursor(SqlConnection &connection);
};

} // namespace norvash
