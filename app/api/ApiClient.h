#pragma once

#include "api/AiFormat.h"
#include "api/AssessmentDtos.h"
#include "api/ConflictDtos.h"
#include "api/EvidenceItemDto.h"
#include "api/RecordDetailDtos.h"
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
#include "api/OutputDtos.h"
#include "api/RecordSlotDtos.h"
#include "api/GuidanceDto.h"
#include "api/LegalDocuments.h"
#include "api/StreamedReply.h"
#include "api/SupportRatingDto.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Json.h"

#include <QList>
#include <QPointer>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcApi)

class QNetworkReply;

namespace norvash {

class HttpLanes;

// Named options of ApiClient::_send; endpoint calls set only what differs.
struct SendOptions {
    // Sent as JSON text in UTF-8 with "Content-Type: application/json".
    std::optional<Json> body;
    // The body already written as JSON text (e.g. off the UI thread); sent
    // instead of `body`.
    std::optional<QByteArray> serializedBody;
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
    // The largest answer read; absent means ApiClient::maxAnswerBytes.
    std::optional<qint64> answerLimit;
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

    // Answers of the service are read up to this size; a larger one fails the
    // call instead of being held in memory.
    static constexpr qint64 maxAnswerBytes = 16 * 1024 * 1024;
    // A sync answer carries at least one whole row, however large, so it must
    // hold the largest record the computer lets a teacher store (a chat text
    // of M4Repository::maxChatBodyBytes, twice as long when the service
    // escapes its Korean) beside the rest of the answer.
    static constexpr qint64 maxSyncAnswerBytes = 64 * 1024 * 1024;
    // Presigned downloads are read up to this size unless the caller's policy
    // names its own limit.
    static constexpr qint64 defaultDownloadLimitBytes = 512LL * 1024 * 1024;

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
    // GET "/stt/models?asr=online", unauthenticated (asked at start, before
    // sign-in): the speech model discovery as its decoded object, which the
    // speech layer reads.
    QCoro::Task<Json> fetchSttModelDiscovery();
    // Installed by the entry sequence: cleans every AI draft this client hands
    // on (a pipeline status's drafts and the streamed summary's final draft);
    // without it they are kept as sent.
    DraftTextCleaner draftTextCleaner;

    // Presigned transfers (ApiClientPresigned.cpp): straight to object
    // storage, outside _send, without bearer token or request id.
    QCoro::Task<> putPresigned(UploadSource source, qint64 length, QString contentType,
                               QMap<QString, QString> headers, QString url, bool useProvidedHeadersOnly = false);
    // A body longer than `maxBytes` stops the download and fails it with the
    // code "file_too_large"; nothing of it is kept.
    QCoro::Task<QByteArray> downloadPresigned(QString url, qint64 maxBytes = defaultDownloadLimitBytes);

    // Each piece of a download as it arrives; a sink that throws stops the
    // download with its error.
    using DownloadSink = std::function<void(const QByteArray &chunk)>;
    // After every piece: the bytes received so far and the length the answer
    // declared (absent when it declared none).
    using DownloadProgress = std::function<void(qint64 received, std::optional<qint64> total)>;
    static constexpr std::chrono::seconds downloadWaitLimit{60};
    static constexpr int maxDownloadRedirects = 5;
    // GET of a file from a public address (https; loopback http only under
    // the transfer allowance), without bearer token, request id or cookies,
    // streamed to `sink` so that nothing of it collects in memory. Redirects
    // are followed, at most maxDownloadRedirects, never from https to http.
    // The head must come within downloadWaitLimit and every further piece
    // within downloadWaitLimit of the one before, else TimeoutException.
    // A status other than 200 fails with an ApiException of that status and
    // the code "download_failed" before the sink sees anything; a broken
    // connection with HttpTransportException.
    QCoro::Task<> downloadToDevice(QString url, DownloadSink sink, DownloadProgress progress = {});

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
    // Outputs and their sentences (ApiClientOutputs.cpp). An ordering call
    // answers at once; its jobs go to onJobCreated with target type "output".
    // Dates are sent as the Korean calendar date: a UTC moment moves 9 hours
    // ahead, a local one is taken as it is ("2026-04-01").
    static QString _dateOnly(const QDateTime &moment);
    QCoro::Task<QList<OutputSummaryDto>> fetchOutputs(OutputListFilter filter = {});
    QCoro::Task<QList<OutputSummaryDto>> fetchComplaintReports(std::optional<QString> studentId = std::nullopt);
    QCoro::Task<OutputDto> fetchOutput(QString outputId);
    QCoro::Task<> deleteOutput(QString outputId);
    QCoro::Task<OutputCreationDto> createComplaintReport(QString studentId, QDateTime firstDay, QDateTime lastDay,
                                                         QStringList recordKinds);
    QCoro::Task<QList<OutputBatchItemDto>> createBehaviorDraftBatch(QStringList studentIds, QDateTime firstDay,
                                                                    QDateTime lastDay, QString label);
    QCoro::Task<QList<NeisOutputRowDto>> fetchNeisOutputs(QDateTime firstDay, QDateTime lastDay);
    // Always sends "after_ord", null when no position is given.
    QCoro::Task<OutputDto> createOutputSentence(QString outputId, QString text, QStringList evidenceIds,
                                                std::optional<qint64> afterOrd = std::nullopt);
    // Sends only what is given; nothing given sends {}.
    QCoro::Task<OutputDto> patchOutputSentence(QString outputId, QString sentenceId, std::optional<QString> text,
                                               std::optional<QStringList> evidenceIds);
    QCoro::Task<OutputDto> orderOutputSentences(QString outputId, QStringList sentenceIds);
    // Callers read the output again afterwards.
    QCoro::Task<ApiResponse> deleteOutputSentence(QString outputId, QString sentenceId);
    QCoro::Task<OutputSentenceEvidenceGateDto> patchOutputSentenceEvidenceGate(QString outputId, QString sentenceId);
    // `judgment`: "fixed" or "confirmed".
    QCoro::Task<BiasReviewDto> patchOutputSentenceBiasFlag(QString outputId, QString sentenceId, QString flagKind,
                                                           QString judgment);
    // Blocked sentences arrive as OutputConflictException.
    QCoro::Task<OutputDto> confirmOutput(QString outputId);
    QCoro::Task<OutputDto> unconfirmOutput(QString outputId);
    // Record slots (ApiClientRecordSlots.cpp). Slot keys keep their colon in
    // the path ("subject:국어" becomes "subject:%EA%B5%AD%EC%96%B4").
    QCoro::Task<RecordSlotCatalogDto> fetchRecordSlotCatalog(QString classId);
    QCoro::Task<QList<RecordSlotCardDto>> fetchStudentRecordSlots(QString studentId);
    QCoro::Task<RecordSlotDetailDto> fetchRecordSlot(QString draftId);
    QCoro::Task<RecordSlotGenerationDto> generateRecordSlot(QString studentId, QString slotKey, qint64 semester,
                                                            QString lengthPreset);
    // Records that the slot has nothing to write; no job is reported.
    QCoro::Task<EmptyRecordSlotGenerationDto> generateEmptyRecordSlot(QString studentId, QString slotKey);
    QCoro::Task<QList<RecordSlotGenerationDto>> generateRecordSlotBatch(QString classId, QString slotKey,
                                                                        qint64 semester);
    // The teacher's checklist; "no_school_identity" only when given.
    QCoro::Task<OutputDto> confirmRecordSlot(QString outputId, std::optional<bool> noSchoolIdentity = std::nullopt);
    // Changes the draft's options, then reads the draft again.
    QCoro::Task<RecordSlotDetailDto> patchRecordSlot(QString draftId, std::optional<QString> lengthPreset,
                                                     RecordSlotPatch patch = {});
    QCoro::Task<RecordSlotDetailDto> acceptRecordSlotProposal(QString draftId);
    QCoro::Task<RecordSlotDetailDto> mergeRecordSlotProposal(QString draftId, QStringList sentenceIds);
    QCoro::Task<RecordSlotDetailDto> dismissRecordSlotProposal(QString draftId);
    QCoro::Task<QList<RecordSlotNeisRowDto>> fetchRecordSlotNeis(QString classId, QString slotKey, qint64 semester);
    QCoro::Task<RecordSlotUntaggedDto> fetchUntaggedRecordSlotEvidence(QString studentId);

    // Legal documents and consents (ApiClientConsents.cpp).
    // GET "/legal/current", unauthenticated so that sign-up can show them.
    QCoro::Task<LegalDocuments> fetchLegalDocuments();
    QCoro::Task<ConsentStatus> fetchConsents();
    // Sends the items in the given order; the consent page sends "windows".
    // A stale version comes back as OutputConflictException
    // "consent_version_stale".
    QCoro::Task<ConsentStatus> agreeToConsents(QList<LegalConsentItem> items, QString platform);

    // Support-need ratings (ApiClientSupportRatings.cpp). Starting a rating
    // for a type that only calls for a procedure fails with an
    // OutputConflictException "procedure_only" whose detail may carry the
    // "guidance_key" to show instead.
    QCoro::Task<SupportRatingCatalogDto> fetchSupportRatingCatalog();
    QCoro::Task<QList<SupportRatingDueDto>> fetchDueSupportRatings();
    QCoro::Task<SupportRatingDto> startSupportRating(QString studentId, QString typeKey,
                                                     std::optional<QString> otherName = std::nullopt,
                                                     std::optional<QStringList> otherQuestions = std::nullopt);
    QCoro::Task<SupportRatingDto> fetchSupportRating(QString ratingId);
    // One answer per question of the type, in the type's order.
    QCoro::Task<SupportRatingDto> saveSupportRatingTeacher(QString ratingId, QList<qint64> teacherRatings,
                                                           std::optional<QString> teacherNote = std::nullopt);
    // Waits up to 90 seconds: the AI's opinion takes long.
    QCoro::Task<SupportRatingDto> revealSupportRatingAi(QString ratingId);
    QCoro::Task<SupportRatingDto> reviseSupportRating(QString ratingId, QList<qint64> teacherRatings,
                                                      std::optional<QString> teacherNote = std::nullopt);
    // `result`: "not_applicable" or "observe_more".
    QCoro::Task<SupportRatingDto> confirmSupportRating(QString ratingId, QString result);
    QCoro::Task<QList<SupportRatingHistoryDto>> fetchSupportRatingHistory(QString studentId);

    // Student guidance (ApiClientGuidance.cpp).
    // The open guidance items, of one student when an id is given.
    QCoro::Task<QList<GuidanceDto>> fetchGuidance(std::optional<QString> studentId = std::nullopt);
    // A new draft hand-off summary.
    QCoro::Task<GuidanceHandoffDto> createGuidanceHandoff(QString guidanceId);
    // `content` is a JSON object; `status` "draft" keeps editing, "approved"
    // approves. An absent screening flag is sent as null.
    QCoro::Task<GuidanceHandoffDto> patchGuidanceHandoff(QString guidanceId, Json content,
                                                         std::optional<bool> emotionalBehaviorScreening, QString status);
    // `reason` is a close-reason key of the catalogue.
    QCoro::Task<GuidanceDto> closeGuidance(QString guidanceId, QString reason,
                                           std::optional<QString> detail = std::nullopt);

    // Streamed AI summary (ApiClientSummaryStream.cpp).
    // POST "/ai/summarize" answered with server-sent events: yields the pieces
    // of the draft as they arrive and calls `onDone` once with the cleaned
    // final draft before the stream ends. Nothing is sent until the stream is
    // first awaited; dropping the stream aborts the transfer. Failures after
    // the answer began are ApiExceptions with status 502 and an
    // "ai_stream_*" code (or the service's own "error" event).
    QCoro::AsyncGenerator<QString> summarizeTextStream(QString formatKey, std::function<void(const QString &)> onDone,
                                                       QDateTime sessionDateTime, QString sessionId,
                                                       QString studentName, QString text, QStringList topics,
                                                       std::optional<qint64> grade = std::nullopt);
    // The summary request with its one repeat after a 401; gives the open
    // 2xx answer. Failures are mapped and reported as "POST /ai/summarize".
    QCoro::Task<std::unique_ptr<StreamedReply>> _sendStreamed(QByteArray body, QString requestId);
    QCoro::Task<std::unique_ptr<StreamedReply>> _sendStreamedOnce(QByteArray body, QString requestId);

    // Conflicts, evidence, record detail and feedback (ApiClientEvidence.cpp).
    QCoro::Task<ConflictPage> fetchConflicts(qint64 page);
    QCoro::Task<qint64> fetchConflictCount();
    QCoro::Task<ConflictDetail> fetchConflictDetail(QString conflictId);
    QCoro::Task<> acknowledgeConflict(QString conflictId);
    // What an evidence edit changes. A value left out stays as it is on the
    // service; with its include flag an absent value is sent as null and
    // clears it.
    struct EvidencePatch {
        std::optional<QString> reviewState;
        std::optional<Json> teacherOverride; // a JSON object
        bool includeTeacherOverride = false;
        std::optional<QStringList> slotOverride;
        bool includeSlotOverride = false;
    };
    // Throws EvidenceVersionConflict, carrying the service's item, when
    // `baseVersion` is no longer current.
    QCoro::Task<EvidenceItemDto> patchEvidence(QString evidenceId, qint64 baseVersion, EvidencePatch patch);
    QCoro::Task<QList<EvidenceItemDto>> patchEvidenceSlotOverrideBatch(QList<EvidenceSlotOverrideDto> overrides);
    // Gives the job id and reports the job for the record.
    QCoro::Task<QString> requestRecordExtraction(QString recordId);
    QCoro::Task<RemoteRecordDetailDto> fetchRemoteRecordDetail(QString recordId);
    QCoro::Task<QList<RecordRevisionDto>> fetchRecordRevisions(QString recordId);
    QCoro::Task<StudentWorkDto> putStudentWork(QString recordId, QString workType);
    QCoro::Task<> deleteStudentWork(QString recordId);
    // Neither call reports its failure to the error reporter; both throw.
    QCoro::Task<> sendAiFeedback(QString targetKind, QString targetId, int rating, QStringList reasons,
                                 std::optional<QString> comment = std::nullopt);
    // `recent`: error records as the error reporter writes them. Gives the
    // report id; waits up to 15 seconds.
    QCoro::Task<QString> reportProblem(QString message, QString platform, QList<Json> recent,
                                       std::optional<QString> appVersion = std::nullopt);
    // Assessment plans and the achievement grid (ApiClientAssessment.cpp).
    // `sha256`: the digest of the bytes as standard Base64.
    QCoro::Task<AssessmentFilePresignDto> presignAssessmentFile(QString classId, QString contentType,
                                                                QString fileName, QString sha256, qint64 sizeBytes);
    QCoro::Task<AssessmentFileCompleteDto> completeAssessmentFile(QString fileId);
    QCoro::Task<AssessmentPlanImportDto> importAssessmentPlan(QString classId, qint64 academicYear, qint64 semester,
                                                              QString subjectId, QString fileId);
    QCoro::Task<AssessmentPlanDto> fetchAssessmentPlan(QString planId);
    QCoro::Task<AssessmentItemsDto> fetchAssessmentItems(QString planId);
    QCoro::Task<AssessmentItemsDto> putAssessmentItems(QString planId, QList<AssessmentItemDto> items);
    QCoro::Task<AssessmentActivationDto> activateAssessmentPlan(QString planId);
    QCoro::Task<CurrentAssessmentPlanDto> fetchCurrentAssessmentPlan(QString classId, qint64 semester,
                                                                     QString subjectId);
    QCoro::Task<AchievementMatrixDto> fetchAchievements(QString classId, qint64 semester, QString subjectId);
    // All changed cells in one save; gives the grid as it now stands.
    QCoro::Task<AchievementMatrixDto> putAchievements(QString classId, QList<AchievementChangeDto> changes,
                                                      qint64 semester, QString subjectId);

private:
    friend struct ApiClientTesting;

    QCoro::Task<ApiResponse> _sendOnce(QString method, QString path, SendOptions options, QString requestId);
    QCoro::Task<ApiResponse> _attempt(QString method, QString path, SendOptions options, QString requestId,
                                      std::optional<QString> token);
    void _reportFailure(const QString &method, const QString &path, std::exception_ptr error);
    // The error a failed request ends with: a transport failure or time-out
    // becomes an ApiNetworkException; service and network failures are
    // reported when `report` is set and the client is still open.
    std::exception_ptr _requestFailure(const QString &method, const QString &path, std::exception_ptr failure,
                                       const QString &requestId, bool report);
    // Waits for a sent reply to finish within `limit`. On time-out the reply is
    // aborted and a TimeoutException with `timeoutText` ("%1": the limit in ms)
    // is thrown; a reply discarded meanwhile is a transport failure. The
    // finished reply is deleted later.
    QCoro::Task<> _awaitReply(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit, QString timeoutText);
    // Aborts `reply` once its answer turns out larger than `limit`; the flag
    // tells the waiting call why it ended.
    static std::shared_ptr<bool> _limitAnswerSize(QNetworkReply *reply, qint64 limit = maxAnswerBytes);

    // Token state (ApiClientAuthentication.cpp).
    void _initAuthentication(const ApiClientSettings &settings);
    QCoro::Task<bool> _refreshAccessToken();
    QCoro::Task<bool> _performRefresh();
    QCoro::Task<ApiResponse> _postRefresh(QString refreshToken);
    QCoro::Task<> _invalidateAuthentication(quint64 generation);
    QCoro::Task<AuthUser> _installAuthentication(ApiResponse response, QString label);
    QCoro::Task<> _writeRefreshTokenBestEffort(QString token);
    // Writes the token for the identity of `generation`; when the identity
    // changed meanwhile, undoes the write and answers no.
    QCoro::Task<bool> _writeRefreshTokenFor(QString token, quint64 generation);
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
