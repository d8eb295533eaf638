/*
 * Draws a transcript with emphasized speaker labels and keeps the UI thread free while a very long
 * one is laid out. setText() joins the lines into m_joined and records the label ranges, and the
 * later steps read those two. A short or line-limited text is laid out directly by _laidOut(),
 * which keeps its last result. A long one without a limit goes to a worker that returns just the
 * line breaks; until the first ones arrive, the height is an estimate and a placeholder is
 * painted. _wantLines(), _startLines() and _takeLines() form a circle that ends when the breaks
 * fit, and m_generation marks results that are outdated.
 */
#include "shared/speakers/TranscriptText.h"

#include "core/Text.h"
#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

constexpr QChar kLineBreak(0x2028);
// Has no width and forbids a break beside it. It counts in the positions of m_joined, so
// shownText() and labelFormats() have to allow for it.
constexpr QChar kTranscriptWordJoiner(0x2060);
const QString kSeparator = QStringLiteral(": ");

bool isSpeakerLabel(QStringView text)
{
    return text == u"선생님" || text == u"상대" || text == u"불확실";
}

QTextOption wrapOption()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Breaks the text into lines of the width, at most `maxLines` of them (0: no
// limit), one line height apart; gives the number of lines kept. `stop`, when
// set, ends the work early. Runs on the UI thread and on workers alike, so it
// touches nothing but its arguments.
int breakIntoLines(QTextLayout &layout, const QString &text, const QList<QTextLayout::FormatRange> &formats,
                   const TextStyle &style, int width, int maxLines, bool *elided,
                   const std::atomic_bool *stop = nullptr)
{
    layout.setText(text);
    layout.setFont(style.toFont());
    layout.setTextOption(wrapOption());
    layout.setFormats(formats);
    int count = 0;
    *elided = false;
    layout.beginLayout();
    for (;;) {
        // Checked before each line, so a stop also takes effect within one long utterance; the
        // count is then partial and the worker discards it. Relaxed order is enough, as the flag
        // guards no other data.
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The line past the limit is created just to learn that text remains. With a limit of 2, a
        // third valid line sets `elided` and the count stays 2, although the layout now holds that
        // line: callers must go by the count.
        if (maxLines > 0 && count == maxLines) {
            *elided = true;
            break;
        }
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, count * style.lineHeight() + (style.lineHeight() - line.height()) / 2));
        ++count;
    }
    layout.endLayout();
    return count;
}

} // namespace

TranscriptText::TranscriptText(const QString &text, TextRole role, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_role(role)
    , m_maxLines(qMax(0, maxLines))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setText(text);
}

TranscriptText::~TranscriptText()
{
    // The worker holds its own copies and its result goes to a watcher that
    // dies with the widget; it only has to stop early.
    if (m_jobStop)
        m_jobStop->store(true);
}

QList<TranscriptTextLine> TranscriptText::_lines(const QString &text)
{
    static const QRegularExpression marker = text::regex(QStringLiteral("^--:--\\s*"));
    QList<TranscriptTextLine> lines;
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (QString line : parts) {
        // The marker goes first, or it would be taken as part of the label behind it and the label
        // would not match.
        line.remove(marker);
        // The first separator decides: "선생님: 네: 좋아요" gives the label 선생님 and the rest "네: 좋아요".
        // Not found (-1) or at the very start (0) means no label.
        const qsizetype colon = line.indexOf(kSeparator);
        if (colon >= 1 && isSpeakerLabel(QStringView(line).left(colon)))
            lines.append({line.left(colon), line.mid(colon + kSeparator.size())});
        else
            lines.append({QString(), line});
    }
    return lines;
}

QRgb TranscriptText::labelColor(const QString &label)
{
    return label == u"불확실" ? tokens::muted : tokens::ink;
}

void TranscriptText::setText(const QString &text)
{
    m_text = text;
    m_joined.clear();
    m_formats.clear();
    const QList<TranscriptTextLine> lines = _lines(text);
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            m_joined += kLineBreak;
        const TranscriptTextLine &line = lines[i];
        if (!line.label.isEmpty()) {
            QTextCharFormat format;
            format.setFontWeight(600);
            format.setForeground(QColor::fromRgba(labelColor(line.label)));
            const QString head = line.label + kSeparator;
            // The range starts at the length joined so far and includes the separator: a first
            // line labelled 선생님 gets start 0 and length 3 + 2 = 5. Ranges come out ascending and
            // without overlap, which the worker's single pass and the binary search in
            // _paintAside() rely on.
            m_formats.append({int(m_joined.size()), int(head.size()), format});
            m_joined += head;
        }
        m_joined += keepKoreanWordsTogether(line.rest);
    }
    m_paragraphs = int(qMax<qsizetype>(1, lines.size()));
    _forgetLayout();
    updateGeometry();
    update();
}

QString TranscriptText::shownText() const
{
    QString shown = m_joined;
    shown.remove(kTranscriptWordJoiner);
    shown.replace(kLineBreak, QLatin1Char('\n'));
    return shown;
}

QList<QTextLayout::FormatRange> TranscriptText::labelFormats() const
{
    // Ranges in the shown text (joiners removed).
    QList<QTextLayout::FormatRange> out;
    for (QTextLayout::FormatRange range : m_formats) {
        // Each joiner before the label moves it left: a start of 12 with 4 joiners ahead becomes
        // 8. The labels hold no joiners, so the length stays.
        range.start -= int(m_joined.left(range.start).count(kTranscriptWordJoiner));
        out.append(range);
    }
    return out;
}

TextStyle TranscriptText::_style() const
{
    return appText(this).style(m_role);
}

int TranscriptText::_layout(QTextLayout &layout, int width, bool *elided) const
{
    ++m_layoutsMade;
    return breakIntoLines(layout, m_joined, m_formats, _style(), width, m_maxLines, elided);
}

const TranscriptText::Laid &TranscriptText::_laidOut(int width) const
{
    const TextStyle style = _style();
    if (!m_laid || m_laid->width != width || m_laid->style != style) {
        auto laid = std::make_unique<Laid>();
        laid->width = width;
        laid->style = style;
        laid->count = _layout(laid->layout, width, &laid->elided);
        m_laid = std::move(laid);
    }
    return *m_laid;
}

// m_breaks is dropped before _wantLines(), which returns at once when the breaks match, and the
// generation rises before it so that a running worker counts as outdated.
void TranscriptText::_forgetLayout()
{
    m_laid.reset();
    m_heights.forget();
    ++m_generation;
    m_breaks.reset();
    _wantLines();
}

bool TranscriptText::_laysOutAside() const
{
    // A line limit stops the layout after a few lines: that stays here.
    return m_maxLines == 0 && m_joined.size() > kLaidOutAside;
}

// Can be called after any change. It starts nothing while the widget is hidden or has no width;
// showEvent() and resizeEvent() ask again.
void TranscriptText::_wantLines()
{
    if (!_laysOutAside() || !isVisible() || width() <= 0)
        return;
    const TextStyle style = _style();
    if (m_breaks && m_breaks->width == width() && m_breaks->style == style)
        return;
    // One worker runs at a time. An outdated one is only told to stop; its finished handler calls
    // this method again, which then queues the new run.
    if (m_job) {
        if (m_jobWidth != width() || m_jobGeneration != m_generation || m_jobStyle != style)
            m_jobStop->store(true);
        return;
    }
    // Resizes come in bursts while the layouts around settle: one worker for
    // the width they leave.
    if (!m_startQueued) {
        m_startQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_startQueued = false;
            _startLines();
        });
    }
}

void TranscriptText::_startLines()
{
    if (m_job || !_laysOutAside() || !isVisible() || width() <= 0)
        return;
    const TextStyle style = _style();
    if (m_breaks && m_breaks->width == width() && m_breaks->style == style)
        return;
    m_jobWidth = width();
    m_jobGeneration = m_generation;
    m_jobStyle = style;
    // Each job gets its own flag, so a stop meant for an earlier worker cannot reach this one.
    m_jobStop = std::make_shared<std::atomic_bool>(false);
    auto *job = new BreaksJob(this);
    m_job = job;
    // Connected before setFuture(), so that a worker that finishes at once is still noticed.
    connect(job, &BreaksJob::finished, this, [this, job] {
        const std::shared_ptr<const Breaks> breaks = job->result();
        job->deleteLater();
        // Cleared before _wantLines(), which would otherwise take the job for a running one and
        // start nothing. _takeLines() comes in between so that fitting breaks end the circle.
        m_job = nullptr;
        m_jobStop.reset();
        _takeLines(breaks);
        _wantLines();
    });
    job->setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(),
        [text = m_joined, formats = m_formats, style, width = m_jobWidth, generation = m_generation,
         stop = m_jobStop]() -> std::shared_ptr<const Breaks> {
            auto breaks = std::make_shared<Breaks>();
            breaks->style = style;
            breaks->width = width;
            breaks->generation = generation;
            // One utterance at a time: an utterance always starts a line, so
            // its lines are the ones the whole text would give, and a layout
            // holding thousands of label ranges at once takes time that grows
            // with their square before its first line.
            auto range = formats.cbegin();
            // The bound is inclusive so that an empty last utterance still gets its line: one
            // letter and a line break make size 2, and the second round runs with `from` 2 and
            // empty text.
            for (qsizetype from = 0; from <= text.size() && !stop->load(); ++from) {
                qsizetype to = text.indexOf(kLineBreak, from);
                if (to < 0)
                    to = text.size();
                QList<QTextLayout::FormatRange> own;
                // `range` moves on from utterance to utterance and is never set back. Starts are
                // made relative to `from`, as each layout counts from 0.
                for (; range != formats.cend() && range->start < to; ++range)
                    own.append({int(range->start - from), range->length, range->format});
                QTextLayout layout;
                bool elided = false;
                const int count =
                    breakIntoLines(layout, text.mid(from, to - from), own, style, width, 0, &elided, stop.get());
                for (int i = 0; i < count; ++i) {
                    const QTextLine line = layout.lineAt(i);
                    breaks->lines.append({int(from) + line.textStart(), line.textLength()});
                }
                from = to;
            }
            // Read once more after the loop: the flag never returns to false, so an utterance cut
            // short inside breakIntoLines() is noticed here too.
            breaks->stopped = stop->load();
            if (breaks->stopped)
                breaks->lines.clear();
            return breaks;
        }));
}

void TranscriptText::_takeLines(const std::shared_ptr<const Breaks> &breaks)
{
    // The width is not compared: breaks of a former width still serve the estimate and the
    // painting until _wantLines() brings new ones.
    if (!breaks || breaks->stopped || breaks->generation != m_generation || breaks->style != _style())
        return;
    ++m_layoutsMade;
    m_breaks = breaks;
    updateGeometry();
    update();
}

int TranscriptText::_estimatedLines(int width, const TextStyle &style) const
{
    width = qMax(1, width);
    if (m_breaks && m_breaks->style == style) {
        const int known = int(m_breaks->lines.size());
        if (m_breaks->width == width)
            return known;
        // Scales by width: 300 lines known at width 400 become 200 at 600.
        return int(std::ceil(double(known) * m_breaks->width / width));
    }
    // Nothing laid out yet: the text's units at the mean advance of its
    // beginning, and each paragraph's last line half full.
    if (m_unitAdvance <= 0 || m_unitAdvanceStyle != style) {
        const QString sample = m_joined.left(512);
        m_unitAdvance = QFontMetricsF(style.toFont()).horizontalAdvance(sample) / qMax<qsizetype>(1, sample.size());
        m_unitAdvanceStyle = style;
    }
    // 10000 units of advance 8 over a width of 400 make 200 lines, and 100 paragraphs add 50. The
    // result is never below the paragraph count, since each takes at least one line.
    const double lines = double(m_joined.size()) * m_unitAdvance / width + m_paragraphs / 2.0;
    return qMax(m_paragraphs, int(std::ceil(lines)));
}

bool TranscriptText::isElided(int width) const
{
    // Without a line limit nothing is cut.
    if (_laysOutAside())
        return false;
    return _laidOut(width).elided;
}

int TranscriptText::heightForWidth(int width) const
{
    const TextStyle style = _style();
    if (_laysOutAside())
        return int(std::ceil(qMax(1, _estimatedLines(width, style)) * style.lineHeight()));
    // m_heights is asked by width alone, so heights kept for another style have to go first.
    if (style != m_heightsStyle) {
        m_heights.forget();
        m_heightsStyle = style;
    }
    return m_heights.heightFor(width, [&](int asked) {
        return int(std::ceil(qMax(1, _laidOut(asked).count) * style.lineHeight()));
    });
}

QSize TranscriptText::sizeHint() const
{
    const int width = 320;
    return {width, heightForWidth(width)};
}

QSize TranscriptText::minimumSizeHint() const
{
    return {0, int(std::ceil(_style().lineHeight()))};
}

void TranscriptText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _wantLines();
}

void TranscriptText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _wantLines();
}

bool TranscriptText::event(QEvent *event)
{
    // The style is looked up through the widget, so a new parent can change it just as a theme
    // change can.
    if (event->type() == themeChangeEventType() || event->type() == QEvent::ParentChange) {
        _forgetLayout();
        updateGeometry();
        update();
    }
    return QWidget::event(event);
}

void TranscriptText::_paintAside(QPainter &painter, const QRect &exposed, const TextStyle &style)
{
    const QFont font = style.toFont();
    if (!m_breaks) {
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(tokens::muted));
        painter.drawText(QRectF(0, 0, width(), style.lineHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("불러오는 중…"));
        return;
    }
    // Each line shown is laid out again on its own from where the worker
    // broke the text: a screenful is a few dozen short lines.
    const QList<QPair<int, int>> &lines = m_breaks->lines;
    const int first = qMax(0, int(std::floor(exposed.top() / style.lineHeight())));
    const int last = qMin(int(lines.size()) - 1, int(std::floor(exposed.bottom() / style.lineHeight())));
    painter.setPen(QColor::fromRgba(style.color));
    for (int i = first; i <= last; ++i) {
        // The positions fit m_joined because setText() drops m_breaks and _takeLines() refuses
        // results of an older generation.
        const int start = lines[i].first;
        const int end = start + lines[i].second;
        QList<QTextLayout::FormatRange> formats;
        // Read through const iterators: the list is shared with a running
        // worker and must not be copied here.
        auto range = std::partition_point(m_formats.cbegin(), m_formats.cend(),
                                          [start](const QTextLayout::FormatRange &r) { return r.start + r.length <= start; });
        for (; range != m_formats.cend() && range->start < end; ++range) {
            const int from = qMax(start, range->start);
            // Clips the label to this line and counts from the line's start: a label over 0 to 5
            // on a line from 3 to 20 gives start 0 and length 2.
            formats.append({from - start, qMin(end, range->start + range->length) - from, range->format});
        }
        QTextLayout layout(m_joined.mid(start, end - start), font);
        layout.setTextOption(wrapOption());
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            // Uses the width the breaks were made for, not the present one; a narrower one could
            // wrap the line before its text ends.
            line.setLineWidth(qMax(1, m_breaks->width));
            line.setPosition(QPointF(0, i * style.lineHeight() + (style.lineHeight() - line.height()) / 2));
        }
        layout.endLayout();
        if (line.isValid())
            line.draw(&painter, QPointF(0, 0));
    }
}

void TranscriptText::paintEvent(QPaintEvent *event)
{
    const TextStyle style = _style();
    if (_laysOutAside()) {
        QPainter painter(this);
        _paintAside(painter, event->rect(), style);
        return;
    }
    const Laid &laid = _laidOut(width());
    const QTextLayout &layout = laid.layout;
    const bool elided = laid.elided;
    const int count = laid.count;
    const QRect exposed = event->rect();
    QPainter painter(this);
    painter.setPen(QColor::fromRgba(style.color));
    for (int i = 0; i < count; ++i) {
        QTextLine line = layout.lineAt(i);
        // Only the lines in the part being painted: a long transcript in a
        // scroll area shows a few of its thousands of lines.
        if (line.y() + line.height() < exposed.top() || line.y() > exposed.bottom())
            continue;
        if (!(elided && i == count - 1)) {
            line.draw(&painter, QPointF(0, 0));
            continue;
        }
        // The last line kept ends in an ellipsis.
        QString rest = m_joined.mid(line.textStart());
        rest.remove(kTranscriptWordJoiner);
        rest.replace(kLineBreak, QLatin1Char(' '));
        const QFontMetricsF metrics(style.toFont());
        painter.setFont(style.toFont());
        // The added ellipsis matters when the rest, its line breaks now spaces, happens to fit the
        // width; otherwise elidedText() cuts it and puts in its own.
        painter.drawText(QRectF(0, line.y(), width(), line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width()));
    }
}

} // namespace norvash
