/*
 * Gives wrapped widgets a shrink-on-press effect and a tap callback, and draws an animated on/off
 * switch. Pressable wraps its child in a DPressable, and both listen through event filters, so the
 * child keeps receiving its own events. DPressable turns presses into a target scale and animates
 * PressScaleEffect, which redraws the child scaled; Pressable decides separately whether a release
 * counts as a tap. DSSwitch stands apart and handles its own input: it reports the wanted value
 * and moves once setValue is called. Both animations give way to an immediate jump when the
 * platform asks for reduced motion.
 */
#include "ui/DPressable.h"

#include "platform/PlatformUi.h"
#include "ui/FocusHighlight.h"
#include "ui/KitAccessibility.h"
#include "ui/Tokens.h"

#include <QChildEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace norvash {

PressScaleEffect::PressScaleEffect(QObject *parent)
    : QGraphicsEffect(parent)
{
    setEnabled(false);
}

// The effect is switched on only while the scale differs from 1.0, so 0.95 enables it and a return
// to 1.0 disables it again.
void PressScaleEffect::setScale(qreal scale)
{
    if (qFuzzyCompare(scale, m_scale))
        return;
    m_scale = scale;
    // At rest the child paints itself directly; effects nest badly inside other effects.
    setEnabled(!qFuzzyCompare(scale, 1.0));
    update();
}

void PressScaleEffect::draw(QPainter *painter)
{
    if (qFuzzyCompare(m_scale, 1.0)) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (pixmap.isNull())
        return;
    // The pixmap size is in device pixels while the painter works in logical ones. A 200×80 pixmap
    // with ratio 2 covers 100×40, so with offset (0, 0) the centre is (50, 20).
    const QSizeF logical = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    const QPointF centre = QPointF(offset) + QPointF(logical.width() / 2.0, logical.height() / 2.0);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the centre and back makes the child shrink evenly on all sides. With
    // the centre at x = 50 and scale 0.9, the left edge 0 lands on 5 and the right edge 100 on 95.
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

DPressable::DPressable(QWidget *child, qreal pressedScale, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_pressedScale(pressedScale)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) {
        layout->addWidget(child);
        m_effect = new PressScaleEffect(child);
        // The child takes ownership of the effect here; m_effect only refers to it.
        child->setGraphicsEffect(m_effect);
        _watch(child);
    }
    installEventFilter(this);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(tokens::pressAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (m_effect)
            m_effect->setScale(value.toReal());
    });
}

void DPressable::setPressEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    // The pressed state has to be cleared before m_enabled drops, because _setPressed ignores
    // every call while disabled and the later release would leave m_pressed set.
    if (!enabled && m_pressed) {
        // Cleared at once, without waiting for the pointer to come up.
        m_pressed = false;
        _animateTo(1.0);
    }
    m_enabled = enabled;
}

qreal DPressable::currentScale() const
{
    return m_effect ? m_effect->scale() : 1.0;
}

// With reduced motion the target stays 1.0 even during a press, so the child does not shrink at
// all.
qreal DPressable::targetScale() const
{
    return m_pressed && m_enabled && !PlatformUi::current().reduceMotion() ? m_pressedScale : 1.0;
}

// Covers the object and the widgets already below it; widgets added later are picked up through
// ChildAdded in eventFilter. Installing the same filter twice is harmless, as Qt keeps one entry
// per filter object.
void DPressable::_watch(QObject *object)
{
    object->installEventFilter(this);
    const auto children = object->findChildren<QWidget *>();
    for (QWidget *child : children)
        child->installEventFilter(this);
}

void DPressable::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
}

bool DPressable::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto *added = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            _watch(added);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            _setPressed(true);
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            _setPressed(false);
        break;
    case QEvent::TouchCancel:
    case QEvent::Hide:
    case QEvent::UngrabMouse:
        // Descendants are watched too, so a mere inner widget being hidden must not end the press;
        // only this widget or the direct child counts.
        if (watched == this || watched == m_child)
            _setPressed(false);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void DPressable::_setPressed(bool pressed)
{
    // An unaccepted mouse event travels up the parents and can pass this filter several times.
    // Ignoring an unchanged state keeps that to one haptic and one animation per press.
    if (!m_enabled || pressed == m_pressed)
        return;
    m_pressed = pressed;
    if (pressed && m_haptic)
        m_haptic();
    _animateTo(targetScale());
}

void DPressable::_animateTo(qreal scale)
{
    if (!m_effect)
        return;
    m_animation->stop();
    if (PlatformUi::current().reduceMotion()) {
        m_effect->setScale(scale);
        return;
    }
    // Starting from the scale on screen lets a release in the middle of a press animation turn
    // back without a jump.
    m_animation->setStartValue(m_effect->scale());
    m_animation->setEndValue(scale);
    m_animation->start();
}

Pressable::Pressable(QWidget *child, std::function<void()> onTap, qreal scale, bool haptic, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_haptic(haptic)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pressable = new DPressable(child, scale, this);
    layout->addWidget(m_pressable);
    // The whole box is the tap target.
    installEventFilter(this);
    m_pressable->installEventFilter(this);
    if (child) {
        child->installEventFilter(this);
        const auto children = child->findChildren<QWidget *>();
        for (QWidget *inner : children)
            inner->installEventFilter(this);
    }
    _sync();
}

void Pressable::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    _sync();
}

void Pressable::setTapEnabled(bool enabled)
{
    m_enabled = enabled;
    _sync();
}

// Brings press feedback, cursor and accessibility in line with the callback and the enabled flag,
// so it has to run after either changes. Without a callback the role is Client and no disabled
// state is reported.
void Pressable::_sync()
{
    m_pressable->setPressEnabled(isEffectivelyEnabled());
    // Faces paint their disabled look from this state.
    const auto faces = findChildren<QWidget *>();
    for (QWidget *face : faces)
        face->update();
    if (m_haptic)
        m_pressable->setOnPressHaptic([] { PlatformUi::current().lightHaptic(); });
    else
        m_pressable->setOnPressHaptic({});
    setCursor(isEffectivelyEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    KitAccessibleInfo info;
    info.role = m_onTap ? QAccessible::Button : QAccessible::Client;
    info.pressAction = isEffectivelyEnabled();
    info.reportDisabled = m_onTap && !m_enabled;
    setKitAccessible(this, info);
}

void Pressable::accessiblePress()
{
    if (isEffectivelyEnabled())
        m_onTap();
}

bool Pressable::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            m_downInside = true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && m_downInside) {
            // Clearing the flag before the tap means the same release, seen again on a parent
            // widget, cannot fire a second one.
            m_downInside = false;
            auto *widget = qobject_cast<QWidget *>(watched);
            // The position is relative to whichever widget got the event. A release at (5, 5) in
            // an inner widget placed at (20, 10) becomes (25, 15) here; (-1, -1) lies outside the
            // box and so never taps.
            const QPoint inSelf = widget ? widget->mapTo(this, mouse->position().toPoint()) : QPoint(-1, -1);
            if (rect().contains(inSelf) && isEffectivelyEnabled()) {
                // The tap may delete this widget; run it last.
                auto tap = m_onTap;
                tap();
                return false;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

DSSwitch::DSSwitch(bool value, std::function<void(bool)> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_position(value ? 1.0 : 0.0)
    , m_onChanged(std::move(onChanged))
{
    setFixedSize(tokens::switchWidth, tokens::switchHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(tokens::switchAnimationMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
    setKitAccessible(this, {QAccessible::CheckBox, true, true, m_value, false});
}

QSize DSSwitch::sizeHint() const
{
    return {tokens::switchWidth, tokens::switchHeight};
}

// Moves the switch without calling m_onChanged, so an owner can call it from that callback without
// a loop. A hidden switch jumps straight to its end position.
void DSSwitch::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    setKitAccessible(this, {QAccessible::CheckBox, true, true, m_value, false});
    m_animation->stop();
    const qreal target = value ? 1.0 : 0.0;
    if (PlatformUi::current().reduceMotion() || !isVisible()) {
        m_position = target;
        update();
        return;
    }
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(target);
    m_animation->start();
}

// Only asks for the opposite value; m_value stays as it is until setValue is called.
void DSSwitch::accessiblePress()
{
    if (m_onChanged)
        m_onChanged(!m_value);
}

void DSSwitch::mousePressEvent(QMouseEvent *event)
{
    // Any other button pressed while the left one is held resets the flag, so that left release is
    // no tap.
    m_down = event->button() == Qt::LeftButton;
}

void DSSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_down && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap && m_onChanged) {
        // The local copy keeps the callable alive if the handler destroys the switch.
        auto onChanged = m_onChanged;
        onChanged(!m_value);
    }
}

void DSSwitch::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers() == Qt::NoModifier) {
        accessiblePress();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DSSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, tokens::switchWidth, tokens::switchHeight);
    const QColor off = tokens::color(tokens::border);
    const QColor on = tokens::color(tokens::primary);
    QColor fill;
    if (m_position <= 0.0)
        fill = off;
    else if (m_position >= 1.0)
        fill = on;
    else
        fill = QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * m_position,
                                off.greenF() + (on.greenF() - off.greenF()) * m_position,
                                off.blueF() + (on.blueF() - off.blueF()) * m_position,
                                off.alphaF() + (on.alphaF() - off.alphaF()) * m_position);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2.0, track.height() / 2.0);

    // The distance the knob's left edge covers, leaving the same margin at both ends.
    const qreal travel = tokens::switchWidth - 2 * tokens::switchKnobMargin - tokens::switchKnob;
    const QRectF knob(tokens::switchKnobMargin + travel * m_position, tokens::switchKnobMargin, tokens::switchKnob,
                      tokens::switchKnob);
    // One soft shadow: offset 0 × 1, blur 2, spread −1.
    painter.setBrush(tokens::color(tokens::softShadow));
    // The spread insets each side by 1 and the offset moves the result down by 1, so the top
    // shifts by 1 + 1 = 2 and the bottom by -1 + 1 = 0.
    painter.drawEllipse(knob.adjusted(1, 2, -1, 0));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    if (showsFocusRing(this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tokens::color(tokens::primary), 1));
        // Half a pixel of inset keeps the 1-wide pen, which is centred on its path, inside the
        // track.
        painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
    }
}

} // namespace norvash
