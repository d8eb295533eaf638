/*
 * Reads the service's record-slot answers into value types, from the slot catalogue and a
 * student's cards to draft details, NEIS rows, draft orders and untagged evidence. Readers for
 * whole answers call the readers of their elements, and nothing here catches an exception, so one
 * malformed nested item fails the answer around it. Many fields are read without being stored,
 * purely to hold the answer to its expected shape; removing such a line would accept answers that
 * are refused today.
 */
#include "api/RecordSlotDtos.h"

#include "api/DtoRead.h"
#include "api/OutputReading.h"
#include "api/WireNumber.h"
#include "api/WireRead.h"

namespace norvash {

namespace {

// Tells an absent output from a malformed one: the first gives none, while the second throws out
// of OutputDto::fromJson and fails the draft that holds it.
std::optional<OutputDto> optionalOutput(const Json &value, std::string_view key)
{
    if (const auto output = wire::optionalObject(value, key))
        return OutputDto::fromJson(*output);
    return std::nullopt;
}

} // namespace

RecordSlotDefinitionDto RecordSlotDefinitionDto::fromJson(const Json &value)
{
    wire::object(value, "a record slot");
    RecordSlotDefinitionDto slot;
    slot.key = wire::required<QString>(value, "key");
    slot.displayName = wire::required<QString>(value, "display_name");
    wirenumber::optional(value, "limit_bytes");
    outputread::validateNumberMap(value, "target_bytes");
    wire::required<QString>(value, "period");
    wire::required<QString>(value, "writer");
    wire::required<QString>(value, "sources");
    slot.ready = dtoread::boolean(value, "ready");
    slot.semesterSplitAllowed = dtoread::boolean(value, "semester_split_allowed");
    slot.expectedParts = dtoread::strings(value, "expected_parts");
    wire::optional<QString>(value, "subject_kind");
    slot.freeSemester = dtoread::boolean(value, "free_semester");
    return slot;
}

// Returns copies, so changing them does not touch the catalogue, and gives an empty list when no
// slot is ready. It filters on each call and therefore follows later changes to `slots`.
QList<RecordSlotDefinitionDto> RecordSlotCatalogDto::readySlots() const
{
    QList<RecordSlotDefinitionDto> ready;
    for (const RecordSlotDefinitionDto &slot : slots)
        if (slot.ready)
            ready.append(slot);
    return ready;
}

RecordSlotCatalogDto RecordSlotCatalogDto::fromJson(const Json &value)
{
    wire::object(value, "the record-slot catalogue");
    RecordSlotCatalogDto catalog;
    // BadElement::Fail makes the catalogue all or nothing: a slot without a key is not silently
    // left out of the list.
    catalog.slots = wire::list<RecordSlotDefinitionDto>(value, "slots", wire::BadElement::Fail, RecordSlotDefinitionDto::fromJson);
    // Nothing from the rulebook is stored; the block is read only so that a catalogue with an
    // incomplete one is refused.
    const Json &rulebook = wire::requiredObject(value, "rulebook");
    wire::required<double>(rulebook, "year");
    wire::required<double>(rulebook, "revision");
    wire::required<QString>(rulebook, "sha256");
    catalog.rulebookStale = dtoread::boolean(value, "rulebook_stale");
    catalog.needsSetup = dtoread::boolean(value, "needs_setup");
    catalog.defaultSemester = dtoread::number(value, "default_semester");
    return catalog;
}

RecordSlotCardDto RecordSlotCardDto::fromJson(const Json &value)
{
    wire::object(value, "a record-slot card");
    RecordSlotCardDto card;
    card.draftId = wire::required<QString>(value, "draft_id");
    card.slotKey = wire::required<QString>(value, "slot_key");
    card.displayName = wire::required<QString>(value, "display_name");
    card.state = wire::required<QString>(value, "state");
    card.preview = wire::optional<QString>(value, "preview");
    card.evidenceCount = dtoread::number(value, "evidence_count");
    card.bytes = dtoread::number(value, "bytes");
    // Kept optional so that a slot without a limit differs from one whose limit is 0; code that
    // compares `bytes` with it has to test for a value first.
    card.limitBytes = wirenumber::optional(value, "limit_bytes");
    card.hasProposal = dtoread::boolean(value, "has_proposal");
    card.rulesChanged = dtoread::boolean(value, "rules_changed");
    card.notRequired = dtoread::boolean(value, "not_required");
    card.unusedEvidence = dtoread::number(value, "unused_evidence");
    card.ready = dtoread::boolean(value, "ready");
    card.staleCount = dtoread::number(value, "stale_count");
    // Checked but not kept. The similarly named "proposal_new_evidence" on the next line is the
    // count the card stores.
    dtoread::number(value, "pending_new_evidence");
    card.proposalNewEvidence = dtoread::number(value, "proposal_new_evidence");
    card.autoRefreshPaused = dtoread::boolean(value, "auto_refresh_paused");
    card.needsReviewCount = dtoread::number(value, "needs_review_count");
    card.untaggedCount = dtoread::number(value, "untagged_count");
    card.achievementCount = dtoread::number(value, "achievement_count");
    card.achievementTotal = dtoread::number(value, "achievement_total");
    // The presence of the card's own key decides, not how many memos it holds: a card with an
    // empty list keeps that empty list and its snapshot is not consulted. The snapshot is used
    // only when the key is not found, and with neither source the list stays empty.
    if (wire::find(value, "teacher_memos"))
        card.teacherMemos = readTeacherMemos(value, "teacher_memos");
    else if (const auto snapshot = wire::optionalObject(value, "snapshot"))
        card.teacherMemos = readTeacherMemos(*snapshot, "teacher_memos");
    return card;
}

RecordSlotEvidenceDto RecordSlotEvidenceDto::fromJson(const Json &value)
{
    wire::object(value, "a draft evidence item");
    RecordSlotEvidenceDto evidence;
    evidence.id = wire::required<QString>(value, "id");
    evidence.label = wire::required<QString>(value, "label");
    evidence.recordId = wire::required<QString>(value, "record_id");
    evidence.date = wire::requiredDateTime(value, "date");
    evidence.kind = wire::required<QString>(value, "kind");
    wire::required<QString>(value, "domain");
    evidence.content = wire::required<QString>(value, "content");
    // The fallback is "reviewed", so an item that does not mention its review state is not taken
    // for one still pending.
    evidence.reviewState = dtoread::string(value, "review_state", QStringLiteral("reviewed"));
    evidence.version = wirenumber::optional(value, "version");
    return evidence;
}

RecordSlotDetailDto RecordSlotDetailDto::fromJson(const Json &value)
{
    wire::object(value, "a record-slot draft");
    RecordSlotDetailDto detail;
    detail.id = wire::required<QString>(value, "id");
    detail.slotKey = wire::required<QString>(value, "slot_key");
    detail.academicYear = wirenumber::optional(value, "academic_year");
    detail.semester = wirenumber::optional(value, "semester");
    detail.state = wire::required<QString>(value, "state");
    // The two outputs are read independently, so a draft may have either, both or neither.
    // `hasProposal` further down comes from its own field and is not derived from `proposal`; code
    // that needs the proposal's content must test the optional itself.
    detail.current = optionalOutput(value, "current");
    detail.proposal = optionalOutput(value, "proposal");
    detail.evidence = wire::list<RecordSlotEvidenceDto>(value, "evidence", wire::BadElement::Fail, RecordSlotEvidenceDto::fromJson);
    detail.hasProposal = dtoread::boolean(value, "has_proposal");
    detail.staleCount = dtoread::number(value, "stale_count");
    detail.proposalNewEvidence = dtoread::number(value, "proposal_new_evidence");
    detail.notRequired = dtoread::boolean(value, "not_required");
    detail.careerHope = wire::optional<QString>(value, "career_hope");
    detail.careerHopeCandidate = wire::optional<QString>(value, "career_hope_candidate");
    // A draft that names no length preset reads as "normal", so the member is not left empty in
    // that case.
    detail.lengthPreset = dtoread::string(value, "length_preset", QStringLiteral("normal"));
    return detail;
}

// Only the name and the state are demanded. A student without a text still gives a row, with
// `text`, `bytes` and the limit left as none rather than as empty or 0.
RecordSlotNeisRowDto RecordSlotNeisRowDto::fromJson(const Json &value)
{
    wire::object(value, "a NEIS row");
    RecordSlotNeisRowDto row;
    row.number = wirenumber::optional(value, "number");
    row.name = wire::required<QString>(value, "name");
    row.text = wire::optional<QString>(value, "text");
    row.bytes = wirenumber::optional(value, "bytes");
    row.limitBytes = wirenumber::optional(value, "limit_bytes");
    row.state = wire::required<QString>(value, "state");
    row.warnings = dtoread::strings(value, "warnings");
    return row;
}

// The student and draft ids must be present although the caller gets only the output and job ids.
RecordSlotGenerationDto RecordSlotGenerationDto::fromJson(const Json &value)
{
    wire::object(value, "a draft order");
    wire::required<QString>(value, "student_id");
    wire::required<QString>(value, "draft_id");
    RecordSlotGenerationDto generation;
    generation.outputId = wire::required<QString>(value, "output_id");
    generation.jobId = wire::required<QString>(value, "job_id");
    return generation;
}

// Here the draft id is the one kept, and the output id is merely checked, the reverse of the
// ordered draft above. No job id is read.
EmptyRecordSlotGenerationDto EmptyRecordSlotGenerationDto::fromJson(const Json &value)
{
    wire::object(value, "an empty draft");
    wire::required<QString>(value, "student_id");
    EmptyRecordSlotGenerationDto generation;
    generation.draftId = wire::required<QString>(value, "draft_id");
    wire::required<QString>(value, "output_id");
    wire::optional<bool>(value, "empty_text");
    return generation;
}

// The keys differ from those of a draft's evidence: "evidence_id" and "occurred_at" here, "id" and
// "date" there. The two readers are therefore not interchangeable, even though both demand
// "record_id", "kind", "domain" and "content".
RecordSlotUntaggedEvidenceDto RecordSlotUntaggedEvidenceDto::fromJson(const Json &value)
{
    wire::object(value, "an untagged evidence item");
    RecordSlotUntaggedEvidenceDto evidence;
    evidence.evidenceId = wire::required<QString>(value, "evidence_id");
    wire::required<QString>(value, "record_id");
    evidence.occurredAt = wire::requiredDateTime(value, "occurred_at");
    evidence.kind = wire::required<QString>(value, "kind");
    wire::required<QString>(value, "domain");
    wire::required<QString>(value, "valence");
    evidence.content = wire::required<QString>(value, "content");
    return evidence;
}

RecordSlotUntaggedDto RecordSlotUntaggedDto::fromJson(const Json &value)
{
    wire::object(value, "the untagged evidence");
    RecordSlotUntaggedDto untagged;
    untagged.items = wire::list<RecordSlotUntaggedEvidenceDto>(value, "items", wire::BadElement::Fail, RecordSlotUntaggedEvidenceDto::fromJson);
    // The count is not stored or compared with the list, so the size of `items` is the only number
    // a caller gets.
    dtoread::number(value, "count");
    return untagged;
}

} // namespace norvash
