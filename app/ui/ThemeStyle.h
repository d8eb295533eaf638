#pragma once

#include <QProxyStyle>

namespace norvash {

// The style every window of the program uses: Fusion with the theme's check
// boxes and radio buttons (colours, size and the disabled look of the
// tokens) in place of Fusion's small native ones.
class ThemeStyle final : public QProxyStyle {
    Q_OBJECT
public:
    ThemeStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace norvash
