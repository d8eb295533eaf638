#pragma once

#include "api/AiFormat.h"
#include "api/ApiException.h"
#include "api/ApiResponse.h"
#include "api/AuthModels.h"
#include "api/LoginMarkerStorage.h"
#include "api/TokenStorage.h"
#include "api/AppConfig.h"
#include "api/CatalogConfig.h"
#include "api/RecordSettingsDto.h"
#include "api/AttachmentDtos.h"
#include "domain/EntityEnums.h"
#include "api/ImportBatch.h"
#include "api/JobDto.h"
#include "api/PipelineStatus.h"
#include "api/RecordingUpload.h"
#include "api/UploadSource.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Json.h"

#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcApi)

namespace norvash {

class HttpLanes;

// Named options of ApiClient::_send; endpoint calls set only what differs.
struct SendOptions {
    // Sent as JSON text in UTF-8 with "Content-Type: application/json".
    std::optional<Json> body;
    // Sends the bearer token when one is held and allows the retry after a 401.
    bool authenticated = true;
    // With `authenticated`: one token refresh and one repeat after a 401.
    bool retryAuthentication = true;
    // Statuses outside 200-299 handed back as a normal response.
    QSet<int> acceptedErrorStatuses;
    // Added after the standard headers; the same name replaces a standard one.
    QMap<QString, QString> extraHeaders;
    // Limit of each attempt from sending until the whole body has arrived;
    // absent means the client's request timeout (8 seconds).
    std::optional<std::chrono::milliseconds> timeout;
    // Failures go to onRequestFailure.
    bool reportFailure = true;
};

// Construction settings; tests shorten the limits and point at a fake service.
struct ApiClientSettings {
    QString baseUrl;                                            // empty: the build's API base URL
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(8);
    Clock *clock = nullptr;                                     // null: the system clock
    // Where the refresh token and the login marker are kept; null: the
    // operating system's secret store.
    std::shared_ptr<TokenStorage> tokenStorage;
    std::shared_ptr<LoginMarkerStorage> loginMarkerStorage;
    // Tests only: presigned transfers may then also use http on a loopback
    // address. Otherwise they accept https addresses with a host alone.
    bool allowLoopbackHttpTransfers = false;
};

// The one client of the service's HTTP/JSON API. It owns all network access;
// every endpoint call goes through _send, which adds the request id and the
// bearer token, limits each attempt, repeats once after an expired token and
// turns failures into the ApiException family or ApiNetworkException.
//
// Endpoint calls are members declared below by family and defined in
// ApiClient<Family>.cpp files beside this one.
class ApiClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiClient)

public:
    using RequestFailureHook = std::function<void(const QString &method, const QString &path, std::exception_ptr error)>;
    using JobCreatedHook = std::function<void(const QString &jobId, const QString &targetType, const QString &targetId)>;
    using AuthenticationLostHook = std::function<void()>;

    explicit ApiClient(std::optional<QString> deviceId, ApiClientSettings settings = {}, QObject *parent = nullptr);
    ~ApiClient() override;

    const QString &baseUrl() const { return m_baseUrl; }
    const std::optional<QString> &deviceId() const { return m_deviceId; }
    // Whether tokens are held; their texts never leave the client.
    bool hasAccessToken() const { return m_accessToken.has_value(); }
    bool hasRefreshToken() const { return m_refreshToken.has_value(); }
    quint64 authGeneration() const { return m_authGeneration; }
    bool isClosed() const { return m_isClosed; }
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }

    // Installed by the error reporter: every reportable failure, before the
    // caller sees it. A hook that throws is logged; the call keeps its error.
    RequestFailureHook onRequestFailure;
    // Installed by the resident runtime: a server job was started.
    JobCreatedHook onJobCreated;
    // Installed by the session coordinator: the tokens were invalidated.
    AuthenticationLostHook onAuthenticationLost;

    // Sixteen lowercase hexadecimal characters from a cryptographic source.
    static QString newRequestId();

    // Fails with "ApiClient is closed" once the client is closed.
    void _ensureOpen() const;
    // Aborts the calls in flight and refuses new ones; later calls do nothing.
    void close();

    // Uploads error reports; its failures are not reported again.
    QCoro::Task<> reportErrors(std::optional<QString> appVersion, QList<Json> events, QString platform);

    // The request pipeline of every endpoint call. Methods: GET, POST, PUT,
    // PATCH, DELETE. `path` begins with "/" and may carry an encoded query;
    // values inside it come from ApiPath.
    QCoro::Task<ApiResponse> _send(QString method, QString path, SendOptions options = {});
    // The body as a JSON object / as any JSON value (UTF-8 whatever the
    // charset); format or type errors are the calling endpoint's own.
    static Json _object(const ApiResponse &response);
    static Json _json(const ApiResponse &response);
    // Tells onJobCreated; a failing hook is logged and never fails the call.
    void _emitJobCreated(const QString &jobId, const QString &targetType, const QString &targetId);

    // --- Endpoint calls, by family ---

    // Authentication and account (ApiClientAuthentication.cpp). Sign-in and
    // sign-up store the refresh token, then switch the identity.
    QCoro::Task<AuthUser> login(QString email, QString password);
    // The service mails a verification code.
    QCoro::Task<> startSignup(QString email);
    QCoro::Task<AuthUser> verifySignup(QString email, QString code, QString password);
    // How the reset reaches the teacher: "email", or "admin" when mail is off
    // and an administrator resets the password.
    QCoro::Task<QString> requestPasswordReset(QString email);
    QCoro::Task<> confirmPasswordReset(QString token, QString newPassword);
    // Takes over the new tokens when the answer carries both.
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<MeProfile> fetchMe();
    QCoro::Task<AccountDeletionResult> deleteAccount(QString password);
    // Signs out locally, then tells the service; never fails.
    QCoro::Task<> logout();
    // Undoes a sign-in whose local follow-up failed: clears the tokens, the
    // login marker and the stored token, which is not trusted until its
    // deletion is confirmed.
    QCoro::Task<> rollbackLogin();
    // Yes when the stored refresh token gave a new access token. A no with
    // hasRefreshToken() means the service was unreachable.
    QCoro::Task<bool> restoreSession();
    // The "sub" of the access token (its signature is not checked here).
    std::optional<QString> authenticatedUserId() const;
    QCoro::Task<std::optional<QString>> readLoginMarker();
    QCoro::Task<> writeLoginMarker(QString userId);
    QCoro::Task<> deleteLoginMarker();
    QCoro::Task<bool> verifyTokenStorage();
    // Configuration, AI formats, record settings and the catalogue
    // (ApiClientConfiguration.cpp).
    // GET "/config", unauthenticated so that it works before sign-in.
    QCoro::Task<AppConfig> fetchConfig();
    // GET "/formats", unauthenticated; the formats in the server's order.
    QCoro::Task<QList<AiFormat>> fetchFormats();
    // POST "/ai/suggest" with a 30-second limit.
    QCoro::Task<AiTopicSuggestion> suggestTopics(QString text);
    QCoro::Task<RecordSettingsDto> fetchRecordSettings(QString classId);
    // Sends "subjects" only when a list is given (an empty one as []).
    QCoro::Task<RecordSettingsDto> putRecordSettings(QString classId, QString schoolLevel, QStringList creativeAreas,
                                                     QStringList schoolIdentifiers,
                                                     std::optional<QList<RecordSubjectDto>> subjects = std::nullopt);
    // GET "/catalog/config".
    QCoro::Task<CatalogConfig> fetchCatalogConfig();
    // Installed by the record presentation: cleans the drafts of a pipeline
    // status; without it they are kept as sent.
    DraftTextCleaner draftTextCleaner;

    // Presigned transfers (ApiClientPresigned.cpp): straight to object
    // storage, outside _send, without bearer token or request id.
    QCoro::Task<> putPresigned(UploadSource source, qint64 length, QString contentType,
                               QMap<QString, QString> headers, QString url, bool useProvidedHeadersOnly = false);
    QCoro::Task<QByteArray> downloadPresigned(QString url);

    // Sync, recordings and the session pipeline (ApiClientSessionPipeline.cpp).
    QCoro::Task<Json> sync(Json body);
    QCoro::Task<RecordingUpload> createRecording(QString sessionId, QString extension, QString sha256,
                                                 qint64 originalDurationSeconds, qint64 uploadedDurationSeconds);
    QCoro::Task<RecordingUpload> createPhoneRelayRecording(QString sessionId, QString extension, QString sha256);
    // `transcript`: the on-device transcript as SttTranscript::toJson writes it.
    QCoro::Task<UploadAccepted> recordingUploaded(QString recordingId, std::optional<Json> transcript = std::nullopt);
    QCoro::Task<RelayReady> markPhoneRelayReady(QString recordingId);
    QCoro::Task<PipelineStatus> fetchSessionStatus(QString sessionId);
    QCoro::Task<> cancelRecording(QString recordingId);
    QCoro::Task<> retryRecordingTranscription(QString recordingId);
    // Gives the job id of the draft.
    QCoro::Task<QString> confirmDraftOptions(std::optional<CounselKind> counselKind, QString formatKey, QString sessionId,
                                             QStringList topics, QMap<int, QString> speakerOverrides = {});
    QCoro::Task<SessionSpeakersConfirmation> confirmSessionSpeakers(QString sessionId, QMap<int, QString> overrides);
    QCoro::Task<QString> reformatSession(QString formatKey, QString sessionId);

    // Attachments, jobs, imports and vision extraction (ApiClientAttachments.cpp).
    QCoro::Task<AttachmentUploadDto> createAttachment(QString attachmentId, QString recordId, QString kind,
                                                      QString contentType, qint64 sizeBytes, QString sha256,
                                                      QString originalFilename, int ord);
    QCoro::Task<AttachmentCompleteDto> completeAttachment(QString attachmentId);
    QCoro::Task<AttachmentDownloadDto> attachmentDownloadUrl(QString attachmentId);
    QCoro::Task<JobDto> fetchJob(QString jobId);
    QCoro::Task<VisionExtractionStartDto> visionExtract(QStringList attachmentIds, QString purpose, QString recordId);
    QCoro::Task<ImportExtractionDto> getImportExtraction(QString extractionId);
    // `rowCount`: the importable rows plus the error rows.
    QCoro::Task<ImportBatch> createImportBatch(QList<Json> errorRows, QString fileName, QString batchId, qint64 rowCount);
    QCoro::Task<ImportUndoOutcome> undoImportBatch(QString batchId);

private:
    friend struct ApiClientTesting;

    QCoro::Task<ApiResponse> _sendOnce(QString method, QString path, SendOptions options, QString requestId);
    QCoro::Task<ApiResponse> _attempt(QString method, QString path, SendOptions options, QString requestId,
                                      std::optional<QString> token);
    void _reportFailure(const QString &method, const QString &path, std::exception_ptr error);

    // Token state (ApiClientAuthentication.cpp).
    void _initAuthentication(const ApiClientSettings &settings);
    QCoro::Task<bool> _refreshAccessToken();
    QCoro::Task<bool> _performRefresh();
    QCoro::Task<ApiResponse> _postRefresh(QString refreshToken);
    QCoro::Task<> _invalidateAuthentication(quint64 generation);
    QCoro::Task<AuthUser> _installAuthentication(ApiResponse response, QString label);
    QCoro::Task<> _writeRefreshTokenBestEffort(QString token);
    QCoro::Task<> _deleteRefreshTokenBestEffort();
    QCoro::Task<> _deleteRefreshTokenRobustly();
    void _adoptSession(QString accessToken, std::optional<QString> refreshToken);
    void _replaceAccessToken(QString accessToken);
    void _clearSession();

    QString m_baseUrl;
    std::optional<QString> m_deviceId;
    std::chrono::milliseconds m_requestTimeout;
    Clock *m_clock;
    bool m_allowLoopbackHttpTransfers;
    HttpLanes *m_lanes;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    quint64 m_authGeneration = 0;
    bool m_isClosed = false;
    SharedFlight<bool> m_refreshInFlight;
    // Whether the stored refresh token may restore a session.
    bool m_persistedTokenTrusted = true;
    std::shared_ptr<TokenStorage> m_tokenStorage;
    std::shared_ptr<LoginMarkerStorage> m_loginMarkerStorage;
};

} // namespace norvash
