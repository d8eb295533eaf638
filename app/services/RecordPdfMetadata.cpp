#include "services/RecordPdfMetadata.h"

#include "core/Errors.h"
#include "data/AppDatabase.h"
#include "domain/RecordIntegrity.h"

#include <QSet>

namespace norvash {

namespace {

// SQLite's default limit on host parameters is far above this; the chunk
// keeps each statement small whatever the size of the batch.
constexpr qsizetype kIdsPerStatement = 400;

// Seconds since the epoch, or an ISO 8601 text; a NULL or any other kind of
// value gives no time, while a text that does not read fails the call.
std::optional<QDateTime> sealTime(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::Long:
        return QDateTime::fromSecsSinceEpoch(value.toLongLong()).toLocalTime();
    case QMetaType::QDateTime:
        return value.toDateTime();
    case QMetaType::QString: {
        const QString text = value.toString();
        QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid())
            throw FormatException(QStringLiteral("Invalid seal time: ") + text);
        return parsed;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

void RecordPdfMetadata::applyTo(PdfRecordDto &record) const
{
    record.recordNo = recordNo;
    record.firstReceivedAt = sealedAt;
    record.fingerprintSha256 = fingerprintSha256;
    record.revisionCount = revisionCount;
    record.bodyMatchesSeal = bodyMatchesSeal;
}

std::pair<QString, RecordPdfMetadata> recordPdfMetadataFromRow(const SqlRow &row)
{
    RecordPdfMetadata metadata;
    metadata.fingerprintSha256 = row.optionalText(QStringLiteral("sha256"));
    metadata.sealedAt = sealTime(row.value(QStringLiteral("sealed_at")));
    metadata.recordNo = row.optionalText(QStringLiteral("record_no"));
    // A NULL count is a damaged row: integer() refuses it and fails the read.
    metadata.revisionCount = row.integer(QStringLiteral("revision_count"));
    if (metadata.fingerprintSha256) {
        metadata.bodyMatchesSeal =
            canonicalBodySha256(row.optionalText(QStringLiteral("body")).value_or(QString())) == *metadata.fingerprintSha256;
    }
    return {row.text(QStringLiteral("id")), std::move(metadata)};
}

QCoro::Task<QHash<QString, RecordPdfMetadata>> loadRecordPdfMetadata(std::shared_ptr<AppDatabase> database,
                                                                     QStringList recordIds)
{
    QStringList ids;
    QSet<QString> seen;
    for (const QString &id : std::as_const(recordIds)) {
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    QHash<QString, RecordPdfMetadata> result;
    if (ids.isEmpty())
        co_return result;
    if (!database)
        throw ArgumentException(QStringLiteral("database"), QStringLiteral("Record metadata needs a database"));
    result.reserve(ids.size());
    for (qsizetype start = 0; start < ids.size(); start += kIdsPerStatement) {
        const QStringList chunk = ids.mid(start, kIdsPerStatement);
        QStringList placeholders(chunk.size(), QStringLiteral("?"));
        QVariantList values;
        values.reserve(chunk.size());
        for (const QString &id : chunk)
            values.append(id);
        const QString sql = QStringLiteral(
            "SELECT r.id AS id, r.record_no AS record_no, r.revision_count AS revision_count, r.body AS body, "
            "s.sha256 AS sha256, s.sealed_at AS sealed_at FROM records r "
            "LEFT JOIN record_seals s ON s.record_id = r.id AND s.kind = 'original' WHERE r.id IN (")
            + placeholders.join(QStringLiteral(", ")) + QStringLiteral(")");
        // The canonical digests are computed on the database worker.
        auto select = database->selectMapped<std::pair<QString, RecordPdfMetadata>>(
            sql, std::move(values), &recordPdfMetadataFromRow);
        const auto rows = co_await select;
        for (const auto &[id, metadata] : rows)
            result.insert(id, metadata);
    }
    co_return result;
}

} // namespace norvash
