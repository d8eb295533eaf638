#pragma once

#include "data/SqlRow.h"
#include "services/pdf/PdfExportDto.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace norvash {

class AppDatabase;

// What a printed record can say about its number and its integrity seal.
struct RecordPdfMetadata {
    std::optional<QString> recordNo;
    qint64 revisionCount = 0;
    // Time of the record's 'original' seal, in local time.
    std::optional<QDateTime> sealedAt;
    std::optional<QString> fingerprintSha256;
    // Absent without a seal digest; otherwise whether the current body still
    // has the sealed canonical digest.
    std::optional<bool> bodyMatchesSeal;

    // Puts these values into the printed record's number and seal fields;
    // an empty metadata value clears them.
    void applyTo(PdfRecordDto &record) const;

    bool operator==(const RecordPdfMetadata &) const = default;
};

// Reads the metadata of the given records in chunks of at most 400 ids per
// statement; blank and repeated ids are dropped first, so an empty list runs
// nothing. Ids without a record row are missing from the map. A database
// error, a seal time stored as a text that is not ISO 8601, or a record whose
// revision count is NULL fails the whole call.
QCoro::Task<QHash<QString, RecordPdfMetadata>> loadRecordPdfMetadata(std::shared_ptr<AppDatabase> database,
                                                                     QStringList recordIds);

// One row of that read (columns id, record_no, revision_count, body, sha256,
// sealed_at) as its record id and metadata. Pure; runs on the database worker.
std::pair<QString, RecordPdfMetadata> recordPdfMetadataFromRow(const SqlRow &row);

} // namespace norvash
