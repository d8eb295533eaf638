/*
 * Fetches a session's status, lets the teacher tap the card of their own voice and sends the
 * resulting labels. State changes are written to the members and shown by _rebuild(), which has
 * _build() make the content anew from them. The two network steps are static coroutines that hold
 * a QPointer and the generation they began with, and check both once the service has answered,
 * before touching the card. A failed save clears m_saving so that the voices can be tapped again,
 * while a successful one collapses them into the change button.
 */
#include "shared/speakers/SessionSpeakerPickerCard.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "shared/widgets/CircularSpinner.h"
#include "shared/ai/AiDraftOptions.h"
#include "shared/ai/TeacherVoicePreviewCard.h"
#include "ui/ContentSlot.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace norvash {

Q_LOGGING_CATEGORY(lcSpeakerPicker, "norvash.shared.speakers")

namespace {

constexpr int kSemibold = 600;

} // namespace

SessionSpeakerPickerCard::SessionSpeakerPickerCard(ApiClient *client, QString sessionId, QString otherPartyWord,
                                                   std::function<QCoro::Task<>()> onConfirmed, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_otherPartyWord(std::move(otherPartyWord))
    , m_onConfirmed(std::move(onConfirmed))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Goes last, because it already rebuilds into m_layout and starts the first fetch.
    setSessionId(sessionId);
}

SessionSpeakerPickerCard::~SessionSpeakerPickerCard() = default;

void SessionSpeakerPickerCard::setSessionId(const QString &sessionId)
{
    // m_generation is 0 only before the first call, so the constructor's id is always fetched,
    // even an empty one that equals the initial m_sessionId.
    if (m_generation > 0 && sessionId == m_sessionId)
        return;
    m_sessionId = sessionId;
    ++m_generation;
    m_status.reset();
    m_pick.reset();
    m_confirmed.reset();
    m_changing = false;
    // A save still running for the former session returns without clearing this; left set, it
    // would make _confirm() refuse every tap.
    m_saving.reset();
    m_loading = true;
    _rebuild();
    launchDetached(_load(QPointer<SessionSpeakerPickerCard>(this), m_generation, m_client, sessionId),
                   QStringLiteral("session speaker status"));
}

// Static, with its parameters by value: they live in the coroutine frame, so the card may be
// deleted while the fetch is suspended.
QCoro::Task<> SessionSpeakerPickerCard::_load(QPointer<SessionSpeakerPickerCard> self, quint64 generation,
                                              ApiClient *client, QString sessionId)
{
    std::optional<PipelineStatus> status;
    if (client) {
        try {
            auto fetch = client->fetchSessionStatus(sessionId);
            status = co_await std::move(fetch);
        } catch (const std::exception &error) {
            // Without a status there is simply no card.
            qCDebug(lcSpeakerPicker) << "session status not fetched:" << error.what();
        }
    }
    if (!self || self->m_generation != generation)
        co_return;
    // Cleared after a failed fetch too; m_status is then empty and _build() gives no content.
    self->m_loading = false;
    self->m_status = std::move(status);
    if (self->m_status)
        self->m_pick = transcriptForSessionSpeakerPick(self->m_status->transcriptSegments);
    self->_rebuild();
}

void SessionSpeakerPickerCard::_confirm(const QString &voice)
{
    // The other voice's card stays on screen during a save, and a tap on it ends here.
    if (m_saving || !m_pick)
        return;
    // Set before the rebuild so that the tapped card is drawn with its spinner.
    m_saving = voice;
    // Worked out before the rebuild, which replaces the tapped card: `voice` refers to the copy
    // held by that card's handler.
    const QMap<int, QString> overrides = speakerOverridesForTeacherVoice(*m_pick, voice);
    _rebuild();
    launchDetached(_confirmTask(QPointer<SessionSpeakerPickerCard>(this), m_generation, m_client, m_sessionId,
                                overrides),
                   QStringLiteral("session speaker confirmation"));
}

QCoro::Task<> SessionSpeakerPickerCard::_confirmTask(QPointer<SessionSpeakerPickerCard> self, quint64 generation,
                                                     ApiClient *client, QString sessionId,
                                                     QMap<int, QString> overrides)
{
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing client ends like a failed request, with the
        // general message.
        if (!client)
            throw std::runtime_error("no service client");
        auto send = client->confirmSessionSpeakers(sessionId, overrides);
        co_await std::move(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_generation != generation)
        co_return;
    // Cleared on success and failure alike, and before the rebuild, or the spinner would stay.
    self->m_saving.reset();
    if (failure) {
        self->_rebuild();
        showErrorSnack(self, speakerpick::_errorMessage(failure));
        co_return;
    }
    // Overrules the speakersConfirmed of m_status, which is not fetched again after a save.
    self->m_confirmed = true;
    self->m_changing = false;
    self->_rebuild();
    // The local copy keeps the callable and its captures alive in this frame while its task runs,
    // even if the card is deleted meanwhile.
    if (auto confirmed = self->m_onConfirmed) {
        auto run = confirmed();
        co_await std::move(run);
    }
}

QWidget *SessionSpeakerPickerCard::voiceCard(const QString &voice) const
{
    // Looks for the object name set in _voiceCard(), so it finds nothing while only the change
    // button shows.
    return findChild<QWidget *>(QStringLiteral("session-speaker-voice-") + voice);
}

void SessionSpeakerPickerCard::_rebuild()
{
    replaceContent(*m_layout, m_content, _build());
    updateGeometry();
}

QWidget *SessionSpeakerPickerCard::_build()
{
    // Reset first, so that each early return leaves shownVoices() and isShowingChangeButton() in
    // step with the screen.
    m_shown.clear();
    m_showsChange = false;
    if (!m_status || !m_status->speakerPickAvailable || !m_pick)
        return nullptr;
    // Takes the first two voices at most; with fewer there is nothing to tell apart and no card.
    const QList<speakerpick::_SessionVoiceChoice> choices = speakerpick::_voiceChoices(*m_pick).mid(0, 2);
    if (choices.size() < 2)
        return nullptr;
    const bool confirmed = m_confirmed.value_or(m_status->speakersConfirmed);
    // m_changing opens the voice cards again although a choice exists, until a save succeeds.
    if (confirmed && !m_changing) {
        m_showsChange = true;
        auto *change = new ui::phone::GhostButton(QStringLiteral("선생님 목소리 바꾸기"),
                                                  [this] {
                                                      m_changing = true;
                                                      _rebuild();
                                                  },
                                                  tokens::strongSecondary);
        change->setObjectName(QStringLiteral("session-speaker-change"));
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(change);
        layout->addStretch(1);
        return row;
    }
    m_shown = choices;
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *heading = new KoreanWordText(QStringLiteral("누가 선생님인가요?"), TextRole::itemTitle);
    heading->setWeightOverride(kSemibold);
    layout->addWidget(heading);
    // The subject particle depends on the last sound: 학생 ends in a consonant and takes 이, while
    // any other word gets 가.
    const QString particle = m_otherPartyWord == u"학생" ? QStringLiteral("이") : QStringLiteral("가");
    auto *sentence = new KoreanWordText(QStringLiteral("목소리를 고르면 기록에 선생님·") + m_otherPartyWord + particle
                                            + QStringLiteral(" 표시돼요."),
                                        TextRole::bodyMuted);
    sentence->setObjectName(QStringLiteral("session-speaker-sentence"));
    layout->addWidget(sentence);
    for (int i = 0; i < choices.size(); ++i)
        layout->addWidget(_voiceCard(choices[i], i + 1));
    auto *card = new ui::phone::DCard(column, QMargins(16, 16, 16, 16));
    card->setObjectName(QStringLiteral("session-speaker-picker"));
    return card;
}

QWidget *SessionSpeakerPickerCard::_voiceCard(const speakerpick::_SessionVoiceChoice &choice, int position)
{
    // An empty m_saving equals no voice, so no spinner shows while nothing is being saved.
    const bool saving = m_saving == choice.voice;
    auto *inside = new QWidget;
    auto *row = new QHBoxLayout(inside);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *texts = new QWidget;
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *title = new KoreanWordText(QStringLiteral("목소리 %1").arg(position), TextRole::body);
    title->setWeightOverride(kSemibold);
    column->addWidget(title);
    for (const QString &sample : choice.samples) {
        auto *line = new KoreanWordText(QChar(0x201C) + speakerpick::_shortUtterance(sample) + QChar(0x201D),
                                        TextRole::bodyMuted);
        line->setMaxLines(2);
        line->setOverflow(KoreanWordText::Overflow::ellipsis);
        column->addWidget(line);
    }
    row->addWidget(texts, 1);
    if (saving)
        row->addWidget(new CircularSpinner(18, 2, QColor::fromRgba(tokens::primary)), 0, Qt::AlignVCenter);
    // Copied for the handler, since `choice` refers to a list local to _build() that is gone by
    // the time of a tap.
    const QString voice = choice.voice;
    auto *card = new TeacherVoicePreviewCard(inside, [this, voice] { _confirm(voice); }, saving);
    card->setObjectName(QStringLiteral("session-speaker-voice-") + voice);
    card->setAccessibleName(QStringLiteral("목소리 %1을 선생님으로 선택").arg(position));
    return card;
}

} // namespace norvash
