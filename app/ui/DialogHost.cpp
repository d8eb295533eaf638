/*
 * Shows modal dialogs as child widgets laid over a top-level window and hands each result to a
 * coroutine. A DialogHost per window keeps the overlays in the order they were constructed, and
 * the last one that isn't closing gets the keyboard. An overlay is constructed, given its card
 * with setCard(), shown by open() and ended by pop(), which fades a picture of it before _finish()
 * completes the awaited result. It deletes itself afterwards, so code that may run later should
 * hold it through a QPointer.
 */
#include "ui/DialogHost.h"

#include "platform/PlatformUi.h"
#include "ui/WidgetOpener.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace norvash {

namespace {
constexpr int closeFadeMs = 150;
} // namespace

DialogHost *DialogHost::of(QWidget *context)
{
    if (!context)
        return nullptr;
    QWidget *window = context->window();
    // The host is parented straight to its window. A recursive search could walk into a child
    // window and return that window's host instead.
    if (auto *existing = window->findChild<DialogHost *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new DialogHost(window);
}

DialogHost::DialogHost(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

ModalOverlay *DialogHost::top() const
{
    // Walks from the newest overlay down and skips closing ones, so while a dialog fades out the
    // one beneath it already counts as the top and takes keys.
    for (auto it = m_overlays.crbegin(); it != m_overlays.crend(); ++it)
        if (*it && !(*it)->isClosing())
            return *it;
    return nullptr;
}

int DialogHost::count() const
{
    return static_cast<int>(std::count_if(m_overlays.cbegin(), m_overlays.cend(),
                                          [](const auto &o) { return o && !o->isClosing(); }));
}

void DialogHost::_add(ModalOverlay *overlay)
{
    m_overlays.append(overlay);
}

void DialogHost::_remove(ModalOverlay *overlay)
{
    // Called from both _finish() and the destructor; the second call finds nothing and does no
    // harm. The next line drops entries whose overlay has already been destroyed.
    m_overlays.removeAll(overlay);
    m_overlays.removeAll(nullptr);
}

// The context must not be null, because its window becomes the parent. The overlay joins the
// host's stack here, still hidden, so top() and count() include it even before open().
ModalOverlay::ModalOverlay(QWidget *context, QRgb barrierColor)
    : QWidget(context->window())
    , m_host(DialogHost::of(context))
    , m_barrier(barrierColor)
    , m_completion(std::make_shared<detail::Completion<std::optional<std::any>>>())
{
    setObjectName(QStringLiteral("d-modal-overlay"));
    // The overlay sits on the window, beside the page that opened it: what
    // that page finds above itself, the dialog finds through it.
    WidgetOpener::set(this, context);
    setAccessibleName(QStringLiteral("닫기"));
    // Focusable by click but not by Tab: pressing the barrier puts focus on the overlay itself,
    // where eventFilter() still handles its keys.
    setFocusPolicy(Qt::ClickFocus);
    setGeometry(parentWidget()->rect());
    parentWidget()->installEventFilter(this);
    m_host->_add(this);
    hide();
}

ModalOverlay::~ModalOverlay()
{
    // The host is a child of the same window and may be destroyed first when the window goes; the
    // QPointer then reads null.
    if (m_host)
        m_host->_remove(this);
    qApp->removeEventFilter(this);
    // A window closed under the dialog still completes its caller, from the
    // event loop: resumed in here, the caller would go on inside a window
    // being torn down.
    if (!m_completion->done)
        QMetaObject::invokeMethod(
            qApp, [completion = m_completion, result = m_closing ? m_result : std::nullopt] { completion->succeed(result); },
            Qt::QueuedConnection);
}

ModalOverlay *ModalOverlay::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *overlay = qobject_cast<ModalOverlay *>(const_cast<QWidget *>(w)))
            return overlay;
    return nullptr;
}

void ModalOverlay::setCard(QWidget *card, int preferredWidth, std::optional<int> maxHeight)
{
    m_card = card;
    m_preferredWidth = preferredWidth;
    m_maxHeight = maxHeight;
    // The overlay owns the card from here on. Set before open(), the card appears together with
    // the overlay.
    card->setParent(this);
    card->installEventFilter(this);
}

void ModalOverlay::open()
{
    // Must be read before setFocus() below moves the focus, or pop() would have nothing in the
    // page to return to.
    m_previousFocus = QApplication::focusWidget();
    // From here until pop() this filter sees the events of the whole application, which is why
    // eventFilter() turns away foreign widgets.
    qApp->installEventFilter(this);
    setGeometry(parentWidget()->rect());
    show();
    raise();
    placeCard();
    setFocus(Qt::OtherFocusReason);
}

void ModalOverlay::placeCard()
{
    if (!m_card)
        return;
    // For a window of 800 × 600 and an edge room of 24, the room is 752 × 552. A card preferring
    // 360 and naturally 700 high gets 360 × 552 at (220, 24). A window smaller than twice the edge
    // room gives a negative room, which the qMax calls turn into 0.
    const QSize room = size() - QSize(2 * m_edgeRoom, 2 * m_edgeRoom);
    const int width = qMax(0, widthForRoom ? qMin(widthForRoom(room.width()), room.width())
                                           : qMin(m_preferredWidth, room.width()));
    int natural = m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    if (m_maxHeight)
        natural = qMin(natural, *m_maxHeight);
    const int height = qMax(0, qMin(natural, room.height()));
    m_card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void ModalOverlay::pop(std::optional<std::any> result)
{
    if (m_closing)
        return;
    // Set before the focus moves: top() now skips this overlay, so the search for one below can't
    // find it again, and a nested pop() returns at once.
    m_closing = true;
    m_result = std::move(result);
    qApp->removeEventFilter(this);
    // Clicks during the fade go to the page beneath instead of being swallowed by a dialog that is
    // already answered.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Focus goes back to where it was before the dialog opened.
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    else if (auto *below = m_host ? m_host->top() : nullptr)
        below->setFocus(Qt::OtherFocusReason);
    // Without a fade _finish() runs before pop() returns, so callers must not rely on the overlay
    // still being shown after pop().
    if (PlatformUi::current().reduceMotion() || !isVisible()) {
        _finish();
        return;
    }
    // Fade a picture of the dialog: the card's own effects never nest in the fade.
    m_snapshot = grab();
    // Hidden only after the grab, so that the picture still contains the card.
    if (m_card)
        m_card->hide();
    m_opacity = 1.0;
    m_fadeAnimation = new QVariantAnimation(this);
    m_fadeAnimation->setDuration(closeFadeMs);
    m_fadeAnimation->setStartValue(1.0);
    m_fadeAnimation->setEndValue(0.0);
    connect(m_fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_opacity = v.toReal();
        update();
    });
    connect(m_fadeAnimation, &QVariantAnimation::finished, this, &ModalOverlay::_finish);
    m_fadeAnimation->start();
}

bool ModalOverlay::maybePop()
{
    if (m_closing)
        return false;
    // Only this route asks the guard; a direct pop() closes regardless. Without a guard the pop is
    // allowed.
    if (popGuard && !popGuard())
        return false;
    pop();
    return true;
}

void ModalOverlay::_finish()
{
    hide();
    if (m_host)
        m_host->_remove(this);
    // Local copies, so that completing the result needs nothing from this object any more.
    auto completion = m_completion;
    auto result = m_result;
    // Deferred to the event loop, because this can run inside the animation's own signal or the
    // click of a button in the card, both of which still need their objects.
    deleteLater();
    // Comes last: code resumed by it finds the dialog hidden and off the stack, and can open
    // another one.
    completion->succeed(std::move(result));
}

QCoro::Task<std::optional<std::any>> ModalOverlay::result()
{
    // The coroutine keeps its own share of the completion, so a caller can go on waiting after the
    // overlay is deleted.
    auto completion = m_completion;
    detail::Completion<std::optional<std::any>>::Awaiter awaiter{completion};
    co_return co_await awaiter;
}

QList<QWidget *> ModalOverlay::focusChain() const
{
    QList<QWidget *> fields;
    QList<QWidget *> buttons;
    QWidget *close = nullptr;
    if (!m_card)
        return {};
    const auto all = m_card->findChildren<QWidget *>();
    for (QWidget *w : all) {
        // A widget with a focus proxy is passed over because the proxy takes the focus for it.
        // Visibility is judged relative to the card, so the chain can be read before the overlay
        // is shown.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(m_card) || w->focusProxy())
            continue;
        if (w == closeButton)
            close = w;
        else if (isActionWidget && isActionWidget(w))
            buttons.append(w);
        else
            fields.append(w);
    }
    // Reading order: rows top to bottom (centres within 8 px share a row), then left to right.
    auto centre = [this](QWidget *w) { return w->mapTo(m_card, w->rect().center()); };
    auto readingOrder = [&](QWidget *a, QWidget *b) {
        const QPoint pa = centre(a), pb = centre(b);
        // Centres at (200, 100) and (50, 106) differ by 6 in height, so they share a row and the
        // second comes first.
        if (qAbs(pa.y() - pb.y()) > 8)
            return pa.y() < pb.y();
        return pa.x() < pb.x();
    };
    std::stable_sort(fields.begin(), fields.end(), readingOrder);
    std::stable_sort(buttons.begin(), buttons.end(), readingOrder);
    QList<QWidget *> chain = fields + buttons;
    if (close)
        chain.append(close);
    return chain;
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    const auto chain = focusChain();
    // Returning true even with nothing to focus keeps Qt from moving the focus on to the page
    // beneath.
    if (chain.isEmpty())
        return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype target;
    // Focus outside the chain, as on the overlay itself after open(), enters at one end. Otherwise
    // stepping back adds size - 1 to avoid a negative index: from 0 of 3 widgets, (0 + 2) % 3
    // gives 2.
    if (at < 0)
        target = next ? 0 : chain.size() - 1;
    else
        target = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // Geometry events are only observed; returning false lets the window and the card handle them
    // as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placeCard();
        return false;
    }
    if (watched == m_card && event->type() == QEvent::LayoutRequest) {
        placeCard();
        return false;
    }
    if (event->type() != QEvent::KeyPress || m_closing)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    // With dialogs stacked, each has its own application filter; only the topmost may act on a
    // key.
    if (m_host && m_host->top() != this)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        if (onEscape)
            onEscape();
        // Swallowed even when no handler is set, so Escape never reaches the window behind.
        return true;
    }
    // Enter on the numeric keypad arrives with KeypadModifier, so it has to be let through as
    // well.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)) {
        // Limited to single-line fields, so Enter still makes a new line in a multi-line one. A
        // null button lets the key go on to the field.
        if (qobject_cast<QLineEdit *>(widget) && !widget->property(keepsEnterProperty).toBool() && enterButton) {
            if (QAbstractButton *button = enterButton()) {
                button->click();
                return true;
            }
        }
        return false;
    }
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
        && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        return true;
    }
    return false;
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // pop() sets m_closing before it grabs the picture. The snapshot is still null during that
    // grab, so the ordinary barrier is painted into it.
    if (m_closing && !m_snapshot.isNull()) {
        painter.setOpacity(m_opacity);
        painter.drawPixmap(0, 0, m_snapshot);
        return;
    }
    painter.fillRect(rect(), QColor::fromRgba(m_barrier));
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    m_barrierDown = true;
    event->accept();
}

void ModalOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    // Presses the card ignores come up to the overlay too, hence the geometry test. A press on the
    // barrier released over the card does nothing.
    const bool tap = m_barrierDown && rect().contains(event->position().toPoint())
                     && !(m_card && m_card->geometry().contains(event->position().toPoint()));
    m_barrierDown = false;
    event->accept();
    if (tap && !m_closing && onBarrierTap)
        onBarrierTap();
}

} // namespace norvash
