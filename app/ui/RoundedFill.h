#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace norvash {

// A box painted as one rounded rectangle of one colour: the ground of the
// widgets laid out in it.
class RoundedFill final : public QWidget {
public:
    RoundedFill(QColor color, qreal radius, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_color(color)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_color;
    qreal m_radius;
};

} // namespace norvash
