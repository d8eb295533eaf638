/*
 * Paints blurred, tinted copies of a widget's shape beneath the widget itself. For each layer,
 * draw has blurredShadow make an image padded for the blur and paints it at the layer's offset,
 * then puts the widget's own pixmap on top. boundingRectFor reserves the area these images need.
 */
#include "ui/SoftShadowEffect.h"

#include "ui/Tokens.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace norvash {

namespace {

// A cheap blur: shrink the shape's alpha and scale it back up smoothly.
QImage blurredShadow(const QPixmap &source, const QColor &color, qreal blur, int pad)
{
    QImage shape(source.size() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.drawPixmap(pad, pad, source);
        // Keeps the shape's alpha and replaces its colours, so a half-transparent edge casts a
        // weaker shadow.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(shape.rect(), color);
    }
    if (blur <= 0.5)
        return shape;
    // A blur of 16 gives a factor of 8: an image 148 wide shrinks to 19 and is stretched back to
    // 148. The lower bound of 1 keeps small blurs from enlarging it.
    const qreal factor = qMax(1.0, blur / 2.0);
    const QSize small(qMax(1, qRound(shape.width() / factor)), qMax(1, qRound(shape.height() / factor)));
    QImage reduced = shape.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return reduced.scaled(shape.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

SoftShadowEffect::SoftShadowEffect(QList<Layer> layers, QObject *parent)
    : QGraphicsEffect(parent)
    , m_layers(std::move(layers))
{
}

QList<SoftShadowEffect::Layer> SoftShadowEffect::softTwoLayer()
{
    return {{tokens::color(tokens::softShadow), QPointF(0, 1), 3},
            {tokens::color(0x0F171717), QPointF(0, 6), 16}};
}

QRectF SoftShadowEffect::boundingRectFor(const QRectF &rect) const
{
    QRectF bounds = rect;
    for (const Layer &layer : m_layers) {
        // Must match the padding in draw, or shadows get cut off. Blur 16 with offset (0, 6)
        // reaches 24 to each side, 18 above and 30 below.
        const qreal grow = layer.blur * 1.5;
        bounds |= rect.translated(layer.offset).adjusted(-grow, -grow, grow, grow);
    }
    return bounds;
}

void SoftShadowEffect::draw(QPainter *painter)
{
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    const QTransform restore = painter->worldTransform();
    // The pixmap and its offset are in device coordinates, so the painter's transform must not
    // apply a second time.
    painter->setWorldTransform(QTransform());
    for (const Layer &layer : m_layers) {
        const int pad = static_cast<int>(std::ceil(layer.blur * 1.5 * pixmap.devicePixelRatio()));
        const QImage shadow = blurredShadow(pixmap, layer.color, layer.blur * pixmap.devicePixelRatio(), pad);
        painter->drawImage(QPointF(offset) + layer.offset * pixmap.devicePixelRatio() - QPointF(pad, pad), shadow);
    }
    painter->drawPixmap(offset, pixmap);
    painter->setWorldTransform(restore);
}

} // namespace norvash
