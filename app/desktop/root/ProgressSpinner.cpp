/*
 * Draws a turning arc in a small fixed-size widget: an endless animation sets the angle, each new
 * angle asks for a repaint, and the animation is started on show and stopped on hide.
 */
#include "desktop/root/ProgressSpinner.h"

#include "ui/Tokens.h"

#include <QGridLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace norvash {

ProgressSpinner::ProgressSpinner(QWidget *parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("progress-spinner"));
    setFixedSize(sizeHint());
    // 360 degrees in 900 ms make 0.4 degrees per millisecond. 360 draws the same picture as 0, so
    // the endless loop shows no jump.
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(900);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
}

QWidget *ProgressSpinner::centredPage(const QString &objectName)
{
    auto *page = new QWidget;
    page->setObjectName(objectName);
    auto *layout = new QGridLayout(page);
    layout->addWidget(new ProgressSpinner(page), 0, 0, Qt::AlignCenter);
    return page;
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = 3.5;
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen track(tokens::color(tokens::subtleFill), stroke);
    painter.setPen(track);
    painter.drawEllipse(box);
    QPen arc(tokens::color(tokens::primary), stroke, Qt::SolidLine, Qt::RoundCap);
    // At angle 0 the arc starts at 90 * 16 = 1440, the top, and covers 100 degrees clockwise; at
    // angle 90 it starts at 0, on the right.
    painter.setPen(arc);
    // Qt counts sixteenths of a degree, counter-clockwise.
    painter.drawArc(box, static_cast<int>((90 - m_angle) * 16), -100 * 16);
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

} // namespace norvash
