#pragma once

#include <QPolygonF>
#include <QRgb>
#include <QSizeF>

class QPainter;

namespace norvash {

// A dashed outline with rounded corners, drawn wholly inside the area it
// surrounds and behind that area's content. Nothing is filled.
class DashedBorderPainter final {
public:
    DashedBorderPainter(QRgb color, double radius, double strokeWidth, double dashLength, double gapLength);

    // The outline of calendar pills that are not filled.
    static DashedBorderPainter calendarPill();
    // The outline of the schedule import page's drop zone.
    static DashedBorderPainter importDropZone();

    QRgb color() const { return m_color; }
    double radius() const { return m_radius; }
    double strokeWidth() const { return m_strokeWidth; }
    double dashLength() const { return m_dashLength; }
    double gapLength() const { return m_gapLength; }

    // Draws the outline of an area of `size` with its top-left corner at the
    // painter's origin.
    void paint(QPainter &painter, const QSizeF &size) const;
    // Whether a widget that painted with `previous` must paint again.
    bool shouldRepaint(const DashedBorderPainter &previous) const;

    // The dashes, as polylines along the outline's centre line.
    QList<QPolygonF> dashes(const QSizeF &size) const;

private:
    QRgb m_color;
    double m_radius;
    double m_strokeWidth;
    double m_dashLength;
    double m_gapLength;
};

} // namespace norvash
