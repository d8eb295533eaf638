/*
 * Lays an overlay over the main window while the update state says that an update is required, and
 * takes it away when that no longer holds. A change of the update state rebuilds the whole gate,
 * while a change of the install progress replaces only its button. The overlay belongs to the
 * window rather than to the gate widget, so the gate must close it, move it to a new window and
 * delete it itself. Focus changes and widgets added to the window are watched so that the overlay
 * stays on top and keeps the keyboard focus.
 */
#include "desktop/updates/DesktopRequiredUpdateGate.h"

#include "core/Async.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"

#include <QApplication>
#include <QChildEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

namespace {

constexpr QRgb kSurface = 0xFFFFFFFF;
constexpr QRgb kIconInk = 0xFF292D37;
constexpr int kCardWidth = 460;
// The padding applies on both sides, so a card at its full width of 460 leaves 460 - 2 * 24 = 412
// pixels for the text.
constexpr int kCardPadding = 24;
constexpr int kWindowRoom = 28;
constexpr int kIconSize = 52;

// A monitor with a downward arrow: the system-update sign.
class SystemUpdateIcon final : public QWidget {
public:
    explicit SystemUpdateIcon(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("desktop-update-required-icon"));
        setFixedSize(kIconSize, kIconSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shapes are drawn on a grid of 24 units and scaled to the widget: at 52 pixels one
        // unit is about 2.17 pixels, and the 1.8 unit pen is about 3.9 pixels wide.
        const qreal s = width() / 24.0;
        painter.scale(s, s);
        QPen pen(QColor::fromRgba(kIconInk), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(5, 2, 14, 20), 2.2, 2.2);
        painter.drawLine(QPointF(12, 7), QPointF(12, 15));
        painter.drawPolyline(QPolygonF({QPointF(8.5, 11.8), QPointF(12, 15.3), QPointF(15.5, 11.8)}));
        painter.drawLine(QPointF(10, 19), QPointF(14, 19));
    }
};

// The card's content: its height follows its width, so the overlay can
// centre it; the scroll area shows all of it when the window is tall enough.
class GateCard final : public QScrollArea {
public:
    explicit GateCard(QWidget *content)
    {
        setObjectName(QStringLiteral("desktop-update-required-card"));
        setFrameShape(QFrame::NoFrame);
        // A press on the card leaves the focus on the button.
        setFocusPolicy(Qt::NoFocus);
        // The content takes the width of the viewport, so its text wraps to the card, and only
        // vertical scrolling can become necessary.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(content);
        setStyleSheet(QStringLiteral("#desktop-update-required-card, #desktop-update-required-card > QWidget > QWidget "
                                     "{ background: transparent; }"));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The given width is passed on unchanged, which fits because the scroll area has no frame.
        // Content without a height for its width falls back to its size hint.
        QWidget *content = widget();
        return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    }
};

// The gate's "다시 확인": a manual check, whose outcome the state carries.
QCoro::Task<> checkAgain(QPointer<DesktopRuntime> runtime)
{
    // The runtime may have been destroyed between the click and this call, so it is held by a
    // guarded pointer.
    if (!runtime)
        co_return;
    auto checking = runtime->checkForUpdates(true);
    co_await checking;
}

} // namespace

DesktopRequiredUpdateGate::DesktopRequiredUpdateGate(DesktopRuntime &runtime, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_runtime(runtime)
    , m_child(child)
{
    setObjectName(QStringLiteral("desktop-required-update-gate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    connect(&m_runtime.updateState(), &DesktopUpdateStateSlot::changed, this, &DesktopRequiredUpdateGate::_rebuild);
    connect(&m_runtime.installProgress(), &DesktopInstallProgressSlot::changed, this,
            &DesktopRequiredUpdateGate::_rebuildAction);
    // Focus that leaves the gate while it is up comes back to it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Only focus within the overlay's own window is pulled back; other windows keep theirs.
        // The overlay itself counts as outside, so that focus moves on to the button when that is
        // enabled. The zero timer waits until the current focus change is over.
        if (m_overlay && !m_overlay->isClosing() && now && now->window() == m_overlay->window()
            && (now == m_overlay || !m_overlay->isAncestorOf(now)))
            QTimer::singleShot(0, this, &DesktopRequiredUpdateGate::_takeFocus);
    });
}

DesktopRequiredUpdateGate::~DesktopRequiredUpdateGate()
{
    // The overlay is a child of the window, so destroying the gate would not remove it.
    if (m_overlay)
        m_overlay->deleteLater();
}

ModalOverlay *DesktopRequiredUpdateGate::overlay() const
{
    return m_overlay;
}

QPushButton *DesktopRequiredUpdateGate::actionButton() const
{
    return m_action;
}

void DesktopRequiredUpdateGate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A required update that was reported while the gate was hidden has been skipped by
    // _rebuild(), so it is looked at again here. Qt already counts the widget as visible during
    // this event.
    _rebuild();
}

void DesktopRequiredUpdateGate::_rebuild()
{
    // Safe to call repeatedly: an overlay that is already open in the right window is kept and
    // only its button is made anew.
    const DesktopUpdateState &state = m_runtime.updateState().value();
    const bool required = state.info && state.severity() == DesktopUpdateSeverity::required;
    if (!required) {
        _close();
        return;
    }
    // Only over a window that shows the gate: before the root is placed in
    // the main window there is nothing to cover yet.
    if (!isVisible())
        return;
    // The gate has moved to another window since the overlay was opened, so the old overlay is
    // closed and a new one opened in the current window.
    if (m_overlay && m_overlay->parentWidget() != window())
        _close();
    if (!m_overlay)
        _open();
    _rebuildAction();
}

// Builds the overlay with an empty action slot; _rebuild() calls _rebuildAction() right afterwards
// to put the button in. The caller makes sure that no overlay is open.
void DesktopRequiredUpdateGate::_open()
{
    auto *overlay = new ModalOverlay(this, kSurface);
    overlay->setObjectName(QStringLiteral("desktop-update-required-gate"));
    overlay->setAccessibleName(title);
    overlay->setEdgeRoom(kWindowRoom);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("desktop-update-required-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(0);
    column->addWidget(new SystemUpdateIcon, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto *heading = new KoreanWordText(title, TextRole::screenTitle);
    heading->setObjectName(QStringLiteral("desktop-update-required-title"));
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    column->addSpacing(12);
    // The text layout breaks lines only at a line separator.
    auto *text = new KoreanWordText(QString(body).replace(QLatin1Char('\n'), QChar::LineSeparator), TextRole::body);
    text->setObjectName(QStringLiteral("desktop-update-required-body"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    column->addSpacing(28);
    auto *actionSlot = new QWidget;
    actionSlot->setObjectName(QStringLiteral("desktop-update-required-action-slot"));
    auto *slotLayout = new QVBoxLayout(actionSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(actionSlot);
    m_actionSlot = actionSlot;

    overlay->setCard(new GateCard(content), kCardWidth);
    // _rebuildAction() casts this card to QScrollArea without a check, so it has to stay a
    // GateCard or another scroll area.
    m_card = overlay->card();
    m_overlay = overlay;
    overlay->open();
    // The filter moves along when the window changes, so only one window is watched. It stays
    // installed after _close(); eventFilter() then does nothing because m_overlay is null.
    if (QWidget *top = window(); top && top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
}

void DesktopRequiredUpdateGate::_close()
{
    if (!m_overlay)
        return;
    // The members are cleared before pop(), so anything that pop() sets off, such as a focus
    // change, already finds the gate closed and does not pull the focus back.
    QPointer<ModalOverlay> overlay = m_overlay;
    m_overlay = nullptr;
    m_action = nullptr;
    m_actionSlot = nullptr;
    overlay->pop();
}

void DesktopRequiredUpdateGate::_rebuildAction()
{
    if (!m_overlay || !m_actionSlot)
        return;
    // Read before the old button is hidden, since hiding a widget takes its focus away.
    const bool hadFocus = m_action && m_action->hasFocus();
    // The old button may be the sender of the click being handled, so it is hidden now and deleted
    // later from the event loop. Only direct children are taken; what lies inside them goes with
    // them.
    for (QWidget *old : m_actionSlot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    m_action = nullptr;

    const DesktopUpdateState &state = m_runtime.updateState().value();
    const DesktopInstallProgress &progress = m_runtime.installProgress().value();
    QPointer<DesktopRuntime> runtime(&m_runtime);
    QString label;
    std::function<void()> press;
    // The order decides the button: a running installation comes first and leaves press empty,
    // then installing inside the program, then a valid download address, and last a new check. So
    // with both an installable update and a valid address the label is "지금 업데이트".
    if (progress.isActive()) {
        label = QStringLiteral("업데이트 준비 중…");
    } else if (state.info && state.info->canInstallInApp()) {
        label = QStringLiteral("지금 업데이트");
        press = [runtime] {
            if (runtime)
                launchDetached(runtime->installUpdate(), QStringLiteral("required update"));
        };
    } else if (state.info && isValidDesktopDownloadUrl(state.info->downloadUrl)) {
        label = QStringLiteral("업데이트 받기");
        press = [runtime] {
            if (runtime)
                runtime->openUpdateDownload();
        };
    } else {
        label = QStringLiteral("다시 확인");
        press = [runtime] {
            launchDetached(checkAgain(runtime), QStringLiteral("update check"));
        };
    }
    QWidget *button = dFilledButton(label, press);
    // dFilledButton() returns a widget that holds the push button, so the button is looked up
    // inside it and may be null.
    m_action = button->findChild<QPushButton *>();
    if (m_action) {
        m_action->setObjectName(QStringLiteral("desktop-update-required-action"));
        m_action->setMinimumHeight(44);
    }
    m_actionSlot->layout()->addWidget(button);
    button->show();
    // The card's height follows its content.
    m_actionSlot->layout()->activate();
    // The layouts are activated from the inside out, slot first and content second, so that
    // placeCard() measures the new button and not the old one.
    if (QWidget *content = m_card ? static_cast<QScrollArea *>(m_card.data())->widget() : nullptr)
        content->layout()->activate();
    m_overlay->placeCard();
    QWidget *focus = QApplication::focusWidget();
    // Focus is taken if the old button had it, if nothing has it, or if it lies on the overlay
    // itself or outside it. Focus on another widget inside the overlay is left alone.
    if (hadFocus || !focus || focus == m_overlay || !m_overlay->isAncestorOf(focus))
        _takeFocus();
}

bool DesktopRequiredUpdateGate::eventFilter(QObject *watched, QEvent *event)
{
    // A dialog opened later lands above the gate; the gate rises over it.
    // (While a child is being added it is not yet of its own class.)
    if (watched == m_watchedWindow && m_overlay
        && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)) {
        // Non-widget children and the gate's own overlay are passed over; raising for its own
        // overlay would be pointless.
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child && child != m_overlay && child->isWidgetType())
            _raiseLater();
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopRequiredUpdateGate::_raiseLater()
{
    QPointer<DesktopRequiredUpdateGate> self(this);
    // Deferred so that the new child has been fully added before the overlay is raised. The
    // overlay may close in the meantime, so its state is checked again.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_overlay || self->m_overlay->isClosing())
            return;
        self->m_overlay->raise();
        self->_takeFocus();
    });
}

void DesktopRequiredUpdateGate::_takeFocus()
{
    if (!m_overlay || m_overlay->isClosing())
        return;
    // A disabled button cannot take the focus, so the overlay holds it instead and keeps the keys
    // away from the widgets below.
    if (m_action && m_action->isEnabled())
        m_action->setFocus(Qt::OtherFocusReason);
    else
        m_overlay->setFocus(Qt::OtherFocusReason);
}

} // namespace norvash
