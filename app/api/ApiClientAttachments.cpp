/*
 * Sends the attachment, job, vision extraction and import batch requests and parses each answer
 * into its result type. Every method builds a path, passes it to _send with a body where one is
 * needed, waits, and reads the answer through _object. An attachment id given to createAttachment
 * is the one that completeAttachment, attachmentDownloadUrl and visionExtract take later. Only
 * visionExtract does more than send and parse: it also announces the job it started.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"

namespace norvash {

namespace {

const QString kPost = QStringLiteral("POST");
const QString kGet = QStringLiteral("GET");

// Sets the body alone; the other options keep their defaults. The body is taken by value and moved
// on, so a caller that passes a temporary or a moved value hands it over.
SendOptions withBody(Json body)
{
    SendOptions options;
    options.body = std::move(body);
    return options;
}

} // namespace

// The id is chosen by the caller and sent along, not made up here. The call sends a description of
// the attachment, not its content.
QCoro::Task<AttachmentUploadDto> ApiClient::createAttachment(QString attachmentId, QString recordId, QString kind,
                                                             QString contentType, qint64 sizeBytes, QString sha256,
                                                             QString originalFilename, int ord)
{
    Json body{{"id", json::toStd(attachmentId)},
              {"record_id", json::toStd(recordId)},
              {"kind", json::toStd(kind)},
              {"content_type", json::toStd(contentType)},
              {"size_bytes", sizeBytes},
              {"sha256", json::toStd(sha256)},
              {"original_filename", json::toStd(originalFilename)},
              {"ord", ord}};
    auto send = _send(kPost, QStringLiteral("/attachments"), withBody(std::move(body)));
    const ApiResponse response = co_await send;
    co_return AttachmentUploadDto::fromJson(_object(response));
}

QCoro::Task<AttachmentCompleteDto> ApiClient::completeAttachment(QString attachmentId)
{
    auto send = _send(kPost, ApiPath::build(u"/attachments/{}/complete", {attachmentId}), withBody(Json::object()));
    const ApiResponse response = co_await send;
    co_return AttachmentCompleteDto::fromJson(_object(response));
}

QCoro::Task<AttachmentDownloadDto> ApiClient::attachmentDownloadUrl(QString attachmentId)
{
    auto send = _send(kGet, ApiPath::build(u"/attachments/{}/download", {attachmentId}));
    const ApiResponse response = co_await send;
    co_return AttachmentDownloadDto::fromJson(_object(response));
}

QCoro::Task<JobDto> ApiClient::fetchJob(QString jobId)
{
    auto send = _send(kGet, ApiPath::build(u"/jobs/{}", {jobId}));
    const ApiResponse response = co_await send;
    co_return JobDto::fromJson(_object(response));
}

QCoro::Task<VisionExtractionStartDto> ApiClient::visionExtract(QStringList attachmentIds, QString purpose,
                                                               QString recordId)
{
    Json ids = Json::array();
    // The ids keep the caller's order, and duplicates are passed on as they are.
    for (const QString &id : attachmentIds)
        ids.push_back(json::toStd(id));
    Json body{{"purpose", json::toStd(purpose)}, {"attachment_ids", std::move(ids)}};
    auto send = _send(kPost, ApiPath::build(u"/records/{}/vision-extract", {recordId}), withBody(std::move(body)));
    const ApiResponse response = co_await send;
    VisionExtractionStartDto started = VisionExtractionStartDto::fromJson(_object(response));
    // Announced only after the answer was parsed, since the job id comes from it. If the send or
    // the parsing throws, no job is announced.
    _emitJobCreated(started.jobId, QStringLiteral("record"), recordId);
    co_return started;
}

QCoro::Task<ImportExtractionDto> ApiClient::getImportExtraction(QString extractionId)
{
    auto send = _send(kGet, ApiPath::build(u"/import-extractions/{}", {extractionId}));
    const ApiResponse response = co_await send;
    co_return ImportExtractionDto::fromJson(_object(response));
}

// The row count is sent as given and is not derived from the error rows: a count of 30 with two
// error rows sends 30 and an array of two.
QCoro::Task<ImportBatch> ApiClient::createImportBatch(QList<Json> errorRows, QString fileName, QString batchId,
                                                      qint64 rowCount)
{
    Json rows = Json::array();
    // Moving out of the rows is possible because the list is this coroutine's own copy. Iterating
    // it as non-const detaches a shared QList, so the caller's rows stay intact.
    for (Json &row : errorRows)
        rows.push_back(std::move(row));
    Json body{{"id", json::toStd(batchId)},
              {"file_name", json::toStd(fileName)},
              {"row_count", rowCount},
              {"error_rows", std::move(rows)}};
    auto send = _send(kPost, QStringLiteral("/import-batches"), withBody(std::move(body)));
    const ApiResponse response = co_await send;
    co_return ImportBatch::fromJson(_object(response));
}

QCoro::Task<ImportUndoOutcome> ApiClient::undoImportBatch(QString batchId)
{
    // Sent with default options, so unlike completeAttachment this POST sets no body.
    auto send = _send(kPost, ApiPath::build(u"/import-batches/{}/undo", {batchId}));
    const ApiResponse response = co_await send;
    co_return ImportUndoOutcome::fromJson(_object(response));
}

} // namespace norvash
