#include "shared/speakers/TranscriptText.h"

#include "core/Text.h"
#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace norvash {

namespace {

constexpr QChar kLineBreak(0x2028);
constexpr QChar kTranscriptWordJoiner(0x2060);
const QString kSeparator = QStringLiteral(": ");

bool isSpeakerLabel(QStringView text)
{
    return text == u"선생님" || text == u"상대" || text == u"불확실";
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

QList<TranscriptTextLine> TranscriptText::_lines(const QString &text)
{
    static const QRegularExpression marker = text::regex(QStringLiteral("^--:--\\s*"));
    QList<TranscriptTextLine> lines;
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (QString line : parts) {
        line.remove(marker);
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
            m_formats.append({int(m_joined.size()), int(head.size()), format});
            m_joined += head;
        }
        m_joined += keepKoreanWordsTogether(line.rest);
    }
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
    const TextStyle style = _style();
    layout.setText(m_joined);
    layout.setFont(style.toFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(m_formats);
    int count = 0;
    *elided = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        if (m_maxLines > 0 && count == m_maxLines) {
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

void TranscriptText::_forgetLayout()
{
    m_laid.reset();
    m_heights.forget();
}

bool TranscriptText::isElided(int width) const
{
    return _laidOut(width).elided;
}

int TranscriptText::heightForWidth(int width) const
{
    const TextStyle style = _style();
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

bool TranscriptText::event(QEvent *event)
{
    if (event->type() == themeChangeEventType() || event->type() == QEvent::ParentChange) {
        _forgetLayout();
        updateGeometry();
        update();
    }
    return QWidget::event(event);
}

void TranscriptText::paintEvent(QPaintEvent *event)
{
    const TextStyle style = _style();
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
        painter.drawText(QRectF(0, line.y(), width(), line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width()));
    }
}

} // namespace norvash
