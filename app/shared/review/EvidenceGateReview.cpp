/*
 * Shows a teacher where a sentence's evidence stands and collects the confirmation. The panel
 * picks its whole look once, in the constructor, from the gate's status, and afterwards only its
 * busy state changes. A press runs through confirmEvidence into a static coroutine that sets busy,
 * awaits the owner's operation, clears busy and then passes on a failure. The notice and the
 * refusal dialog take their wording and ids from the review rules. Since widgets can be deleted
 * while a task waits, whatever is used after a wait or from a button is held by QPointer or by
 * copy.
 */
#include "shared/review/EvidenceGateReview.h"

#include "api/ApiException.h"
#include "core/Async.h"
#include "shared/review/OutputReviewRules.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash {

using namespace ui::phone;

namespace {

constexpr QRgb gateCardFill = 0xFFF7F7F8;
constexpr QRgb gateCardBorder = 0xFFE1E2E4;

// The trailing stretch takes up the spare width, so the badge stays at the left at its own size
// instead of filling the row.
QWidget *badgeRow(DBadge *badge)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(badge);
    layout->addStretch(1);
    return row;
}

} // namespace

EvidenceGateReviewPanel::EvidenceGateReviewPanel(OutputSentenceDto sentence, std::function<QCoro::Task<>()> confirm,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_sentence(std::move(sentence))
    , m_confirm(std::move(confirm))
{
    // A sentence without a gate and a gate without a status both become an empty string, which
    // ends in the hidden branch below.
    const QString status = m_sentence.evidenceGate ? m_sentence.evidenceGate->status.value_or(QString()) : QString();
    const QString key = QStringLiteral("evidence-gate-") + m_sentence.id;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    if (status == QLatin1String("teacher_confirmed")) {
        auto *badge = new DBadge(QStringLiteral("근거 확인함"), BadgeTone::green);
        badge->setObjectName(key);
        column->addWidget(badgeRow(badge));
        return;
    }
    const bool held = status == QLatin1String("held");
    // Any other status, the empty one included, hides the panel. The ignored size policy also
    // stops its size hint from counting in a parent layout.
    if (!held && status != QLatin1String("teacher_check")) {
        setVisible(false);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    auto *content = new QWidget;
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    inner->addWidget(badgeRow(held ? new DBadge(QStringLiteral("다시 만드는 중"), BadgeTone::violet)
                                   : new DBadge(QStringLiteral("근거 확인 필요"), BadgeTone::orange)));
    if (!held) {
        const QStringList codes = m_sentence.evidenceGate->reasonCodes;
        inner->addWidget(new KoreanWordText(evidenceGateReasonText(codes), TextRole::body));
        // all_of is true for an empty list, so a check without reasons also gets the confirm
        // button, under the general reason text. One other code is enough to withhold it: a
        // wording reason together with "evidence_stale" shows the hint instead.
        if (std::all_of(codes.begin(), codes.end(), isWordingReason)) {
            m_actionHolder = new QWidget;
            auto *holder = new QHBoxLayout(m_actionHolder);
            holder->setContentsMargins(0, 0, 0, 0);
            inner->addWidget(m_actionHolder);
        } else {
            // Unreviewed evidence wins over the other reasons: if that code is among them, the
            // hint points to the evidence above, otherwise to editing or redrafting the sentence.
            auto *hint = new KoreanWordText(codes.contains(QStringLiteral("evidence_not_reviewed"))
                                                ? QStringLiteral("위 근거를 눌러 맞는지 골라 주세요.")
                                                : QStringLiteral("고치기로 문장을 고치거나 AI 새 초안을 만들어 주세요."),
                                            TextRole::bodyMuted);
            hint->setObjectName(QStringLiteral("evidence-gate-hint-") + m_sentence.id);
            inner->addWidget(hint);
        }
    }
    auto *card = new DCard(content, QMargins(14, 12, 14, 12), gateCardFill, gateCardBorder);
    card->setObjectName(key);
    column->addWidget(card);
    // The first call builds the two buttons inside the holder. For a held sentence or a hint there
    // is no holder, and the call only sets the flag.
    _setBusy(false);
}

// The coroutine is static and takes a QPointer, so after a wait it can tell that the panel was
// deleted; a member coroutine would hold a bare this.
QCoro::Task<> EvidenceGateReviewPanel::confirmEvidence()
{
    return _confirm(QPointer<EvidenceGateReviewPanel>(this));
}

QCoro::Task<> EvidenceGateReviewPanel::_confirm(QPointer<EvidenceGateReviewPanel> self)
{
    // A call while another is running, or without an operation, finishes quietly: no second
    // request and no exception.
    if (!self || !self->m_confirm || self->m_busy)
        co_return;
    // Copied into the coroutine frame because the panel, and m_confirm with it, may be destroyed
    // while the operation is still running.
    std::function<QCoro::Task<>()> confirm = self->m_confirm;
    self->_setBusy(true);
    // The failure is kept rather than rethrown in the handler, so that the buttons are usable
    // again before the caller hears of it.
    std::exception_ptr failure;
    try {
        auto task = confirm();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // The owner may have replaced the panel during the wait; the failure is still passed on in
    // that case.
    if (self)
        self->_setBusy(false);
    if (failure)
        std::rethrow_exception(failure);
}

void EvidenceGateReviewPanel::_setBusy(bool busy)
{
    m_busy = busy;
    if (!m_actionHolder)
        return;
    if (!m_action) {
        // The outlined button keeps its label, so the busy look is a second,
        // disabled button; the pressed one must outlive its own press.
        QPointer<EvidenceGateReviewPanel> self(this);
        m_action = new SecondaryButton(QStringLiteral("근거 확인했어요"), [self] {
            if (self && !self->m_busy)
                launchDetached(self->confirmEvidence(), QStringLiteral("evidence gate confirmation"));
        }, std::nullopt, 40);
        // Without an operation the button is still shown, but disabled.
        m_action->setEnabled(bool(m_confirm));
        m_saving = new SecondaryButton(QStringLiteral("저장 중"), {}, std::nullopt, 40);
        m_saving->setEnabled(false);
        m_actionHolder->layout()->addWidget(m_action);
        m_actionHolder->layout()->addWidget(m_saving);
    }
    // The object name moves to whichever button is visible, so a look-up by name finds the one
    // that shows the current state.
    const QString key = QStringLiteral("evidence-gate-confirm-") + m_sentence.id;
    m_action->setObjectName(busy ? QString() : key);
    m_saving->setObjectName(busy ? key : QString());
    m_action->setVisible(!busy);
    m_saving->setVisible(busy);
}

// ---- EvidenceGatePendingNotice

EvidenceGatePendingNotice::EvidenceGatePendingNotice(const QList<OutputSentenceDto> &sentences,
                                                     std::function<void()> onTap, const QStringList &extraIds,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_ids(evidenceGatePendingIds(sentences, extraIds))
{
    if (m_ids.isEmpty()) {
        setVisible(false);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The label comes from text(), which reads m_ids; that member is already filled by the
    // initializer list.
    auto *button = new GhostButton(text(), [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    }, badgeToneColors(BadgeTone::orange).text, 36, 8);
    button->setObjectName(QStringLiteral("evidence-gate-pending"));
    layout->addWidget(button);
    layout->addStretch(1);
}

QString EvidenceGatePendingNotice::text() const
{
    return QStringLiteral("확인할 문장 %1개").arg(m_ids.size());
}

// ---- the refusal dialog

QCoro::Task<> showOutputConfirmationBlockedDialog(QWidget *context, const OutputConflictException &refusal)
{
    // Read before the wait below: refusal is a reference, and the caller's exception may be gone
    // by the time the dialog closes.
    const QStringList messages = outputConfirmationReasonMessages(refusal);
    QPointer<QWidget> window(context ? context->window() : nullptr);
    auto task = showDsDialogAny(context, [messages, window](ModalOverlay &overlay) -> QWidget * {
        auto *list = new QWidget;
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        for (const QString &message : messages)
            column->addWidget(new KoreanWordText(message, TextRole::body));
        column->addStretch(1);
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(list);
        // The list gets at most half the window's height, or 400 without a window. In a window 900
        // high, room is 450: a list 200 high sets the minimum to 200, while one 700 high fixes the
        // area at 450 and scrolls.
        const int room = window ? window->height() / 2 : 400;
        scroll->setMaximumHeight(room);
        scroll->setMinimumHeight(qMin(room, list->sizeHint().height()));
        // The button's callback can outlive the overlay, so it checks before popping.
        QPointer<ModalOverlay> guarded(&overlay);
        auto *ok = new DsDialogAction(QStringLiteral("확인"), [guarded] {
            if (guarded)
                guarded->pop();
        });
        ok->setObjectName(QStringLiteral("output-confirmation-blocked-ok"));
        auto *dialog = new DsDialog(QStringLiteral("확인할 문장이 있어요"), scroll, {ok}, DsDialogSize::small);
        dialog->setObjectName(QStringLiteral("output-confirmation-blocked-dialog"));
        return dialog;
    });
    co_await std::move(task);
}

} // namespace norvash
