/*
 * Draws small single-colour icons as strokes and shapes scaled to the box they are given, and
 * offers them as a QIcon or a widget. paintKitIcon() does the drawing: an IconGrid turns fractions
 * of a square into painter coordinates and holds the painter's changed state for as long as it
 * lives. kitIcon() runs it once on a transparent double-density pixmap, while KitIconView runs it
 * on each paint, so a new colour or size leaves no stale image behind. The two search field icons
 * bypass the grid and use fixed coordinates in a 32 by 32 pixmap.
 */
#include "ui/KitIcons.h"

#include "ui/Tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace norvash {

// m_origin is computed from m_side, so m_side has to stay declared before it in the class. A 40 by
// 20 box at (0, 0) gives a side of 20 and an origin of (10, 0).
IconGrid::IconGrid(QPainter &painter, const QRectF &box)
    : m_painter(painter)
    , m_side(qMin(box.width(), box.height()))
    , m_origin(box.center() - QPointF(m_side / 2.0, m_side / 2.0))
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
}

IconGrid::~IconGrid()
{
    // Pairs with the save() in the constructor. Painter states form a stack, so a save() made
    // while the grid is alive has to be restored before the grid goes.
    m_painter.restore();
}

void paintKitIcon(QPainter &painter, KitIcon icon, const QRectF &box, const QColor &color)
{
    const IconGrid at(painter, box);
    const qreal s = at.side();
    // The width follows the size down to a floor, so small icons keep a visible stroke: a side of
    // 24 gives 2.0, while a side of 16 would give 1.33 and gets 1.5.
    QPen pen(color, qMax(1.5, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // KitIcon that has no drawing yet.
    switch (icon) {
    case KitIcon::close:
        painter.drawLine(at(0.27, 0.27), at(0.73, 0.73));
        painter.drawLine(at(0.73, 0.27), at(0.27, 0.73));
        break;
    case KitIcon::chevronRight:
        painter.drawPolyline(QPolygonF{at(0.4, 0.25), at(0.65, 0.5), at(0.4, 0.75)});
        break;
    // The right chevron mirrored about x = 0.5: 0.4 becomes 0.6 and 0.65 becomes 0.35.
    case KitIcon::chevronLeft:
        painter.drawPolyline(QPolygonF{at(0.6, 0.25), at(0.35, 0.5), at(0.6, 0.75)});
        break;
    // The right chevron with x and y exchanged.
    case KitIcon::chevronDown:
        painter.drawPolyline(QPolygonF{at(0.25, 0.4), at(0.5, 0.65), at(0.75, 0.4)});
        break;
    case KitIcon::check:
        painter.drawPolyline(QPolygonF{at(0.2, 0.52), at(0.42, 0.72), at(0.8, 0.3)});
        break;
    case KitIcon::info: {
        pen.setWidthF(qMax(1.3, s / 14.0));
        painter.setPen(pen);
        // Drawn while the brush is still empty. With the brush set first, the ring would become a
        // solid disc and swallow the stem and dot, which have the same colour.
        painter.drawEllipse(at.rect(0.1, 0.1, 0.9, 0.9));
        painter.drawLine(at(0.5, 0.45), at(0.5, 0.7));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(at(0.5, 0.31), s * 0.055, s * 0.055);
        break;
    }
    case KitIcon::sparkle: {
        QPainterPath star;
        star.moveTo(at(0.5, 0.05));
        // The control points lie only 0.05 from the centre on each axis, which pulls the four
        // sides inward and leaves sharp tips.
        star.quadTo(at(0.55, 0.45), at(0.95, 0.5));
        star.quadTo(at(0.55, 0.55), at(0.5, 0.95));
        star.quadTo(at(0.45, 0.55), at(0.05, 0.5));
        star.quadTo(at(0.45, 0.45), at(0.5, 0.05));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(star);
        break;
    }
    case KitIcon::swap:
        // Two arrows passing each other: right along the top, left along the bottom.
        painter.drawLine(at(0.2, 0.35), at(0.8, 0.35));
        painter.drawPolyline(QPolygonF{at(0.64, 0.2), at(0.8, 0.35), at(0.64, 0.5)});
        painter.drawLine(at(0.8, 0.65), at(0.2, 0.65));
        painter.drawPolyline(QPolygonF{at(0.36, 0.5), at(0.2, 0.65), at(0.36, 0.8)});
        break;
    case KitIcon::plus:
        painter.drawLine(at(0.5, 0.22), at(0.5, 0.78));
        painter.drawLine(at(0.22, 0.5), at(0.78, 0.5));
        break;
    case KitIcon::lock:
        // A shackle over a filled body.
        painter.drawArc(at.rect(0.32, 0.14, 0.68, 0.56), 0, 180 * 16);
        // The legs start at 0.35, the mid-height of the arc's box (0.14 to 0.56), because a half
        // turn, given in sixteenths of a degree, ends there. They stop at 0.46, the top of the
        // body.
        painter.drawLine(at(0.32, 0.35), at(0.32, 0.46));
        painter.drawLine(at(0.68, 0.35), at(0.68, 0.46));
        painter.setBrush(color);
        painter.drawRoundedRect(at.rect(0.22, 0.46, 0.78, 0.88), s * 0.06, s * 0.06);
        break;
    case KitIcon::repeat:
        // Two arrows chasing each other round a loop.
        painter.drawPolyline(QPolygonF{at(0.2, 0.55), at(0.2, 0.32), at(0.78, 0.32)});
        painter.drawPolyline(QPolygonF{at(0.64, 0.18), at(0.78, 0.32), at(0.64, 0.46)});
        painter.drawPolyline(QPolygonF{at(0.8, 0.45), at(0.8, 0.68), at(0.22, 0.68)});
        painter.drawPolyline(QPolygonF{at(0.36, 0.54), at(0.22, 0.68), at(0.36, 0.82)});
        break;
    case KitIcon::edit:
        // A pencil leaning to the right over a base line.
        painter.drawPolygon(QPolygonF{at(0.2, 0.8), at(0.23, 0.63), at(0.62, 0.24), at(0.76, 0.38), at(0.37, 0.77)});
        // Both ends lie on the pencil's long edges, where x + y is 0.86 and 1.14, so the band
        // spans its full width.
        painter.drawLine(at(0.53, 0.33), at(0.67, 0.47));
        break;
    case KitIcon::trash:
        // A lid with its handle over a bin with two ribs.
        painter.drawLine(at(0.18, 0.28), at(0.82, 0.28));
        painter.drawPolyline(QPolygonF{at(0.4, 0.28), at(0.4, 0.17), at(0.6, 0.17), at(0.6, 0.28)});
        painter.drawPolyline(QPolygonF{at(0.26, 0.28), at(0.3, 0.84), at(0.7, 0.84), at(0.74, 0.28)});
        painter.drawLine(at(0.43, 0.42), at(0.43, 0.7));
        painter.drawLine(at(0.57, 0.42), at(0.57, 0.7));
        break;
    case KitIcon::arrowUp:
        painter.drawLine(at(0.5, 0.8), at(0.5, 0.22));
        painter.drawPolyline(QPolygonF{at(0.27, 0.45), at(0.5, 0.22), at(0.73, 0.45)});
        break;
    case KitIcon::arrowDown:
        painter.drawLine(at(0.5, 0.2), at(0.5, 0.78));
        painter.drawPolyline(QPolygonF{at(0.27, 0.55), at(0.5, 0.78), at(0.73, 0.55)});
        break;
    case KitIcon::dragHandle:
        // Three short bars, the grip of a row that can be dragged.
        for (const qreal y : {0.34, 0.5, 0.66})
            painter.drawLine(at(0.24, y), at(0.76, y));
        break;
    case KitIcon::home:
        // A roof over a house with its door.
        painter.drawPolyline(QPolygonF{at(0.16, 0.48), at(0.5, 0.18), at(0.84, 0.48)});
        // The walls start at 0.4 because the roof line passes x = 0.26 at a height of about 0.39,
        // so they meet it without a gap.
        painter.drawPolyline(QPolygonF{at(0.26, 0.4), at(0.26, 0.82), at(0.74, 0.82), at(0.74, 0.4)});
        painter.drawPolyline(QPolygonF{at(0.43, 0.82), at(0.43, 0.6), at(0.57, 0.6), at(0.57, 0.82)});
        break;
    case KitIcon::download:
        // An arrow down onto a tray.
        painter.drawLine(at(0.5, 0.16), at(0.5, 0.62));
        painter.drawPolyline(QPolygonF{at(0.3, 0.44), at(0.5, 0.64), at(0.7, 0.44)});
        painter.drawPolyline(QPolygonF{at(0.2, 0.66), at(0.2, 0.82), at(0.8, 0.82), at(0.8, 0.66)});
        break;
    case KitIcon::moreVertical:
        // Three dots one above the other.
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        for (const qreal y : {0.24, 0.5, 0.76})
            painter.drawEllipse(at(0.5, y), s * 0.075, s * 0.075);
        break;
    }
}

QIcon kitIcon(KitIcon icon, int size, const QColor &color)
{
    // Twice the logical size in pixels. With the pixel ratio of 2 the painter still works in
    // logical units: size 16 makes a 32 by 32 pixmap painted through a 16 by 16 box.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintKitIcon(painter, icon, QRectF(0, 0, size, size), color);
    // Ends painting first, so the pixmap is no longer in use by a painter when the icon takes its
    // copy.
    painter.end();
    return QIcon(pixmap);
}

KitIconView::KitIconView(KitIcon icon, int size, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_size(size)
    , m_color(color)
{
    setFixedSize(size, size);
    // Clicks go to the widget underneath, so an icon laid over a button does not swallow them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KitIconView::setColor(QColor color)
{
    m_color = color;
    update();
}

void KitIconView::setIconSize(int size)
{
    // sizeHint() reports m_size while the fixed size rules the real geometry, so the two have to
    // change together.
    m_size = size;
    setFixedSize(size, size);
}

void KitIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintKitIcon(painter, m_icon, QRectF(rect()), m_color);
}

QIcon kitSearchFieldIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // fromRgba() keeps the alpha of the token; the plain QColor constructor would drop it.
    painter.setPen(QPen(QColor::fromRgba(tokens::muted), 3));
    painter.drawEllipse(QRectF(6, 6, 15, 15));
    // The handle starts about 7.8 from the ring's centre (13.5, 13.5), within the ring's stroke,
    // which covers 6 to 9.
    painter.drawLine(QPointF(19, 19), QPointF(26, 26));
    return QIcon(pixmap);
}

QIcon kitClearFieldIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(tokens::hint));
    painter.drawEllipse(QRectF(4, 4, 24, 24));
    // The cross comes after the disc, which would otherwise cover it. Both are centred on (16,
    // 16).
    painter.setPen(QPen(Qt::white, 2.5));
    painter.drawLine(QPointF(12, 12), QPointF(20, 20));
    painter.drawLine(QPointF(20, 12), QPointF(12, 20));
    return QIcon(pixmap);
}

} // namespace norvash
