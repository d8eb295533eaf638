/*
 * Draws small icons, one per kind, from strokes placed on a grid in fractions of the icon's box,
 * so the same numbers serve different sizes. paintSettingsGlyph works on a painter supplied by the
 * caller; SettingsGlyph is a fixed-size widget that calls it from paintEvent with its own
 * rectangle. The outline pen is set before the switch, and a case that needs another pen or brush
 * sets its own.
 */
#include "desktop/settings/SettingsGlyph.h"

#include "ui/KitIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace norvash {

void paintSettingsGlyph(QPainter &painter, SettingsGlyphKind kind, const QRectF &box, const QColor &color)
{
    const IconGrid at(painter, box);
    const qreal s = at.side();
    // The stroke is a thirteenth of the side but at least 1.4: side 26 gives 2, while side 16
    // would give 1.23 and gets 1.4.
    QPen pen(color, qMax(1.4, s / 13.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Positions go through the grid, but radii are plain lengths and must be multiplied by the
    // side. Save and restore keep the outline pen for strokes drawn after the dot.
    auto dot = [&](qreal x, qreal y, qreal r) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(at(x, y), s * r, s * r);
        painter.restore();
    };
    // A page with its top right corner cut off, plus the fold; the two document kinds share it and
    // draw their content on top.
    auto sheet = [&] {
        QPainterPath page;
        page.moveTo(at(0.25, 0.1));
        page.lineTo(at(0.58, 0.1));
        page.lineTo(at(0.78, 0.3));
        page.lineTo(at(0.78, 0.9));
        page.lineTo(at(0.25, 0.9));
        page.closeSubpath();
        painter.drawPath(page);
        painter.drawPolyline(QPolygonF{at(0.58, 0.1), at(0.58, 0.3), at(0.78, 0.3)});
    };
    switch (kind) {
    case SettingsGlyphKind::signOut:
        painter.drawPolyline(QPolygonF{at(0.45, 0.15), at(0.18, 0.15), at(0.18, 0.85), at(0.45, 0.85)});
        painter.drawLine(at(0.38, 0.5), at(0.86, 0.5));
        painter.drawPolyline(QPolygonF{at(0.7, 0.34), at(0.86, 0.5), at(0.7, 0.66)});
        break;
    case SettingsGlyphKind::deleteForever:
        painter.drawLine(at(0.18, 0.24), at(0.82, 0.24));
        painter.drawPolyline(QPolygonF{at(0.38, 0.24), at(0.4, 0.12), at(0.6, 0.12), at(0.62, 0.24)});
        painter.drawPolygon(QPolygonF{at(0.26, 0.24), at(0.3, 0.88), at(0.7, 0.88), at(0.74, 0.24)});
        painter.drawLine(at(0.4, 0.45), at(0.6, 0.67));
        painter.drawLine(at(0.6, 0.45), at(0.4, 0.67));
        break;
    // A filled disc with a white exclamation mark. The disc is drawn without a pen, since a stroke
    // would widen it beyond its 0.06 to 0.94 box.
    case SettingsGlyphKind::uploadFailed: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(at.rect(0.06, 0.06, 0.94, 0.94));
        QPen white(Qt::white, pen.widthF() * 1.1, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(white);
        painter.drawLine(at(0.5, 0.28), at(0.5, 0.56));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(at(0.5, 0.71), s * 0.055, s * 0.055);
        break;
    }
    // The cloud's path stays open at the bottom between 0.28 and 0.74, leaving a gap through which
    // the arrow's stem runs down to 0.86.
    case SettingsGlyphKind::uploading: {
        QPainterPath cloud;
        cloud.moveTo(at(0.28, 0.76));
        cloud.cubicTo(at(0.06, 0.76), at(0.06, 0.44), at(0.28, 0.46));
        cloud.cubicTo(at(0.3, 0.18), at(0.68, 0.16), at(0.72, 0.42));
        cloud.cubicTo(at(0.95, 0.42), at(0.95, 0.76), at(0.74, 0.76));
        painter.drawPath(cloud);
        painter.drawLine(at(0.5, 0.5), at(0.5, 0.86));
        painter.drawPolyline(QPolygonF{at(0.38, 0.6), at(0.5, 0.48), at(0.62, 0.6)});
        break;
    }
    case SettingsGlyphKind::uploaded: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(at.rect(0.06, 0.06, 0.94, 0.94));
        // The tick has a corner, so this pen also sets a round join, which the straight stroke of
        // the exclamation mark does not need.
        QPen white(Qt::white, pen.widthF() * 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(white);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF{at(0.3, 0.52), at(0.44, 0.66), at(0.71, 0.38)});
        break;
    }
    case SettingsGlyphKind::picture:
        painter.drawRoundedRect(at.rect(0.12, 0.16, 0.88, 0.84), s * 0.08, s * 0.08);
        painter.drawPolyline(QPolygonF{at(0.18, 0.76), at(0.4, 0.5), at(0.56, 0.66), at(0.66, 0.56), at(0.84, 0.76)});
        dot(0.66, 0.34, 0.06);
        break;
    case SettingsGlyphKind::pdfDocument: {
        sheet();
        QFont font;
        // A fifth of the side, cut to whole pixels and at least 5: side 40 gives 8, side 24 gives
        // 4 and is raised to 5.
        font.setPixelSize(qMax(5, int(s * 0.2)));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(at.rect(0.25, 0.45, 0.78, 0.8), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
    }
    case SettingsGlyphKind::document:
        sheet();
        painter.drawLine(at(0.36, 0.5), at(0.67, 0.5));
        painter.drawLine(at(0.36, 0.64), at(0.67, 0.64));
        painter.drawLine(at(0.36, 0.78), at(0.56, 0.78));
        break;
    case SettingsGlyphKind::textSnippet:
        painter.drawRoundedRect(at.rect(0.14, 0.14, 0.86, 0.86), s * 0.08, s * 0.08);
        painter.drawLine(at(0.3, 0.36), at(0.7, 0.36));
        painter.drawLine(at(0.3, 0.5), at(0.7, 0.5));
        painter.drawLine(at(0.3, 0.64), at(0.56, 0.64));
        break;
    // One stroke from the inner end: down the right side, round the bottom, up the left, over the
    // wider top and down the outer side. arcTo takes degrees, and the negative sweeps run
    // clockwise.
    case SettingsGlyphKind::paperClip: {
        QPainterPath clip;
        clip.moveTo(at(0.62, 0.3));
        clip.lineTo(at(0.62, 0.7));
        clip.arcTo(at.rect(0.34, 0.58, 0.62, 0.86), 0, -180);
        clip.lineTo(at(0.34, 0.22));
        clip.arcTo(at.rect(0.34, 0.08, 0.74, 0.36), 180, -180);
        clip.lineTo(at(0.74, 0.66));
        painter.drawPath(clip);
        break;
    }
    // The frame is left open at the top right, where the pen's diagonal passes through.
    case SettingsGlyphKind::notePen:
        painter.drawPolyline(QPolygonF{at(0.6, 0.16), at(0.16, 0.16), at(0.16, 0.84), at(0.84, 0.84), at(0.84, 0.44)});
        painter.drawLine(at(0.4, 0.6), at(0.82, 0.18));
        break;
    case SettingsGlyphKind::microphone:
        painter.drawRoundedRect(at.rect(0.37, 0.1, 0.63, 0.58), s * 0.13, s * 0.13);
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so this is
        // the lower half of the ellipse: a cup whose lowest point, 0.72, meets the stem.
        painter.drawArc(at.rect(0.24, 0.3, 0.76, 0.72), 180 * 16, 180 * 16);
        painter.drawLine(at(0.5, 0.72), at(0.5, 0.88));
        break;
    case SettingsGlyphKind::speakingPerson:
        painter.drawEllipse(at.rect(0.16, 0.16, 0.46, 0.46));
        // The box reaches past the grid to 1.08, but only its upper half is drawn, so the
        // shoulders end at 0.83.
        painter.drawArc(at.rect(0.06, 0.58, 0.56, 1.08), 0, 180 * 16);
        painter.drawArc(at.rect(0.56, 0.24, 0.76, 0.44), -60 * 16, 120 * 16);
        painter.drawArc(at.rect(0.56, 0.12, 0.9, 0.56), -60 * 16, 120 * 16);
        break;
    case SettingsGlyphKind::telephone: {
        QPainterPath phone;
        phone.moveTo(at(0.24, 0.14));
        phone.lineTo(at(0.38, 0.14));
        phone.lineTo(at(0.44, 0.32));
        phone.lineTo(at(0.34, 0.42));
        phone.cubicTo(at(0.42, 0.58), at(0.46, 0.62), at(0.6, 0.68));
        phone.lineTo(at(0.7, 0.58));
        phone.lineTo(at(0.86, 0.64));
        phone.lineTo(at(0.86, 0.78));
        phone.cubicTo(at(0.86, 0.84), at(0.8, 0.88), at(0.74, 0.86));
        phone.cubicTo(at(0.42, 0.8), at(0.2, 0.58), at(0.14, 0.26));
        // Ends on the starting point, which closes the outline without closeSubpath.
        phone.cubicTo(at(0.12, 0.2), at(0.16, 0.14), at(0.24, 0.14));
        painter.drawPath(phone);
        break;
    }
    case SettingsGlyphKind::chatBubble: {
        QPainterPath bubble;
        bubble.addRoundedRect(at.rect(0.12, 0.16, 0.88, 0.7), s * 0.12, s * 0.12);
        painter.drawPath(bubble);
        painter.drawPolyline(QPolygonF{at(0.3, 0.7), at(0.26, 0.86), at(0.46, 0.7)});
        break;
    }
    }
}

SettingsGlyph::SettingsGlyph(SettingsGlyphKind kind, int size, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_size(size)
    , m_color(std::move(color))
{
    setFixedSize(size, size);
    // Mouse events pass through to what lies beneath, so a glyph placed on a clickable parent does
    // not swallow its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SettingsGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSettingsGlyph(painter, m_kind, QRectF(rect()), m_color);
}

} // namespace norvash
