/*
 * Paints check box and radio indicators itself and hands other primitives to the Fusion base
 * style. The metrics tell layouts how much room an indicator needs, and drawing then fits it into
 * the rectangle the option brings, so both sides read the same side constants. The option's state
 * picks the token colours, and the keyboard focus ring is painted last.
 */
#include "ui/ThemeStyle.h"

#include "ui/FocusHighlight.h"
#include "ui/KitIcons.h"
#include "ui/Tokens.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace norvash {

namespace {

constexpr int checkBoxSide = 18;
constexpr int radioSide = 20;

} // namespace

// QProxyStyle takes ownership of the Fusion style created here.
ThemeStyle::ThemeStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return checkBoxSide;
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return radioSide;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
        return 10;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool keyboardFocus = widget && showsFocusRing(widget);
    // Paired with the restore at the end, so the caller gets its pen, brush and render hints back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (element == PE_IndicatorCheckBox) {
        // The shorter side of the rectangle caps the box: 14 by 16 gives a centred 14 pixel
        // square.
        const int side = qMin(checkBoxSide, qMin(option->rect.width(), option->rect.height()));
        QRectF box(0, 0, side, side);
        box.moveCenter(QRectF(option->rect).center());
        const qreal radius = tokens::checkBoxRadius;
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(tokens::color(enabled ? tokens::primary : tokens::disabledThumb));
            painter->drawRoundedRect(box, radius, radius);
            paintKitIcon(*painter, KitIcon::check, box.adjusted(3, 3, -3, -3), Qt::white);
        } else {
            // A pen is centred on its path, so the path moves in by half the 1.5 border, 0.75 a
            // side, to keep the stroke inside the square.
            const qreal half = tokens::checkBoxBorderWidth / 2;
            painter->setPen(QPen(tokens::color(tokens::strongBorder), tokens::checkBoxBorderWidth));
            painter->setBrush(tokens::color(enabled ? tokens::white : tokens::disabledFill));
            painter->drawRoundedRect(box.adjusted(half, half, -half, -half), radius, radius);
        }
        if (keyboardFocus) {
            painter->setPen(QPen(tokens::color(tokens::primary), 1));
            painter->setBrush(Qt::NoBrush);
            // A 1 pixel pen on a path 2.5 outside the box leaves a gap of 2 and reaches 3 past the
            // box.
            painter->drawRoundedRect(box.adjusted(-2.5, -2.5, 2.5, 2.5), radius + 2, radius + 2);
        }
    } else {
        const int side = qMin(radioSide, qMin(option->rect.width(), option->rect.height()));
        QRectF circle(0, 0, side, side);
        circle.moveCenter(QRectF(option->rect).center());
        // Disabled wins over checked, and the same colour serves the ring and the dot.
        const QRgb fill = !enabled ? tokens::disabledThumb : on ? tokens::primary : tokens::strongBorder;
        painter->setPen(QPen(tokens::color(fill), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(circle.adjusted(2, 2, -2, -2));
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(tokens::color(fill));
            // The last two arguments are radii: a side of 20 gives a dot 10 wide.
            painter->drawEllipse(circle.center(), side * 0.25, side * 0.25);
        }
        if (keyboardFocus) {
            painter->setPen(QPen(tokens::color(tokens::primary), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(circle.adjusted(-1.5, -1.5, 1.5, 1.5));
        }
    }
    painter->restore();
}

} // namespace norvash
