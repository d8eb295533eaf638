/*
 * Turns the pipeline's JSON status into a typed snapshot and answers which error code its failed
 * jobs carry. Reading is strict for the session status and the job list, which throw, and
 * forgiving for the rest, where small helpers turn a wrong type into none. Jobs stay as raw JSON
 * in the order they were sent; the two error queries walk that list backwards and look at job
 * fields only then, so both depend on the newest job coming last.
 */
#include "api/PipelineStatus.h"

#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

namespace {

// A text under a key, or none for anything else.
std::optional<QString> textOrNone(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return json::string(*it);
}

// The pointer leads into `object`, so it is valid only while that object lives unchanged.
const Json *listOrNone(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return nullptr;
    return &*it;
}

// A missing key passes too; only a present value of another type is refused.
bool isNumberOrNull(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() || it->is_number();
}

// An index that does not convert to int becomes none here, so one bad element costs only itself
// and not the whole status.
std::optional<int> integerIndex(const Json &element)
{
    const auto it = element.find("index");
    if (it == element.end() || !(it->is_number_integer() || it->is_number_unsigned()))
        return std::nullopt;
    try {
        return wire::as<int>(*it, "index");
    } catch (const TypeException &) {
        return std::nullopt;
    }
}

// A job without a text status compares unequal to both words and so counts as neither.
bool failedOrCanceled(const Json &job)
{
    const std::optional<QString> status = textOrNone(job, "status");
    return status == QStringLiteral("failed") || status == QStringLiteral("canceled");
}

std::optional<QString> nonEmptyErrorCode(const Json &job)
{
    std::optional<QString> code = textOrNone(job, "error_code");
    if (code && code->isEmpty())
        return std::nullopt;
    return code;
}

} // namespace

// The checks test presence, not content: index 0 and an empty text are accepted. "end_ms" can
// reject a segment although its value is not kept, while a mistyped "voice" merely reads as none.
std::optional<PipelineTranscriptSegment> PipelineTranscriptSegment::tryFromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const std::optional<int> index = integerIndex(value);
    const std::optional<QString> text = textOrNone(value, "text");
    const std::optional<QString> speaker = textOrNone(value, "speaker");
    if (!index || !text || !speaker || !isNumberOrNull(value, "start_ms") || !isNumberOrNull(value, "end_ms"))
        return std::nullopt;
    PipelineTranscriptSegment segment;
    segment.index = *index;
    segment.text = *text;
    segment.speaker = *speaker;
    segment.voice = textOrNone(value, "voice");
    try {
        segment.startMs = wire::optionalTruncated(value, "start_ms");
    } catch (const TypeException &) {
        return std::nullopt; // a number beyond 64 bits
    }
    return segment;
}

PipelineStatus PipelineStatus::fromJson(const Json &object, const DraftTextCleaner &cleanDraft)
{
    wire::object(object, "session status");
    PipelineStatus status;
    status.sessionStatus = wire::required<QString>(object, "session_status");

    const Json *jobs = wire::findList(object, "jobs");
    // failMissing must not return, because the loop below dereferences `jobs`.
    if (!jobs)
        wire::failMissing("jobs");
    for (const Json &job : *jobs)
        status.jobs.append(wire::object(job, "jobs"));

    if (const auto recording = object.find("recording"); recording != object.end() && recording->is_object())
        status.recording = *recording;

    // An absent draft stays absent without a call to the cleaner, and an empty `cleanDraft` leaves
    // the text as it came.
    const auto cleaned = [&cleanDraft](std::optional<QString> text) -> std::optional<QString> {
        if (text && cleanDraft)
            return cleanDraft(*text);
        return text;
    };
    status.draftText = cleaned(textOrNone(object, "draft_text"));
    status.draftPreview = cleaned(textOrNone(object, "draft_preview"));
    status.formatKey = textOrNone(object, "format_key");

    if (const Json *topics = listOrNone(object, "suggested_topics")) {
        QStringList texts;
        for (const Json &topic : *topics)
            if (topic.is_string())
                texts.append(json::string(topic));
        // Assigned even when no element was a text, so an empty list here means the key held a
        // list, and none means it did not.
        status.suggestedTopics = texts;
    }

    if (const std::optional<QString> kind = textOrNone(object, "counsel_kind"))
        status.counselKind = CounselKindWire::parse(*kind);

    if (const Json *corrected = listOrNone(object, "corrected_texts")) {
        for (const Json &element : *corrected) {
            if (!element.is_object())
                continue;
            const std::optional<int> index = integerIndex(element);
            const std::optional<QString> text = textOrNone(element, "text");
            // insert replaces, so for a repeated index the last text wins: entries 4 "a" and 4 "b"
            // leave 4 "b". Transcript segments below are appended instead and keep their
            // duplicates.
            if (index && text)
                status.correctedTexts.insert(*index, *text);
        }
    }

    if (const Json *segments = listOrNone(object, "transcript_segments"))
        for (const Json &element : *segments)
            if (auto segment = PipelineTranscriptSegment::tryFromJson(element))
                status.transcriptSegments.append(std::move(*segment));

    status.speakersConfirmed = wire::flag(object, "speakers_confirmed");
    status.speakerPickAvailable = wire::flag(object, "speaker_pick_available");
    return status;
}

// A failed job without a code is passed over, so an older one can answer: for failed "a", failed
// "", done, the result is "a".
std::optional<QString> PipelineStatus::terminalErrorCode() const
{
    for (auto job = jobs.crbegin(); job != jobs.crend(); ++job) {
        if (!failedOrCanceled(*job))
            continue;
        if (auto code = nonEmptyErrorCode(*job))
            return code;
    }
    return std::nullopt;
}

std::optional<QString> PipelineStatus::failedSttErrorCode() const
{
    for (auto job = jobs.crbegin(); job != jobs.crend(); ++job) {
        if (textOrNone(*job, "type") != QStringLiteral("stt"))
            continue;
        // Stops at the newest "stt" job: if it did not fail, an earlier failure that was since
        // retried must not be reported.
        if (!failedOrCanceled(*job))
            return std::nullopt;
        return nonEmptyErrorCode(*job).value_or(QStringLiteral("clova_error"));
    }
    return std::nullopt;
}

SessionSpeakersConfirmation SessionSpeakersConfirmation::fromJson(const Json &object)
{
    wire::object(object, "speaker confirmation");
    (void)wire::flag(object, "body_updated");
    (void)wire::optional<QString>(object, "transcript_text");
    // Elements go through the tolerant segment reader, so an unusable one does not make the
    // confirmation fail.
    if (const Json *segments = wire::findList(object, "segments"))
        for (const Json &element : *segments)
            (void)PipelineTranscriptSegment::tryFromJson(element);
    return {};
}

} // namespace norvash
