/*
 * Animates a tint between 0 and 1 as dragging starts and stops, and mixes a drop area's background
 * colour from it, repainting the owning widget at each step.
 */
#include "ui/DragTint.h"

#include "ui/Tokens.h"

#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace norvash {

DragTint::DragTint(QWidget *repaint)
    : QObject(repaint)
    , m_repaint(repaint)
{
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(120);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_tint = value.toDouble();
        m_repaint->update();
    });
}

bool DragTint::setDragging(bool dragging)
{
    if (dragging == m_dragging)
        return false;
    m_dragging = dragging;
    m_fade->stop();
    // Starts from the current tint, not from an end, so a drag that leaves at 0.4 fades from 0.4
    // to 0 without a jump.
    m_fade->setStartValue(m_tint);
    m_fade->setEndValue(dragging ? 1.0 : 0.0);
    m_fade->start();
    return true;
}

QColor DragTint::background() const
{
    const QColor from = QColor::fromRgba(tokens::white);
    const QColor to = QColor::fromRgba(tokens::lightApricot);
    // Halfway through, a channel going from 255 to 239 gives 247.
    const auto mix = [this](int a, int b) { return int(std::lround(a + (b - a) * m_tint)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

} // namespace norvash
