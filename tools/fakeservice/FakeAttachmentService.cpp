/*
 * Plays both sides of an attachment upload, the service's own calls and the object storage behind
 * them, on one FakeService. create() records what the client declares and hands out an address
 * with a fresh token; put() finds the entry by that token and stores the body; complete() compares
 * the stored object with the declaration and tells onCompleted. downloadUrl() and download() lead
 * back to the same bytes. Every handler first asks scripted(), so a scripted refusal comes before
 * any check or change. All of them share m_attachments, whose entries are looked up by id for
 * service calls and by token for storage calls.
 */
#include "fakeservice/FakeAttachmentService.h"
#include "fakeservice/FakeObjectStorage.h"

#include <QCryptographicHash>
#include <QUuid>

namespace norvash::fake {

namespace {

FakeResponse refusal(int status, const QString &code, std::optional<bool> retryable = std::nullopt)
{
    // The message is fixed. "code" and "retryable" are left out entirely when not given, so a test
    // can also script an error body that lacks them.
    Json body{{"message", "refused by the fake service"}};
    if (!code.isEmpty())
        body["code"] = code.toStdString();
    if (retryable)
        body["retryable"] = *retryable;
    return FakeResponse::json(status, body);
}

// A missing key and a value that is not a string both give an empty string, so callers can reject
// absent, mistyped and empty fields with one isEmpty() check.
QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// -1 marks a missing or non-integer value. A "size_bytes" of "12" in quotes therefore gives -1 and
// create() refuses it, while 0 is accepted as the size of an empty file.
qint64 number(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<qint64>() : -1;
}

QString newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

FakeAttachmentService::FakeAttachmentService(FakeService &service)
    : m_service(service)
{
    installRoutes();
}

void FakeAttachmentService::installRoutes()
{
    // The handlers capture `this`, so this object must not be destroyed or moved while the service
    // can still receive requests.
    m_service.on("POST", QStringLiteral("/attachments"), [this](const FakeRequest &r) { return create(r); });
    m_service.on("PUT", QStringLiteral("/fake-attachment-storage/{token}"), [this](const FakeRequest &r) { return put(r); });
    m_service.on("POST", QStringLiteral("/attachments/{id}/complete"), [this](const FakeRequest &r) { return complete(r); });
    m_service.on("GET", QStringLiteral("/attachments/{id}/download"), [this](const FakeRequest &r) { return downloadUrl(r); });
    m_service.on("GET", QStringLiteral("/fake-attachment-storage/{token}"), [this](const FakeRequest &r) { return download(r); });
}

void FakeAttachmentService::scriptAnswer(Call call, int nth, int status, const QString &code,
                                         std::optional<bool> retryable)
{
    m_scripts.append(Script{call, nth, status, code, retryable});
}

std::optional<FakeResponse> FakeAttachmentService::scripted(Call call)
{
    // Each call is counted, scripted or not, and separately per kind. With a script for the 2nd
    // PUT, the first passes, the second is refused and the third passes again. clearScripts()
    // leaves the counts alone, so a later `nth` still counts from the very first call.
    const int count = ++m_calls[int(call)];
    // Scripts are tried in the order they were added and the first match wins, so an earlier one
    // with `nth` 0 hides later ones for the same call.
    for (const Script &script : std::as_const(m_scripts)) {
        if (script.call == call && (script.nth == 0 || script.nth == count))
            return refusal(script.status, script.code, script.retryable);
    }
    return std::nullopt;
}

// Declared and stored values are set equal and the entry is marked completed, so it looks like a
// finished upload: it can be downloaded, and create() refuses its id. onCompleted is not called.
void FakeAttachmentService::addStoredObject(const QString &id, const QByteArray &bytes)
{
    Attachment attachment;
    attachment.id = id;
    attachment.hasObject = true;
    attachment.object = bytes;
    attachment.objectLength = bytes.size();
    attachment.sizeBytes = bytes.size();
    attachment.objectSha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
    attachment.sha256 = attachment.objectSha256;
    attachment.uploadToken = newToken();
    attachment.completed = true;
    m_attachments.append(attachment);
}

const FakeAttachmentService::Attachment *FakeAttachmentService::find(const QString &id) const
{
    for (const Attachment &attachment : m_attachments) {
        if (attachment.id == id)
            return &attachment;
    }
    return nullptr;
}

FakeAttachmentService::Attachment *FakeAttachmentService::byId(const QString &id)
{
    return const_cast<Attachment *>(find(id));
}

// Only the current token of an entry matches, so an address from before a repeated creation finds
// nothing.
FakeAttachmentService::Attachment *FakeAttachmentService::byToken(const QString &token)
{
    for (Attachment &attachment : m_attachments) {
        if (attachment.uploadToken == token)
            return &attachment;
    }
    return nullptr;
}

FakeResponse FakeAttachmentService::create(const FakeRequest &request)
{
    if (auto answer = scripted(Call::create))
        return *answer;
    const Json body = request.json();
    const QString id = text(body, "id");
    const QString recordId = text(body, "record_id");
    const QString sha256 = text(body, "sha256");
    const qint64 size = number(body, "size_bytes");
    if (id.isEmpty() || recordId.isEmpty() || sha256.isEmpty() || size < 0)
        return refusal(422, QStringLiteral("attachment_invalid"), false);
    // Asked before an entry is made, so a refused record leaves no attachment behind.
    if (m_recordCheck && !m_recordCheck(recordId))
        return refusal(404, QStringLiteral("record_not_found"));
    Attachment *attachment = byId(id);
    // Creating an unfinished id again reuses its entry, overwrites the declaration and issues a
    // new token, which lets a client restart an upload. A completed id is refused with 409 so that
    // its declaration cannot change.
    if (!attachment) {
        m_attachments.append(Attachment{});
        // The pointer is valid until the next append to the list; nothing below appends.
        attachment = &m_attachments.last();
        attachment->id = id;
    } else if (attachment->completed) {
        return refusal(409, QStringLiteral("attachment_invalid"), false);
    }
    attachment->recordId = recordId;
    attachment->kind = text(body, "kind");
    attachment->contentType = text(body, "content_type");
    attachment->sizeBytes = size;
    attachment->sha256 = sha256;
    attachment->originalFilename = text(body, "original_filename");
    attachment->ord = int(number(body, "ord"));
    attachment->uploadToken = newToken();
    Json headers = Json::object();
    headers["x-amz-checksum-sha256"] = sha256.toStdString();
    // Runs after the digest header is set, so an extra header of the same name replaces it in the
    // answer.
    for (auto it = m_uploadHeaders.cbegin(); it != m_uploadHeaders.cend(); ++it)
        headers[it.key().toStdString()] = it.value().toStdString();
    const QString url = m_service.baseUrl() + QStringLiteral("/fake-attachment-storage/") + attachment->uploadToken;
    return FakeResponse::json(200, Json{{"id", id.toStdString()},
                                        {"status", "pending_upload"},
                                        {"upload", Json{{"url", url.toStdString()}, {"headers", headers}}},
                                        {"expires_in", 900}});
}

FakeResponse FakeAttachmentService::put(const FakeRequest &request)
{
    if (auto answer = scripted(Call::put))
        return *answer;
    Attachment *attachment = byToken(request.params.value(QStringLiteral("token")));
    if (!attachment)
        return FakeResponse::text(403, "AccessDenied");
    PresignedPut upload;
    // Nothing is stored until this check passes, so a refused PUT keeps the object of an earlier
    // successful one.
    if (auto refused = refusePresignedPut(request, m_checkPutDigest, upload))
        return *refused;
    attachment->hasObject = true;
    attachment->object = request.body;
    attachment->objectLength = request.bodySize;
    // The computed digest is empty when the request holds only part of the body. The announced
    // digest then takes its place, and complete() compares the declaration with that.
    attachment->objectSha256 = upload.sha256.isEmpty() ? QString::fromLatin1(upload.announcedSha256) : upload.sha256;
    attachment->putHeaders = request.headers;
    return FakeResponse::empty(200);
}

FakeResponse FakeAttachmentService::complete(const FakeRequest &request)
{
    if (auto answer = scripted(Call::complete))
        return *answer;
    Attachment *attachment = byId(request.params.value(QStringLiteral("id")));
    if (!attachment)
        return refusal(404, QStringLiteral("attachment_not_found"));
    if (!attachment->hasObject)
        return refusal(409, QStringLiteral("object_missing"));
    // Digests are compared as Base64 text, so the same digest declared in hexadecimal would not
    // match. With the PUT check switched off, a damaged body is stored with 200 and is caught
    // here.
    if (attachment->objectSha256 != attachment->sha256 || attachment->objectLength != attachment->sizeBytes)
        return refusal(409, QStringLiteral("checksum_mismatch"));
    // Set before the callback, so onCompleted sees a completed attachment. A repeated confirmation
    // passes the same checks and calls it again.
    attachment->completed = true;
    if (onCompleted)
        onCompleted(request, *attachment);
    return FakeResponse::json(200, Json{{"id", attachment->id.toStdString()},
                                        {"status", "uploaded"},
                                        {"server_received_at", "2026-03-02T01:00:00Z"}});
}

FakeResponse FakeAttachmentService::downloadUrl(const FakeRequest &request)
{
    if (auto answer = scripted(Call::downloadUrl))
        return *answer;
    const Attachment *attachment = byId(request.params.value(QStringLiteral("id")));
    // The condition is a stored object, not a completed upload.
    if (!attachment || !attachment->hasObject)
        return refusal(404, QStringLiteral("attachment_not_found"));
    // The path and token are those of the upload; the method, GET or PUT, selects the handler.
    // "expires_in" is only reported: the token works until create() replaces it.
    const QString url = m_service.baseUrl() + QStringLiteral("/fake-attachment-storage/") + attachment->uploadToken;
    return FakeResponse::json(200, Json{{"id", attachment->id.toStdString()}, {"url", url.toStdString()}, {"expires_in", 300}});
}

FakeResponse FakeAttachmentService::download(const FakeRequest &request)
{
    if (auto answer = scripted(Call::download))
        return *answer;
    const Attachment *attachment = byToken(request.params.value(QStringLiteral("token")));
    // Storage errors are plain text, unlike the JSON refusals of the service calls.
    if (!attachment || !attachment->hasObject)
        return FakeResponse::text(404, "NoSuchKey");
    return FakeResponse::text(200, attachment->object, "application/octet-stream");
}

} // namespace norvash::fake
