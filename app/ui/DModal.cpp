/*
 * Builds dialogs on top of ModalOverlay. A show function creates the overlay, lets a builder
 * supply body and buttons, puts them in a card, wires Escape, barrier and close button to
 * closures, opens the overlay and awaits its result. Buttons end the wait by popping a std::any,
 * and a dismissal pops nothing, which the confirm functions turn into false. The closures hold the
 * overlay through a QPointer, because a click or a resumed coroutine may come after it is gone.
 * DModalCard positions its children by hand, with _measure and _place sharing the same arithmetic.
 */
#include "ui/DModal.h"

#include "core/Async.h"
#include "ui/AppTheme.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace norvash {

namespace {

constexpr int subtitleGap = 6;
constexpr int headerBodyGap = 16;
constexpr int bodyActionsGap = 20;
constexpr int closeGap = 8;
// The close button takes clicks on 48 × 48, but the title row reserves just the 24 of closeVisual
// for it.
constexpr int closeTouch = 48;
constexpr int closeVisual = 24;

QToolButton *makeCloseButton(const QString &objectName, QWidget *parent)
{
    auto *close = new QToolButton(parent);
    close->setObjectName(objectName);
    close->setToolTip(QStringLiteral("닫기"));
    close->setAccessibleName(QStringLiteral("닫기"));
    close->setIcon(kitIcon(KitIcon::close, 22, tokens::color(tokens::muted)));
    close->setIconSize(QSize(22, 22));
    close->setFixedSize(closeTouch, closeTouch);
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setFocusPolicy(Qt::StrongFocus);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                                        "QToolButton:hover { background: rgba(112, 115, 124, 20); }"
                                        "QToolButton[keyboardFocus=\"true\"] { border: 1px solid rgba(41, 45, 55, 255); }"));
    return close;
}

QPushButton *kindButton(const QString &label, const char *kind)
{
    auto *button = new QPushButton(label);
    // soleFilledButton reads this property and looks for "filled", so the string also decides
    // which button the overlay's enterButton finds.
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

// A kind button in its press feedback that runs onPressed; without one it
// stands disabled.
QWidget *pressableKindButton(const QString &label, const char *kind, std::function<void()> onPressed)
{
    // Button and press feedback are enabled by the same test, so a button without a callback
    // neither reacts nor looks as if it did.
    QPushButton *button = kindButton(label, kind);
    button->setEnabled(bool(onPressed));
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    auto *pressable = new DPressable(button, 0.97);
    pressable->setPressEnabled(bool(onPressed));
    return pressable;
}

} // namespace

DModalDims _dims(DModalSize size)
{
    switch (size) {
    case DModalSize::small:
        return {360, 12, 20};
    case DModalSize::medium:
        return {400, 12, 20};
    case DModalSize::large:
        return {480, 20, 24};
    case DModalSize::xlarge:
        return {560, 20, 32};
    }
    // Reached only with a value outside the enumerators. The switch has no default, so a compiler
    // can still warn when a new size is not handled.
    return {360, 12, 20};
}

DismissalGuard::DismissalGuard(QObject *parent)
    : QObject(parent)
{
}

// Stores the value before emitting, so a slot that reads value() sees the new state. Setting the
// same value again emits nothing.
void DismissalGuard::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT changed(value);
}

QWidget *_keepWordsTogether(QWidget *body)
{
    if (auto *label = qobject_cast<QLabel *>(body)) {
        // AutoText counts as plain only when Qt would not take the text for rich text; markup is
        // left as it is.
        const bool plain = label->textFormat() == Qt::PlainText
                           || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
        if (plain && !label->text().isEmpty())
            label->setText(keepKoreanWordsTogether(label->text()));
    }
    return body;
}

// Creates the children but gives them no positions; _place does that on the first resize, since
// the card has no layout of its own.
DModalCard::DModalCard(const QString &title, const DModalParts &parts, DModalDims dims, bool showClose,
                       const std::optional<QString> &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_dims(dims)
    , m_showClose(showClose)
{
    setObjectName(QStringLiteral("d-modal-card"));
    m_title = new KoreanWordText(title, TextRole::itemTitle, this);
    m_title->setObjectName(QStringLiteral("d-modal-title"));
    m_title->setWeightOverride(700);
    if (showClose)
        m_close = makeCloseButton(QStringLiteral("d-modal-close"), this);
    if (subtitle) {
        m_subtitle = new KoreanWordText(*subtitle, TextRole::bodyMuted, this);
        m_subtitle->setObjectName(QStringLiteral("d-modal-subtitle"));
        m_subtitle->setColorOverride(tokens::strongSecondary);
    }
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("d-modal-body"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card sizes the body itself (its height for the card's width).
    m_scroll->setWidgetResizable(false);
    // The scroll area and its contents stay transparent so that the white rounded shape from
    // paintEvent shows behind the body.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    // A builder that returned no body gets an empty widget, so _measure and _place can use m_body
    // without a null check. The scroll area owns the body from setWidget on.
    m_body = parts.body ? _keepWordsTogether(parts.body) : new QWidget;
    m_body->setAutoFillBackground(false);
    m_scroll->setWidget(m_body);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // A body whose content changes size (a note that now wraps) asks its parent, the
    // scroll viewport, for a new layout; the card, which sizes the body itself, must hear it.
    m_scroll->viewport()->installEventFilter(this);

    // A null m_actionArea means there is no button row. Whenever it exists m_wrap exists too, even
    // if it holds no actions and the row has just a leading one.
    if (!parts.actions.isEmpty() || parts.leadingAction) {
        m_actionArea = new QWidget(this);
        m_actionArea->setObjectName(QStringLiteral("d-modal-actions"));
        m_wrap = new ActionWrap(parts.actions, 8, Qt::AlignRight, m_actionArea);
        if (parts.leadingAction) {
            m_leading = parts.leadingAction;
            m_leading->setParent(m_actionArea);
        }
    }
}

// Does nothing on a card made without a subtitle. A new text may wrap to another number of lines,
// so the parent is told of the new size hint and the children are placed again within the present
// height.
void DModalCard::setSubtitle(const QString &subtitle)
{
    if (!m_subtitle)
        return;
    m_subtitle->setText(subtitle);
    updateGeometry();
    _place();
}

// Looks at the whole ancestor chain, so a button nested in its press-feedback wrapper counts as
// well.
bool DModalCard::isActionWidget(QWidget *widget) const
{
    return m_actionArea && m_actionArea->isAncestorOf(widget);
}

// Disabled buttons take part in the count: one enabled and one disabled filled button give null,
// as does a single disabled one. Enter therefore has no target while the choice is ambiguous or
// not yet allowed.
QAbstractButton *DModalCard::soleFilledButton() const
{
    if (!m_actionArea)
        return nullptr;
    QAbstractButton *found = nullptr;
    const auto buttons = m_actionArea->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        // isVisibleTo asks whether the button would show once the card does, so the answer does
        // not depend on the card being on screen already.
        if (button->property("dKind").toString() != QStringLiteral("filled") || !button->isVisibleTo(this))
            continue;
        if (found)
            return nullptr;
        found = button;
    }
    return found && found->isEnabled() ? found : nullptr;
}

// Works out the natural heights for a card width, without limiting them to the height available.
// At width 400 with padding 20 the inner width is 360, and a title beside a close button gets 360
// - 8 - 24 = 328.
DModalCard::Metrics DModalCard::_measure(int width) const
{
    const int inner = qMax(1, width - 2 * m_dims.padding);
    Metrics m{};
    const int titleWidth = m_showClose ? inner - closeGap - closeVisual : inner;
    m.headerHeight = qMax(m_title->heightForWidth(qMax(1, titleWidth)), m_showClose ? closeVisual : 0);
    // The gap is part of subtitleHeight, as it is of actionsHeight below. A missing part is then
    // plain 0 and heightForWidth can add everything up without conditions.
    if (m_subtitle)
        m.subtitleHeight = subtitleGap + m_subtitle->heightForWidth(inner);
    m.bodyHeight = m_body->hasHeightForWidth() ? m_body->heightForWidth(inner) : m_body->sizeHint().height();
    // A plain widget without a layout has a size hint of -1, which must not shorten the card.
    m.bodyHeight = qMax(0, m.bodyHeight);
    if (m_actionArea) {
        // A leading action takes its own width plus a gap of 8 from the wrapping buttons, which
        // may push them onto more lines.
        int row = m_wrap->heightForWidth(m_leading ? qMax(1, inner - m_leading->sizeHint().width() - 8) : inner);
        if (m_leading)
            row = qMax(row, m_leading->sizeHint().height());
        m.actionsHeight = bodyActionsGap + row;
    }
    return m;
}

// With padding 20, a header of 24, no subtitle, a body of 48 and one button row of 48 this gives
// 40 + 24 + 0 + 16 + 48 + (20 + 48) = 196.
int DModalCard::heightForWidth(int width) const
{
    const Metrics m = _measure(width);
    return 2 * m_dims.padding + m.headerHeight + m.subtitleHeight + headerBodyGap + m.bodyHeight + m.actionsHeight;
}

QSize DModalCard::sizeHint() const
{
    return {m_dims.width, heightForWidth(m_dims.width)};
}

void DModalCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

// A theme change can alter the text metrics and a layout request means that a child changed size,
// so both lead to a new measurement and placement. The event still goes on to QWidget.
bool DModalCard::event(QEvent *event)
{
    if (event->type() == themeChangeEventType() || event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        _place();
    }
    return QWidget::event(event);
}

// Posts the request instead of calling _place directly, so the card handles it from the event loop
// through event(), after the viewport is done with its own. The watched event is not swallowed.
bool DModalCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::LayoutRequest) {
        // The overlay re-measures the card on the card's own layout request.
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
    return QWidget::eventFilter(watched, event);
}

// Lays the parts out from top to bottom with the heights from _measure. When the card is lower
// than its natural height the body alone gives way, because header and button row keep theirs.
void DModalCard::_place()
{
    const int p = m_dims.padding;
    const int inner = qMax(1, width() - 2 * p);
    const Metrics m = _measure(width());
    int y = p;
    const int titleWidth = m_showClose ? inner - closeGap - closeVisual : inner;
    m_title->setGeometry(p, y, qMax(1, titleWidth), m_title->heightForWidth(qMax(1, titleWidth)));
    if (m_close) {
        // The 48 × 48 touch area reaches into the padding; the icon lines up with the title.
        const int inset = (closeTouch - closeVisual) / 2;
        // On a card 360 wide with padding 20 the inset is 12, so the button sits at x = 304 and y
        // = 8. Its inner 24 pixels then run from 316 to 340, ending at the content edge.
        m_close->move(width() - p - closeVisual - inset, y - inset);
        // The touch area reaches over the end of the title, in that example 304 against 308, so it
        // must lie on top to get the clicks there.
        m_close->raise();
    }
    y += m.headerHeight;
    if (m_subtitle) {
        y += subtitleGap;
        // subtitleHeight includes the gap that was just added to y, so it is taken off again here
        // and in the next step.
        m_subtitle->setGeometry(p, y, inner, m.subtitleHeight - subtitleGap);
        y += m.subtitleHeight - subtitleGap;
    }
    y += headerBodyGap;
    const int fixedBelow = m.actionsHeight + p;
    // What remains between the header and the button row. With a height of 300, y at 60, an action
    // height of 68 and padding 20 this leaves 152, so a body of 200 scrolls.
    const int bodyHeight = qMax(0, qMin(m.bodyHeight, height() - y - fixedBelow));
    const bool scrolls = bodyHeight < m.bodyHeight;
    m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_scroll->setGeometry(p, y, inner, bodyHeight);
    // The scroll bar takes width from the body, and wrapped text may then need more lines, so the
    // height is measured again at the narrower width.
    const int bodyWidth = qMax(1, inner - (scrolls ? m_scroll->verticalScrollBar()->sizeHint().width() : 0));
    const int bodyNatural = m_body->hasHeightForWidth() ? m_body->heightForWidth(bodyWidth) : m_body->sizeHint().height();
    // A body shorter than its viewport is stretched to fill it.
    m_body->resize(bodyWidth, qMax(bodyNatural, bodyHeight));
    y += bodyHeight;
    if (m_actionArea) {
        y += bodyActionsGap;
        const int rowHeight = m.actionsHeight - bodyActionsGap;
        m_actionArea->setGeometry(p, y, inner, rowHeight);
        int wrapX = 0;
        if (m_leading) {
            const QSize hint = m_leading->sizeHint();
            m_leading->setGeometry(0, 0, hint.width(), hint.height());
            wrapX = hint.width() + 8;
        }
        // The same width that _measure used for the wrap, so the buttons break into as many lines
        // as the row height allows for.
        const int wrapWidth = qMax(1, inner - wrapX);
        m_wrap->setGeometry(wrapX, 0, wrapWidth, m_wrap->heightForWidth(wrapWidth));
    }
}

void DModalCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_dims.radius, m_dims.radius);
    painter.fillPath(path, Qt::white);
}

namespace {

// Runs one attempt to dismiss by Escape or the close button. Arguments are taken by value because
// the coroutine can outlive the call that started it. The shared pending flag drops further
// attempts while canDismiss is still waiting, so a second Escape does not ask twice.
QCoro::Task<> requestDismiss(QPointer<ModalOverlay> overlay, DModalCanDismiss canDismiss,
                             QPointer<DismissalGuard> guard, std::shared_ptr<bool> pending)
{
    if (!overlay || overlay->isClosing() || *pending)
        co_return;
    if (guard && guard->value())
        co_return;
    if (canDismiss) {
        *pending = true;
        std::optional<bool> answer;
        // The flag has to be cleared on a throw too; otherwise one failed question would block
        // each later attempt on this dialog.
        try {
            auto task = canDismiss(overlay->card());
            answer = co_await std::move(task);
        } catch (...) {
            *pending = false;
            throw;
        }
        *pending = false;
        if (answer && !*answer)
            co_return;
    }
    // A button may have closed the dialog while canDismiss was waiting.
    if (overlay && !overlay->isClosing())
        overlay->pop();
}

} // namespace

// Without a context it completes with none and never calls the builder, so no widgets are created.
QCoro::Task<std::optional<std::any>> showDModalAny(QWidget *context, QString title, DModalBuilder build,
                                                   DModalOptions options)
{
    if (!context)
        co_return std::nullopt;
    auto *overlay = new ModalOverlay(context, options.barrierColor);
    QPointer<ModalOverlay> guarded(overlay);
    // The builder runs before the card exists. Its callbacks can keep the overlay, but must not
    // ask for the card until they are called later.
    DModalParts parts = build ? build(*overlay) : DModalParts{};
    const DModalDims dims = _dims(options.size);
    auto *card = new DModalCard(title, parts, dims, options.showClose, options.subtitle);
    overlay->setCard(card, dims.width);
    overlay->closeButton = card->closeButton();
    overlay->isActionWidget = [card](QWidget *w) { return card->isActionWidget(w); };
    overlay->enterButton = [card] { return card->soleFilledButton(); };

    // Escape and the close button get copies of the same closure, and through the shared pointer
    // they see one flag.
    auto pending = std::make_shared<bool>(false);
    QPointer<DismissalGuard> guard = options.dismissalGuard;
    auto dismiss = [guarded, canDismiss = options.canDismiss, guard, pending] {
        // A slot cannot await, so the dismissal runs on its own and the closure returns at once.
        launchDetached(requestDismiss(guarded, canDismiss, guard, pending), QStringLiteral("dialog dismissal"));
    };
    overlay->onEscape = dismiss;
    // With canDismiss set, a tap on the barrier is ignored altogether; the question is left to
    // Escape and the close button.
    const bool barrierCloses = options.barrierDismissible && !options.canDismiss;
    overlay->onBarrierTap = [guarded, guard, barrierCloses] {
        if (barrierCloses && guarded && !(guard && guard->value()))
            guarded->pop();
    };
    if (QToolButton *close = card->closeButton()) {
        QObject::connect(close, &QToolButton::clicked, overlay, dismiss);
        if (guard) {
            // changed() reports later changes only, so a guard that is already set has to be
            // applied here.
            close->setEnabled(!guard->value());
            QObject::connect(guard, &DismissalGuard::changed, close, [close](bool busy) { close->setEnabled(!busy); });
        }
    }
    overlay->open();
    // A name that no child of the card carries leaves the focus as open() left it.
    if (!options.initialFocus.isEmpty())
        if (auto *target = card->findChild<QWidget *>(options.initialFocus))
            target->setFocus(Qt::OtherFocusReason);
    auto result = overlay->result();
    co_return co_await std::move(result);
}

QWidget *dFilledButton(const QString &label, std::function<void()> onPressed)
{
    return pressableKindButton(label, "filled", std::move(onPressed));
}

// Unlike the other kind buttons, a missing callback does not disable this one; the enabled
// argument alone decides. The context argument is not used, so callers may pass null.
QWidget *dAssistiveButton(QWidget *, const QString &label, bool enabled, std::function<void()> onPressed)
{
    QPushButton *button = kindButton(label, "outlined");
    button->setEnabled(enabled);
    QObject::connect(button, &QPushButton::clicked, button, [button, onPressed] {
        if (onPressed) {
            onPressed();
            return;
        }
        // The host is looked up at the click, so the button can be built before it belongs to a
        // dialog. Popping without a value makes the awaiting caller receive none.
        if (auto *host = DialogHost::of(button))
            if (ModalOverlay *top = host->top())
                top->pop();
    });
    auto *pressable = new DPressable(button, 0.97);
    pressable->setPressEnabled(enabled);
    return pressable;
}

QWidget *dDestructiveButton(const QString &label, std::function<void()> onPressed)
{
    return pressableKindButton(label, "destructive", std::move(onPressed));
}

// Builds a cancel and a confirm button that pop false and true. Other ways out pop nothing, and
// value_or turns that into false.
QCoro::Task<bool> showDConfirmModal(QWidget *context, QString confirmLabel, QString message, QString title,
                                    bool destructive)
{
    DModalOptions options;
    options.size = DModalSize::medium;
    options.showClose = false;
    // A destructive question opens with the focus on cancel. Its confirm button is of kind
    // "destructive", so soleFilledButton does not find it either, whereas the harmless form offers
    // a filled button there.
    if (destructive)
        options.initialFocus = QStringLiteral("d-confirm-cancel");
    auto task = showDModal<bool>(context, std::move(title), [=](ModalOverlay &dialog) {
        QPointer<ModalOverlay> d(&dialog);
        DModalParts parts;
        parts.body = new KoreanWordText(message, TextRole::body);
        QWidget *cancel = dAssistiveButton(context, QStringLiteral("취소"), true, [d] {
            if (d)
                d->pop(std::any(false));
        });
        // The function returns the press-feedback wrapper. The name goes on the button inside,
        // because initialFocus searches for it and the focus has to land on the button itself.
        cancel->findChild<QPushButton *>()->setObjectName(QStringLiteral("d-confirm-cancel"));
        auto confirm = [d] {
            if (d)
                d->pop(std::any(true));
        };
        QWidget *ok = destructive ? dDestructiveButton(confirmLabel, confirm) : dFilledButton(confirmLabel, confirm);
        ok->findChild<QPushButton *>()->setObjectName(QStringLiteral("d-confirm-ok"));
        parts.actions = {cancel, ok};
        return parts;
    }, options);
    const std::optional<bool> answer = co_await std::move(task);
    co_return answer.value_or(false);
}

// The same pattern as showDConfirmModal with fixed texts, but it names no widget for the initial
// focus.
QCoro::Task<bool> confirmDiscardChanges(QWidget *context)
{
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = false;
    auto task = showDModal<bool>(context, QStringLiteral("저장 안 하고 닫을까요?"), [=](ModalOverlay &dialog) {
        QPointer<ModalOverlay> d(&dialog);
        DModalParts parts;
        parts.body = new KoreanWordText(QStringLiteral("입력한 내용이 사라져요."), TextRole::body);
        QWidget *cancel = dAssistiveButton(context, QStringLiteral("취소"), true, [d] {
            if (d)
                d->pop(std::any(false));
        });
        cancel->findChild<QPushButton *>()->setObjectName(QStringLiteral("d-discard-cancel"));
        QWidget *discard = dDestructiveButton(QStringLiteral("저장 안 하고 닫기"), [d] {
            if (d)
                d->pop(std::any(true));
        });
        discard->findChild<QPushButton *>()->setObjectName(QStringLiteral("d-discard-ok"));
        parts.actions = {cancel, discard};
        return parts;
    }, options);
    const std::optional<bool> answer = co_await std::move(task);
    co_return answer.value_or(false);
}

// The asker is watched from before the wait and tested after it, since it can be destroyed while
// the question is open. Without changes there is no wait and the dialog is closed directly, unless
// it is already closing.
QCoro::Task<> closeUnlessChangesKept(QWidget *asker, QPointer<ModalOverlay> dialog, bool hasChanges)
{
    QPointer<QWidget> alive(asker);
    if (hasChanges) {
        auto asking = confirmDiscardChanges(asker);
        const bool discard = co_await std::move(asking);
        if (!discard || !alive)
            co_return;
    }
    if (dialog && !dialog->isClosing())
        dialog->pop();
}

namespace {

// A card with a fixed header whose body gets all the remaining space. Unlike DModalCard it adds no
// padding and no scroll area, so a body that may grow has to scroll by itself.
class WorkspaceCard final : public QWidget {
public:
    static constexpr int headerHeight = 52;
    static constexpr int radius = 20;

    WorkspaceCard(const QString &title, QWidget *body, int width)
        : m_width(width)
    {
        setObjectName(QStringLiteral("d-workspace-card"));
        m_header = new QWidget(this);
        auto *row = new QHBoxLayout(m_header);
        // The bottom margin of 1 keeps the header's contents off the divider that paintEvent draws
        // at y = 51.
        row->setContentsMargins(20, 0, 12, 1);
        row->setSpacing(8);
        m_title = new ElidedText(title, TextRole::itemTitle, m_header);
        m_title->setObjectName(QStringLiteral("d-workspace-title"));
        m_title->setWeightOverride(700);
        row->addWidget(m_title, 1);
        m_close = makeCloseButton(QStringLiteral("d-workspace-close"), m_header);
        row->addWidget(m_close);
        m_body = body ? body : new QWidget;
        m_body->setParent(this);
    }

    QToolButton *closeButton() const { return m_close; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // A body that wants 600 makes the card 652 high; a body without a size hint counts as 0.
        const int body = m_body->hasHeightForWidth() ? m_body->heightForWidth(width) : m_body->sizeHint().height();
        return headerHeight + qMax(0, body);
    }
    QSize sizeHint() const override { return {m_width, heightForWidth(m_width)}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        m_header->setGeometry(0, 0, width(), headerHeight);
        m_body->setGeometry(0, headerHeight, width(), qMax(0, height() - headerHeight));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(path, Qt::white);
        painter.fillRect(QRectF(0, headerHeight - 1, width(), 1), tokens::color(tokens::subtleFill));
    }

private:
    int m_width;
    QWidget *m_header;
    ElidedText *m_title;
    QToolButton *m_close;
    QWidget *m_body;
};

} // namespace

// Takes over the body, including when there is no context: it is then deleted here, since no card
// will own it. The barrier and the close button pop at once, while Escape goes through maybePop.
QCoro::Task<std::optional<std::any>> showDWorkspaceModal(QWidget *context, QWidget *body, QString title, int width,
                                                         std::optional<int> height)
{
    if (!context) {
        delete body;
        co_return std::nullopt;
    }
    auto *overlay = new ModalOverlay(context, tokens::barrier);
    QPointer<ModalOverlay> guarded(overlay);
    auto *card = new WorkspaceCard(title, body, width);
    overlay->setCard(card, width, height);
    overlay->closeButton = card->closeButton();
    overlay->onBarrierTap = [guarded] {
        if (guarded)
            guarded->pop();
    };
    overlay->onEscape = [guarded] {
        if (guarded)
            guarded->maybePop();
    };
    QObject::connect(card->closeButton(), &QToolButton::clicked, overlay, [guarded] {
        if (guarded)
            guarded->pop();
    });
    overlay->open();
    auto result = overlay->result();
    co_return co_await std::move(result);
}

} // namespace norvash
