/*
 * Checks the client's calls for attachments, import batches, jobs and vision extraction against a
 * fake HTTP service. A test registers an answer for a route, runs the client's coroutine to its
 * end, then looks at both sides: the request the service recorded and the object or exception the
 * caller got. The answers are written by hand, so their keys and types are what the client's
 * reading code is held to.
 */
#include "api/EndpointFixture.h"

using namespace norvash;
using namespace norvash::fake;
using namespace norvash::test;

namespace {

class AttachmentCallsTest : public EndpointFixture {};

// Builds a complete job answer in which a test can spoil one date at a time. The parameters are
// Json and not strings, so that nullptr can be passed as a JSON null. The default update time has
// a fraction and an offset: 09:00:05.123 at +09:00 is 00:00:05.123 UTC.
Json jobAnswer(Json createdAt = "2026-03-02T09:00:00Z", Json updatedAt = "2026-03-02T09:00:05.123+09:00")
{
    return Json{{"id", "job-1"},          {"purpose", "vision"},  {"target_type", "record"},
                {"target_id", "rec-1"},   {"status", "failed"},   {"error_code", "vision_daily_limit"},
                {"created_at", std::move(createdAt)}, {"updated_at", std::move(updatedAt)}};
}

} // namespace

TEST_F(AttachmentCallsTest, CreateSendsAllEightKeysAndReadsTheSlot)
{
    // One upload header is the number 2 and not text; the client has to turn it into the string
    // "2" instead of rejecting the answer.
    service.onJson("POST", QStringLiteral("/attachments"), 201,
                   Json{{"id", "att-1"}, {"status", "pending"}, {"expires_in", 600},
                        {"upload", {{"url", "https://s.example/a"}, {"headers", {{"Content-Type", "image/png"}, {"x-amz-meta-ord", 2}}}}}});
    const AttachmentUploadDto dto = runCoro(client->createAttachment(
        QStringLiteral("att-1"), QStringLiteral("rec-1"), QStringLiteral("photo"), QStringLiteral("image/png"), 1234,
        QStringLiteral("c2hh"), QStringLiteral("칠판.png"), 0));

    // The whole object is compared, so an extra key fails as well as a missing one. The last
    // argument, 0, must still be sent as "ord". Most arguments are strings in a row, and the
    // compiler would not notice two of them swapped; this comparison does.
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/attachments")).json(),
              Json({{"id", "att-1"}, {"record_id", "rec-1"}, {"kind", "photo"}, {"content_type", "image/png"},
                    {"size_bytes", 1234}, {"sha256", "c2hh"}, {"original_filename", "칠판.png"}, {"ord", 0}}));
    EXPECT_EQ(dto.id, QStringLiteral("att-1"));
    EXPECT_EQ(dto.uploadUrl, QStringLiteral("https://s.example/a"));
    const QMap<QString, QString> headers{{QStringLiteral("Content-Type"), QStringLiteral("image/png")},
                                         {QStringLiteral("x-amz-meta-ord"), QStringLiteral("2")}};
    EXPECT_EQ(dto.uploadHeaders, headers);
}

TEST_F(AttachmentCallsTest, RequiredKeysOfTheAnswersFailTheCall)
{
    const Json slot{{"url", "https://s.example/a"}};
    struct Case {
        const char *name;
        Json answer;
    };
    // Each answer has one defect: a key left out, a number where text belongs, or an array in
    // place of the object.
    const QList<Case> cases{
        {"no upload", Json{{"id", "a"}, {"status", "s"}, {"expires_in", 1}}},
        {"no url in upload", Json{{"id", "a"}, {"status", "s"}, {"expires_in", 1}, {"upload", Json::object()}}},
        {"no expires_in", Json{{"id", "a"}, {"status", "s"}, {"upload", slot}}},
        {"numeric status", Json{{"id", "a"}, {"status", 1}, {"expires_in", 1}, {"upload", slot}}},
        {"not an object", Json::array()},
    };
    for (const Case &c : cases) {
        // The status is a success, so the expected error comes from reading the body and not from
        // the HTTP code.
        service.onJson("POST", QStringLiteral("/attachments"), 200, c.answer);
        const auto error = failureOf(client->createAttachment(QStringLiteral("a"), QStringLiteral("r"), QStringLiteral("k"),
                                                              QStringLiteral("t"), 1, QStringLiteral("h"),
                                                              QStringLiteral("f"), 0));
        EXPECT_TRUE(errorAs<TypeException>(error).has_value()) << c.name;
    }
}

TEST_F(AttachmentCallsTest, CompleteSendsAnEmptyObjectAndUndoSendsNoBody)
{
    // The receive time is deliberately not a date, and the call must succeed all the same.
    service.onJson("POST", QStringLiteral("/attachments/{id}/complete"), 200,
                   Json{{"id", "att-1"}, {"status", "uploaded"}, {"server_received_at", "언젠가"}});
    // A null count must not make the undo fail.
    service.onJson("POST", QStringLiteral("/import-batches/{id}/undo"), 200, Json{{"deleted", nullptr}});
    service.onJson("POST", QStringLiteral("/import-batches"), 201, Json{{"id", "b-1"}, {"row_count", 5}});

    EXPECT_EQ(runCoro(client->completeAttachment(QStringLiteral("att-1"))).id, QStringLiteral("att-1"));
    const FakeRequest complete = onlyRequestTo(QStringLiteral("/attachments/att-1/complete"));
    // An empty JSON object and no body at all are different requests: the first has a content
    // type, the undo below has neither body nor content type.
    EXPECT_EQ(complete.body, "{}");
    EXPECT_EQ(complete.header("content-type"), "application/json");

    runCoro(client->undoImportBatch(QStringLiteral("b-1")));
    const FakeRequest undo = onlyRequestTo(QStringLiteral("/import-batches/b-1/undo"));
    EXPECT_TRUE(undo.body.isEmpty());
    EXPECT_FALSE(undo.hasHeader("content-type"));

    const QList<Json> errorRows{Json{{"row_number", 4}, {"errors", Json::array({"날짜가 없어요"})}}};
    // The row count of 5 is passed on as given; it is not derived from the list, which holds one
    // row.
    EXPECT_EQ(runCoro(client->createImportBatch(errorRows, QStringLiteral("시간표.xlsx"), QStringLiteral("b-1"), 5)).id,
              QStringLiteral("b-1"));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/import-batches")).json(),
              Json({{"id", "b-1"}, {"file_name", "시간표.xlsx"}, {"row_count", 5}, {"error_rows", Json(errorRows)}}));
}

TEST_F(AttachmentCallsTest, FetchJobNeedsDateTimes)
{
    service.onJson("GET", QStringLiteral("/jobs/{id}"), 200, jobAnswer());
    const JobDto job = runCoro(client->fetchJob(QStringLiteral("job-1")));
    EXPECT_EQ(job.id, QStringLiteral("job-1"));
    EXPECT_EQ(job.targetType, QStringLiteral("record"));
    EXPECT_EQ(job.targetId, QStringLiteral("rec-1"));
    EXPECT_EQ(job.status, QStringLiteral("failed"));
    EXPECT_EQ(job.errorCode, QStringLiteral("vision_daily_limit"));

    // Text that is no date is a format error. February 30 below has the right shape but does not
    // exist, so it must fail too and not roll over into March. A null is a type error instead.
    service.onJson("GET", QStringLiteral("/jobs/{id}"), 200, jobAnswer("not a date"));
    EXPECT_TRUE(errorAs<FormatException>(failureOf(client->fetchJob(QStringLiteral("job-1")))).has_value());
    service.onJson("GET", QStringLiteral("/jobs/{id}"), 200, jobAnswer("2026-03-02T09:00:00Z", "2026-02-30T09:00:00Z"));
    EXPECT_TRUE(errorAs<FormatException>(failureOf(client->fetchJob(QStringLiteral("job-1")))).has_value());
    service.onJson("GET", QStringLiteral("/jobs/{id}"), 200, jobAnswer(nullptr));
    EXPECT_TRUE(errorAs<TypeException>(failureOf(client->fetchJob(QStringLiteral("job-1")))).has_value());
}

TEST_F(AttachmentCallsTest, VisionExtractReportsItsJobAndSurvivesTheHook)
{
    service.onJson("POST", QStringLiteral("/records/{id}/vision-extract"), 202,
                   Json{{"extraction_id", "ex-1"}, {"job_id", "job-v"}});
    const auto start = [this] {
        return runCoro(client->visionExtract({QStringLiteral("a-1"), QStringLiteral("a-2")}, QStringLiteral("timetable"),
                                             QStringLiteral("rec-1")));
    };
    const VisionExtractionStartDto started = start();
    EXPECT_EQ(started.extractionId, QStringLiteral("ex-1"));
    EXPECT_EQ(started.jobId, QStringLiteral("job-v"));
    // The record id travels in the path, so the body holds just the purpose and the attachment
    // ids. The inner braces hold two plain strings, which makes them a JSON array and not a key
    // with its value.
    EXPECT_EQ(service.requests().last().json(), Json({{"purpose", "timetable"}, {"attachment_ids", {"a-1", "a-2"}}}));
    const QList<JobNotice> expected{{QStringLiteral("job-v"), QStringLiteral("record"), QStringLiteral("rec-1")}};
    EXPECT_EQ(jobNotices, expected);

    // Calling an empty std::function throws, so the client has to check the hook first. An
    // exception from the hook must not reach the caller either, because the service has already
    // accepted the job and the caller needs its ids.
    client->onJobCreated = nullptr;
    EXPECT_EQ(start().jobId, QStringLiteral("job-v"));
    client->onJobCreated = [](const QString &, const QString &, const QString &) { throw std::runtime_error("boom"); };
    EXPECT_EQ(start().extractionId, QStringLiteral("ex-1"));
}

TEST_F(AttachmentCallsTest, CodedRefusalsArriveAsTheirClass)
{
    service.onJson("POST", QStringLiteral("/attachments"), 422,
                   Json{{"code", "checksum_mismatch"}, {"message", "다시 계산해 주세요"}, {"retryable", true}});
    const auto error = errorAs<M4RequestException>(failureOf(client->createAttachment(
        QStringLiteral("a"), QStringLiteral("r"), QStringLiteral("k"), QStringLiteral("t"), 1, QStringLiteral("h"),
        QStringLiteral("f"), 0)));
    // Stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), QStringLiteral("checksum_mismatch"));
    EXPECT_EQ(error->statusCode(), 422);
}
