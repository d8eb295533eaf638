/*
 * Shows streamed text in a scroll area whose child, the canvas, draws glyph runs prepared in
 * advance. setText splits the text into a settled part and a new tail, _relayout shapes both
 * together with the cursor and sorts the glyphs of each line into three groups, and _paintText
 * draws each group with its own opacity. Two animations drive the opacities and merely ask the
 * canvas to repaint; a third moves the scroll bar. Following the end is put off to the event loop
 * so that the new canvas size has reached the scroll bar.
 */
#include "ui/LiveDraftPreview.h"

#include "platform/PlatformUi.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace norvash {

class LiveDraftPreview::Canvas final : public QWidget {
public:
    explicit Canvas(LiveDraftPreview *owner)
        : m_owner(owner)
    {
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        m_owner->_paintText(painter, event->rect());
    }

private:
    LiveDraftPreview *m_owner;
};

LiveDraftPreview::LiveDraftPreview(const QString &text, std::optional<TextStyle> style, QMargins insets,
                                   QWidget *parent)
    : QScrollArea(parent)
    , _current(text)
    , _stable(text)
    , m_style(std::move(style))
    , m_insets(insets)
{
    setObjectName(QStringLiteral("live-draft-preview"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    m_canvas = new Canvas(this);
    setWidget(m_canvas);
    // The draft sits on whatever its owner paints (setWidget turns the fill on).
    m_canvas->setAutoFillBackground(false);

    _chunkController = new QVariantAnimation(this);
    _chunkController->setDuration(chunkMs);
    _chunkController->setStartValue(0.0);
    _chunkController->setEndValue(1.0);
    connect(_chunkController, &QVariantAnimation::valueChanged, m_canvas, [this] { m_canvas->update(); });

    // Forwards over 700 ms, then backwards over 700 ms, without end.
    _cursorController = new QVariantAnimation(this);
    _cursorController->setDuration(2 * cursorMs);
    _cursorController->setStartValue(0.0);
    _cursorController->setKeyValueAt(0.5, 1.0);
    _cursorController->setEndValue(0.0);
    _cursorController->setLoopCount(-1);
    connect(_cursorController, &QVariantAnimation::valueChanged, m_canvas, [this] { m_canvas->update(); });

    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setDuration(scrollMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { verticalScrollBar()->setValue(value.toInt()); });

    // Started before the setting is read: _reduceMotion begins as false, so
    // platformSettingsChanged returns early when motion is allowed and would not start the cursor
    // itself.
    _cursorController->start();
    platformSettingsChanged();
}

LiveDraftPreview::~LiveDraftPreview()
{
    // The animations are child objects and outlive this body, so they are stopped while the canvas
    // and the scroll bar their slots use still exist.
    _chunkController->stop();
    _cursorController->stop();
    m_scrollAnimation->stop();
}

qreal LiveDraftPreview::chunkOpacity() const
{
    // A stopped animation means the tail has settled, which also holds before the first piece
    // arrives.
    if (_chunkController->state() == QAbstractAnimation::Stopped)
        return 1.0;
    return _chunkController->currentValue().toReal();
}

qreal LiveDraftPreview::cursorOpacity() const
{
    if (_reduceMotion)
        return 0.55;
    // Maps the animation's 0 to 1 onto 0.15 to 0.55; reduced motion holds the upper end.
    return 0.15 + 0.4 * _cursorController->currentValue().toReal();
}

bool LiveDraftPreview::isScrollAnimating() const
{
    return m_scrollAnimation->state() == QAbstractAnimation::Running;
}

TextStyle LiveDraftPreview::effectiveStyle() const
{
    if (m_style)
        return *m_style;
    return appText(this).body().withColor(0xFF000000);
}

void LiveDraftPreview::platformSettingsChanged()
{
    const bool reduce = PlatformUi::current().reduceMotion();
    if (reduce == _reduceMotion)
        return;
    _reduceMotion = reduce;
    if (reduce) {
        _showPieceAtOnce();
        _cursorController->pause();
        _cursorController->setCurrentTime(cursorMs); // the end value
    } else {
        _cursorController->start();
    }
    m_canvas->update();
}

void LiveDraftPreview::_showPieceAtOnce()
{
    _chunkController->stop();
    _chunkController->setCurrentTime(chunkMs);
}

void LiveDraftPreview::setText(const QString &text)
{
    if (text == _current)
        return;
    // With "ab" shown and "abcd" coming in, _stable becomes "ab" and _fresh "cd". An empty
    // _current is a prefix of everything, so a first text fades in whole. A text that does not
    // extend the shown one is a rewrite and settles at once.
    if (text.startsWith(_current)) {
        // The draft grew: what was shown settles (an older tail still fading
        // joins it at full strength) and the new tail fades in.
        _stable = _current;
        _fresh = text.mid(_current.size());
        _current = text;
        _relayout();
        if (!_reduceMotion) {
            // start() does nothing on a running animation, so it is stopped and rewound first; a
            // piece that arrives in the middle of a fade gets its own full 200 ms.
            _chunkController->stop();
            _chunkController->setCurrentTime(0);
            _chunkController->start();
            _followTail(false);
            return;
        }
    } else {
        _stable = text;
        _fresh.clear();
        _current = text;
        _relayout();
    }
    // Reached by a rewrite and, under reduced motion, by a grown text too.
    _showPieceAtOnce();
    _followTail(true);
    m_canvas->update();
}

void LiveDraftPreview::_followTail(bool jump)
{
    QPointer<LiveDraftPreview> self(this);
    // The bar's maximum is read when the timer fires, not now, since it follows from the canvas
    // size that was just set.
    QTimer::singleShot(0, this, [self, jump] {
        if (!self)
            return;
        QScrollBar *bar = self->verticalScrollBar();
        const int target = bar->maximum();
        // An animation still heading for an older end would go on overwriting the bar's value.
        self->m_scrollAnimation->stop();
        if (jump || self->_reduceMotion || bar->value() == target) {
            bar->setValue(target);
            return;
        }
        self->m_scrollAnimation->setStartValue(bar->value());
        self->m_scrollAnimation->setEndValue(target);
        self->m_scrollAnimation->start();
    });
}

void LiveDraftPreview::_relayout()
{
    // At least 1, so insets wider than the viewport still leave a positive line width.
    const int width = qMax(1, viewport()->width() - m_insets.left() - m_insets.right());
    // Kept without taking off the insets, because resizeEvent compares it with the bare viewport
    // width.
    m_laidWidth = viewport()->width();
    const TextStyle style = effectiveStyle();
    QString all = _stable + _fresh + cursorText;
    // Plain text: line breaks become line separators, nothing else is interpreted.
    all.replace(QLatin1Char('\n'), QChar::LineSeparator);
    m_layout.clearLayout();
    m_layout.setText(all);
    m_layout.setFont(style.toFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    const qreal lineHeight = style.lineHeight();
    qreal y = 0;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(width);
        const qreal extra = qMax<qreal>(0, lineHeight - line.height());
        line.setPosition(QPointF(0, y + extra / 2));
        y += qMax<qreal>(lineHeight, line.height());
    }
    m_layout.endLayout();
    ++m_layoutCount;

    // Offsets into the laid out text. They hold because each line break was replaced by exactly
    // one character. With 2 settled and 2 fresh characters the cursor text begins at 4 and the
    // whole ends at 6.
    const int stableEnd = int(_stable.size());
    const int freshEnd = stableEnd + int(_fresh.size());
    const int textEnd = int(all.size());
    m_lines.clear();
    m_lines.reserve(m_layout.lineCount());
    for (int i = 0; i < m_layout.lineCount(); ++i) {
        const QTextLine line = m_layout.lineAt(i);
        LineRuns runs;
        runs.top = line.y();
        runs.bottom = line.y() + line.height();
        const int from = line.textStart();
        const int to = from + line.textLength();
        // Cuts the part from start to end down to this line's characters. For a line holding 10 to
        // 20 and a stableEnd of 14, the settled part gets 10 to 14 and the fresh part the rest; a
        // part that misses the line gives an empty list.
        auto piece = [&](int start, int end) {
            const int a = qMax(start, from);
            const int b = qMin(end, to);
            return a < b ? line.glyphRuns(a, b - a) : QList<QGlyphRun>();
        };
        runs.stable = piece(0, stableEnd);
        runs.fresh = piece(stableEnd, freshEnd);
        runs.cursor = piece(freshEnd, textEnd);
        m_lines.append(std::move(runs));
    }

    // The height is rounded up so the last line is not cut off.
    m_canvas->resize(viewport()->width(), int(std::ceil(y)) + m_insets.top() + m_insets.bottom());
    m_canvas->update();
}

void LiveDraftPreview::_paintText(QPainter &painter, const QRect &exposed) const
{
    const QColor color = QColor::fromRgba(effectiveStyle().color);
    const QPointF origin(m_insets.left(), m_insets.top());
    QColor freshColor = color;
    // The opacity multiplies the style's own alpha: a colour at alpha 0.5 halfway through the fade
    // is drawn at 0.25.
    freshColor.setAlphaF(float(color.alphaF() * chunkOpacity()));
    QColor cursorColor = color;
    cursorColor.setAlphaF(float(color.alphaF() * cursorOpacity()));
    auto drawRuns = [&](const QList<QGlyphRun> &runs, const QColor &pen) {
        if (runs.isEmpty())
            return;
        painter.setPen(pen);
        for (const QGlyphRun &run : runs)
            painter.drawGlyphRun(origin, run);
    };
    // Only the lines inside the exposed band.
    const qreal top = exposed.top() - origin.y();
    // QRect::bottom() is the last row inside the rectangle, hence the 1 added.
    const qreal bottom = exposed.bottom() + 1 - origin.y();
    // The lines are stored from top to bottom, so a binary search finds the first one that reaches
    // into the band.
    auto it = std::lower_bound(m_lines.cbegin(), m_lines.cend(), top,
                               [](const LineRuns &line, qreal y) { return line.bottom < y; });
    for (; it != m_lines.cend() && it->top <= bottom; ++it) {
        drawRuns(it->stable, color);
        drawRuns(it->fresh, freshColor);
        drawRuns(it->cursor, cursorColor);
    }
}

void LiveDraftPreview::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // A change of height alone leaves the line breaks as they are and needs no new layout.
    if (viewport()->width() != m_laidWidth)
        _relayout();
}

void LiveDraftPreview::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    if (m_firstShow) {
        m_firstShow = false;
        // The width is still -1 when neither setText nor a resize has laid the text out before the
        // first show.
        if (m_laidWidth < 0)
            _relayout();
        _followTail(true);
    }
}

} // namespace norvash
