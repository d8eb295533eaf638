#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QList>
#include <QPointF>

namespace norvash {

// Drop shadows of any number of layers behind a widget, each a blurred copy
// of the widget's shape in one colour (the kit's soft two-layer shadow).
class SoftShadowEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    struct Layer {
        QColor color;
        QPointF offset;
        qreal blur = 0;
    };

    explicit SoftShadowEffect(QList<Layer> layers, QObject *parent = nullptr);
    // The kit's soft shadow of cards and the brand mark.
    static QList<Layer> softTwoLayer();

    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    QList<Layer> m_layers;
};

} // namespace norvash
