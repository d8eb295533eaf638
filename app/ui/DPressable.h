#pragma once

#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace norvash {

// Paints its widget's pixmap scaled about the centre (press feedback).
class PressScaleEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit PressScaleEffect(QObject *parent = nullptr);
    qreal scale() const { return m_scale; }
    void setScale(qreal scale);

protected:
    void draw(QPainter *painter) override;

private:
    qreal m_scale = 1.0;
};

// Press feedback around any widget: while a pointer is down on it the child
// shrinks to `pressedScale` (120 ms, ease-out cubic). Pointer events still
// reach the child; the wrapper only watches them. No scaling while disabled
// or when the platform asks to reduce motion.
class DPressable : public QWidget {
    Q_OBJECT
public:
    explicit DPressable(QWidget *child, qreal pressedScale = 0.97, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    void setPressEnabled(bool enabled);
    bool isPressEnabled() const { return m_enabled; }
    void setPressedScale(qreal scale) { m_pressedScale = scale; }
    qreal pressedScale() const { return m_pressedScale; }
    // A haptic played when a press begins; none by default.
    void setOnPressHaptic(std::function<void()> haptic) { m_haptic = std::move(haptic); }

    bool isPressed() const { return m_pressed; }
    // The scale the child is drawn at right now, and the one it moves to.
    qreal currentScale() const;
    qreal targetScale() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void _setPressed(bool pressed);
    void _watch(QObject *object);
    void _animateTo(qreal scale);

    QPointer<QWidget> m_child;
    PressScaleEffect *m_effect = nullptr;
    QVariantAnimation *m_animation = nullptr;
    qreal m_pressedScale = 0.97;
    bool m_enabled = true;
    bool m_pressed = false;
    std::function<void()> m_haptic;
};

// The phone kit's tappable wrapper: runs `onTap` on a click when enabled,
// shrinks while pressed, is a button to accessibility when it has `onTap`.
class Pressable final : public QWidget {
    Q_OBJECT
public:
    explicit Pressable(QWidget *child, std::function<void()> onTap = {}, qreal scale = 0.97,
                       bool haptic = false, QWidget *parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    void setTapEnabled(bool enabled);
    bool hasOnTap() const { return bool(m_onTap); }
    bool isEffectivelyEnabled() const { return m_enabled && m_onTap; }
    DPressable *pressable() const { return m_pressable; }

    Q_INVOKABLE void accessiblePress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _sync();

    DPressable *m_pressable = nullptr;
    std::function<void()> m_onTap;
    bool m_enabled = true;
    bool m_haptic = false;
    bool m_downInside = false;
};

// The design system's on/off switch (52 × 32). A click calls `onChanged`
// with the negated value; the look changes only when the owner sets a value.
class DSSwitch final : public QWidget {
    Q_OBJECT
public:
    explicit DSSwitch(bool value, std::function<void(bool)> onChanged, QWidget *parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged) { m_onChanged = std::move(onChanged); }
    QSize sizeHint() const override;

    Q_INVOKABLE void accessiblePress();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_value = false;
    qreal m_position = 0; // 0 off, 1 on
    bool m_down = false;
    std::function<void(bool)> m_onChanged;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace norvash
