#pragma once

#include "data/TableDeclaration.h"

namespace norvash {

// `records`: one row per record (a counselling note, a parent call or chat,
// an observation, a voice memo, an imported document).
struct RecordRows {
    static const TableDeclaration &declaration();
};

// `record_extractions`: at most one AI extraction per record, also counting
// soft-deleted ones. The service owns these rows.
struct RecordExtractionRows {
    static const TableDeclaration &declaration();
};

// `evidence_items`: the evidence statements an extraction found for one
// student in one record, with the teacher's review. The service owns these rows.
struct EvidenceItemRows {
    static const TableDeclaration &declaration();
    // The valence an item is shown and counted under: the teacher's
    // correction when there is one, else the stored value.
    static const QString &displayValenceSql();
};

} // namespace norvash
