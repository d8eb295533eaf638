#pragma once

#include "DevAiFeedback.h"
#include "DevAssessmentPlans.h"
#include "DevBehaviorDrafts.h"
#include "DevAiSummaries.h"
#include "DevEvidenceReview.h"
#include "DevGuidance.h"
#include "DevImportBatches.h"
#include "DevLegalState.h"
#include "DevOutputState.h"
#include "DevRecordExtractions.h"
#include "DevRecordDetails.h"
#include "DevRecordSlotState.h"
#include "DevSessionSpeakers.h"
#include "DevSupportRatings.h"
#include "DevSyncState.h"
#include "DevTopicSuggestions.h"
#include "DevUpdateFeed.h"
#include "DevVisionExtractions.h"
#include "fakeservice/FakeAttachmentService.h"
#include "fakeservice/FakeRecordingService.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/FakeVisionService.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// A problem report as the service accepted it.
struct DevProblemReport {
    QString id;
    QString userId;
    QString message;
    QString platform;
    std::optional<QString> appVersion;
    // The error records sent with it, as received.
    Json recent;
};

struct DevServiceOptions {
    // A deleted synchronised row is purged once deleted this long.
    int purgeAfterDays = 30;
    // The service's time (synchronised rows, code lifetimes, the sign-up
    // rate limit); empty: the wall clock.
    std::function<QDateTime()> now;
    // With mail on, a password reset "mails" a code to resetMailSink; with it
    // off, the account gets a temporary password (temporaryPasswordSink) that
    // must be changed after the next sign-in.
    bool mailEnabled = true;
    std::function<void(const QString &email, const QString &code)> resetMailSink;
    std::function<void(const QString &email, const QString &password)> temporaryPasswordSink;
    // Told about every accepted problem report.
    std::function<void(const DevProblemReport &report)> problemReportSink;
    // The pause between two pieces of a streamed AI draft.
    int aiDelayMs = 0;
    // The Windows release GET "/config" announces and GET "/downloads/{name}"
    // serves; without one every build is up to date.
    std::optional<DevUpdateFeed> updateFeed;
    // What GET "/config" says of the school-record slots.
    bool recordSlotsEnabled = true;
    // How often GET "/config" asks the recording pipeline to poll a session's
    // status; none: it says nothing, and the pipeline polls only when asked.
    std::optional<int> statusPollIntervalSeconds;
};

// The local development service: the fake service with an in-memory state, so
// that the program can be used on this machine without the real service.
// Accounts live only as long as the process: a newcomer signs up (the code
// that the real service would mail is handed to the mail sink instead) and
// signs in.
class DevServiceState final {
public:
    // Receives the address and the verification code of every sign-up start.
    using MailSink = std::function<void(const QString &email, const QString &code)>;

    explicit DevServiceState(FakeService &service, MailSink mailSink = {}, DevServiceOptions options = {});

    // The legal documents and agreements (publishes new versions in tests).
    DevLegalState &legal() { return m_legal; }
    // The synchronised rows of every account (service-made rows in tests).
    DevSyncState &sync() { return m_sync; }
    // Marks the account as one whose password must be changed before use, as
    // an administrator's temporary password does. False for an unknown e-mail.
    bool setPasswordMustChange(const QString &email, bool mustChange);
    // Who spoke in imported calls (the status and the speaker confirmation).
    DevSessionSpeakers &sessionSpeakers() { return m_speakers; }
    // The topic suggestions ("/ai/suggest") and how many each account asked for.
    DevTopicSuggestions &topicSuggestions() { return m_topics; }
    // The streamed AI drafts ("/ai/summarize") and how many each account asked for.
    DevAiSummaries &aiSummaries() { return m_summaries; }
    // The AI outputs of every account.
    DevOutputState &outputs() { return m_outputs; }
    // The schedule import batches of every account.
    DevImportBatches &importBatches() { return m_importBatches; }
    // The problem reports accepted so far, oldest first.
    const QList<DevProblemReport> &problemReports() const { return m_problemReports; }
    // The ratings of AI results each account sent.
    const DevAiFeedback &aiFeedback() const { return m_aiFeedback; }
    // The vision extractions of attachments, and the service's job registry
    // behind GET "/jobs/{id}".
    FakeVisionService &vision() { return m_vision; }
    // The AI extractions of records (switches the catalogue off in tests).
    DevRecordExtractions &recordExtractions() { return m_extractions; }
    // The school-record settings, slot catalogues and evidence slot choices.
    DevRecordSlotState &recordSlots() { return m_recordSlots; }
    // The records' details and the student-work marking of documents.
    DevRecordDetails &recordDetails() { return m_recordDetails; }
    // The support-need ratings of every account.
    DevSupportRatings &supportRatings() { return m_supportRatings; }
    // The assessment plans of every account, their files and levels.
    DevAssessmentPlans &assessmentPlans() { return m_assessmentPlans; }
    // An upload the attachment service confirmed: the attachment's row,
    // "stored", reaches the requesting account in its next pull, and its
    // bytes are kept for the account's vision extractions. A request
    // without a signed-in teacher changes nothing.
    void storeAttachment(const FakeRequest &request, const FakeAttachmentService::Attachment &attachment);
    // Serves the recording calls as the development service does: every
    // session counts as synchronised, imported calls carry their transcript
    // and speaker choice, and a recording moves on by itself over its status
    // polls; an announced recording of a counselling session (pipeline
    // "counsel") stops for the teacher's draft options, with topics from the
    // keyword table of "/ai/suggest". Once a counselling recording is
    // transcribed its transcript becomes the session's "transcript_text", and
    // the kind chosen with the draft options ("student" or "parent") the
    // record's kind, as the service writes them; the next pull carries both.
    // A stored recording's digest is its record's "audio_sha256" in reports.
    void serveRecordings(FakeRecordingService &recordings);

private:
    void fillRecordingTranscript(const FakeRequest &request, const Json &status);
    struct Account {
        QString id;
        QString email;
        QString displayName;
        QByteArray salt;
        QByteArray passwordHash;
        bool passwordMustChange = false;
        // Set once the teacher deleted the account: it can no longer sign in.
        std::optional<QDateTime> deletedAt;
    };
    struct PendingSignup {
        QString code;
        QDateTime expiresAt;
    };
    struct PendingReset {
        QString accountId;
        QDateTime expiresAt;
    };

    void installRoutes();
    FakeResponse startSignup(const FakeRequest &request);
    FakeResponse verifySignup(const FakeRequest &request);
    FakeResponse login(const FakeRequest &request);
    FakeResponse refresh(const FakeRequest &request);
    FakeResponse logout(const FakeRequest &request);
    FakeResponse me(const FakeRequest &request);
    FakeResponse requestPasswordReset(const FakeRequest &request);
    FakeResponse confirmPasswordReset(const FakeRequest &request);
    void setPassword(Account &account, const QString &password);
    QDateTime now() const;
    FakeResponse deleteAccount(const FakeRequest &request);
    FakeResponse changePassword(const QString &userId, const FakeRequest &request);
    FakeResponse reportProblem(const QString &userId, const FakeRequest &request);
    // Runs `handler` for the signed-in user of the request, else answers 401.
    FakeResponse signedIn(const FakeRequest &request,
                          const std::function<FakeResponse(const QString &userId)> &handler) const;

    FakeResponse sessionFor(const Account &account);
    QString issueAccessToken(const QString &userId) const;
    // The user id of a valid, unexpired bearer token of this service.
    std::optional<QString> authenticatedUser(const FakeRequest &request) const;
    QByteArray hashPassword(const QString &password, const QByteArray &salt) const;

    FakeService &m_service;
    MailSink m_mailSink;
    QByteArray m_signingKey;
    QHash<QString, Account> m_accountsById;
    QHash<QString, QString> m_accountIdByEmail;
    QHash<QString, PendingSignup> m_pendingSignups; // by e-mail
    QHash<QString, QString> m_userIdByRefreshToken;
    QHash<QString, PendingReset> m_pendingResets; // by code
    QHash<QString, QDateTime> m_lastSignupStart;   // by e-mail
    std::function<QDateTime()> m_now;
    bool m_mailEnabled = true;
    std::function<void(const QString &, const QString &)> m_resetMailSink;
    std::function<void(const QString &, const QString &)> m_temporaryPasswordSink;
    std::function<void(const DevProblemReport &)> m_problemReportSink;
    QList<DevProblemReport> m_problemReports;
    std::optional<DevUpdateFeed> m_updateFeed;
    bool m_recordSlotsEnabled = true;
    std::optional<int> m_statusPollIntervalSeconds;
    DevSyncState m_sync;
    DevLegalState m_legal;
    DevSessionSpeakers m_speakers;
    DevTopicSuggestions m_topics;
    DevAiSummaries m_summaries;
    DevOutputState m_outputs;
    DevAiFeedback m_aiFeedback;
    DevImportBatches m_importBatches;
    FakeVisionService m_vision;
    DevVisionExtractions m_visionExtractions;
    DevRecordExtractions m_extractions;
    DevEvidenceReview m_evidenceReview;
    DevGuidance m_guidance;
    DevRecordSlotState m_recordSlots;
    DevRecordDetails m_recordDetails;
    DevSupportRatings m_supportRatings;
    DevAssessmentPlans m_assessmentPlans;
    DevBehaviorDrafts m_behaviorDrafts;
};

} // namespace norvash::fake
