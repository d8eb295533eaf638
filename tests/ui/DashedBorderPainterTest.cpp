// The dashed outline rendered into images for both of its uses: where the
// dashes lie, their colour and number, and when a widget paints again.
#include "ui/DashedBorderPainter.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>

namespace norvash {
namespace {

constexpr int dashedMargin = 8;

QImage dashedImage(const DashedBorderPainter &painter, const QSize &area)
{
    QImage image(area + QSize(2 * dashedMargin, 2 * dashedMargin), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.translate(dashedMargin, dashedMargin);
    painter.paint(p, QSizeF(area));
    return image;
}

// The number of separate dashes met walking once around the stroke's centre line.
int dashesAlongOutline(const QImage &image, const DashedBorderPainter &painter, const QSize &area, double *length)
{
    const double half = painter.strokeWidth() / 2;
    const QRectF centre = QRectF(dashedMargin, dashedMargin, area.width(), area.height()).adjusted(half, half, -half, -half);
    QPainterPath path;
    path.addRoundedRect(centre, painter.radius() - half, painter.radius() - half);
    *length = path.length();
    const int samples = int(*length * 4);
    QList<bool> on;
    for (int i = 0; i < samples; ++i) {
        // Just inside the centre line, so that a line on a pixel edge reads the stroke's own pixel.
        const QPointF at = path.pointAtPercent(path.percentAtLength(*length * i / samples));
        const QPointF p = at + (centre.center() - at) * (0.01 / std::max(1.0, QLineF(at, centre.center()).length()));
        // The strongest of the pixel and its neighbours, so that a dash bending round a corner reads as one.
        int alpha = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                alpha = std::max(alpha, qAlpha(image.pixel(int(std::floor(p.x())) + dx, int(std::floor(p.y())) + dy)));
        on.append(alpha >= 0x38 / 2);
    }
    int runs = 0;
    for (int i = 0; i < on.size(); ++i)
        if (on[i] && !on[(i + on.size() - 1) % on.size()])
            ++runs;
    return runs;
}

TEST(DashedBorderPainterTest, drawsDashesInsideTheAreaForBothUses)
{
    struct Case {
        const char *use;
        DashedBorderPainter painter;
        QSize area;
    };
    const QList<Case> cases{
        {"calendar pill", DashedBorderPainter::calendarPill(), QSize(140, 25)},
        {"calendar pill, narrow", DashedBorderPainter::calendarPill(), QSize(37, 25)},
        {"import drop zone", DashedBorderPainter::importDropZone(), QSize(480, 200)},
        {"import drop zone, small", DashedBorderPainter::importDropZone(), QSize(90, 61)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.use);
        EXPECT_EQ(c.painter.color(), QRgb(0x3870737C));
        const QImage image = dashedImage(c.painter, c.area);
        const QRect area(QPoint(dashedMargin, dashedMargin), c.area);
        int outside = 0;
        int strongest = 0;
        QRgb strongestColour = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (!area.contains(x, y) && qAlpha(pixel) != 0)
                    ++outside;
                if (qAlpha(pixel) > strongest) {
                    strongest = qAlpha(pixel);
                    strongestColour = pixel;
                }
            }
        EXPECT_EQ(outside, 0);
        // The outer edge of the stroke lies on the area's edge.
        int onTopEdge = 0;
        int onLeftEdge = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            onTopEdge += qAlpha(image.pixel(x, area.top())) > 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            onLeftEdge += qAlpha(image.pixel(area.left(), y)) > 0;
        EXPECT_GT(onTopEdge, 0);
        EXPECT_GT(onLeftEdge, 0);
        // Nothing is filled, and the dashes are the painter's colour.
        EXPECT_EQ(qAlpha(image.pixel(area.center())), 0);
        // Where two dashes meet at the start of the outline their edges add up a little.
        EXPECT_GE(strongest, 0x38 - 1);
        EXPECT_LE(strongest, 0x40);
        EXPECT_NEAR(qRed(strongestColour), 0x70, 3);
        EXPECT_NEAR(qGreen(strongestColour), 0x73, 3);
        EXPECT_NEAR(qBlue(strongestColour), 0x7C, 3);

        double length = 0;
        const int dashes = dashesAlongOutline(image, c.painter, c.area, &length);
        const double expected = length / (c.painter.dashLength() + c.painter.gapLength());
        EXPECT_LE(std::abs(dashes - expected), 1.0) << dashes << " dashes, " << expected << " expected";
    }
}

TEST(DashedBorderPainterTest, endsWithADashCutAtTheOutlinesEnd)
{
    // 25 × 25 with radius 0 and width 2: a centre line of 4 × 23 = 92;
    // dashes of 10 every 14 start at 0 … 84, the last one cut to 92.
    const DashedBorderPainter painter(0x3870737C, 0, 2, 10, 4);
    const QList<QPolygonF> dashes = painter.dashes(QSizeF(25, 25));
    ASSERT_EQ(dashes.size(), 7);
    double last = 0;
    for (int i = 1; i < dashes.last().size(); ++i)
        last += QLineF(dashes.last()[i - 1], dashes.last()[i]).length();
    EXPECT_NEAR(last, 92 - 84, 1e-6);
}

TEST(DashedBorderPainterTest, repaintsOnlyForAnotherColourRadiusOrWidth)
{
    const DashedBorderPainter before = DashedBorderPainter::calendarPill();
    struct Case {
        const char *change;
        DashedBorderPainter after;
        bool repaint;
    };
    const QList<Case> cases{
        {"nothing", DashedBorderPainter(0x3870737C, 5, 1, 4, 4), false},
        {"colour", DashedBorderPainter(0x3970737C, 5, 1, 4, 4), true},
        {"radius", DashedBorderPainter(0x3870737C, 6, 1, 4, 4), true},
        {"width", DashedBorderPainter(0x3870737C, 5, 2, 4, 4), true},
        {"dash", DashedBorderPainter(0x3870737C, 5, 1, 6, 4), false},
        {"gap", DashedBorderPainter(0x3870737C, 5, 1, 4, 5), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.after.shouldRepaint(before), c.repaint) << c.change;
}

} // namespace
} // namespace norvash
