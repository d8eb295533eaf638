/*
 * Builds the whole card once, in the constructor, from the slot's data, the callbacks and the busy
 * flag. The helpers at the top turn that data into texts, badge tones and yes/no answers; _body()
 * then picks the lower part: a notice, the empty-slot actions or the draft preview. Buttons go
 * through _button(), which records them in m_buttons, so that the mouse handlers can tell a press
 * on a button from one on the card's surface. A press and a release together make a tap, and
 * opensOnTap() decides whether it opens the slot.
 */
#include "shared/recordslots/RecordSlotCard.h"

#include "core/Text.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "shared/recordslots/TeacherMemoNotice.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace norvash {

namespace {

using ui::phone::BadgeTone;

KoreanWordText *slotLine(const QString &text, TextRole role = TextRole::caption, std::optional<QRgb> color = std::nullopt)
{
    auto *label = new KoreanWordText(text, role);
    label->setColorOverride(color);
    return label;
}

KoreanWordText *warningLine(const QString &text)
{
    return slotLine(text, TextRole::caption, tokens::warning);
}

// Maps a slot state to its badge text and tone. "empty" has no branch of its own: it ends at the
// last line, as does a state this code does not know.
std::pair<QString, BadgeTone> stateBadge(const QString &state)
{
    if (state == u"ai")
        return {QStringLiteral("초안"), BadgeTone::blue};
    if (state == u"edited")
        return {QStringLiteral("고침"), BadgeTone::orange};
    if (state == u"confirmed")
        return {QStringLiteral("확정"), BadgeTone::green};
    if (state == u"not_required")
        return {QStringLiteral("안 씀"), BadgeTone::neutral};
    return {QStringLiteral("없음"), BadgeTone::neutral};
}

// Needs both the state and a missing preview. A preview that is present but blank still counts as
// one here, unlike in isMemosOnly(), which trims it first.
bool isEmptySlot(const RecordSlotCardDto &card)
{
    return card.state == u"empty" && !card.preview;
}

bool isMemosOnly(const RecordSlotCardDto &card)
{
    return (!card.preview || text::trim(*card.preview).isEmpty()) && !card.teacherMemos.isEmpty();
}

// Either sign is enough, so a slot flagged notRequired is treated this way whatever its state
// says.
bool isNotRequired(const RecordSlotCardDto &card)
{
    return card.notRequired || card.state == u"not_required";
}

bool canDraft(const RecordSlotCardDto &card)
{
    return card.evidenceCount >= 1 || card.achievementCount >= 1;
}

// With 3 evidence items and 2 of 5 achievement levels this gives "근거 3 · 성취수준 2/5"; with a total
// of 0 the second half is left out and "근거 3" remains.
QString evidenceLine(const RecordSlotCardDto &card)
{
    if (card.achievementTotal < 1)
        return QStringLiteral("근거 %1").arg(card.evidenceCount);
    return QStringLiteral("근거 %1 · 성취수준 %2/%3")
        .arg(card.evidenceCount)
        .arg(card.achievementCount)
        .arg(card.achievementTotal);
}

} // namespace

RecordSlotCard::RecordSlotCard(RecordSlotCardDto card, std::function<void()> onOpen, std::function<void()> onGenerate,
                               bool busy, std::function<void()> onConfirmEmpty, std::optional<QString> slotError,
                               QWidget *parent)
    : QWidget(parent)
    , m_card(std::move(card))
    , m_onOpen(std::move(onOpen))
    , m_onGenerate(std::move(onGenerate))
    , m_busy(busy)
    , m_onConfirmEmpty(std::move(onConfirmEmpty))
{
    // The `card` argument was moved into m_card above, so the rest of the constructor reads m_card
    // only.
    setObjectName(QStringLiteral("record-slot-card-") + m_card.slotKey);
    const QString &key = m_card.slotKey;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *title = new KoreanWordText(m_card.displayName, TextRole::itemTitle);
    header->addWidget(title, 1);
    const auto [stateText, stateTone] = stateBadge(m_card.state);
    header->addWidget(new ui::phone::DBadge(stateText, stateTone), 0, Qt::AlignTop);
    // A proposal with 2 new evidence items reads "새 초안 · 새 근거 2"; with a count of 0 the badge says
    // only that a new draft exists.
    if (m_card.hasProposal) {
        const QString proposal = m_card.proposalNewEvidence < 1
            ? QStringLiteral("새 초안 있음")
            : QStringLiteral("새 초안 · 새 근거 %1").arg(m_card.proposalNewEvidence);
        header->addWidget(new ui::phone::DBadge(proposal, BadgeTone::blue), 0, Qt::AlignTop);
    }
    column->addLayout(header);

    if (m_card.rulesChanged)
        column->addWidget(warningLine(QStringLiteral("규칙 바뀜")));
    // Held back while a proposal waits, since its badge already tells of new material, and for an
    // empty slot, which has no draft to be behind.
    if (m_card.staleCount > 0 && !m_card.hasProposal && !isEmptySlot(m_card))
        column->addWidget(warningLine(QStringLiteral("새 기록 %1건 반영 전").arg(m_card.staleCount)));
    if (m_card.needsReviewCount > 0)
        column->addWidget(warningLine(QStringLiteral("확인할 근거 %1건").arg(m_card.needsReviewCount)));

    // The paused notice brings its own generate button, so _emptyBody() leaves its button out in
    // this state; otherwise an empty slot would offer the same action twice. While busy the button
    // gets an empty callback and cannot start a second run.
    if (m_card.autoRefreshPaused) {
        column->addWidget(slotLine(QStringLiteral("자동 갱신 쉬는 중"), TextRole::caption));
        column->addWidget(slotLine(QStringLiteral("현재 초안은 유지되고 새 제안이 만들어져요."), TextRole::caption));
        auto *refresh = new ui::phone::SecondaryButton(QStringLiteral("AI 새 초안 만들기"),
                                                       m_busy ? std::function<void()>() : m_onGenerate,
                                                       KitIcon::sparkle, 40);
        refresh->setObjectName(QStringLiteral("record-slot-refresh-") + key);
        column->addWidget(_button(refresh));
    }

    column->addWidget(_body());

    // A blank error adds no line. The error is read only here and not kept as a member, so a
    // changed error needs a new card.
    if (slotError && !text::trim(*slotError).isEmpty()) {
        auto *message = slotLine(*slotError, TextRole::caption, tokens::error);
        message->setObjectName(QStringLiteral("record-slot-message-") + key);
        column->addWidget(message);
    }
    // Beside a taller card in a row, the content stays at the top.
    column->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ui::phone::DCard(content, QMargins(16, 14, 16, 14), tokens::white));
    // Setting the cursor once is enough: the answer depends on m_card and m_busy, which do not
    // change after construction.
    if (opensOnTap())
        setCursor(Qt::PointingHandCursor);
}

// An empty slot opens only when it is not required; every other slot opens unless the card is
// busy.
bool RecordSlotCard::opensOnTap() const
{
    return !m_busy && !(isEmptySlot(m_card) && !isNotRequired(m_card));
}

// The order of the tests matters. A slot in state "empty" with no preview but with teacher memos
// passes both isMemosOnly() and isEmptySlot(), and asking for the empty slot first would hide the
// memos. Not required comes before both.
QWidget *RecordSlotCard::_body()
{
    if (isNotRequired(m_card))
        return slotLine(QStringLiteral("이 학생은 이 과목을 쓰지 않아요."), TextRole::bodyMuted);
    if (isMemosOnly(m_card))
        return new TeacherMemoNotice(m_card.teacherMemos);
    if (isEmptySlot(m_card))
        return _emptyBody();
    return _draftBody();
}

QWidget *RecordSlotCard::_emptyBody()
{
    const QString &key = m_card.slotKey;
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const bool draftable = canDraft(m_card);
    if (draftable)
        column->addWidget(slotLine(m_card.achievementCount < 1 ? QStringLiteral("기록으로 초안을 만들 수 있어요")
                                                           : QStringLiteral("근거나 성취수준으로 초안을 만들 수 있어요"),
                               TextRole::bodyMuted));
    if (m_card.achievementTotal > 0)
        column->addWidget(slotLine(evidenceLine(m_card)));
    // While paused, the button in the constructor's notice takes this one's place.
    if (draftable && !m_card.autoRefreshPaused) {
        auto *generate = m_busy
            ? new ui::phone::PrimaryButton(QStringLiteral("AI 초안 만드는 중"), {}, KitIcon::sparkle, false, true)
            : new ui::phone::PrimaryButton(QStringLiteral("AI 초안 만들기"), m_onGenerate, KitIcon::sparkle);
        generate->setObjectName(QStringLiteral("record-slot-generate-") + key);
        column->addWidget(_button(generate));
    }
    if (!draftable) {
        auto *none = slotLine(QStringLiteral("아직 이 항목에 쓸 근거가 없어요."), TextRole::bodyMuted);
        // The key ends in "generate-disabled" although it names a line of text; there is no button
        // in this case.
        none->setObjectName(QStringLiteral("record-slot-generate-disabled-") + key);
        column->addWidget(none);
    }
    // Does not depend on `draftable`: a slot with evidence can also be confirmed as having nothing
    // to note, as long as the caller passed the callback.
    if (m_onConfirmEmpty) {
        auto *confirm = new ui::phone::SecondaryButton(QStringLiteral("특이사항 없음으로 확정"),
                                                       m_busy ? std::function<void()>() : m_onConfirmEmpty,
                                                       std::nullopt, 40);
        confirm->setObjectName(QStringLiteral("record-slot-confirm-empty-") + key);
        column->addWidget(_button(confirm));
    }
    return body;
}

// Also reached by a slot whose state is not "empty" but that has neither preview nor memos; its
// preview line is then blank.
QWidget *RecordSlotCard::_draftBody()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *preview = new KoreanWordText(m_card.preview.value_or(QString()), TextRole::body);
    preview->setMaxLines(2);
    preview->setOverflow(KoreanWordText::Overflow::ellipsis);
    column->addWidget(preview);

    auto *facts = new QHBoxLayout;
    facts->setSpacing(8);
    facts->addWidget(slotLine(evidenceLine(m_card)));
    // Exactly at the limit is still fine: with a limit of 1500, 1500 bytes stay plain and 1501
    // turn the label to the error colour. Without a limit the label is never marked.
    const bool overLimit = m_card.limitBytes && m_card.bytes > *m_card.limitBytes;
    auto *length = slotLine(recordSlotLengthLabel(m_card.bytes, m_card.limitBytes), TextRole::caption,
                        overLimit ? std::optional<QRgb>(tokens::error) : std::nullopt);
    length->setObjectName(QStringLiteral("record-slot-length-") + m_card.slotKey);
    facts->addWidget(length, 1);
    column->addLayout(facts);
    if (m_card.unusedEvidence > 0)
        column->addWidget(warningLine(QStringLiteral("안 쓴 근거 %1건").arg(m_card.unusedEvidence)));
    return body;
}

// Any new button on the card has to pass through here, or a press that reaches the card from it
// would count as a tap on the surface.
QWidget *RecordSlotCard::_button(QWidget *button)
{
    m_buttons.append(button);
    return button;
}

// Qt passes a mouse press that a child does not accept on to its parent, so the card can receive
// presses made on a button. The button's rectangle is mapped into card coordinates to compare;
// deleted and hidden buttons are skipped.
bool RecordSlotCard::_onButton(const QPoint &position) const
{
    for (const QPointer<QWidget> &button : m_buttons) {
        if (button && button->isVisible()
            && QRect(button->mapTo(this, QPoint(0, 0)), button->size()).contains(position))
            return true;
    }
    return false;
}

// Only a left press off the buttons starts a tap. A press of another mouse button in between
// clears the flag and so cancels it.
void RecordSlotCard::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton && !_onButton(event->position().toPoint());
    event->accept();
}

void RecordSlotCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Read before the flag is cleared. Releasing outside the card cancels the tap; whether the
    // release lies over a button is not asked, as the press alone decides that.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tapped && opensOnTap() && m_onOpen) {
        // Opening may replace this card; run it last.
        auto open = m_onOpen;
        // The local copy keeps the callable alive even if the call destroys the card and m_onOpen
        // with it.
        open();
    }
}

} // namespace norvash
