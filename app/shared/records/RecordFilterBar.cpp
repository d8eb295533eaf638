/*
 * Builds a row of pill-shaped filter buttons, one per record kind plus one for all kinds, and
 * reports taps through a callback. The bar makes its chips once, in the order of chipKinds(), and
 * lays them out either in wrapping lines or in one sideways-scrolling row. A tap travels from a
 * chip's mouse release or accessible press to the caller's onChanged. The selection is fixed at
 * construction and a tap does not alter it, so showing a new choice takes a new bar. Chip sizes
 * rest on label widths cached both in the chip and in a table shared by all chips.
 */
#include "shared/records/RecordFilterBar.h"

#include "domain/RecordLabels.h"
#include "ui/AppTheme.h"
#include "ui/KitAccessibility.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace norvash {

namespace {

constexpr int kCheckSize = 14;
constexpr int kCheckGap = 4;

// One row that scrolls sideways, also with an ordinary mouse wheel.
class _SidewaysScroll final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // A sideways delta wins if there is one; otherwise the vertical delta drives the row. One
    // ordinary wheel notch is 120 units, so it moves the row by 60 pixels, and a positive delta
    // moves towards the start. Accepting the event keeps a surrounding list from scrolling as
    // well.
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
        event->accept();
    }
};

// The label's width in the style. Lists make their chips anew each time they
// show, with the same few labels, so the widths are kept for the program's
// life (chips live on the UI thread only).
qreal chipLabelWidth(const QString &label, const TextStyle &style)
{
    static QHash<QString, qreal> widths;
    // The separator keeps neighbouring fields from running together: without it, size 1 with
    // weight 2400 and size 12 with weight 400 would give the same key. Colour is left out because
    // it does not change the width.
    const QChar separator(0x1f);
    const QString key = style.family + separator + QString::number(style.pixelSize) + separator
        + QString::number(style.weight) + separator + QString::number(style.letterSpacing) + separator + label;
    const auto found = widths.constFind(key);
    if (found != widths.cend())
        return *found;
    const qreal width = QFontMetricsF(style.toFont()).horizontalAdvance(label);
    widths.insert(key, width);
    return width;
}

} // namespace

RecordChoiceChip::RecordChoiceChip(QString label, bool selected, const RecordFilterBarOptions &options,
                                   std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_selected(selected)
    , m_raised(options.raised)
    , m_dark(options.darkSelection)
    , m_onTap(std::move(onTap))
{
    // The label is painted by hand, so assistive tools learn the text from the accessible name.
    setAccessibleName(m_label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setKitAccessible(this, {QAccessible::Button, true, true, m_selected, false});
}

// Fixed size from label, check mark and padding. With a label 40.3 wide, a selected pale chip gets
// 41 + 18 + 2 * 8 = 75 pixels, and an unselected raised one 41 + 0 + 2 * 12 = 65. Rounding up
// keeps the last letter from being clipped. The kept width is measured again when the style
// differs, for example after a theme change.
QSize RecordChoiceChip::sizeHint() const
{
    const TextStyle style = _style();
    if (!m_labelWidth || m_labelWidth->first != style)
        m_labelWidth.emplace(style, chipLabelWidth(m_label, style));
    const qreal text = m_labelWidth->second;
    const int check = _showsCheck() ? kCheckSize + kCheckGap : 0;
    return {int(std::ceil(text)) + check + 2 * _sidePadding(), RecordFilterBar::chipHeight};
}

void RecordChoiceChip::accessiblePress()
{
    // The callback may lead to this chip being deleted, since lists rebuild their chips. Running a
    // local copy keeps the function and its captures alive until it returns; no member may be
    // touched after the call.
    auto onTap = m_onTap;
    if (onTap)
        onTap();
}

void RecordChoiceChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel centres the one-pixel border on whole pixels, which keeps it sharp
    // and inside the widget. At 36 high the box is 35 high, so the corner radius of 17.5 makes
    // full half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill;
    QColor border = Qt::transparent;
    if (m_selected) {
        fill = tokens::color(m_dark ? tokens::primary : tokens::lightApricot);
    } else if (m_raised) {
        fill = tokens::color(tokens::white);
        border = tokens::color(tokens::outline);
    } else {
        fill = tokens::color(tokens::subtleFill);
    }
    // The transparent border has alpha 0 and so selects no pen at all; only the unselected raised
    // chip gets an outline.
    painter.setPen(border.alpha() ? QPen(border, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);

    const TextStyle style = _style();
    const QColor labelColor = tokens::color(style.color);
    // Must use the same padding, check size and gap as sizeHint(), or the label would no longer
    // fit the width reserved for it.
    qreal x = _sidePadding();
    if (_showsCheck()) {
        paintKitIcon(painter, KitIcon::check, QRectF(x, (height() - kCheckSize) / 2.0, kCheckSize, kCheckSize),
                     labelColor);
        x += kCheckSize + kCheckGap;
    }
    painter.setFont(style.toFont());
    painter.setPen(labelColor);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_label);
}

void RecordChoiceChip::mousePressEvent(QMouseEvent *event)
{
    // QWidget ignores a press by default, which would pass it on to the parent. Accepting it makes
    // this chip receive the matching release.
    event->accept();
}

void RecordChoiceChip::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // Releasing outside the chip cancels the tap. The event is accepted beforehand because
    // accessiblePress() may end the chip's life.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        accessiblePress();
}

bool RecordChoiceChip::event(QEvent *event)
{
    // A theme can change the font as well as the colours, so the layout has to ask for the size
    // again before the repaint is enough.
    if (event->type() == themeChangeEventType()) {
        updateGeometry();
        update();
    }
    return QWidget::event(event);
}

int RecordChoiceChip::_sidePadding() const
{
    return m_raised && !m_selected ? 12 : 8;
}

TextStyle RecordChoiceChip::_style() const
{
    // Selected labels are heavier and thus wider, which is why the selection affects the measured
    // width and not just the colour.
    const TextStyle base = appText(this).controlLabel();
    if (m_selected)
        return base.withWeight(600).withColor(m_dark ? tokens::cream : tokens::ink);
    return base.withColor(tokens::strongSecondary);
}

// No value stands for all kinds and comes first. RecordKind::counselUnknown has no chip, so a bar
// made with it selected shows no chip as selected.
const QList<std::optional<RecordKind>> &RecordFilterBar::chipKinds()
{
    static const QList<std::optional<RecordKind>> kinds{
        std::nullopt,         RecordKind::observation,   RecordKind::voiceMemo, RecordKind::counselStudent,
        RecordKind::counselParent, RecordKind::parentCall, RecordKind::parentChat, RecordKind::document,
    };
    return kinds;
}

RecordFilterBar::RecordFilterBar(std::optional<RecordKind> selected,
                                 std::function<void(std::optional<RecordKind>)> onChanged,
                                 RecordFilterBarOptions options, QWidget *parent)
    : QWidget(parent)
    , m_selected(selected)
{
    setObjectName(QStringLiteral("record-filter-bar"));
    for (const std::optional<RecordKind> &kind : chipKinds()) {
        // The callback and the kind are captured by value, as both the constructor's parameter and
        // the loop variable are gone when a tap comes. The chip starts without a parent and gets
        // one when it is placed below.
        auto *chip = new RecordChoiceChip(recordKindLabel(kind), kind == selected, options, [onChanged, kind] {
            if (onChanged)
                onChanged(kind);
        });
        chip->setObjectName(QStringLiteral("record-filter-") + (kind ? RecordKindWire::wire(*kind) : QStringLiteral("all")));
        m_chips.append(chip);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (options.wrap) {
        QList<QWidget *> items = m_chips;
        if (options.trailing)
            items.append(options.trailing);
        auto *wrap = new ActionWrap(items, gap, Qt::AlignLeft);
        wrap->setObjectName(QStringLiteral("record-filter-wrap"));
        outer->addWidget(wrap);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Fewer chips fit on a line as the bar narrows, so its height must follow its width. The
        // early return keeps this branch clear of the fixed row height set further down.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        return;
    }

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("record-filter-row"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(gap);
    for (QWidget *chip : std::as_const(m_chips))
        line->addWidget(chip, 0, Qt::AlignVCenter);
    if (options.trailing)
        line->addWidget(options.trailing, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the chips together at the left.
    line->addStretch(1);
    auto *scroll = new _SidewaysScroll;
    scroll->setObjectName(QStringLiteral("record-filter-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row fills a wide viewport but does not shrink below its minimum width. As a chip's
    // minimum size equals its size hint, a narrow viewport makes the row scroll instead of
    // squeezing labels.
    scroll->setWidgetResizable(true);
    scroll->setWidget(row);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns background filling on for the widget it receives.
    row->setAutoFillBackground(false);
    // With chips 36 high in a row of 48, centring leaves 6 pixels above and below.
    scroll->setFixedHeight(rowHeight);
    outer->addWidget(scroll);
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

} // namespace norvash

