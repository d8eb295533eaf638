#pragma once

#include "data/TableDeclaration.h"

namespace norvash {

// `sessions`: one counselling session, typed or recorded, with its transcript,
// AI draft and confirmed text; at most one per record (soft-deleted included),
// any number without a record.
struct SessionRows {
    static const TableDeclaration &declaration();
};

// `attachments`: the original files stored with a record, as the service
// keeps them. The service owns these rows.
struct AttachmentRows {
    static const TableDeclaration &declaration();
};

// `record_students`: the links between a record and the students it concerns.
// A pair may be linked once while live.
struct RecordStudentRows {
    static const TableDeclaration &declaration();
};

// `promises`: promises made with a student, written by the teacher or
// suggested by the AI. `due_on` is declared a date-time but holds the local
// calendar date as "YYYY-MM-DD" text.
struct PromiseRows {
    static const TableDeclaration &declaration();
};

} // namespace norvash
