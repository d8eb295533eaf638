#pragma once

#include "api/PipelineStatus.h"
#include "shared/speakers/SessionSpeakerPick.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace norvash {

class ApiClient;

// On an imported recording's detail: asks which of the transcript's two
// voices is the teacher's and sends the choice to the service as a speaker
// label per segment. Shows nothing while the status is unknown, could not be
// fetched or offers no choice. Saving runs one at a time; a result that
// arrives after the card is gone (or shows another session) is dropped.
class SessionSpeakerPickerCard final : public QWidget {
    Q_OBJECT
public:
    // `onConfirmed` runs after a successful choice (the record detail syncs).
    SessionSpeakerPickerCard(ApiClient *client, QString sessionId, QString otherPartyWord,
                             std::function<QCoro::Task<>()> onConfirmed, QWidget *parent = nullptr);
    ~SessionSpeakerPickerCard() override;

    // Another session fetches its status again and starts over.
    void setSessionId(const QString &sessionId);
    const QString &sessionId() const { return m_sessionId; }

    bool isLoading() const { return m_loading; }
    // The voices offered right now (none while only the change button shows).
    const QList<speakerpick::_SessionVoiceChoice> &shownVoices() const { return m_shown; }
    bool isShowingChangeButton() const { return m_showsChange; }
    const std::optional<QString> &savingVoice() const { return m_saving; }
    // The voice card of a voice id, or null.
    QWidget *voiceCard(const QString &voice) const;

private:
    static QCoro::Task<> _load(QPointer<SessionSpeakerPickerCard> self, quint64 generation, ApiClient *client,
                               QString sessionId);
    static QCoro::Task<> _confirmTask(QPointer<SessionSpeakerPickerCard> self, quint64 generation,
                                      ApiClient *client, QString sessionId, QMap<int, QString> overrides);
    void _confirm(const QString &voice);
    void _rebuild();
    QWidget *_build();
    QWidget *_voiceCard(const speakerpick::_SessionVoiceChoice &choice, int position);

    QPointer<ApiClient> m_client;
    QString m_sessionId;
    QString m_otherPartyWord;
    std::function<QCoro::Task<>()> m_onConfirmed;

    // Bumped for every session id: answers of an older one are dropped.
    quint64 m_generation = 0;
    bool m_loading = false;
    std::optional<PipelineStatus> m_status;
    std::optional<SttTranscript> m_pick;
    std::optional<bool> m_confirmed;
    bool m_changing = false;
    std::optional<QString> m_saving;

    QList<speakerpick::_SessionVoiceChoice> m_shown;
    bool m_showsChange = false;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace norvash
