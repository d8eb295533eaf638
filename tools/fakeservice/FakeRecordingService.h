#pragma once

#include "fakeservice/FakeService.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// A stateful model of the service's recording calls, mounted on a
// FakeService: creation of a session's recording with a presigned upload
// address (the address is a loopback PUT target on the same service that
// checks the declared length and the announced digest), the announcement of
// an upload, the hand-over of a relayed recording to the phone and
// cancellation, and the session pipeline status that the recording pipeline
// polls. Any call can be scripted to answer a chosen status and code.
class FakeRecordingService final {
public:
    enum class Call { create, put, announce, relayReady, cancel, status, retry, reformat, options };

    struct Recording {
        QString id;
        QString sessionId;
        QString extension;
        QString sha256;
        bool relayed = false;
        bool cancelled = false;
        QString uploadToken;
        // The stored object: its length and digest once a PUT succeeded.
        bool hasObject = false;
        qint64 objectLength = 0;
        QString objectSha256;
        QByteArray objectContentType;
        bool announced = false;
        std::optional<Json> transcript;
        bool relayReady = false;
    };

    explicit FakeRecordingService(FakeService &service);

    // Sessions that have reached the service; creating a recording for any
    // other session answers 404 "session_not_synced" unless every session is
    // accepted.
    void addSession(const QString &sessionId) { m_sessions.insert(sessionId); }
    void setAcceptAllSessions(bool accept) { m_acceptAllSessions = accept; }
    // A recording created for the session as if by its creation call, with
    // no upload yet; gives its id.
    QString addRecording(const QString &sessionId, bool relayed = false);
    // Seconds an upload address lives (3600 unless set).
    void setExpiresIn(qint64 seconds) { m_expiresIn = seconds; }
    // The status a relay hand-over answers ("awaiting_phone" unless set).
    void setRelayStatus(const QString &status) { m_relayStatus = status; }
    // Headers the creation hands out for the PUT besides the digest header.
    void setExtraUploadHeaders(QHash<QString, QString> headers) { m_extraHeaders = std::move(headers); }

    // --- session pipeline status (GET /sessions/{id}/status) ---------------
    // Each poll of the session answers the next queued status; the last one
    // repeats. A session with none queued answers `processingStatus()` once
    // it has a recording here (or, with auto advance, moves on by itself),
    // else 404 "session_not_found".
    void queueStatus(const QString &sessionId, Json status) { m_statuses[sessionId].append(std::move(status)); }
    void setStatus(const QString &sessionId, Json status) { m_statuses[sessionId] = {std::move(status)}; }
    int statusPolls(const QString &sessionId) const { return m_statusPolls.value(sessionId); }
    // A recording announced (or handed to the phone) here goes through
    // "processing" (uploaded, then transcribed) to "draft_ready" over its
    // first three polls, as the development service shows it.
    void setAutoAdvance(bool advance) { m_autoAdvance = advance; }
    // With auto advance: an announced recording of a counselling session
    // stops for the teacher's draft options after it was transcribed
    // ("options_pending" with suggested topics, the counselling kind
    // "student" and two transcript segments); once they are posted
    // (POST "/sessions/{id}/options") the draft grows in "draft_preview"
    // over three polls and then arrives ("draft_ready") in the chosen format.
    void setOptionsStep(bool on) { m_optionsStep = on; }
    // Whether the options step applies to the session of the request; unset:
    // to every session.
    std::function<bool(const FakeRequest &request, const QString &sessionId)> isCounselSession;
    // The topics suggested for a transcript text; unset: "etc" alone.
    std::function<QStringList(const QString &text)> suggestTopics;
    // The draft the options step writes in a format.
    static QString optionsStepDraft(const QString &formatKey);
    // The transcript segments of the options step, and their text.
    static Json optionsStepSegments();
    static QString optionsStepTranscript();

    // The reformat asked for a session: its job and format. With auto
    // advance the status then reports that job succeeded in that format.
    struct Reformat {
        QString jobId;
        QString formatKey;
    };
    std::optional<Reformat> reformatOf(const QString &sessionId) const
    {
        const auto it = m_reformats.find(sessionId);
        return it == m_reformats.end() ? std::nullopt : std::optional<Reformat>(*it);
    }

    // Status bodies as the service writes them; tests adjust them further.
    static Json processingStatus(const QString &recordingStatus = QStringLiteral("uploaded"));
    static Json optionsPendingStatus(const QStringList &topics, const QString &counselKind,
                                     Json segments = Json::array(), Json correctedTexts = Json::array());
    static Json draftReadyStatus(const QString &draftText, const QString &formatKey,
                                 const QString &sessionStatus = QStringLiteral("draft_ready"));
    // Adds a job {"id", "type", "status", "error_code"} to a status body.
    static Json withJob(Json status, const QString &id, const QString &type, const QString &jobStatus,
                        const QString &errorCode = {});

    // The `nth` call of that kind (counted from 1; 0: every call) answers
    // `status` with {"code", "message"} and changes nothing; status 0 closes
    // the connection without an answer.
    void scriptAnswer(Call call, int nth, int status, const QString &code);
    void clearScripts() { m_scripts.clear(); }
    // Forgets every recording, script, call count, acceptance and posted options.
    void reset();

    // May add to a status body before it is sent (the development service
    // adds the transcript of imported calls).
    std::function<void(const FakeRequest &request, Json &status)> statusExtras;

    // Called after a call has changed the service's state, before its answer
    // is written.
    std::function<void(Call call)> onStateChanged;
    // Told of draft options accepted for a session (POST
    // "/sessions/{id}/options"), with the topics as posted.
    std::function<void(const FakeRequest &request, const QString &sessionId, const Json &topics)> onOptionsPosted;
    // Told of every job a call started for a session (an announced upload,
    // posted draft options, a reformat), with its "purpose".
    std::function<void(const FakeRequest &request, const QString &jobId, const QString &sessionId,
                       const QString &purpose)>
        onJobStarted;
    // Where the work of a session's jobs stands, by the status it last
    // answered: "succeeded" once the draft is ready, "failed" when the session
    // failed, "running" before.
    QString sessionJobStatus(const QString &sessionId) const;

    int callCount(Call call) const { return m_calls.value(int(call)); }
    const QList<Recording> &recordings() const { return m_recordings; }
    QList<Recording> liveRecordings(const QString &sessionId) const;
    // Announcements (or relay hand-overs) the service accepted for a session.
    int acceptedAnnouncements(const QString &sessionId) const { return m_accepted.value(sessionId); }

    static QString callName(Call call);

private:
    struct Script {
        Call call;
        int nth;
        int status;
        QString code;
    };

    void installRoutes();
    std::optional<FakeResponse> scripted(Call call);
    Recording *byId(const QString &id);
    Recording *byToken(const QString &token);
    void changed(Call call);
    FakeResponse create(const FakeRequest &request);
    FakeResponse put(const FakeRequest &request);
    FakeResponse announce(const FakeRequest &request);
    FakeResponse relayReady(const FakeRequest &request);
    FakeResponse cancel(const FakeRequest &request);
    FakeResponse status(const FakeRequest &request);
    FakeResponse plainStatus(const FakeRequest &request);
    FakeResponse retry(const FakeRequest &request);
    FakeResponse reformat(const FakeRequest &request);
    FakeResponse options(const FakeRequest &request);
    FakeResponse uploadSlot(const Recording &recording) const;

    FakeService &m_service;
    QSet<QString> m_sessions;
    bool m_acceptAllSessions = false;
    qint64 m_expiresIn = 3600;
    QString m_relayStatus = QStringLiteral("awaiting_phone");
    QHash<QString, QString> m_extraHeaders;
    QList<Script> m_scripts;
    QHash<int, int> m_calls;
    QList<Recording> m_recordings;
    QHash<QString, int> m_accepted;
    int m_nextId = 0;
    QHash<QString, QList<Json>> m_statuses;
    QHash<QString, int> m_statusPolls;
    QHash<QString, QString> m_lastSessionStatus;
    bool m_autoAdvance = false;
    QHash<QString, Reformat> m_reformats;
    int m_nextJob = 0;
    bool m_optionsStep = false;
    // The options posted for a session, and how often it was polled since.
    struct PostedOptions {
        QString formatKey;
        int polls = 0;
    };
    QHash<QString, PostedOptions> m_options;
    FakeResponse optionsStepStatus(const QString &sessionId, int poll);
};

} // namespace norvash::fake
