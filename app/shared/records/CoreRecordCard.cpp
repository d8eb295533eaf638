/*
 * Draws one record as a tappable card and decides which sections it shows. _build derives the
 * body, summary, status and headline from the record, then stacks the sections in one content
 * widget that a rebuild deletes and replaces. _HighlightedText measures and paints the lines with
 * search matches in bold, while _HeaderRow places badges, students and date. Two sections change
 * without a rebuild: the record number follows the session's catalogue and the preview follows the
 * card's width. A theme or text size change queues a full rebuild.
 */
#include "shared/records/CoreRecordCard.h"

#include "account/session/SessionCoordinator.h"
#include "core/Text.h"
#include "shared/records/RecordKindIcon.h"
#include "shared/records/RecordPresentation.h"
#include "shared/session/SharedSession.h"
#include "shared/records/TranscribeProgress.h"
#include "ui/AppTheme.h"
#include "ui/KitAccessibility.h"
#include "ui/KitText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

constexpr char16_t kWordJoiner = 0x2060;
const QString kEllipsis = QStringLiteral("…");
// A record of megabytes is laid out no further than this.
constexpr qsizetype kCardTextLength = CoreRecordCard::shownBodyLength;

// The trimmed start of a body, at most kCardTextLength code units and never
// cut inside a surrogate pair.
QString cardText(const QString &body)
{
    // Leading white space is skipped before the length is counted, so a body that opens with blank
    // lines still gets its full share of text.
    qsizetype start = 0;
    while (start < body.size() && text::isWhiteSpace(body.at(start)))
        ++start;
    qsizetype length = std::min(body.size() - start, kCardTextLength);
    // Only a real cut is tested. When the text ends by itself, its last code unit is left alone.
    if (start + length < body.size() && length > 0 && body.at(start + length - 1).isHighSurrogate())
        --length;
    return text::trim(body.mid(start, length));
}

// The text as drawn: word joiners between the grapheme clusters of each word
// so lines break only between words, and the bold runs moved onto it.
struct _Display {
    QString text;
    QList<QTextLayout::FormatRange> formats;
};

// Builds the drawn text while noting where each original code unit lands, then uses that map to
// move the bold runs. For "ab cd" a joiner goes between a and b and between c and d, so the map is
// 0, 2, 3, 4, 6, with 7 for the end. A run at 3 of length 2 becomes one at 4 of length 3.
_Display _display(const QString &text, const QList<std::pair<qsizetype, qsizetype>> &boldRuns)
{
    _Display out;
    // At most one joiner is added per grapheme cluster, so twice the length is enough.
    out.text.reserve(text.size() * 2);
    // One extra entry maps the end of the text, which a run reaching the last character needs.
    QList<qsizetype> at(text.size() + 1, 0);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = graphemes.toNextBoundary();
        // The finder returns -1 when it has no further boundary. Taking the rest of the text then
        // keeps the loop moving and drops nothing.
        if (end <= start)
            end = text.size();
        // No joiner goes next to white space, since that is where a line may break.
        if (start > 0 && !text::isWhiteSpace(text[start - 1]) && !text::isWhiteSpace(text[start]))
            out.text.append(QChar(kWordJoiner));
        for (qsizetype i = start; i < end; ++i) {
            at[i] = out.text.size();
            out.text.append(text[i]);
        }
        start = end;
    }
    at[text.size()] = out.text.size();
    QTextCharFormat bold;
    bold.setFontWeight(700);
    for (const auto &[runStart, runLength] : boldRuns)
        out.formats.append({at[runStart], at[runStart + runLength] - at[runStart], bold});
    return out;
}

QTextOption _wrapping()
{
    QTextOption option;
    // The fallback to breaking anywhere is for a single word wider than the line, which would
    // otherwise run past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The text's occurrences of the trimmed query, left to right, without overlap.
QList<std::pair<qsizetype, qsizetype>> _occurrences(const QString &value, const std::optional<QString> &query)
{
    QList<std::pair<qsizetype, qsizetype>> runs;
    const QString needle = query ? text::trim(*query) : QString();
    // An empty needle matches at every position without moving forward, so the loop below would
    // not end.
    if (needle.isEmpty())
        return runs;
    qsizetype from = 0;
    while (true) {
        const qsizetype found = value.indexOf(needle, from, Qt::CaseSensitive);
        if (found < 0)
            break;
        runs.append({found, needle.size()});
        // The search resumes after the match, not one character on: "aa" in "aaaa" gives runs at 0
        // and 2. Overlapping runs would make overlapping formats.
        from = found + needle.size();
    }
    return runs;
}

// A flat action of the card: an optional icon and a label. It takes its own
// clicks, so they never reach the card's tap.
class _CardTextButton final : public QWidget {
    Q_OBJECT
public:
    using IconPainter = std::function<void(QPainter &, const QRectF &, const QColor &)>;

    _CardTextButton(QString label, std::function<void()> onPressed, IconPainter icon = {}, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_label(std::move(label))
        , m_onPressed(std::move(onPressed))
        , m_icon(std::move(icon))
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_label);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setKitAccessible(this, {QAccessible::Button, true, false, false, false});
    }

    // Adds up the same padding, icon and gap of 4 that paintEvent steps through. A change to one
    // has to be made in the other, or the label is clipped.
    QSize sizeHint() const override
    {
        const TextStyle style = _style();
        const qreal textWidth = QFontMetricsF(style.toFont()).horizontalAdvance(m_label);
        const int iconWidth = m_icon ? _iconSize() + 4 : 0;
        return {int(std::ceil(textWidth)) + iconWidth + 2 * tokens::textButtonPaddingH,
                qMax(tokens::textButtonMinHeight + 4, int(std::ceil(style.lineHeight())) + 2 * tokens::textButtonPaddingV)};
    }

    // The one way to trigger the action, used by the mouse release and open to callers that invoke
    // it by name.
    Q_INVOKABLE void accessiblePress()
    {
        if (m_onPressed) {
            // The action may lead to this button being deleted, for example by a rebuild of the
            // card. Calling a local copy keeps the function object alive until it returns.
            auto action = m_onPressed;
            action();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const TextStyle style = _style();
        QPainter painter(this);
        const QColor color = tokens::color(style.color);
        qreal x = tokens::textButtonPaddingH;
        if (m_icon) {
            const int size = _iconSize();
            m_icon(painter, QRectF(x, (height() - size) / 2.0, size, size), color);
            x += size + 4;
        }
        painter.setFont(style.toFont());
        painter.setPen(color);
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         m_label);
    }
    // Accepting the press makes this button the receiver of the matching release and keeps the
    // card from showing itself pressed.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // Releasing outside the button cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            accessiblePress();
    }
    bool event(QEvent *event) override
    {
        // The second press of a quick pair arrives as a double click and is taken here, so it does
        // not go on to the card. The release after it still triggers the action.
        if (event->type() == QEvent::MouseButtonDblClick) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }

private:
    TextStyle _style() const { return appText(this).button().withColor(tokens::strongSecondary); }
    int _iconSize() const { return int(std::round(_style().pixelSize * 1.1)); }

    QString m_label;
    std::function<void()> m_onPressed;
    IconPainter m_icon;
};

// The child with a gap above it, so that hiding the section hides its gap.
QWidget *_gapped(QWidget *child, int gap, Qt::Alignment alignment = {})
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, gap, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child, 0, alignment);
    return box;
}

} // namespace

// ---------------------------------------------------------------------------

_HighlightedText::_HighlightedText(QString text, std::optional<QString> query, TextStyle style, int maxLines,
                                   QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_boldRuns(_occurrences(m_text, query))
    , m_style(std::move(style))
    , m_maxLines(qMax(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_text);
    // Clicks go to the card around it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void _HighlightedText::setTextStyle(const TextStyle &style)
{
    m_style = style;
    // Both caches were made with the old font and line height, so they are dropped before the new
    // geometry is asked for.
    m_heights.forget();
    m_laid.reset();
    updateGeometry();
    update();
}

namespace {

// Lines of the text at the width, no more than `limit`.
int _linesOf(const QString &value, const TextStyle &style, qreal width, int limit)
{
    const _Display display = _display(value, {});
    QTextLayout layout(display.text, style.toFont());
    layout.setTextOption(_wrapping());
    layout.beginLayout();
    int lines = 0;
    // Stopping at the limit means the result says "at least this many" once it equals the limit.
    // Callers that need to know whether text overflows n lines ask for n + 1.
    while (lines < limit) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A width of zero or less, as before the first layout, is raised to 1 so that the line can
        // be laid out.
        line.setLineWidth(qMax<qreal>(1, width));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// The start of the text that decides its first `lines` lines at the width:
// a start that makes two lines more than those is cut after them, so the cut
// changes none of them. A long text is then shaped no further than it shows.
qsizetype _decidingLength(const QString &value, const TextStyle &style, qreal width, int lines)
{
    // Tries starts of 256, 1024, 4096 and so on, each shaped in full. For two lines, the first
    // start that makes four is returned; if none does, the whole text is needed.
    for (qsizetype length = 256; length < value.size(); length *= 4) {
        // A cut between the halves of a surrogate pair would leave a broken character, so it moves
        // back by one.
        const qsizetype cut = value.at(length - 1).isHighSurrogate() ? length - 1 : length;
        if (_linesOf(value.left(cut), style, width, lines + 2) >= lines + 2)
            return cut;
    }
    return value.size();
}

} // namespace

// Counts lines up to the limit, shaping only the part of the text that can affect them. Empty text
// has 0 lines; heightForWidth raises that to 1 so the widget keeps its height.
int _HighlightedText::lineCount(const QString &value, const TextStyle &style, qreal width, int limit)
{
    if (value.isEmpty())
        return 0;
    const qsizetype length = _decidingLength(value, style, width, limit);
    return _linesOf(length < value.size() ? value.left(length) : value, style, width, limit);
}

bool _HighlightedText::isElided() const
{
    // Asking for one line more than is shown is enough to tell whether something is left over.
    return lineCount(m_text, m_style, width(), m_maxLines + 1) > m_maxLines;
}

int _HighlightedText::heightForWidth(int width) const
{
    // Heights are remembered by width, because a layout may ask for the same width many times and
    // each answer needs text shaping. The result is at least one line and at most m_maxLines.
    return m_heights.heightFor(width, [this](int w) {
        const int lines = qBound(1, lineCount(m_text, m_style, w, m_maxLines), m_maxLines);
        return int(std::ceil(lines * m_style.lineHeight()));
    });
}

// The preferred size is a single line, no wider than 480. The true height comes from
// heightForWidth once the width is known.
QSize _HighlightedText::sizeHint() const
{
    constexpr qreal widest = 480;
    const QFontMetricsF metrics(m_style.toFont());
    // Measured only as far as the widest hint reaches.
    qreal natural = 0;
    // Measures the first 128, 512, 2048 code units and so on, and stops once the width passes the
    // cap, so a long text is not measured to its end.
    for (qsizetype length = 128;; length *= 4) {
        if (length >= m_text.size()) {
            natural = metrics.horizontalAdvance(m_text);
            break;
        }
        natural = metrics.horizontalAdvance(m_text.left(m_text.at(length - 1).isHighSurrogate() ? length - 1 : length));
        if (natural >= widest)
            break;
    }
    return {int(std::ceil(qMin<qreal>(natural, widest))), int(std::ceil(m_style.lineHeight()))};
}

QSize _HighlightedText::minimumSizeHint() const
{
    // A minimum width of 0 lets the text shrink with the card instead of holding it open.
    return {0, int(std::ceil(m_style.lineHeight()))};
}

// The finished layout for one width, kept between paints. The last line refers to data inside the
// layout beside it, so the two have to live and be replaced together.
struct _HighlightedText::Laid {
    int width = 0;
    QTextLayout layout;
    QTextLine last;
    bool elided = false;
};

// Defined after Laid because destroying the cached pointer needs the complete type.
_HighlightedText::~_HighlightedText() = default;

void _HighlightedText::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    const QFont font = m_style.toFont();
    const int w = qMax(1, width());
    // Laid out again only when the width has changed or setTextStyle has dropped the cache; a
    // plain repaint reuses it.
    if (!m_laid || m_laid->width != w) {
        m_laid = std::make_unique<Laid>();
        m_laid->width = w;
        _layOut(*m_laid, font);
    }
    QPainter painter(this);
    painter.setPen(tokens::color(m_style.color));
    m_laid->layout.draw(&painter, QPointF(0, 0));
    if (m_laid->elided && m_laid->last.isValid()) {
        painter.setFont(font);
        // The ellipsis goes right after the text of the last line and on its baseline. _layOut has
        // already made that line narrower by the ellipsis width, so both fit.
        const qreal x = m_laid->last.naturalTextWidth();
        painter.drawText(QPointF(x, m_laid->last.y() + m_laid->last.ascent()), kEllipsis);
    }
}

// Fills the cache for one width: finds out whether text is left over, cuts text and runs to the
// part that matters, then places each line.
void _HighlightedText::_layOut(Laid &laid, const QFont &font) const
{
    const qreal lineHeight = m_style.lineHeight();
    const qreal w = laid.width;
    const bool elided = isElided();
    laid.elided = elided;
    const qreal ellipsisWidth = elided ? QFontMetricsF(font).horizontalAdvance(kEllipsis) : 0;

    // Only the start that decides the lines shown is laid out, with the bold
    // runs inside it.
    const qsizetype length = _decidingLength(m_text, m_style, w, m_maxLines);
    QList<std::pair<qsizetype, qsizetype>> runs;
    for (const auto &[start, runLength] : m_boldRuns)
        if (start < length)
            runs.append({start, qMin(runLength, length - start)});
    const _Display display = _display(length < m_text.size() ? m_text.left(length) : m_text, runs);
    QTextLayout &layout = laid.layout;
    layout.setText(display.text);
    layout.setFont(font);
    layout.setTextOption(_wrapping());
    layout.setFormats(display.formats);
    layout.beginLayout();
    for (int index = 0; index < m_maxLines; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        const bool lastShown = elided && index == m_maxLines - 1;
        line.setLineWidth(lastShown ? qMax<qreal>(1, w - ellipsisWidth) : w);
        line.setPosition(QPointF(0, index * lineHeight + (lineHeight - line.height()) / 2));
        laid.last = line;
    }
    layout.endLayout();
}

// ---------------------------------------------------------------------------

// Kind and AI badges, the student line taking what is left, and the date at
// the right taking at most 45 % of the width.
class CoreRecordCard::_HeaderRow final : public QWidget {
public:
    static constexpr int gap = 8;

    _HeaderRow(QList<QWidget *> badges, _HighlightedText *students, ElidedText *date, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_badges(std::move(badges))
        , m_students(students)
        , m_date(date)
    {
        // The row takes the widgets as children and therefore deletes them. It has no layout;
        // resizeEvent places them by hand.
        for (QWidget *badge : m_badges)
            badge->setParent(this);
        if (m_students)
            m_students->setParent(this);
        m_date->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        int width = 0;
        int height = m_date->sizeHint().height();
        for (QWidget *badge : m_badges) {
            width += badge->sizeHint().width() + 6;
            height = qMax(height, badge->sizeHint().height());
        }
        if (m_students) {
            width += m_students->sizeHint().width() + gap;
            height = qMax(height, m_students->sizeHint().height());
        }
        return {width + m_date->sizeHint().width(), height};
    }
    // A width of 0 keeps long names or dates from forcing the card wider than its column.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int h = height();
        int x = 0;
        for (QWidget *badge : m_badges) {
            const QSize hint = badge->sizeHint();
            badge->setGeometry(x, (h - hint.height()) / 2, hint.width(), hint.height());
            x += hint.width() + 6;
        }
        // The date is measured first because the student line gets only what lies between the
        // badges and the date.
        const int dateWidth = qMin(m_date->sizeHint().width(), int(std::floor(width() * CoreRecordCard::dateShare)));
        const int dateHeight = m_date->sizeHint().height();
        m_date->setGeometry(width() - dateWidth, (h - dateHeight) / 2, dateWidth, dateHeight);
        if (m_students) {
            // x includes the gap of 6 after the last badge, which is replaced by the wider one. A
            // single badge 40 wide gives x = 46 and left = 48; without badges the line starts at
            // 0.
            const int left = x == 0 ? 0 : x - 6 + gap;
            const int right = width() - dateWidth - gap;
            const int lineHeight = m_students->minimumSizeHint().height();
            // When badges and date leave no room, the width becomes 0 rather than negative.
            m_students->setGeometry(left, (h - lineHeight) / 2, qMax(0, right - left), lineHeight);
        }
    }

private:
    QList<QWidget *> m_badges;
    _HighlightedText *m_students;
    ElidedText *m_date;
};

// ---------------------------------------------------------------------------

CoreRecordCard::CoreRecordCard(RecordQueryItem item, std::function<void()> onTap, CoreRecordCardOptions options,
                               QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_onTap(std::move(onTap))
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : Clock::system())
{
    setObjectName(QStringLiteral("record-card-") + m_item.id);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The layout has to exist before _build runs, since _build adds its content widget to it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    _build();
}

CoreRecordCard::~CoreRecordCard() = default;

// Makes the line of student names. With a focus student, that student is left out and the others
// get a prefix; if nobody else is left there is no line at all.
std::optional<QString> CoreRecordCard::_studentLine(const RecordQueryItem &item,
                                                    const std::optional<QString> &focusStudentId)
{
    if (item.studentNames.isEmpty())
        return std::nullopt;
    const QString separator = QStringLiteral(" · ");
    if (!focusStudentId)
        return item.studentNames.join(separator);
    QStringList others;
    for (qsizetype i = 0; i < item.studentNames.size(); ++i) {
        // Names and ids are matched by position. A name with no id at its position cannot be the
        // focus student, so it is kept.
        if (i >= item.studentIds.size() || item.studentIds[i] != *focusStudentId)
            others.append(item.studentNames[i]);
    }
    if (others.isEmpty())
        return std::nullopt;
    return QStringLiteral("함께 ") + others.join(separator);
}

// Decides in order: a search word found in the body but not in the summary shows the preview, a
// body nearly the same as the summary hides it, and otherwise it needs more than two lines at this
// width.
bool CoreRecordCard::_showPreview(const QString &cardBody, const TextStyle &previewStyle, const QString &summary,
                                  qreal contentWidth, const std::optional<QString> &searchQuery)
{
    const QString query = searchQuery ? text::trim(*searchQuery) : QString();
    if (!query.isEmpty() && cardBody.contains(query) && !summary.contains(query))
        return true;
    if (_nearlySame(cardBody, summary))
        return false;
    // Counting stops at 3, which is all that the comparison needs.
    return _HighlightedText::lineCount(cardBody, previewStyle, contentWidth, 3) > 2;
}

// Builds the whole card from m_item and m_options, replacing what was there. The derived text
// fields are set first because the sections below, and later _refreshPreview, read them.
void CoreRecordCard::_build()
{
    // Deletes every section of the previous build. The pointers into it are cleared at once, and a
    // width of -1 makes the next _refreshPreview decide afresh.
    delete m_content;
    m_recordNumber = nullptr;
    m_preview = nullptr;
    m_previewWidth = -1;

    // Remembers the text size used here, so that event() can tell when the card has moved to a
    // place with another one.
    m_builtStep = appFontSizeOf(this);
    const AppSemanticTypography text = appText(this);
    const RecordQueryItem &item = m_item;
    const std::optional<QString> &query = m_options.searchQuery;

    const QString ownBody = item.body ? cardText(*item.body) : QString();
    // The fallback body is used only when the record's own body is missing or blank.
    m_cardBody = !ownBody.isEmpty() ? ownBody : (m_options.fallbackBody ? cardText(*m_options.fallbackBody) : QString());
    // Whether the search word is in the body, also beyond the part shown.
    const QString searchWord = query ? text::trim(*query) : QString();
    // Searches the full body, since m_cardBody may be cut before the match. The fallback is
    // searched only when it is the body shown.
    m_bodyHasQuery = !searchWord.isEmpty()
        && ((item.body && item.body->contains(searchWord))
            || (ownBody.isEmpty() && m_options.fallbackBody && m_options.fallbackBody->contains(searchWord)));
    m_summary = _recordSummary(item);
    m_status = _recordStatus(item, m_cardBody, true, m_clock);
    // A status outranks the summary, and the summary outranks the body. When the body is the
    // headline, its white space is collapsed so line breaks do not use up the two lines.
    m_headline = m_status ? *m_status : !m_summary.isEmpty() ? m_summary : _collapseWhiteSpace(m_cardBody);

    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    static_cast<QVBoxLayout *>(layout())->addWidget(m_content);

    // 1. Kind, AI, students and date.
    QList<QWidget *> badges;
    auto *kind = new ui::phone::DBadge(recordKindLabel(item.kind), ui::phone::BadgeTone::neutral);
    kind->setObjectName(QStringLiteral("record-card-kind"));
    badges.append(kind);
    // The AI badge marks a headline taken from the extraction. A status headline, or a summary of
    // the record's own, gets none.
    if (!m_status && !m_summary.isEmpty() && !item.summary && item.extractionSummary) {
        auto *ai = new ui::phone::DBadge(QStringLiteral("AI"), ui::phone::BadgeTone::violet, KitIcon::sparkle);
        ai->setObjectName(QStringLiteral("record-card-ai"));
        badges.append(ai);
    }
    _HighlightedText *students = nullptr;
    if (const std::optional<QString> line = _studentLine(item, m_options.focusStudentId)) {
        students = new _HighlightedText(*line, query, text.body().withWeight(600), 1);
        students->setObjectName(QStringLiteral("record-card-students"));
    }
    auto *date = new ElidedText(recordWhenLabel(item.occurredAt, item.kind, item.period, m_clock), TextRole::caption);
    date->setObjectName(QStringLiteral("record-card-date"));
    date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(new _HeaderRow(badges, students, date));

    // 2. The record number, shown only where the catalogue switches it on.
    if (item.recordNo && !item.recordNo->isEmpty()) {
        auto *number = new ElidedText(*item.recordNo, TextRole::caption);
        number->setObjectName(QStringLiteral("record-card-record-no"));
        m_recordNumber = _gapped(number, 6);
        column->addWidget(m_recordNumber);
        // The section is built whenever the record has a number; whether it shows is decided apart
        // from the build, because the session may not be reachable from the card yet.
        _refreshRecordNumber();
    }

    // 3. The headline: a status in a muted colour and never highlighted.
    TextStyle headlineStyle = text.body();
    if (m_status)
        headlineStyle = headlineStyle.withColor(tokens::muted);
    auto *headline = new _HighlightedText(m_headline, m_status ? std::nullopt : query, headlineStyle, 2);
    headline->setObjectName(QStringLiteral("record-card-headline"));
    column->addWidget(_gapped(headline, 10));

    // 4. On-device transcription of a transcribe-only session.
    if (item.sessionPipeline == QLatin1StringView("transcribe_only") && m_cardBody.isEmpty()
        && item.sessionStatus != QLatin1StringView("failed") && item.sessionId) {
        // Progress appears only while there is no body to show, the session has not failed and its
        // id is known.
        auto *progress = new TranscribeProgress(std::nullopt, item.sessionId, false, QMargins(0, 8, 0, 0),
                                                m_options.clock);
        progress->setObjectName(QStringLiteral("record-card-progress"));
        column->addWidget(progress);
    }

    // 5. Cancelling a recording that waits for the phone.
    if (item.recordingState == QLatin1StringView("awaiting_phone") && m_options.onCancelPhoneRelay) {
        auto *cancel = new _CardTextButton(QStringLiteral("취소"), m_options.onCancelPhoneRelay);
        cancel->setObjectName(QStringLiteral("record-card-cancel"));
        column->addWidget(cancel, 0, Qt::AlignRight);
    }

    // 6. The body under a summary headline, when it adds something.
    if (!m_status && !m_summary.isEmpty() && !m_cardBody.isEmpty()) {
        // Created whenever there is a summary and a body, even if it ends up hidden, because the
        // decision depends on the width and is made again on each resize.
        m_preview = new _HighlightedText(m_cardBody, query, text.bodyMuted(), 2);
        m_preview->setObjectName(QStringLiteral("record-card-preview"));
        auto *box = _gapped(m_preview, 4);
        box->setObjectName(QStringLiteral("record-card-preview-box"));
        column->addWidget(box);
        _refreshPreview();
    }

    // 7. Strength, concern and risk.
    const bool noFocus = !m_options.focusStudentId;
    if (!item.studentNames.isEmpty() && ((noFocus && (item.hasStrength || item.hasConcern)) || item.riskFlag)) {
        QList<QWidget *> marks;
        if (noFocus && item.hasStrength)
            marks.append(new ui::phone::DBadge(QStringLiteral("강점"), ui::phone::BadgeTone::green));
        if (noFocus && item.hasConcern)
            marks.append(new ui::phone::DBadge(QStringLiteral("걱정"), ui::phone::BadgeTone::orange));
        if (item.riskFlag)
            marks.append(new ui::phone::DBadge(QStringLiteral("위험 기록"), ui::phone::BadgeTone::red));
        auto *wrap = new ActionWrap(marks, 6, Qt::AlignLeft);
        wrap->setObjectName(QStringLiteral("record-card-badges"));
        column->addWidget(_gapped(wrap, 8));
    }

    // 8. Attaching a student to a record without one.
    if (item.studentNames.isEmpty() && m_options.onAttachStudent) {
        auto *attach = new _CardTextButton(QStringLiteral("학생 붙이기"), m_options.onAttachStudent,
                                           [](QPainter &painter, const QRectF &box, const QColor &color) {
                                               paintPersonAddIcon(painter, box, color);
                                           });
        attach->setObjectName(QStringLiteral("record-card-attach-student"));
        column->addWidget(_gapped(attach, 8, Qt::AlignLeft));
    }

    setAccessibleName(recordKindLabel(item.kind) + u' ' + m_headline);
    setKitAccessible(this, {QAccessible::Button, true, false, false, false});
    // A rebuild can happen on a card already on screen, where a new child does not appear at once
    // by itself.
    m_content->show();
    updateGeometry();
}

// Puts the rebuild off until control returns to the event loop, so child widgets are not deleted
// in the middle of an event. Several requests before then lead to one build.
void CoreRecordCard::_scheduleBuild()
{
    if (m_buildQueued)
        return;
    m_buildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_buildQueued = false;
            _build();
        },
        Qt::QueuedConnection);
}

// Shows or hides the number by the catalogue's "record_no" switch. With no session, scope or
// catalogue it counts as off.
void CoreRecordCard::_refreshRecordNumber()
{
    if (!m_recordNumber)
        return;
    bool on = false;
    if (const SessionCoordinator *coordinator = SharedSession::of(this)) {
        const std::optional<AccountScope> &scope = coordinator->scope();
        on = scope && scope->catalogConfig() && scope->catalogConfig()->features.isOn(QStringLiteral("record_no"));
    }
    // isHidden() reads the widget's own flag and does not depend on whether the card is on screen,
    // as isVisible() would. Equal values mean the state is wrong: hidden while on, or shown while
    // off.
    if (m_recordNumber->isHidden() == on)
        m_recordNumber->setVisible(on);
}

void CoreRecordCard::_refreshPreview()
{
    if (!m_preview)
        return;
    const int contentWidth = width() - 2 * padding;
    // The text and query are fixed between builds, so the same width gives the same answer and the
    // line count is skipped.
    if (contentWidth == m_previewWidth)
        return;
    m_previewWidth = contentWidth;
    const QString query = m_options.searchQuery ? text::trim(*m_options.searchQuery) : QString();
    // m_bodyHasQuery also covers a match beyond the cut text, which _showPreview cannot see. At a
    // width of zero or less the preview stays hidden until a resize brings a usable one.
    const bool show = contentWidth > 0
        && ((m_bodyHasQuery && !m_summary.contains(query))
            || _showPreview(m_cardBody, appText(this).bodyMuted(), m_summary, contentWidth, m_options.searchQuery));
    // The box is hidden rather than the text alone, so the gap above it goes too.
    QWidget *box = m_preview->parentWidget();
    if (box->isHidden() == show)
        box->setVisible(show);
}

bool CoreRecordCard::isRecordNumberShown() const
{
    return m_recordNumber && !m_recordNumber->isHidden();
}

// Runs the card's tap for both mouse and accessibility. The callback is copied first because it
// may delete the card, and with it m_onTap.
void CoreRecordCard::accessiblePress()
{
    if (m_onTap) {
        auto tap = m_onTap;
        tap();
    }
}

QSize CoreRecordCard::sizeHint() const
{
    return layout()->sizeHint();
}

QSize CoreRecordCard::minimumSizeHint() const
{
    return {2 * padding, layout()->minimumSize().height()};
}

int CoreRecordCard::heightForWidth(int width) const
{
    // The height depends on how the texts wrap, so the question is passed to the layout, margins
    // included.
    return layout()->totalHeightForWidth(width);
}

void CoreRecordCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving the box in by half a pixel centres the 1-pixel border on whole pixels and keeps it
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(tokens::color(m_pressed ? tokens::strongBorder : tokens::border), 1));
    painter.setBrush(tokens::color(m_pressed ? tokens::disabledFill : tokens::white));
    painter.drawRoundedRect(box, radius, radius);
}

void CoreRecordCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    event->accept();
}

void CoreRecordCard::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A release counts only after a left press on this card.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    update();
    if (rect().contains(event->position().toPoint()))
        accessiblePress();
}

void CoreRecordCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width can change how many lines the body needs, and with that whether the preview is
    // shown.
    _refreshPreview();
}

bool CoreRecordCard::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        // The session and the text size are looked up from the card's place in the widget tree, so
        // both are checked again when the parent changes or the card is shown.
        _refreshRecordNumber();
        // Built before it reached a window of another text size.
        if (appFontSizeOf(this) != m_builtStep)
            _scheduleBuild();
    } else if (event->type() == themeChangeEventType()) {
        // Text styles are fixed when the sections are created, so a theme change needs new ones.
        _scheduleBuild();
    }
    return QWidget::event(event);
}

} // namespace norvash

#include "CoreRecordCard.moc"
