/*
 * Cuts the outline of a rounded rectangle into dashes and strokes them. dashes() flattens the
 * outline into polygons, measure() adds running distances to them, and piece() takes out the
 * stretch between two distances. paint() then draws these stretches as open polylines, so a dash
 * that crosses a corner bends with it.
 */
#include "ui/DashedBorderPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

// A closed polyline with the distance along it at every point.
struct MeasuredContour {
    QPolygonF points;
    // As long as `points`, and never falling: at[i] is the way from points[0] to points[i].
    QList<double> at;

    double length() const { return at.isEmpty() ? 0 : at.last(); }

    QPointF pointAt(int segment, double distance) const
    {
        const double span = at[segment + 1] - at[segment];
        // Two points in the same place give a span of 0, which must not be a divisor.
        const double t = span > 0 ? (distance - at[segment]) / span : 0;
        return points[segment] + (points[segment + 1] - points[segment]) * t;
    }

    // The part of the contour from `from` to `to` (0 ≤ from < to ≤ length).
    QPolygonF piece(double from, double to) const
    {
        QPolygonF out;
        // The first point beyond `from` ends the segment wanted, so the one before it starts it.
        // On a 3 × 4 rectangle with distances 0, 3, 7, 10, 14, piece(2, 8) starts at (2, 0),
        // passes the corners (3, 0) and (3, 4) and ends at (2, 4).
        int segment = int(std::upper_bound(at.begin(), at.end(), from) - at.begin()) - 1;
        // The last point starts no segment, so a `from` at the full length must step back by one.
        segment = std::clamp(segment, 0, int(points.size()) - 2);
        out.append(pointAt(segment, from));
        while (segment + 1 < points.size() - 1 && at[segment + 1] < to) {
            ++segment;
            out.append(points[segment]);
        }
        out.append(pointAt(segment, std::min(to, at[segment + 1])));
        return out;
    }
};

MeasuredContour measure(QPolygonF polygon)
{
    MeasuredContour contour;
    // An empty contour has length 0, so dashes() takes no piece from it.
    if (polygon.size() < 2)
        return contour;
    if (polygon.first() != polygon.last())
        polygon.append(polygon.first());
    contour.points = std::move(polygon);
    contour.at.reserve(contour.points.size());
    double total = 0;
    contour.at.append(0);
    for (int i = 1; i < contour.points.size(); ++i) {
        const QPointF step = contour.points[i] - contour.points[i - 1];
        total += std::hypot(step.x(), step.y());
        contour.at.append(total);
    }
    return contour;
}

} // namespace

DashedBorderPainter::DashedBorderPainter(QRgb color, double radius, double strokeWidth, double dashLength,
                                         double gapLength)
    : m_color(color)
    , m_radius(radius)
    , m_strokeWidth(strokeWidth)
    , m_dashLength(dashLength)
    , m_gapLength(gapLength)
{
}

DashedBorderPainter DashedBorderPainter::calendarPill()
{
    return {0x3870737C, 5, 1, 4, 4};
}

DashedBorderPainter DashedBorderPainter::importDropZone()
{
    return {0x3870737C, 12, 2, 6, 5};
}

QList<QPolygonF> DashedBorderPainter::dashes(const QSizeF &size) const
{
    QList<QPolygonF> out;
    const double half = m_strokeWidth / 2;
    // A stroke is centred on its path, so half its width comes off every side: a 100 × 30 area
    // with a stroke of 2 leaves 98 × 28.
    const QRectF rect = QRectF(QPointF(0, 0), size).adjusted(half, half, -half, -half);
    if (rect.width() <= 0 || rect.height() <= 0)
        return out;
    // Shrinking the rounded rectangle shrinks its corners with it.
    const double radius = std::clamp(m_radius - half, 0.0, std::min(rect.width(), rect.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    const double period = m_dashLength + m_gapLength;
    // A negative gap can bring the period to 0 or below, and the loop below would then never end.
    if (m_dashLength <= 0 || period <= 0)
        return out;
    for (const QPolygonF &polygon : path.toSubpathPolygons()) {
        const MeasuredContour contour = measure(polygon);
        const double length = contour.length();
        // The pattern is not stretched to fit. With dashes of 6, gaps of 5 and a length of 25, the
        // pieces are 0–6, 11–17 and 22–25.
        for (double distance = 0; distance < length; distance += period)
            out.append(contour.piece(distance, std::min(distance + m_dashLength, length)));
    }
    return out;
}

void DashedBorderPainter::paint(QPainter &painter, const QSizeF &size) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is solid because the dashes are already cut, and flat caps keep them from reaching
    // into the gaps.
    painter.setPen(QPen(QColor::fromRgba(m_color), m_strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    for (const QPolygonF &dash : dashes(size))
        painter.drawPolyline(dash);
    painter.restore();
}

bool DashedBorderPainter::shouldRepaint(const DashedBorderPainter &previous) const
{
    return m_color != previous.m_color || m_radius != previous.m_radius || m_strokeWidth != previous.m_strokeWidth;
}

} // namespace norvash
