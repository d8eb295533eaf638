/*
 * Paints an arc that a timer turns while the widget is visible; show and hide start and stop the
 * timer, so a hidden spinner causes no repaints.
 */
#include "ui/CircularSpinner.h"

#include "platform/PlatformUi.h"

#include <QPainter>
#include <QTimer>

namespace norvash {

CircularSpinner::CircularSpinner(int diameter, double stroke, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_stroke(stroke)
    , m_color(std::move(color))
    , m_timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // At 12 degrees every 33 ms a full turn takes 30 ticks, about one second.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void CircularSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!PlatformUi::current().reduceMotion())
        m_timer->start();
}

void CircularSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void CircularSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Half the pen lies outside the path it follows, so a stroke of 3 needs an inset of 2.0 to
    // stay inside the widget.
    const double inset = m_stroke / 2.0 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A three-quarter arc that turns.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

} // namespace norvash
