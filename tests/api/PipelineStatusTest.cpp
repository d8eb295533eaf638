/*
 * Checks how the answers about a recording's way through processing are read: the pipeline status
 * with its jobs, transcript and drafts, the upload slot, import batches with their undo, and
 * import extractions. Each test builds JSON, passes it to a fromJson and compares fields or
 * expects TypeException or FormatException. For the pipeline status, two error codes are also
 * worked out from the order of the jobs. Its lists of corrected texts and segments drop bad
 * entries quietly, while the lists of an undo outcome fail on them.
 */
#include "api/ImportBatch.h"
#include "api/JobDto.h"
#include "api/PipelineStatus.h"
#include "api/RecordingUpload.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Without an error code the key is still written, with null, so these cases cover a null code and
// not a missing key.
Json job(const char *type, const char *status, Json errorCode = nullptr)
{
    return Json{{"type", type}, {"status", status}, {"error_code", std::move(errorCode)}};
}

// Sends only the two keys that a status needs and passes no cleaning function.
PipelineStatus statusWithJobs(Json jobs)
{
    return PipelineStatus::fromJson(Json{{"session_status", "processing"}, {"jobs", std::move(jobs)}});
}

} // namespace

TEST(PipelineStatusTest, ErrorCodesAreDecidedByTheLatestJobs)
{
    struct Case {
        const char *name;
        Json jobs;
        // The code of the last failed or canceled job that has one. Jobs without a code and later
        // running jobs do not hide it, so "B" followed by a canceled job without a code stays "B".
        std::optional<QString> terminal;
        // Depends on the last stt job alone: a later stt job that is running clears the earlier
        // failure, while a failed draft job changes nothing. A missing or empty code is replaced
        // by clova_error.
        std::optional<QString> failedStt;
    };
    const std::optional<QString> none;
    const QList<Case> cases{
        {"stt failed with A, a later job failed with B",
         Json::array({job("stt", "failed", "A"), job("draft", "failed", "B")}), QStringLiteral("B"), QStringLiteral("A")},
        {"one stt job failed without a code", Json::array({job("stt", "failed")}), none, QStringLiteral("clova_error")},
        {"stt failed with an empty code", Json::array({job("stt", "canceled", "")}), none, QStringLiteral("clova_error")},
        {"stt failed with A, a later stt job not failed",
         Json::array({job("stt", "failed", "A"), job("stt", "running")}), QStringLiteral("A"), none},
        {"a failed job without a code is passed over",
         Json::array({job("draft", "failed", "B"), job("draft", "canceled")}), QStringLiteral("B"), none},
        {"no jobs", Json::array(), none, none},
        {"succeeded jobs only", Json::array({job("stt", "succeeded", "X")}), none, none},
        {"a job without type or status", Json::array({Json::object()}), none, none},
    };
    for (const Case &c : cases) {
        const PipelineStatus status = statusWithJobs(c.jobs);
        EXPECT_EQ(status.terminalErrorCode(), c.terminal) << c.name;
        EXPECT_EQ(status.failedSttErrorCode(), c.failedStt) << c.name;
    }
}

TEST(PipelineStatusTest, ReadsEveryPartAndCleansTheDrafts)
{
    const Json answer = Json::parse(R"({
        "session_status": "draft_ready",
        "recording": {"status": "transcribed"},
        "jobs": [{"type": "stt", "status": "succeeded"}],
        "draft_text": "장소(미상)에서 상담함",
        "draft_preview": "미리보기",
        "format_key": "narrative",
        "suggested_topics": ["peer", 3, "career"],
        "counsel_kind": "parent",
        "corrected_texts": [{"index": 1, "text": "가"}, {"index": 1, "text": "나"}, {"index": 2.0, "text": "x"},
                            {"index": 3, "text": 5}, "junk", {"index": 4, "text": "다"}],
        "transcript_segments": [
            {"index": 0, "text": "안녕하세요", "speaker": "A", "voice": "teacher", "start_ms": 10.9, "end_ms": 20},
            {"index": 2.0, "text": "건너뜀", "speaker": "B"},
            {"index": 3, "text": "화자 없음"},
            {"index": 4, "text": "목소리 숫자", "speaker": "B", "voice": 7, "start_ms": null},
            {"index": 5, "text": "시작이 글자", "speaker": "B", "start_ms": "0"},
            {"index": 6, "text": "끝이 글자", "speaker": "B", "end_ms": "0"},
            17
        ],
        "speakers_confirmed": "true",
        "speaker_pick_available": true
    })");
    // The function stands in for the cleaning step: it cuts the leading phrase out of draft_text,
    // leaving the last word. The preview does not contain the phrase and comes through unchanged.
    const PipelineStatus status = PipelineStatus::fromJson(answer, [](const QString &text) {
        return QString(text).remove(QStringLiteral("장소(미상)에서 "));
    });

    EXPECT_EQ(status.sessionStatus, QStringLiteral("draft_ready"));
    EXPECT_EQ(status.recording, Json({{"status", "transcribed"}}));
    EXPECT_EQ(status.jobs.size(), 1);
    EXPECT_EQ(status.draftText, QStringLiteral("상담함"));
    EXPECT_EQ(status.draftPreview, QStringLiteral("미리보기"));
    EXPECT_EQ(status.formatKey, QStringLiteral("narrative"));
    // The 3 among the topics is dropped; the status is still read.
    EXPECT_EQ(status.suggestedTopics, QStringList({QStringLiteral("peer"), QStringLiteral("career")}));
    EXPECT_EQ(status.counselKind, CounselKind::parent);
    // Index 1 appears twice and the later text wins. The index 2.0 is dropped because an index
    // must be a JSON integer, and so are the entry whose text is a number and the bare text.
    const QMap<int, QString> corrected{{1, QStringLiteral("나")}, {4, QStringLiteral("다")}};
    EXPECT_EQ(status.correctedTexts, corrected);
    // The text "true" is not a boolean and counts as false here, without an error.
    EXPECT_FALSE(status.speakersConfirmed);
    EXPECT_TRUE(status.speakerPickAvailable);

    // Two of seven entries survive. The others have a fractional-form index, no speaker, a start
    // or end given as text, or are no object at all. The size must hold before the entries are
    // used by position.
    ASSERT_EQ(status.transcriptSegments.size(), 2);
    const PipelineTranscriptSegment &first = status.transcriptSegments[0];
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.speaker, QStringLiteral("A"));
    EXPECT_EQ(first.voice, QStringLiteral("teacher"));
    // Times may have a fraction, unlike the index, and are cut: 10.9 becomes 10.
    EXPECT_EQ(first.startMs, 10);
    const PipelineTranscriptSegment &numericVoice = status.transcriptSegments[1];
    // The index is the one the service sent, not the position in the list. A numeric voice and a
    // null start only leave those fields empty and keep the segment.
    EXPECT_EQ(numericVoice.index, 4);
    EXPECT_FALSE(numericVoice.voice.has_value());
    EXPECT_FALSE(numericVoice.startMs.has_value());
}

TEST(PipelineStatusTest, OptionalPartsDefaultAndOnlyTwoKeysAreRequired)
{
    const PipelineStatus bare = statusWithJobs(Json::array());
    EXPECT_FALSE(bare.recording.has_value());
    EXPECT_FALSE(bare.draftText.has_value());
    // Missing topics stay distinguishable from an empty list, while corrected texts and segments
    // are simply empty.
    EXPECT_FALSE(bare.suggestedTopics.has_value());
    EXPECT_EQ(bare.counselKind, CounselKind::unknown);
    EXPECT_TRUE(bare.correctedTexts.isEmpty());
    EXPECT_TRUE(bare.transcriptSegments.isEmpty());

    // Kinds that are not recognised, including the empty text, give unknown instead of failing. A
    // draft_text of the wrong type reads as absent.
    for (const char *kind : {"teacher", "", "STUDENT"}) {
        const PipelineStatus status = PipelineStatus::fromJson(
            Json{{"session_status", "x"}, {"jobs", Json::array()}, {"counsel_kind", kind}, {"draft_text", 5}});
        EXPECT_EQ(status.counselKind, CounselKind::unknown) << kind;
        EXPECT_FALSE(status.draftText.has_value());
    }

    // Only session_status and jobs can fail the status here: the first must be a text, the second
    // a list made of objects. An answer that is not an object fails as well.
    const QList<Json> broken{
        Json{{"jobs", Json::array()}},
        Json{{"session_status", 1}, {"jobs", Json::array()}},
        Json{{"session_status", "x"}},
        Json{{"session_status", "x"}, {"jobs", nullptr}},
        Json{{"session_status", "x"}, {"jobs", Json::array({"stt"})}},
        Json::array(),
    };
    for (const Json &answer : broken)
        EXPECT_THROW(PipelineStatus::fromJson(answer), TypeException) << answer.dump();
}

TEST(PipelineStatusTest, SpeakerConfirmationChecksItsShape)
{
    // The entries of segments are not checked, so 1 and an empty object pass; it only has to be a
    // list. A null transcript_text is allowed.
    EXPECT_NO_THROW(SessionSpeakersConfirmation::fromJson(
        Json{{"body_updated", true}, {"transcript_text", nullptr}, {"segments", Json::array({1, Json::object()})}}));
    EXPECT_THROW(SessionSpeakersConfirmation::fromJson(Json{{"transcript_text", 3}}), TypeException);
    EXPECT_THROW(SessionSpeakersConfirmation::fromJson(Json{{"segments", "none"}}), TypeException);
}

TEST(RecordingUploadTest, ReadsTheSlotWithHeadersAsTexts)
{
    const RecordingUpload upload = RecordingUpload::fromJson(Json::parse(R"({
        "recording_id": "r1", "s3_key": "k", "upload_url": "https://s.example/u", "expires_in": 899.9,
        "headers": {"Content-Type": "audio/mp4", "x-amz-meta-size": 12345, "x-flag": true}})"));
    EXPECT_EQ(upload.recordingId, QStringLiteral("r1"));
    EXPECT_EQ(upload.uploadUrl, QStringLiteral("https://s.example/u"));
    // Cut, not rounded, so 899.9 seconds never become 900.
    EXPECT_EQ(upload.expiresIn, 899);
    // Header values of other types are turned into their JSON text, since a number or a boolean
    // may arrive where a header needs a string.
    const QMap<QString, QString> headers{{QStringLiteral("Content-Type"), QStringLiteral("audio/mp4")},
                                         {QStringLiteral("x-amz-meta-size"), QStringLiteral("12345")},
                                         {QStringLiteral("x-flag"), QStringLiteral("true")}};
    EXPECT_EQ(upload.headers, headers);

    // Holds just the required keys, and the loop below removes one at a time from a fresh copy.
    // Missing headers give an empty map, but a list in their place fails.
    const Json base{{"recording_id", "r1"}, {"s3_key", "k"}, {"upload_url", "u"}, {"expires_in", 1}};
    EXPECT_TRUE(RecordingUpload::fromJson(base).headers.isEmpty());
    for (const char *key : {"recording_id", "s3_key", "upload_url", "expires_in"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_THROW(RecordingUpload::fromJson(missing), TypeException) << key;
    }
    Json badHeaders = base;
    badHeaders["headers"] = Json::array();
    EXPECT_THROW(RecordingUpload::fromJson(badHeaders), TypeException);
}

TEST(RecordingUploadTest, UploadAcceptedTruncatesRemainingMinutes)
{
    EXPECT_EQ(UploadAccepted::fromJson(Json{{"job_id", "j"}, {"remaining_minutes", 41.8}}).remainingMinutes, 41);
    // Tests that the optional is empty, not that it is zero: remaining_minutes is missing. The
    // null charged_minutes is accepted, while a text there fails.
    EXPECT_FALSE(UploadAccepted::fromJson(Json{{"job_id", "j"}, {"charged_minutes", nullptr}}).remainingMinutes);
    EXPECT_THROW(UploadAccepted::fromJson(Json{{"job_id", "j"}, {"charged_minutes", "3"}}), TypeException);
    EXPECT_THROW(UploadAccepted::fromJson(Json{{"job_id", "j"}, {"remaining_minutes", "3"}}), TypeException);
    EXPECT_THROW(RelayReady::fromJson(Json{{"status", "awaiting_phone"}}), TypeException);
}

TEST(ImportBatchTest, UndoOutcomeReadsThreeListsOfItems)
{
    const ImportUndoOutcome outcome = ImportUndoOutcome::fromJson(Json::parse(R"({
        "deleted": [{"id": "a", "version": 3.7}, {"id": "b", "version": 2}],
        "already_deleted": [{"id": "c", "version": -1.5}]})"));
    ASSERT_EQ(outcome.deleted.size(), 2);
    EXPECT_EQ(outcome.deleted[0].id, QStringLiteral("a"));
    EXPECT_EQ(outcome.deleted[0].version, 3);
    EXPECT_EQ(outcome.deleted[1].version, 2);
    EXPECT_TRUE(outcome.skippedEdited.isEmpty());
    ASSERT_EQ(outcome.alreadyDeleted.size(), 1);
    // Versions are cut toward zero, so -1.5 gives -1 and not -2, just as 3.7 gives 3.
    EXPECT_EQ(outcome.alreadyDeleted[0].version, -1);

    // A null list, a missing one and an empty one all come out the same.
    const ImportUndoOutcome empty = ImportUndoOutcome::fromJson(
        Json{{"deleted", nullptr}, {"already_deleted", Json::array()}});
    EXPECT_TRUE(empty.deleted.isEmpty() && empty.skippedEdited.isEmpty() && empty.alreadyDeleted.isEmpty());

    EXPECT_THROW(ImportUndoOutcome::fromJson(Json{{"deleted", Json::array({"a"})}}), TypeException);
    EXPECT_THROW(ImportUndoOutcome::fromJson(Json{{"deleted", Json::array({Json{{"id", "a"}}})}}), TypeException);
    // 1e300 is a valid JSON number far outside any integer type. It must be refused before the
    // conversion, which C++ leaves undefined for such a value.
    EXPECT_THROW(ImportUndoOutcome::fromJson(Json{{"deleted", Json::array({Json{{"id", "a"}, {"version", 1e300}}})}}),
                 TypeException);
}

TEST(ImportBatchTest, UndoneAtMustBeADateTimeWhenGiven)
{
    // A null undone_at is accepted. An unparsable text gives FormatException, while the missing
    // row_count below gives TypeException.
    EXPECT_EQ(ImportBatch::fromJson(Json{{"id", "b"}, {"row_count", 3}, {"undone_at", nullptr}}).id, QStringLiteral("b"));
    EXPECT_NO_THROW(ImportBatch::fromJson(Json{{"id", "b"}, {"row_count", 3}, {"undone_at", "2026-03-02T09:00:00Z"}}));
    EXPECT_THROW(ImportBatch::fromJson(Json{{"id", "b"}, {"row_count", 3}, {"undone_at", "어제"}}), FormatException);
    EXPECT_THROW(ImportBatch::fromJson(Json{{"id", "b"}}), TypeException);
}

TEST(JobDtoTest, ImportExtractionKeepsOnlyAnObjectResult)
{
    // Must be readable as it stands, with a null model and a number among the attachment ids, or
    // the cases below would fail for the wrong reason.
    const Json base{{"id", "e"}, {"record_id", "r"}, {"job_id", "j"}, {"purpose", "timetable"}, {"status", "succeeded"},
                    {"attachment_ids", Json::array({"a", 1})}, {"model", nullptr}, {"prompt_version", 2}};
    // A result that is a list, a text or null is treated as no result and does not fail the
    // extraction.
    for (const Json &result : {Json::array({1}), Json("text"), Json(nullptr)}) {
        Json answer = base;
        answer["result"] = result;
        EXPECT_FALSE(ImportExtractionDto::fromJson(answer).result.has_value()) << result.dump();
    }
    Json withObject = base;
    withObject["result"] = Json{{"rows", Json::array()}};
    EXPECT_EQ(ImportExtractionDto::fromJson(withObject).result, Json({{"rows", Json::array()}}));

    Json badModel = base;
    // The model is stricter than the result: null is fine, but a number is an error.
    badModel["model"] = 4;
    EXPECT_THROW(ImportExtractionDto::fromJson(badModel), TypeException);
}
