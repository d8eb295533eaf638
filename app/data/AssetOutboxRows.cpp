/*
 * Declares the outbox table and converts its rows both ways between SQL values and typed structs.
 * CompanionTable::select turns each result row into an AssetOutboxRow through fromRow, while its
 * insert and update take their values from the companion, where both paths share collectAssetRow.
 * The column names are spelled out in the declaration, the reader and the collector, so a column
 * added or renamed in one must change in the other two.
 */
#include "data/AssetOutboxRows.h"

#include "data/PartialRow.h"

namespace norvash {

using Column = ColumnDeclaration;

const TableDeclaration &AssetOutboxRows::declaration()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid. The
    // default of 0 on attempts is what lets an insert leave that column out.
    static const TableDeclaration table(QStringLiteral("asset_outbox_rows"), {
        Column::text(QStringLiteral("id")),
        Column::text(QStringLiteral("record_id")).references(QStringLiteral("records (id)")),
        Column::text(QStringLiteral("kind")),
        Column::text(QStringLiteral("local_path")),
        Column::text(QStringLiteral("sha256")),
        Column::integer(QStringLiteral("size_bytes")),
        Column::text(QStringLiteral("content_type")),
        Column::text(QStringLiteral("original_filename")),
        Column::integer(QStringLiteral("ord")),
        Column::text(QStringLiteral("state")),
        Column::integer(QStringLiteral("attempts")).defaultsTo(0),
        Column::text(QStringLiteral("last_error")).nullable(),
        Column::dateTime(QStringLiteral("created_at")),
    }, {QStringLiteral("id")});
    return table;
}

AssetOutboxRow AssetOutboxRow::fromRow(const SqlRow &row, const QString &tablePrefix)
{
    // With the prefix "a" the id is looked up as "a.id", with an empty one as plain "id"; a join
    // needs the prefix when both tables have such a column.
    const PrefixedColumns c(tablePrefix);
    AssetOutboxRow out;
    out.id = row.text(c("id"));
    out.recordId = row.text(c("record_id"));
    out.kind = row.text(c("kind"));
    out.localPath = row.text(c("local_path"));
    out.sha256 = row.text(c("sha256"));
    out.sizeBytes = row.integer(c("size_bytes"));
    out.contentType = row.text(c("content_type"));
    out.originalFilename = row.text(c("original_filename"));
    out.ord = row.integer(c("ord"));
    out.state = row.text(c("state"));
    out.attempts = row.integer(c("attempts"));
    // The one nullable column, read as an optional so that NULL does not turn into an empty text.
    out.lastError = row.optionalText(c("last_error"));
    out.createdAt = row.dateTime(c("created_at"));
    return out;
}

namespace {

SqlRow collectAssetRow(const AssetOutboxRowsCompanion &row, PartialRow::Mode mode)
{
    using Need = PartialRow::Need;
    PartialRow out(AssetOutboxRows::declaration().name(), mode);
    out.add(QStringLiteral("id"), row.id, Need::Required);
    out.add(QStringLiteral("record_id"), row.recordId, Need::Required);
    out.add(QStringLiteral("kind"), row.kind, Need::Required);
    out.add(QStringLiteral("local_path"), row.localPath, Need::Required);
    out.add(QStringLiteral("sha256"), row.sha256, Need::Required);
    out.add(QStringLiteral("size_bytes"), row.sizeBytes, Need::Required);
    out.add(QStringLiteral("content_type"), row.contentType, Need::Required);
    out.add(QStringLiteral("original_filename"), row.originalFilename, Need::Required);
    out.add(QStringLiteral("ord"), row.ord, Need::Required);
    out.add(QStringLiteral("state"), row.state, Need::Required);
    out.add(QStringLiteral("attempts"), row.attempts, Need::Optional);
    // An absent slot leaves the stored error alone, while a present std::nullopt writes NULL and
    // so clears it.
    out.add(QStringLiteral("last_error"), row.lastError);
    out.add(QStringLiteral("created_at"), row.createdAt, Need::Required);
    return out.values();
}

} // namespace

SqlRow AssetOutboxRowsCompanion::insertValues() const
{
    return collectAssetRow(*this, PartialRow::Mode::Insert);
}

SqlRow AssetOutboxRowsCompanion::updateValues() const
{
    // When no slot is present and the values come back empty, CompanionTable::update runs no SQL
    // and reports 0 rows.
    return collectAssetRow(*this, PartialRow::Mode::Update);
}

} // namespace norvash
