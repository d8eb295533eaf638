/*
 * Shows wrapped text that keeps each word on one line as long as the word fits there. setText()
 * puts invisible joiners inside the runs between spaces, and wrapLines() fills each line and then
 * takes it back to a permitted break. Measuring and painting share one laid-out copy, valid for a
 * single width and style, beside the remembered natural width and heights. _restyle() drops all of
 * these when the text, role, weight or line limit changes. Joiners stay internal: the accessible
 * name, lines() and the ellipsis text come without them.
 */
#include "ui/KoreanWordText.h"

#include "core/Text.h"
#include "ui/AppTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

constexpr QChar wordJoiner(0x2060);

// A text longer than this is laid out again for each paint rather than held:
// its layout would take tens of bytes per character for as long as it shows.
constexpr qsizetype kLongestKeptLayout = 4096;

// Sets *width to the UTF-16 units the character takes, which callers use to step on: 2 for a
// surrogate pair, otherwise 1, also for a lone surrogate.
bool isSpaceAt(const QString &text, qsizetype index, qsizetype *width)
{
    const QChar c = text.at(index);
    if (c.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        *width = 2;
        return text::isWhiteSpace(QChar::surrogateToUcs4(c, text.at(index + 1)));
    }
    *width = 1;
    return text::isWhiteSpace(c);
}

// Puts a joiner between graphemes and not between code units, so surrogate pairs and combining
// marks stay whole. A run of three syllables grows from 3 units to 5, and the result stays below
// the reserved double size. The script is not checked, so Latin words are joined too.
QString joinRun(const QString &run)
{
    if (run.size() < 2)
        return run;
    QString out;
    out.reserve(run.size() * 2);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, run);
    qsizetype start = 0;
    qsizetype next = finder.toNextBoundary();
    while (next != -1 && start < run.size()) {
        if (start > 0)
            out += wordJoiner;
        out += QStringView(run).mid(start, next - start);
        start = next;
        next = finder.toNextBoundary();
    }
    return out;
}

// Letter spacing would otherwise count the invisible joiners too, making
// joined text narrower than the same text without them.
void prepareLayout(QTextLayout &layout, const QString &text, const QFont &font, QTextOption::WrapMode wrap)
{
    layout.setText(text);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    // With no letter spacing the joiners take no extra room, so the formats for each of them can
    // be skipped.
    if (qFuzzyIsNull(font.letterSpacing()))
        return;
    QFont flat = font;
    flat.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    QTextCharFormat format;
    format.setFont(flat);
    QList<QTextLayout::FormatRange> ranges;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == wordJoiner)
            ranges.append({static_cast<int>(i), 1, format});
    layout.setFormats(ranges);
}

QString withoutJoiners(QString text)
{
    // Removes joiners that were in the caller's own text as well, since the two kinds cannot be
    // told apart.
    text.remove(wordJoiner);
    return text;
}

// The places where a line may end, as the toolkit's line breaking finds them.
QList<int> lineBreaks(const QString &text)
{
    // The positions are in ascending order, which the binary search in wrapLines() relies on. The
    // finder is moved before its first read, so 0 is left out.
    QList<int> breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        breaks.append(static_cast<int>(at));
    return breaks;
}

// Lays the text out at the width, at most maxLines lines (none: no limit).
// Each line is first filled up to the width anywhere and then taken back to
// the last break opportunity in it, which is what word-boundary wrapping
// gives; the toolkit's own word-boundary mode reads a whole unbreakable run
// again for every line, so a long name would cost the square of its length.
// A run wider than the line still wraps inside itself.
QList<QTextLine> wrapLines(QTextLayout &layout, const QString &text, const QList<int> &breaks, qreal width,
                           int maxLines, bool *elided)
{
    QList<QTextLine> lines;
    if (elided)
        *elided = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // One line beyond the limit is created just to learn whether text is left over. It is not
        // added to the result.
        if (maxLines > 0 && lines.size() == maxLines) {
            if (elided)
                *elided = true;
            break;
        }
        const int start = line.textStart();
        const int end = start + line.textLength();
        // When a space follows, the line already ends at the end of a word and stays as filled.
        if (end < text.size() && !text.at(end).isSpace()) {
            // Finds the last break at or before the end. With breaks at 4, 8 and 11, a line filled
            // from 0 to 6 is taken back to 4. If that break is not past the line's start, the word
            // is wider than the line and stays split where the width ran out.
            auto at = std::upper_bound(breaks.cbegin(), breaks.cend(), end);
            if (at != breaks.cbegin()) {
                --at;
                if (*at != end && *at > start)
                    line.setNumColumns(*at - start);
            }
        }
        lines.append(line);
    }
    layout.endLayout();
    return lines;
}

// Forgets the widths and heights measured so far: the text or its style changed.
void forgetMeasures(std::optional<qreal> &naturalWidth, WidthMeasures &heights)
{
    naturalWidth.reset();
    heights.forget();
}

} // namespace

// A finished layout with the width and style it was made for. The lines are handles into the
// layout, so they are usable only while it lives; keeping both in one object ties their lifetimes
// together.
struct KoreanWordText::Laid {
    int width = 0;
    TextStyle style;
    QTextLayout layout;
    QList<QTextLine> lines;
    bool elided = false;
};

// Copies spaces unchanged and joins each run between them, so a line can end only at the spaces.
// Two words of two syllables with a space between grow from 5 units to 7.
QString keepKoreanWordsTogether(const QString &text)
{
    QString out;
    out.reserve(text.size() * 2);
    qsizetype index = 0;
    while (index < text.size()) {
        qsizetype width = 1;
        if (isSpaceAt(text, index, &width)) {
            out += QStringView(text).mid(index, width);
            index += width;
            continue;
        }
        qsizetype end = index;
        while (end < text.size()) {
            qsizetype w = 1;
            if (isSpaceAt(text, end, &w))
                break;
            end += w;
        }
        out += joinRun(text.mid(index, end - index));
        index = end;
    }
    return out;
}

KoreanWordText::KoreanWordText(const QString &text, TextRole role, QWidget *parent)
    : QWidget(parent)
    , m_role(role)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
}

// Defined here because destroying m_laid needs the complete Laid, which is known only in this
// file.
KoreanWordText::~KoreanWordText() = default;

void KoreanWordText::setText(const QString &text)
{
    m_text = text;
    // The layout ends a line only at a line separator: a line break of the
    // text becomes one.
    m_joined = keepKoreanWordsTogether(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator));
    // The name takes the original text, so assistive technology does not meet the joiners.
    setAccessibleName(text);
    _restyle();
}

void KoreanWordText::setRole(TextRole role)
{
    m_role = role;
    // A style from setTextStyle() outranks the role, so it has to go or the new role would have no
    // effect.
    m_fixedStyle.reset();
    _restyle();
}

void KoreanWordText::setTextStyle(const TextStyle &style)
{
    m_fixedStyle = style;
    _restyle();
}

void KoreanWordText::setWeightOverride(std::optional<int> weight)
{
    m_weight = weight;
    _restyle();
}

void KoreanWordText::setColorOverride(std::optional<QRgb> color)
{
    m_color = color;
    update();
}

void KoreanWordText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void KoreanWordText::setMaxLines(int maxLines)
{
    // Negative limits become 0, which means no limit. The kept layout is matched by width and
    // style alone, so _restyle() must drop it when the limit changes.
    m_maxLines = qMax(0, maxLines);
    _restyle();
}

void KoreanWordText::setOverflow(Overflow overflow)
{
    m_overflow = overflow;
    update();
}

TextStyle KoreanWordText::effectiveStyle() const
{
    TextStyle style = m_fixedStyle ? *m_fixedStyle : appText(this).style(m_role);
    if (m_weight)
        style.weight = *m_weight;
    if (m_color)
        style.color = *m_color;
    return style;
}

// Uses a layout of its own and leaves m_laid alone. The text of each line is copied out because
// the QTextLine handles end with the local layout.
QList<KoreanWordText::LaidLine> KoreanWordText::_layout(int width, bool *elided) const
{
    QList<LaidLine> result;
    QTextLayout layout;
    prepareLayout(layout, m_joined, effectiveStyle().toFont(), QTextOption::WrapAnywhere);
    const QList<QTextLine> lines = wrapLines(layout, m_joined, lineBreaks(m_joined), qMax(1, width), m_maxLines, elided);
    for (const QTextLine &line : lines)
        result.append({m_joined.mid(line.textStart(), line.textLength()), line.textStart(), line.textLength()});
    return result;
}

QStringList KoreanWordText::lines(int width) const
{
    QStringList out;
    const auto laid = _layout(width, nullptr);
    for (const LaidLine &line : laid)
        out.append(text::trim(withoutJoiners(line.text)));
    return out;
}

qreal KoreanWordText::naturalWidthF() const
{
    const TextStyle style = effectiveStyle();
    // The style is read live and can differ from the measured one without a call to _restyle(), so
    // old measures are dropped here before they are used.
    if (m_measuredStyle != style) {
        m_measuredStyle = style;
        forgetMeasures(m_naturalWidth, m_heights);
    }
    if (m_naturalWidth)
        return *m_naturalWidth;
    QTextLayout layout;
    // Manual wrapping ends lines only at line separators, and the huge width below leaves room for
    // each. Two paragraphs of 120.3 and 80 therefore give 120.3, which naturalWidth() rounds up to
    // 121.
    prepareLayout(layout, m_joined, style.toFont(), QTextOption::ManualWrap);
    qreal widest = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(1e6);
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    m_naturalWidth = widest;
    return widest;
}

int KoreanWordText::naturalWidth() const
{
    return static_cast<int>(std::ceil(naturalWidthF()));
}

QSize KoreanWordText::sizeHint() const
{
    const int width = qMax(1, naturalWidth());
    return {width, heightForWidth(width)};
}

QSize KoreanWordText::minimumSizeHint() const
{
    const TextStyle style = effectiveStyle();
    return {0, static_cast<int>(std::ceil(style.lineHeight()))};
}

int KoreanWordText::heightForWidth(int width) const
{
    const TextStyle style = effectiveStyle();
    if (m_measuredStyle != style) {
        m_measuredStyle = style;
        forgetMeasures(m_naturalWidth, m_heights);
    }
    return m_heights.heightFor(width, [&](int w) {
        // Empty text still gets the height of one line. The count is read before the release,
        // which may delete the layout.
        const int count = qMax(1, static_cast<int>(_laidOut(w, style).lines.size()));
        _releaseLongLayout();
        // Rounds the total and not each line: 3 lines of 19.6 make 58.8 and so 59, where rounding
        // each would give 60.
        return static_cast<int>(std::ceil(count * style.lineHeight()));
    });
}

void KoreanWordText::paintEvent(QPaintEvent *)
{
    const TextStyle style = effectiveStyle();
    const QFont font = style.toFont();
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor::fromRgba(style.color));
    painter.setFont(font);

    // The reference and the lines point into m_laid, so nothing in the loop may lay out again or
    // release it.
    const Laid &laid = _laidOut(width(), style);
    const qreal lineHeight = style.lineHeight();
    const bool elided = laid.elided;
    const QList<QTextLine> &lines = laid.lines;

    QFontMetricsF metrics(font);
    for (int i = 0; i < lines.size(); ++i) {
        const QTextLine &line = lines[i];
        // Centres the glyph line in the style's line height: with a height of 24 and a glyph line
        // of 18, the second line starts at 24 + 3 = 27.
        const qreal top = i * lineHeight + (lineHeight - line.height()) / 2.0;
        const bool lastElided = elided && i == lines.size() - 1 && m_overflow == Overflow::ellipsis;
        if (lastElided) {
            // Takes everything from the start of the last line to the end of the text, so the
            // ellipsis stands for all that is left. Separators become spaces because the result is
            // drawn as a single line.
            QString rest = withoutJoiners(m_joined.mid(line.textStart()));
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, width());
            qreal x = 0;
            const qreal w = metrics.horizontalAdvance(shown);
            if (m_alignment & Qt::AlignHCenter)
                x = (width() - w) / 2.0;
            else if (m_alignment & Qt::AlignRight)
                x = width() - w;
            painter.drawText(QPointF(x, top + line.ascent()), shown);
            continue;
        }
        qreal x = 0;
        const qreal w = line.naturalTextWidth();
        if (m_alignment & Qt::AlignHCenter)
            x = (width() - w) / 2.0;
        else if (m_alignment & Qt::AlignRight)
            x = width() - w;
        // Subtracting the line's own position makes x and top the place where it is drawn.
        line.draw(&painter, QPointF(x - line.x(), top - line.y()));
    }
    _releaseLongLayout();
}

// The returned reference holds until the next call with another width or style, _restyle() or
// _releaseLongLayout(). After heightForWidth() has measured a width, a paint at that width finds
// the layout ready.
const KoreanWordText::Laid &KoreanWordText::_laidOut(int width, const TextStyle &style) const
{
    width = qMax(1, width);
    if (m_laid && m_laid->width == width && m_laid->style == style)
        return *m_laid;
    // Made anew: a QTextLayout keeps the lines of an earlier layout.
    m_laid = std::make_unique<Laid>();
    m_laid->width = width;
    m_laid->style = style;
    prepareLayout(m_laid->layout, m_joined, style.toFont(), QTextOption::WrapAnywhere);
    m_laid->lines = wrapLines(m_laid->layout, m_joined, lineBreaks(m_joined), width, m_maxLines, &m_laid->elided);
    return *m_laid;
}

void KoreanWordText::_releaseLongLayout() const
{
    // The size includes the joiners, so an unbroken run of 2049 letters already counts as 4097 and
    // is let go.
    if (m_joined.size() > kLongestKeptLayout)
        m_laid.reset();
}

bool KoreanWordText::event(QEvent *event)
{
    // The style is looked up through this widget, so a new parent may bring a different one.
    if (event->type() == themeChangeEventType() || event->type() == QEvent::ParentChange) {
        _restyle();
    }
    return QWidget::event(event);
}

void KoreanWordText::_restyle()
{
    m_laid.reset();
    m_measuredStyle.reset();
    forgetMeasures(m_naturalWidth, m_heights);
    updateGeometry();
    update();
}

// The label has no parent yet, so the caller must give it one or delete it. Empty overrides leave
// the role's own weight and colour.
KoreanWordText *koreanWordText(const QString &text, TextRole role, std::optional<int> weight, std::optional<QRgb> color)
{
    auto *label = new KoreanWordText(text, role);
    label->setWeightOverride(weight);
    label->setColorOverride(color);
    return label;
}

} // namespace norvash
