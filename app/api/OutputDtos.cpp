/*
 * Reads the service's AI outputs from decoded JSON into plain structs, from a full output down to
 * its sentences, evidence and memos. Each reader checks for an object and then takes its keys one
 * by one; nested objects and lists go to the reader of their own type, so an exception deep inside
 * ends the whole read. Calls whose result is dropped check a key that the struct doesn't keep, and
 * removing one would accept answers that are refused now. Only memos are also written back to
 * JSON.
 */
#include "api/OutputDtos.h"

#include "api/DtoRead.h"
#include "api/WireNumber.h"
#include "api/WireRead.h"

namespace norvash {

OutputStudentDto OutputStudentDto::fromJson(const Json &value)
{
    wire::object(value, "an output student");
    OutputStudentDto student;
    student.id = wire::required<QString>(value, "id");
    student.number = wirenumber::optional(value, "number");
    student.name = wire::required<QString>(value, "name");
    student.className = wire::optional<QString>(value, "class");
    return student;
}

// The fallback kind lets a review stored under its flag key leave out "flag_kind".
BiasReviewDto BiasReviewDto::fromJson(const Json &value, const QString &fallbackKind)
{
    wire::object(value, "a bias review");
    BiasReviewDto review;
    review.flagKind = dtoread::string(value, "flag_kind", fallbackKind);
    // The count may come under either of two keys. The second is read only when the first gives no
    // number, so {"count": 0, "flag_count": 3} counts 0, and with neither key the count is 0.
    auto count = wirenumber::optional(value, "count");
    if (!count)
        count = wirenumber::optional(value, "flag_count");
    review.count = count.value_or(0);
    review.teacherJudgment = wire::optional<QString>(value, "teacher_judgment");
    return review;
}

OutputSentenceEvidenceGateDto OutputSentenceEvidenceGateDto::fromJson(const Json &value)
{
    wire::object(value, "an evidence gate");
    OutputSentenceEvidenceGateDto gate;
    gate.status = wire::optional<QString>(value, "status");
    gate.reasonCodes = dtoread::strings(value, "reason_codes");
    // This key and the next are checked only; the judgment a caller sees on a sentence's flags
    // comes from its bias reviews.
    wirenumber::optional(value, "regen_count");
    wire::optional<QString>(value, "teacher_judgment");
    return gate;
}

OutputSentenceDto OutputSentenceDto::fromJson(const Json &value)
{
    wire::object(value, "an output sentence");
    OutputSentenceDto sentence;
    sentence.id = wire::required<QString>(value, "id");
    sentence.ord = wirenumber::required(value, "ord");
    sentence.text = wire::required<QString>(value, "text");
    sentence.aiGenerated = dtoread::boolean(value, "ai_generated");
    sentence.edited = dtoread::boolean(value, "edited");
    sentence.supportState = wire::required<QString>(value, "support_state");
    sentence.evidenceIds = dtoread::strings(value, "evidence_ids");
    sentence.evidenceLabels = dtoread::strings(value, "evidence_labels");
    // The achievement ids are checked only; the sentence keeps their labels.
    dtoread::strings(value, "achievement_ids");
    sentence.achievementLabels = dtoread::strings(value, "achievement_labels");
    // Brings mixed entries into one shape, so users of the flags can rely on objects. An object
    // passes unchanged; a text becomes the rule key itself, and any other value becomes its JSON
    // text, so 7 reads as {"rule_key": "7"}.
    sentence.flags = wire::list<Json>(value, "flags", wire::BadElement::Fail, [](const Json &element) {
        if (element.is_object())
            return element;
        const QString ruleKey = element.is_string() ? json::string(element) : json::dumpString(element);
        return Json{{"rule_key", ruleKey.toStdString()}};
    });
    sentence.parts = dtoread::strings(value, "parts");
    // The reviews form an object keyed by flag, not an array. An entry that is not an object is
    // skipped, while an object that breaks a rule fails the sentence.
    if (const auto reviews = wire::optionalObject(value, "bias_reviews")) {
        for (const auto &[key, review] : reviews->items()) {
            if (!review.is_object())
                continue;
            const QString kind = QString::fromStdString(key);
            // The key serves twice, as the pair's first part and as the fallback kind: "R2":
            // {"count": 1} gives the pair "R2" with flag kind "R2" and count 1. A "flag_kind"
            // inside the review may differ from the key.
            sentence.biasReviews.append({kind, BiasReviewDto::fromJson(review, kind)});
        }
    }
    // A gate that is missing, null or not an object leaves the field empty; only an object is
    // handed to the gate reader, whose exceptions still pass through.
    if (const auto it = value.find("evidence_gate"); it != value.end() && it->is_object())
        sentence.evidenceGate = OutputSentenceEvidenceGateDto::fromJson(*it);
    wire::optional<QString>(value, "state");
    wire::optional<QString>(value, "hold_reason");
    return sentence;
}

OutputEvidenceRowDto OutputEvidenceRowDto::fromJson(const Json &value)
{
    wire::object(value, "an evidence row");
    OutputEvidenceRowDto row;
    row.label = wire::required<QString>(value, "label");
    // The date is kept as the service's text and is not parsed, unlike the time of the record
    // below.
    row.date = wire::required<QString>(value, "date");
    row.recordKind = wire::required<QString>(value, "record_kind");
    row.content = wire::required<QString>(value, "content");
    row.recordOccurredAt = wire::lenientDateTime(value, "record_occurred_at");
    row.teacherResponse = wire::optional<QString>(value, "teacher_response");
    row.consequence = wire::optional<QString>(value, "consequence");
    return row;
}

OutputOriginalDto OutputOriginalDto::fromJson(const Json &value)
{
    wire::object(value, "a source record");
    OutputOriginalDto original;
    original.recordId = wire::required<QString>(value, "record_id");
    // The second key is tried only when "kind" gives no value; an empty text under "kind" counts
    // as a value and is kept.
    auto kind = wire::optional<QString>(value, "kind");
    if (!kind)
        kind = wire::optional<QString>(value, "record_kind");
    original.kind = kind.value_or(QString());
    // Both times must read, whereas the time of the last change may be absent.
    original.occurredAt = wire::requiredDateTime(value, "occurred_at");
    original.serverReceivedAt = wire::requiredDateTime(value, "server_received_at");
    original.bodySha256 = wire::required<QString>(value, "body_sha256");
    original.audioSha256 = wire::optional<QString>(value, "audio_sha256");
    // Falling back to an empty object lets the two reads below run without a branch for a record
    // that has no revisions.
    const Json revisions = dtoread::objectOrEmpty(value, "revisions");
    original.revisionCount = dtoread::number(revisions, "count");
    original.lastChangedAt = wire::lenientDateTime(revisions, "last_changed_at");
    original.recordNo = wire::optional<QString>(value, "record_no");
    return original;
}

OutputTeacherMemoDto OutputTeacherMemoDto::fromJson(const Json &value)
{
    wire::object(value, "a teacher memo");
    OutputTeacherMemoDto memo;
    memo.kind = dtoread::string(value, "kind");
    memo.evidenceId = wire::optional<QString>(value, "evidence_id");
    memo.text = dtoread::string(value, "text");
    return memo;
}

// A memo without an evidence id leaves the key out instead of writing null, and fromJson() reads
// the missing key back as none.
Json OutputTeacherMemoDto::toJson() const
{
    Json result = Json::object();
    result["kind"] = json::from(kind);
    if (evidenceId)
        result["evidence_id"] = json::from(*evidenceId);
    result["text"] = json::from(text);
    return result;
}

QList<OutputTeacherMemoDto> readTeacherMemos(const Json &holder, std::string_view key)
{
    QList<OutputTeacherMemoDto> memos;
    const Json *entries = wire::findList(holder, key);
    if (!entries)
        return memos;
    // Skips entries that are not objects, unlike the lists read with Fail. An object still has to
    // read: a memo whose "text" has the wrong type ends the call with an exception.
    for (const Json &entry : *entries) {
        if (entry.is_object())
            memos.append(OutputTeacherMemoDto::fromJson(entry));
    }
    return memos;
}

AchievementCitationDto AchievementCitationDto::fromJson(const Json &value)
{
    wire::object(value, "an achievement citation");
    AchievementCitationDto citation;
    citation.label = dtoread::string(value, "label");
    citation.code = dtoread::string(value, "code");
    citation.element = dtoread::string(value, "element");
    citation.level = dtoread::string(value, "level");
    citation.description = dtoread::string(value, "description");
    // The area is checked only; the citation has no field for it.
    wire::optional<QString>(value, "area");
    return citation;
}

// The three lists are strict, so one bad row, source record or citation fails the snapshot. The
// memos go through readTeacherMemos(), which passes over entries that are not objects.
OutputSnapshotDto OutputSnapshotDto::fromJson(const Json &value)
{
    wire::object(value, "an output snapshot");
    OutputSnapshotDto snapshot;
    snapshot.table = wire::list<OutputEvidenceRowDto>(value, "table", wire::BadElement::Fail, OutputEvidenceRowDto::fromJson);
    snapshot.originals = wire::list<OutputOriginalDto>(value, "originals", wire::BadElement::Fail, OutputOriginalDto::fromJson);
    snapshot.achievements = wire::list<AchievementCitationDto>(value, "achievements", wire::BadElement::Fail, AchievementCitationDto::fromJson);
    snapshot.teacherMemos = readTeacherMemos(value, "teacher_memos");
    return snapshot;
}

OutputProvenanceDto OutputProvenanceDto::fromJson(const Json &value)
{
    wire::object(value, "an output provenance");
    OutputProvenanceDto provenance;
    provenance.provider = dtoread::string(value, "provider");
    provenance.model = dtoread::string(value, "model");
    wire::optional<QString>(value, "prompt_kind");
    provenance.promptVersion = dtoread::number(value, "prompt_version");
    provenance.evidenceIds = dtoread::strings(value, "evidence_ids");
    // The fallback keeps this time valid for callers that format or compare it. A caller that must
    // tell "unknown" apart has to compare with the start of the epoch.
    provenance.generatedAt = wire::lenientDateTime(value, "generated_at")
                                 .value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    return provenance;
}

// The student and the creation time must be there; the snapshot and the provenance may be absent
// and then stay empty, so callers have to test them before use. A snapshot or provenance that is
// there but doesn't read fails the whole output.
OutputDto OutputDto::fromJson(const Json &value)
{
    wire::object(value, "an output");
    OutputDto output;
    output.id = wire::required<QString>(value, "id");
    output.type = wire::required<QString>(value, "type");
    output.status = wire::required<QString>(value, "status");
    wire::optional<QString>(value, "error_code");
    output.student = OutputStudentDto::fromJson(wire::requiredObject(value, "student"));
    output.params = dtoread::objectOrEmpty(value, "params");
    if (const auto snapshot = wire::optionalObject(value, "snapshot"))
        output.snapshot = OutputSnapshotDto::fromJson(*snapshot);
    output.sentences = wire::list<OutputSentenceDto>(value, "sentences", wire::BadElement::Fail, OutputSentenceDto::fromJson);
    if (const auto provenance = wire::optionalObject(value, "provenance"))
        output.provenance = OutputProvenanceDto::fromJson(*provenance);
    // The creation time must be a date-time even though only the summary keeps it.
    wire::requiredDateTime(value, "created_at");
    output.label = wire::optional<QString>(value, "label");
    output.byteCount = wirenumber::optional(value, "byte_count");
    output.limitBytes = wirenumber::optional(value, "limit_bytes");
    output.flagsUnavailable = dtoread::boolean(value, "flags_unavailable");
    // The output's own flags are plain texts, while those of a sentence are JSON objects.
    output.flags = dtoread::strings(value, "flags");
    return output;
}

// Carries the student's id alone, where the full output has a nested student. Here the error code
// is kept and the byte numbers are only checked; in the full output it is the other way round.
OutputSummaryDto OutputSummaryDto::fromJson(const Json &value)
{
    wire::object(value, "an output summary");
    OutputSummaryDto summary;
    summary.id = wire::required<QString>(value, "id");
    summary.type = wire::required<QString>(value, "type");
    summary.studentId = wire::required<QString>(value, "student_id");
    summary.status = wire::required<QString>(value, "status");
    summary.errorCode = wire::optional<QString>(value, "error_code");
    summary.params = dtoread::objectOrEmpty(value, "params");
    summary.label = wire::optional<QString>(value, "label");
    wirenumber::optional(value, "byte_count");
    wirenumber::optional(value, "limit_bytes");
    summary.createdAt = wire::requiredDateTime(value, "created_at");
    summary.updatedAt = wire::requiredDateTime(value, "updated_at");
    return summary;
}

NeisOutputRowDto NeisOutputRowDto::fromJson(const Json &value)
{
    wire::object(value, "a NEIS output row");
    NeisOutputRowDto row;
    row.student = OutputStudentDto::fromJson(wire::requiredObject(value, "student"));
    // A student without an output still gives a row: the id, the text and the byte count may all
    // be absent.
    row.outputId = wire::optional<QString>(value, "output_id");
    row.status = wire::required<QString>(value, "status");
    row.text = wire::optional<QString>(value, "text");
    row.byteCount = wirenumber::optional(value, "byte_count");
    // The limit is required here, while the full output may come without one.
    row.limitBytes = wirenumber::required(value, "limit_bytes");
    return row;
}

OutputCreationDto OutputCreationDto::fromJson(const Json &value)
{
    wire::object(value, "an output order");
    // The fields are filled by position. Both are texts, so swapping the two reads would compile
    // and mix up the ids. Braces evaluate from left to right, so with both keys missing the output
    // id is the one that fails.
    return {wire::required<QString>(value, "output_id"), wire::required<QString>(value, "job_id")};
}

// Each entry names its student besides the output and the job, which lets a caller match the
// results of a batch order without relying on their order.
OutputBatchItemDto OutputBatchItemDto::fromJson(const Json &value)
{
    wire::object(value, "a batch item");
    OutputBatchItemDto item;
    item.studentId = wire::required<QString>(value, "student_id");
    item.outputId = wire::required<QString>(value, "output_id");
    item.jobId = wire::required<QString>(value, "job_id");
    return item;
}

} // namespace norvash
