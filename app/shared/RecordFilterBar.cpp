/*
 * Draws one pill-shaped chip for each entry of chipKinds() and reports a click on any of them
 * through one callback. The bar builds its chips once, in its constructor, and hands each a copy
 * of the callback and of the look flags. A click travels from mouseReleaseEvent through
 * accessiblePress to the callback with the chip's kind. A chip does not change its own look on a
 * click, so a new selection shows once a bar is built with it. The chips are laid out either
 * wrapped over several lines or in one fixed-height row that scrolls sideways.
 */
#include "shared/RecordFilterBar.h"

#include "domain/RecordLabels.h"
#include "ui/AppTheme.h"
#include "ui/KitAccessibility.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"

#include <QFontMetricsF>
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

// Selection outranks the raised look: fill, outline, padding and text colour consult m_raised only
// for a chip that is not selected.
class _RecordFilterChip final : public QWidget {
    Q_OBJECT
public:
    _RecordFilterChip(std::optional<RecordKind> kind, bool selected, const RecordFilterBarOptions &options,
                      std::function<void(std::optional<RecordKind>)> onChanged, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_kind(kind)
        , m_label(recordKindLabel(kind))
        , m_selected(selected)
        , m_raised(options.raised)
        , m_dark(options.darkSelection)
        , m_onChanged(std::move(onChanged))
    {
        setObjectName(QStringLiteral("record-filter-") + (kind ? RecordKindWire::wire(*kind) : QStringLiteral("all")));
        setAccessibleName(m_label);
        setCursor(Qt::PointingHandCursor);
        // Fixed in both directions, so a layout gives the chip exactly its sizeHint and neither
        // stretches the pill nor cuts its label.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setKitAccessible(this, {QAccessible::Button, true, true, m_selected, false});
    }

    QSize sizeHint() const override
    {
        const qreal text = QFontMetricsF(_style().toFont()).horizontalAdvance(m_label);
        const int check = _showsCheck() ? kCheckSize + kCheckGap : 0;
        // The text width is rounded up, as a plain cast would drop the fraction and could clip the
        // last glyph. A 40.3 wide label takes 41 + 18 + 16 = 75 when selected with a check mark,
        // and 41 + 0 + 24 = 65 when raised and not selected.
        return {int(std::ceil(text)) + check + 2 * _sidePadding(), RecordFilterBar::chipHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

    Q_INVOKABLE void accessiblePress()
    {
        // The callback may lead to this chip being destroyed, so a local copy is run and no member
        // is read after the call.
        auto onChanged = m_onChanged;
        if (onChanged)
            onChanged(m_kind);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so that the one-pixel outline, which is centred on the path, stays
        // inside the widget.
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
        // The border stays fully transparent except on a raised, unselected chip; the other looks
        // are filled without a pen.
        painter.setPen(border.alpha() ? QPen(border, 1) : QPen(Qt::NoPen));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);

        const TextStyle style = _style();
        const QColor labelColor = tokens::color(style.color);
        qreal x = _sidePadding();
        if (_showsCheck()) {
            paintKitIcon(painter, KitIcon::check, QRectF(x, (height() - kCheckSize) / 2.0, kCheckSize, kCheckSize),
                         labelColor);
            x += kCheckSize + kCheckGap;
        }
        painter.setFont(style.toFont());
        painter.setPen(labelColor);
        // The text box reaches to the right edge instead of stopping at the padding, so small
        // differences in measured width do not cut the label.
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         m_label);
    }
    // Accepting the press makes this widget the one that receives the matching release; an ignored
    // press would pass on to the parent.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // The release arrives here even when the pointer has left the chip, so the position test
        // lets a user cancel by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            accessiblePress();
    }
    bool event(QEvent *event) override
    {
        if (event->type() == themeChangeEventType()) {
            // A theme change can alter the font and with it the label's width, so the layout has
            // to ask for sizeHint again before the repaint is right.
            updateGeometry();
            update();
        }
        return QWidget::event(event);
    }

private:
    // Used for both measuring and painting, which keeps the reserved width and the drawn mark in
    // step.
    bool _showsCheck() const { return m_selected && !m_dark; }
    int _sidePadding() const { return m_raised && !m_selected ? 12 : 8; }
    TextStyle _style() const
    {
        const TextStyle base = appText(this).controlLabel();
        if (m_selected)
            return base.withWeight(600).withColor(m_dark ? tokens::cream : tokens::ink);
        return base.withColor(tokens::strongSecondary);
    }

    std::optional<RecordKind> m_kind;
    QString m_label;
    bool m_selected;
    bool m_raised;
    bool m_dark;
    std::function<void(std::optional<RecordKind>)> m_onChanged;
};

// One row that scrolls sideways, also with an ordinary mouse wheel.
class _SidewaysScroll final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        // A sideways delta wins over a vertical one. A common wheel notch of 120 moves the row by
        // 60 pixels, and a positive delta moves it back towards the start.
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
        // Accepted even when the row is already at its end, so a surrounding scroll area does not
        // start moving instead.
        event->accept();
    }
};

} // namespace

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
    // The chips are created without a parent and become children through the layouts below;
    // options.trailing is placed after the last chip in both arrangements.
    setObjectName(QStringLiteral("record-filter-bar"));
    for (const std::optional<RecordKind> &kind : chipKinds())
        m_chips.append(new _RecordFilterChip(kind, kind == selected, options, onChanged));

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
        // The wrapped height depends on the width, and a parent layout asks for it only if the
        // size policy says so.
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
    line->addStretch(1);
    auto *scroll = new _SidewaysScroll;
    scroll->setObjectName(QStringLiteral("record-filter-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row fills a wider viewport but is not squeezed below its minimum, which the chips set to
    // their full size. What does not fit therefore becomes scroll range.
    scroll->setWidgetResizable(true);
    scroll->setWidget(row);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns background filling on for the widget it is given.
    row->setAutoFillBackground(false);
    scroll->setFixedHeight(rowHeight);
    outer->addWidget(scroll);
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

} // namespace norvash

#include "RecordFilterBar.moc"
