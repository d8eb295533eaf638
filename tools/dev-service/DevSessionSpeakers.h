#pragma once

#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// Who spoke in an imported call (a record captured as "file_import" or
// "share_import"). The service's transcription cannot tell the teacher's
// voice apart, so its status lists the transcript with two anonymous voice
// ids until the teacher picks one (POST "/sessions/{id}/speakers").
//
// Here the transcript is the session's "transcript_text" on the service: each
// line is the segment of that index, blank lines are gaps without a segment,
// and the voices alternate "voice-1", "voice-2" from one spoken line to the
// next, as two people take turns on a call. A confirmation stores the labels
// and rewrites "transcript_text" as "선생님: …" / "상대: …" lines, which the
// next sync pull carries.
class DevSessionSpeakers final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;

    DevSessionSpeakers(FakeService &service, DevSyncState &sync, Authenticate authenticate);

    // The status of a signed-in teacher's imported call whose transcript is
    // finished; none for any other request.
    std::optional<FakeResponse> importedCallStatus(const FakeRequest &request);
    // Adds the transcript and the speaker choice to the recording service's
    // status of an imported call. Speech is not recognised here: once the
    // recording service reports the recording transcribed, a call without a
    // transcript gets a short stand-in conversation, written to the session
    // as the real service's transcription would be.
    void addToRecordingStatus(const FakeRequest &request, Json &status);

private:
    struct Segment {
        int index = 0;
        QString text;
        QString voice;
        QString speaker = QStringLiteral("U");
    };
    struct Call {
        // The transcript text the segments were read from.
        QString source;
        QList<Segment> segments;
        bool confirmed = false;
    };
    enum class Kind { missing, notImported, imported };
    struct Session {
        Kind kind = Kind::missing;
        QString status;
        QString transcriptText;
    };

    FakeResponse status(const FakeRequest &request);
    FakeResponse confirm(const FakeRequest &request);
    Session session(const QString &userId, const QString &sessionId) const;
    // The call's segments, read again while the text is not the one this
    // service wrote itself.
    Call &call(const QString &userId, const QString &sessionId, const QString &transcriptText);
    static QList<Segment> segmentsOf(const QString &transcriptText);
    static Json statusBody(const QString &sessionStatus, const Call *call);

    DevSyncState &m_sync;
    Authenticate m_authenticate;
    // By user id, then session id.
    QHash<QString, QHash<QString, Call>> m_calls;
};

} // namespace norvash::fake
