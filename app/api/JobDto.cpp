/*
 * Reads the answers about server jobs and the extractions they run into plain structs. The start
 * answer gives an extraction id and a job id; the job and the extraction each have a reader of
 * their own. Keys needed for a well-formed answer are read even where the struct has no field for
 * them, and a failed check leaves by exception before a struct is returned.
 */
#include "api/JobDto.h"

#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

JobDto JobDto::fromJson(const Json &object)
{
    wire::object(object, "job");
    JobDto job;
    job.id = wire::required<QString>(object, "id");
    (void)wire::required<QString>(object, "purpose");
    job.targetType = wire::required<QString>(object, "target_type");
    job.targetId = wire::required<QString>(object, "target_id");
    // A job without a status is one that has not said how it stands yet.
    job.status = wire::optional<QString>(object, "status").value_or(QString());
    // Stays empty when the service names no error, which keeps "no error" apart from an error code
    // that is an empty text.
    job.errorCode = wire::optional<QString>(object, "error_code");
    (void)wire::requiredDateTime(object, "created_at");
    (void)wire::requiredDateTime(object, "updated_at");
    return job;
}

VisionExtractionStartDto VisionExtractionStartDto::fromJson(const Json &object)
{
    wire::object(object, "vision extraction");
    VisionExtractionStartDto start;
    start.extractionId = wire::required<QString>(object, "extraction_id");
    start.jobId = wire::required<QString>(object, "job_id");
    return start;
}

ImportExtractionDto ImportExtractionDto::fromJson(const Json &object)
{
    wire::object(object, "import extraction");
    ImportExtractionDto extraction;
    // The two ids read after this one must be present as well, although the struct doesn't keep
    // them.
    extraction.id = wire::required<QString>(object, "id");
    (void)wire::required<QString>(object, "record_id");
    (void)wire::required<QString>(object, "job_id");
    extraction.purpose = wire::required<QString>(object, "purpose");
    extraction.status = wire::required<QString>(object, "status");
    (void)wire::list<QString>(object, "attachment_ids", wire::BadElement::Fail,
                              [](const Json &element) { return wire::textForm(element); });
    // Tests the type instead of demanding it: with "result" set to null or to a text, the
    // extraction still reads and its result stays empty.
    if (const auto result = object.find("result"); result != object.end() && result->is_object())
        extraction.result = *result;
    extraction.errorCode = wire::optional<QString>(object, "error_code");
    (void)wire::optional<QString>(object, "model");
    (void)wire::optional<double>(object, "prompt_version");
    return extraction;
}

} // namespace norvash
