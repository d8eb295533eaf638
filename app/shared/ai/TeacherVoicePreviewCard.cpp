/*
 * Wraps a child widget in a rounded, bordered card that acts as a button when given a callback and
 * stays passive without one. A left click pressed and released inside the card, or Space, Return
 * or Enter, leads to _tap(), which runs the callback. The selected flag changes just the fill and
 * border colours.
 */
#include "shared/ai/TeacherVoicePreviewCard.h"

#include "ui/KitAccessibility.h"
#include "ui/Tokens.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvash {

TeacherVoicePreviewCard::TeacherVoicePreviewCard(QWidget *child, std::function<void()> onTap, bool selected,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_selected(selected)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    if (child)
        layout->addWidget(child);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setKitAccessible(this, {QAccessible::Button, true, false, false, true});
    }
}

QRgb TeacherVoicePreviewCard::fillColor() const
{
    return m_selected ? tokens::lightApricot : tokens::white;
}

void TeacherVoicePreviewCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the 1 px outline on whole pixels: at width 100 it runs from 0.5
    // to 99.5, so its stroke covers 0 to 1 and 99 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, QColor::fromRgba(fillColor()));
    painter.setPen(QPen(QColor::fromRgba(m_selected ? tokens::primary : tokens::border), 1));
    painter.drawPath(path);
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(tokens::primary), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
}

void TeacherVoicePreviewCard::mousePressEvent(QMouseEvent *event)
{
    m_down = m_onTap && event->button() == Qt::LeftButton;
    // Without a callback the press is ignored, so Qt passes it on to the parent widget.
    event->setAccepted(bool(m_onTap));
}

void TeacherVoicePreviewCard::mouseReleaseEvent(QMouseEvent *event)
{
    const bool inside = rect().contains(event->position().toPoint());
    if (m_down && event->button() == Qt::LeftButton && inside) {
        // Cleared before _tap(), since the callback may destroy this card; no member may be
        // touched afterwards.
        m_down = false;
        _tap();
        return;
    }
    m_down = false;
    QWidget::mouseReleaseEvent(event);
}

void TeacherVoicePreviewCard::keyPressEvent(QKeyEvent *event)
{
    if (m_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        _tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TeacherVoicePreviewCard::_tap()
{
    // The tap may replace this card; run it from a copy.
    auto tap = m_onTap;
    if (tap && isEnabled())
        tap();
}

} // namespace norvash
