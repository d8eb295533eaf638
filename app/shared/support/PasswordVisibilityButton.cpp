/*
 * Draws an eye icon by hand on a tool button and keeps its tooltip and accessible name in step
 * with the shown flag. setShown() is the one place where the flag changes; it also requests the
 * repaint in which paintEvent() adds the stroke. The button does not touch the text of a field, so
 * its owner has to set both.
 */
#include "shared/support/PasswordVisibilityButton.h"

#include "ui/FocusHighlight.h"
#include "ui/Tokens.h"

#include <QPainter>
#include <QPainterPath>

namespace norvash {

PasswordVisibilityButton::PasswordVisibilityButton(QWidget *parent)
    : QToolButton(parent)
{
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setShown(false);
}

void PasswordVisibilityButton::setShown(bool shown)
{
    m_shown = shown;
    const QString tip = shown ? QStringLiteral("비밀번호 숨기기") : QStringLiteral("비밀번호 보기");
    setToolTip(tip);
    setAccessibleName(tip);
    update();
}

void PasswordVisibilityButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || showsFocusRing(this)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens::color(tokens::faintFill));
        painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    const QPointF c = QRectF(rect()).center();
    painter.setPen(QPen(tokens::color(tokens::muted), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // An almond outline and the pupil.
    QPainterPath eye;
    // Each control point lies 9 above or below the centre, but a quadratic curve reaches only half
    // of that, so the eye is 18 wide and 9 high.
    eye.moveTo(c.x() - 9, c.y());
    eye.quadTo(c.x(), c.y() - 9, c.x() + 9, c.y());
    eye.quadTo(c.x(), c.y() + 9, c.x() - 9, c.y());
    painter.drawPath(eye);
    painter.drawEllipse(c, 2.6, 2.6);
    if (m_shown)
        painter.drawLine(QPointF(c.x() - 8, c.y() - 8), QPointF(c.x() + 8, c.y() + 8));
}

} // namespace norvash
