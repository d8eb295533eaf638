/*
 * Draws the record icons as vector lines with QPainter, so they work at different sizes and in a
 * given colour. Shapes are stated as fractions of the target box, which IconGrid turns into
 * painter coordinates: (0, 0) is the top left and (1, 1) the bottom right. Both paint functions
 * set the shared round pen first and then stroke their shapes. recordKindIcon() runs the same
 * drawing into a pixmap for places that need a QIcon.
 */
#include "shared/records/RecordKindIcon.h"

#include "ui/KitIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace norvash {

namespace {

// The line is 8% of the icon's side but at least 1 wide: side 24 gives 1.92, while side 10 would
// give 0.8 and is raised to 1. Round caps and joins soften open ends and corners.
QPen _linePen(const IconGrid &at, const QColor &color)
{
    QPen pen(color, qMax(1.0, at.side() * 0.08));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Strokes with the pen the caller has set. The shoulder curve peaks at 0.25 * 0.90 + 0.75 * 0.62 =
// 0.69, clear of the head, which ends at 0.46. drawArc() counts in sixteenths of a degree,
// anticlockwise from three o'clock, so -60 with a span of 120 gives arcs centred on the right-hand
// side.
void _speakingPerson(QPainter &painter, const IconGrid &at)
{
    painter.drawEllipse(at.rect(0.18, 0.14, 0.50, 0.46));
    QPainterPath body;
    body.moveTo(at(0.06, 0.90));
    body.cubicTo(at(0.06, 0.62), at(0.62, 0.62), at(0.62, 0.90));
    painter.drawPath(body);
    // Two sound arcs beside the head.
    painter.drawArc(at.rect(0.58, 0.20, 0.80, 0.42), -60 * 16, 120 * 16);
    painter.drawArc(at.rect(0.64, 0.10, 0.96, 0.52), -60 * 16, 120 * 16);
}

} // namespace

void paintRecordKindIcon(QPainter &painter, RecordKind kind, const QRectF &box, const QColor &color)
{
    const IconGrid at(painter, box);
    painter.setPen(_linePen(at, color));
    // There is no default case: a kind added to the enum draws nothing until it gets a case here.
    switch (kind) {
    case RecordKind::observation: {
        // A note with its corner folded and a pencil across it.
        QPainterPath note;
        // The outline stays open between (0.70, 0.36) and (0.62, 0.88), leaving the lower right
        // free for the pencil.
        note.moveTo(at(0.62, 0.88));
        note.lineTo(at(0.14, 0.88));
        note.lineTo(at(0.14, 0.12));
        note.lineTo(at(0.70, 0.12));
        note.lineTo(at(0.70, 0.36));
        painter.drawPath(note);
        painter.drawLine(at(0.26, 0.32), at(0.56, 0.32));
        painter.drawLine(at(0.26, 0.50), at(0.46, 0.50));
        QPainterPath pencil;
        pencil.moveTo(at(0.52, 0.82));
        pencil.lineTo(at(0.56, 0.68));
        pencil.lineTo(at(0.82, 0.42));
        pencil.lineTo(at(0.92, 0.52));
        pencil.lineTo(at(0.66, 0.78));
        pencil.closeSubpath();
        painter.drawPath(pencil);
        break;
    }
    case RecordKind::voiceMemo: {
        // The radius of 0.14 is half the body's width of 0.28, which rounds the ends fully in a
        // square box.
        painter.drawRoundedRect(at.rect(0.36, 0.08, 0.64, 0.58), at.side() * 0.14, at.side() * 0.14);
        QPainterPath cup;
        cup.moveTo(at(0.22, 0.44));
        // The curve's lowest point is 0.25 * 0.44 + 0.75 * 0.80 = 0.71, so the stem starting at
        // 0.72 appears to hang from it. Moving one means moving the other.
        cup.cubicTo(at(0.22, 0.80), at(0.78, 0.80), at(0.78, 0.44));
        painter.drawPath(cup);
        painter.drawLine(at(0.50, 0.72), at(0.50, 0.90));
        painter.drawLine(at(0.36, 0.90), at(0.64, 0.90));
        break;
    }
    case RecordKind::counselStudent:
    case RecordKind::counselParent:
    case RecordKind::counselUnknown:
        _speakingPerson(painter, at);
        break;
    case RecordKind::parentCall: {
        QPainterPath handset;
        // The last curve returns to this starting point, which closes the outline without
        // closeSubpath().
        handset.moveTo(at(0.20, 0.12));
        handset.lineTo(at(0.36, 0.12));
        handset.lineTo(at(0.44, 0.32));
        handset.lineTo(at(0.34, 0.40));
        handset.cubicTo(at(0.40, 0.52), at(0.48, 0.60), at(0.60, 0.66));
        handset.lineTo(at(0.68, 0.56));
        handset.lineTo(at(0.88, 0.64));
        handset.lineTo(at(0.88, 0.80));
        handset.cubicTo(at(0.88, 0.86), at(0.84, 0.90), at(0.78, 0.90));
        handset.cubicTo(at(0.44, 0.86), at(0.14, 0.56), at(0.10, 0.22));
        handset.cubicTo(at(0.10, 0.16), at(0.14, 0.12), at(0.20, 0.12));
        painter.drawPath(handset);
        break;
    }
    case RecordKind::parentChat: {
        QPainterPath bubble;
        bubble.addRoundedRect(at.rect(0.10, 0.14, 0.90, 0.70), at.side() * 0.14, at.side() * 0.14);
        painter.drawPath(bubble);
        QPainterPath tail;
        // Both ends of the tail lie on the bubble's bottom edge at 0.70.
        tail.moveTo(at(0.30, 0.70));
        tail.lineTo(at(0.24, 0.90));
        tail.lineTo(at(0.48, 0.70));
        painter.drawPath(tail);
        // The dots are filled and have no outline. Brush and pen change only after the bubble and
        // tail are stroked; set earlier, the brush would fill the bubble and hide the dots.
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        for (const qreal x : {0.32, 0.50, 0.68})
            painter.drawEllipse(at(x, 0.42), at.side() * 0.05, at.side() * 0.05);
        break;
    }
    case RecordKind::document: {
        QPainterPath page;
        page.moveTo(at(0.20, 0.08));
        page.lineTo(at(0.60, 0.08));
        page.lineTo(at(0.80, 0.28));
        page.lineTo(at(0.80, 0.92));
        page.lineTo(at(0.20, 0.92));
        page.closeSubpath();
        painter.drawPath(page);
        QPainterPath fold;
        // The fold joins the two ends of the page's cut corner, (0.60, 0.08) and (0.80, 0.28), and
        // must move with them.
        fold.moveTo(at(0.60, 0.08));
        fold.lineTo(at(0.60, 0.28));
        fold.lineTo(at(0.80, 0.28));
        painter.drawPath(fold);
        painter.drawLine(at(0.32, 0.48), at(0.68, 0.48));
        painter.drawLine(at(0.32, 0.64), at(0.68, 0.64));
        painter.drawLine(at(0.32, 0.80), at(0.54, 0.80));
        break;
    }
    }
}

QIcon recordKindIcon(std::optional<RecordKind> kind, int size, const QColor &color)
{
    if (!kind)
        return QIcon();
    // Twice the pixels keep the icon sharp on dense screens. Size 16 gives a 32 by 32 pixmap, and
    // the ratio of 2, set before the painter opens, lets the drawing still use a box of 16 by 16.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap's content is undefined, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintRecordKindIcon(painter, *kind, QRectF(0, 0, size, size), color);
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

void paintPersonAddIcon(QPainter &painter, const QRectF &box, const QColor &color)
{
    const IconGrid at(painter, box);
    painter.setPen(_linePen(at, color));
    painter.drawEllipse(at.rect(0.16, 0.12, 0.50, 0.46));
    QPainterPath body;
    body.moveTo(at(0.04, 0.90));
    body.cubicTo(at(0.04, 0.60), at(0.62, 0.60), at(0.62, 0.90));
    painter.drawPath(body);
    // The two strokes of the plus are 0.32 long and cross at (0.80, 0.46), to the right of the
    // shoulders, which end at 0.62.
    painter.drawLine(at(0.80, 0.30), at(0.80, 0.62));
    painter.drawLine(at(0.64, 0.46), at(0.96, 0.46));
}

} // namespace norvash
