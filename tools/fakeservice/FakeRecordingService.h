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
// cancellation. Any call can be scripted to answer a chosen status and code.
class FakeRecordingService final {
public:
    enum class Call { create, put, announce, relayReady, cancel };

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
    // Seconds an upload address lives (3600 unless set).
    void setExpiresIn(qint64 seconds) { m_expiresIn = seconds; }
    // The status a relay hand-over answers ("awaiting_phone" unless set).
    void setRelayStatus(const QString &status) { m_relayStatus = status; }
    // Headers the creation hands out for the PUT besides the digest header.
    void setExtraUploadHeaders(QHash<QString, QString> headers) { m_extraHeaders = std::move(headers); }

    // The `nth` call of that kind (counted from 1; 0: every call) answers
    // `status` with {"code", "message"} and changes nothing.
    void scriptAnswer(Call call, int nth, int status, const QString &code);
    void clearScripts() { m_scripts.clear(); }
    // Forgets every recording, script, call count and acceptance.
    void reset();

    // Called after a call has changed the service's state, before its answer
    // is written.
    std::function<void(Call call)> onStateChanged;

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
};

} // namespace norvash::fake
