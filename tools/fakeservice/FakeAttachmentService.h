#pragma once

#include "fakeservice/FakeService.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// A stateful model of the service's attachment calls, mounted on a
// FakeService: creation of an attachment with a presigned upload address (a
// loopback PUT target on the same service that checks the declared length,
// refuses a bearer token and compares the announced digest), confirmation,
// which checks the stored object against the declared digest, and the
// download address with its loopback GET target. Any call can be scripted to
// answer a chosen status, code and retryable flag.
class FakeAttachmentService final {
public:
    enum class Call { create, put, complete, downloadUrl, download };

    struct Attachment {
        QString id;
        QString recordId;
        QString kind;
        QString contentType;
        qint64 sizeBytes = 0;
        QString sha256;
        QString originalFilename;
        int ord = 0;
        QString uploadToken;
        // The stored object once a PUT succeeded.
        bool hasObject = false;
        QByteArray object;
        qint64 objectLength = 0;
        QString objectSha256;
        // Headers of the last PUT, names in lower case.
        QHash<QByteArray, QByteArray> putHeaders;
        bool completed = false;
    };

    explicit FakeAttachmentService(FakeService &service);

    // Headers the creation hands out for the PUT besides the digest header.
    void setUploadHeaders(QHash<QString, QString> headers) { m_uploadHeaders = std::move(headers); }
    // When set, a creation for a record it refuses answers 404
    // "record_not_found".
    void setRecordCheck(std::function<bool(const QString &recordId)> check) { m_recordCheck = std::move(check); }
    // Whether storage compares the announced digest with the body (it does
    // unless switched off); confirmation compares them either way.
    void setCheckPutDigest(bool check) { m_checkPutDigest = check; }

    // The `nth` call of that kind (counted from 1; 0: every call) answers
    // `status` with {"code", "message"} (no "code" when it is empty, and
    // "retryable" when given) and changes nothing.
    void scriptAnswer(Call call, int nth, int status, const QString &code, std::optional<bool> retryable = std::nullopt);
    void clearScripts() { m_scripts.clear(); }

    // Told of every confirmed upload, with the confirming request.
    std::function<void(const FakeRequest &request, const Attachment &attachment)> onCompleted;

    // An object the service already holds (for downloads).
    void addStoredObject(const QString &id, const QByteArray &bytes);

    int callCount(Call call) const { return m_calls.value(int(call)); }
    const QList<Attachment> &attachments() const { return m_attachments; }
    const Attachment *find(const QString &id) const;

private:
    struct Script {
        Call call;
        int nth;
        int status;
        QString code;
        std::optional<bool> retryable;
    };

    void installRoutes();
    std::optional<FakeResponse> scripted(Call call);
    Attachment *byId(const QString &id);
    Attachment *byToken(const QString &token);
    FakeResponse create(const FakeRequest &request);
    FakeResponse put(const FakeRequest &request);
    FakeResponse complete(const FakeRequest &request);
    FakeResponse downloadUrl(const FakeRequest &request);
    FakeResponse download(const FakeRequest &request);

    FakeService &m_service;
    QHash<QString, QString> m_uploadHeaders;
    std::function<bool(const QString &)> m_recordCheck;
    bool m_checkPutDigest = true;
    QList<Script> m_scripts;
    QHash<int, int> m_calls;
    QList<Attachment> m_attachments;
};

} // namespace norvash::fake
