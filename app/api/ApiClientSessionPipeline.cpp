/*
 * Carries a session's recording through upload and transcription to a draft, and also holds the
 * general sync exchange. A recording is created under a session id; the upload, relay, cancel and
 * retry calls then use the recording id, while status, options, speakers and reformat use the
 * session id. Calls that get a job id back pass it to _emitJobCreated before returning. Unlike the
 * others, sync does its JSON work on worker threads and has to allow for the client being
 * destroyed between its steps.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"
#include "api/WireRead.h"
#include "core/Errors.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace norvash {

namespace {

// Set by sync alone; the other calls here leave the timeout as SendOptions has it.
constexpr std::chrono::seconds kSyncTimeout{30};

const QString kPipelinePost = QStringLiteral("POST");

// The body is taken by value and moved on, so a caller that moves its Json in pays for no deep
// copy.
SendOptions pipelineWithBody(Json body)
{
    SendOptions options;
    options.body = std::move(body);
    return options;
}

// Sorted by segment index, as the map keeps them.
Json speakerOverrideList(const QMap<int, QString> &overrides)
{
    // Starts as an explicit array so that an empty map gives [] and not null. Overrides 3 to "B"
    // and 1 to "A" give [{"index":1,"speaker":"A"},{"index":3,"speaker":"B"}].
    Json list = Json::array();
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        list.push_back(Json{{"index", it.key()}, {"speaker", json::toStd(it.value())}});
    return list;
}

} // namespace

QCoro::Task<Json> ApiClient::sync(Json body)
{
    // A pass may carry thousands of rows each way: the JSON text is written
    // and read on a worker thread so the UI thread never stalls on it.
    QFuture<QByteArray> dumping = QtConcurrent::run([body = std::move(body)] { return json::dump(body); });
    // The client may be destroyed while the worker writes (the program
    // quitting, the account closing): nothing of it is touched then.
    const QPointer<ApiClient> self(this);
    SendOptions options;
    options.serializedBody = co_await dumping;
    // Must come straight after the await: the lines below read m_deviceId and call _send, both of
    // which need the client.
    if (!self)
        throw StateException(QStringLiteral("ApiClient is closed"));
    if (m_deviceId)
        options.extraHeaders.insert(QStringLiteral("X-Device-ID"), *m_deviceId);
    options.timeout = kSyncTimeout;
    options.answerLimit = maxSyncAnswerBytes;
    auto send = _send(kPipelinePost, QStringLiteral("/sync"), std::move(options));
    const ApiResponse response = co_await send;
    using Parsed = std::pair<Json, std::exception_ptr>;
    // The lambda copies the response and does not capture this, so the parse can run to its end
    // even if the client goes away meanwhile.
    QFuture<Parsed> parsing = QtConcurrent::run([response] {
        // The exception is carried back as a value to keep its type. QtConcurrent passes on only
        // exceptions derived from QException and replaces others with QUnhandledException.
        try {
            return Parsed{_object(response), nullptr};
        } catch (...) {
            return Parsed{Json(), std::current_exception()};
        }
    });
    // Awaited untyped and then taken: awaiting the typed future would copy
    // the whole answer on this thread.
    QFuture<void> parsingDone(parsing);
    co_await parsingDone;
    // takeResult moves the answer out of the future, so it can be called only once. From here on
    // only locals are used, which is why no further check of self follows the await.
    Parsed parsed = parsing.takeResult();
    if (parsed.second)
        std::rethrow_exception(parsed.second);
    // A member of a local is not moved implicitly on return; without std::move the whole answer
    // would be copied.
    co_return std::move(parsed.first);
}

QCoro::Task<RecordingUpload> ApiClient::createRecording(QString sessionId, QString extension, QString sha256,
                                                        qint64 originalDurationSeconds, qint64 uploadedDurationSeconds)
{
    Json body{{"original_duration_seconds", originalDurationSeconds},
              {"uploaded_duration_seconds", uploadedDurationSeconds},
              {"ext", json::toStd(extension)},
              {"sha256", json::toStd(sha256)}};
    auto send = _send(kPipelinePost, ApiPath::build(u"/sessions/{}/recording", {sessionId}), pipelineWithBody(std::move(body)));
    const ApiResponse response = co_await send;
    co_return RecordingUpload::fromJson(_object(response));
}

// Uses the same route as createRecording, but sends transcribe_on in place of the two durations.
QCoro::Task<RecordingUpload> ApiClient::createPhoneRelayRecording(QString sessionId, QString extension, QString sha256)
{
    Json body{{"transcribe_on", "phone"}, {"ext", json::toStd(extension)}, {"sha256", json::toStd(sha256)}};
    auto send = _send(kPipelinePost, ApiPath::build(u"/sessions/{}/recording", {sessionId}), pipelineWithBody(std::move(body)));
    const ApiResponse response = co_await send;
    co_return RecordingUpload::fromJson(_object(response));
}

QCoro::Task<UploadAccepted> ApiClient::recordingUploaded(QString recordingId, std::optional<Json> transcript)
{
    // Without a transcript the body is {}: the key is left out, not sent as null.
    Json body = Json::object();
    if (transcript)
        body["transcript"] = std::move(*transcript);
    auto send = _send(kPipelinePost, ApiPath::build(u"/recordings/{}/uploaded", {recordingId}), pipelineWithBody(std::move(body)));
    const ApiResponse response = co_await send;
    UploadAccepted accepted = UploadAccepted::fromJson(_object(response));
    _emitJobCreated(accepted.jobId, QStringLiteral("session"), recordingId);
    co_return accepted;
}

QCoro::Task<RelayReady> ApiClient::markPhoneRelayReady(QString recordingId)
{
    auto send = _send(kPipelinePost, ApiPath::build(u"/recordings/{}/relay-ready", {recordingId}));
    const ApiResponse response = co_await send;
    co_return RelayReady::fromJson(_object(response));
}

QCoro::Task<PipelineStatus> ApiClient::fetchSessionStatus(QString sessionId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/sessions/{}/status", {sessionId}));
    const ApiResponse response = co_await send;
    // The parser is given draftTextCleaner, the same hook that summarizeTextStream applies to its
    // finished draft.
    co_return PipelineStatus::fromJson(_object(response), draftTextCleaner);
}

QCoro::Task<> ApiClient::cancelRecording(QString recordingId)
{
    auto send = _send(kPipelinePost, ApiPath::build(u"/recordings/{}/cancel", {recordingId}));
    // The answer's content is not read; finishing without an exception is the only sign of success
    // the caller gets.
    co_await send;
}

QCoro::Task<> ApiClient::retryRecordingTranscription(QString recordingId)
{
    auto send = _send(kPipelinePost, ApiPath::build(u"/recordings/{}/transcribe/retry", {recordingId}));
    co_await send;
}

QCoro::Task<QString> ApiClient::confirmDraftOptions(std::optional<CounselKind> counselKind, QString formatKey,
                                                    QString sessionId, QStringList topics,
                                                    QMap<int, QString> speakerOverrides)
{
    // An empty optional does not equal unknown, so it passes and merely leaves counsel_kind out
    // below. Only an explicit unknown is refused, before anything is sent. As this is a coroutine,
    // the exception shows when the task is awaited, not at the call.
    if (counselKind == CounselKind::unknown)
        throw ArgumentException(QStringLiteral("counselKind"),
                                QStringLiteral("Draft options need a student or parent counselling kind"));
    Json topicList = Json::array();
    for (const QString &topic : topics)
        topicList.push_back(json::toStd(topic));
    Json body{{"topics", std::move(topicList)}, {"format_key", json::toStd(formatKey)}};
    if (counselKind)
        body["counsel_kind"] = json::toStd(CounselKindWire::wire(*counselKind));
    // An empty map leaves the key out here, whereas confirmSessionSpeakers sends the list even
    // when it is empty.
    if (!speakerOverrides.isEmpty())
        body["speaker_overrides"] = speakerOverrideList(speakerOverrides);

    auto send = _send(kPipelinePost, ApiPath::build(u"/sessions/{}/options", {sessionId}), pipelineWithBody(std::move(body)));
    const ApiResponse response = co_await send;
    // A missing job_id throws here, so no job is announced without an id.
    const QString jobId = wire::required<QString>(_object(response), "job_id");
    _emitJobCreated(jobId, QStringLiteral("session"), sessionId);
    co_return jobId;
}

// Sends overrides alone and announces no job, unlike confirmDraftOptions, which can carry the same
// list along with the draft options.
QCoro::Task<SessionSpeakersConfirmation> ApiClient::confirmSessionSpeakers(QString sessionId,
                                                                           QMap<int, QString> overrides)
{
    Json body{{"speaker_overrides", speakerOverrideList(overrides)}};
    auto send = _send(kPipelinePost, ApiPath::build(u"/sessions/{}/speakers", {sessionId}), pipelineWithBody(std::move(body)));
    const ApiResponse response = co_await send;
    co_return SessionSpeakersConfirmation::fromJson(_object(response));
}

QCoro::Task<QString> ApiClient::reformatSession(QString formatKey, QString sessionId)
{
    Json body{{"format_key", json::toStd(formatKey)}};
    auto send = _send(kPipelinePost, ApiPath::build(u"/sessions/{}/reformat", {sessionId}), pipelineWithBody(std::move(body)));
    const ApiResponse response = co_await send;
    // Same ending as confirmDraftOptions: the job is announced under the session's id, then its id
    // is returned.
    const QString jobId = wire::required<QString>(_object(response), "job_id");
    _emitJobCreated(jobId, QStringLiteral("session"), sessionId);
    co_return jobId;
}

} // namespace norvash
