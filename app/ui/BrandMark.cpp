#include "ui/BrandMark.h"

#include "ui/KitAccessibility.h"
#include "ui/SoftShadowEffect.h"
#include "ui/Tokens.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

Q_LOGGING_CATEGORY(lcBrand, "norvash.ui.brand")

namespace norvash {

BrandMark::BrandMark(int size, qreal radius, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_radius(radius)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("노르바시 로고"));
    setKitAccessible(this, {QAccessible::Graphic, false, false, false, false});
    setGraphicsEffect(new SoftShadowEffect(SoftShadowEffect::softTwoLayer(), this));
    _load();
}

QString BrandMark::imagePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/assets/brand/app_icon.png");
}

void BrandMark::_load()
{
    const QScreen *screen = this->screen();
    // Decode for the screen's pixel ratio, or 2 when it reports none.
    const qreal ratio = screen && screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 2.0;
    if (qFuzzyCompare(ratio, m_loadedRatio) && !m_image.isNull())
        return;
    m_loadedRatio = ratio;
    const int pixels = qMax(1, static_cast<int>(std::lround(ratio * m_size)));
    QImageReader reader(imagePath());
    reader.setScaledSize(QSize(pixels, pixels));
    m_image = reader.read();
    if (m_image.isNull())
        qCWarning(lcBrand) << "Brand image unreadable:" << reader.errorString();
    else
        m_image.setDevicePixelRatio(ratio);
}

void BrandMark::showEvent(QShowEvent *event)
{
    _load();
    QWidget::showEvent(event);
}

void BrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, m_size, m_size), m_radius, m_radius);
    painter.fillPath(tile, tokens::color(tokens::primary));
    if (!m_image.isNull()) {
        painter.setClipPath(tile);
        painter.drawImage(QRectF(0, 0, m_size, m_size), m_image);
    }
}

} // namespace norvash
