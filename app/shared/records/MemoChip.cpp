/*
 * Draws a pill-shaped button with an optional small line icon, a label and an optional remove
 * button inside its right end. The setters change state; sizeHint turns label, icon and remove
 * button into a width, and paintEvent lays out the same parts from the same constants and font.
 * These two must change together, or the label no longer fits. The remove button is a child widget
 * that resizeEvent places, so paintEvent only keeps its space free.
 */
#include "shared/records/MemoChip.h"

#include "ui/KitIcons.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>

namespace norvash {

namespace {

constexpr int kHeight = 32;
constexpr int kPadding = 12;
constexpr int kGap = 4;
// Side of the remove button's square, larger than its 12 pixel icon to give a bigger click target.
constexpr int kMark = 20;

void paintIcon(QPainter &painter, MemoChip::Icon icon, const QRectF &box, const QColor &color)
{
    painter.save();
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    // The 1 pixel margin holds the outer half of the 1.5 wide pen: a 14 pixel box gives a radius
    // of 6.
    const qreal r = box.width() / 2.0 - 1;
    switch (icon) {
    case MemoChip::Icon::clock:
        painter.drawEllipse(c, r, r);
        painter.drawLine(c, QPointF(c.x(), c.y() - r * 0.6));
        painter.drawLine(c, QPointF(c.x() + r * 0.45, c.y() + r * 0.2));
        break;
    case MemoChip::Icon::plus:
        painter.drawLine(QPointF(c.x() - r * 0.7, c.y()), QPointF(c.x() + r * 0.7, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - r * 0.7), QPointF(c.x(), c.y() + r * 0.7));
        break;
    case MemoChip::Icon::none:
        break;
    }
    painter.restore();
}

} // namespace

MemoChip::MemoChip(const QString &label, Icon icon, QRgb color, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_color(color)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MemoChip::setStatic(bool isStatic)
{
    m_static = isStatic;
    setCursor(isStatic ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Qt applies this attribute to child widgets too, so a remove button gets no clicks while the
    // chip is static.
    setAttribute(Qt::WA_TransparentForMouseEvents, isStatic);
    setFocusPolicy(isStatic ? Qt::NoFocus : Qt::StrongFocus);
}

void MemoChip::setRemovable(const QString &tooltip, std::function<void()> onRemove)
{
    if (!m_remove) {
        m_remove = new QToolButton(this);
        m_remove->setObjectName(QStringLiteral("memo-chip-remove"));
        m_remove->setAutoRaise(true);
        m_remove->setCursor(Qt::PointingHandCursor);
        m_remove->setIconSize(QSize(12, 12));
        m_remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    }
    m_remove->setToolTip(tooltip);
    m_remove->setAccessibleName(text() + u' ' + tooltip);
    m_remove->setIcon(kitIcon(KitIcon::close, 12, QColor::fromRgba(tokens::muted)));
    // Drops the handler of an earlier call; otherwise one click would run the old and the new
    // callback.
    disconnect(m_remove, &QToolButton::clicked, nullptr, nullptr);
    connect(m_remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] {
        if (onRemove)
            onRemove();
    });
    setCursor(Qt::ArrowCursor);
    updateGeometry();
}

QFont MemoChip::_font() const
{
    return appText(this).controlLabel().toFont();
}

int MemoChip::_iconSize() const
{
    return m_icon == Icon::none ? 0 : 14;
}

QSize MemoChip::sizeHint() const
{
    const QFontMetricsF metrics(_font());
    qreal width = kPadding * 2 + metrics.horizontalAdvance(text());
    if (m_icon != Icon::none)
        width += _iconSize() + kGap;
    // The button sits half a padding from the edge, so it adds 20 - 6 + 4 = 18 pixels. A 50 pixel
    // label without icon then needs 24 + 50 + 18 = 92.
    if (m_remove)
        width += kMark - kPadding / 2 + kGap;
    return {int(std::ceil(width)), qMax(kHeight, int(std::ceil(metrics.height())) + 10)};
}

void MemoChip::resizeEvent(QResizeEvent *)
{
    if (m_remove)
        m_remove->setGeometry(width() - kPadding / 2 - kMark, (height() - kMark) / 2, kMark, kMark);
}

void MemoChip::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        update();
    QAbstractButton::changeEvent(event);
}

void MemoChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A static chip keeps its own colour even when disabled.
    const bool active = isEnabled() || m_static;
    const QColor color = QColor::fromRgba(active ? m_color : tokens::disabled);
    QPainterPath path;
    // Insetting by half a pixel centres the 1 pixel outline on whole pixels, keeping it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    if (isDown() && !m_static)
        painter.fillPath(path, QColor::fromRgba(tokens::subtleFill));
    else
        painter.fillPath(path, QColor::fromRgba(tokens::white));
    const QRgb border = m_color == tokens::warning && active ? tokens::warning : tokens::border;
    painter.setPen(QPen(QColor::fromRgba(border), hasFocus() ? 2 : 1));
    painter.drawPath(path);
    qreal x = kPadding;
    if (m_icon != Icon::none) {
        const int s = _iconSize();
        paintIcon(painter, m_icon, QRectF(x, (height() - s) / 2.0, s, s), color);
        x += s + kGap;
    }
    painter.setFont(_font());
    painter.setPen(color);
    // Mirrors sizeHint: at width 92 with a remove button, the label runs from 12 to 62, its full
    // 50 pixels.
    const qreal right = m_remove ? width() - kPadding / 2 - kMark - kGap : width() - kPadding;
    // One spare pixel absorbs rounding, and the lower bound of 0 prevents a negative width in a
    // very narrow chip.
    painter.drawText(QRectF(x, 0, qMax<qreal>(0, right - x + 1), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

} // namespace norvash
