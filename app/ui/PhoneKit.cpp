/*
 * Paints cards, badges, buttons, chips, fields, banners and a screen header, sharing a few helpers
 * that fill boxes, measure text and draw one line of it. A tappable control is layered: the outer
 * widget lays out a Pressable, which wraps a face that does the painting. The faces of
 * PrimaryButton and PillChip read their owner's state as they paint, while OutlinedFace carries
 * its own values and asks the Pressable above it whether taps are on. Size hints and paint code
 * use the same sums, so a change to a gap or padding has to be made in both.
 */
#include "ui/PhoneKit.h"

#include "ui/DPressable.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace norvash::ui::phone {

namespace {

constexpr QRgb phoneWhite = 0xFFFFFFFF;

// A pen 1 wide is centred on its path, so a bordered box is drawn in by half a pixel: for a width
// of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100 without being clipped.
// Without a border the fill reaches the full rectangle.
void fillRounded(QPainter &painter, const QRectF &rect, qreal radius, QRgb fill, std::optional<QRgb> border)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = rect;
    if (border)
        box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(border ? QPen(QColor::fromRgba(*border), 1) : Qt::NoPen);
    painter.setBrush(QColor::fromRgba(fill));
    painter.drawRoundedRect(box, radius, radius);
}

// The text width of a style.
int textWidth(const TextStyle &style, const QString &text)
{
    // Rounded up with one pixel to spare: an advance of 40.2 gives 42, so a label drawn in a box
    // of this width is not elided.
    return int(std::ceil(QFontMetricsF(style.toFont()).horizontalAdvance(text))) + 1;
}

void drawLine(QPainter &painter, const QRect &rect, const TextStyle &style, const QString &text,
              Qt::Alignment alignment = Qt::AlignCenter)
{
    const QFont font = style.toFont();
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(style.color));
    const QFontMetricsF metrics(font);
    // Cut only what does not fit; rounding never costs a label its last letter.
    const QString shown = metrics.horizontalAdvance(text) <= rect.width() + 1
                              ? text
                              : metrics.elidedText(text, Qt::ElideRight, rect.width());
    // Vertical centring is added here, so callers name just the horizontal side.
    painter.drawText(rect, int(alignment | Qt::AlignVCenter), shown);
}

} // namespace

// Each entry holds the fill, the text colour and the font weight. Colours are written alpha first:
// 0x1400BF40 has an alpha of 0x14, 20 of 255 or about 8 percent, so the surface below shows
// through and the badge looks different on another background.
BadgeToneColors badgeToneColors(BadgeTone tone)
{
    switch (tone) {
    case BadgeTone::apricot: return {0xFFF9BB83, 0xFF292D37, 700};
    // In spite of its name this tone has a pale cream fill; InfoBanner likewise treats it as its
    // warm, highlighted variant.
    case BadgeTone::blue: return {0xFFFEEFE1, 0xFF292D37, 500};
    case BadgeTone::green: return {0x1400BF40, 0xFF009632, 500};
    case BadgeTone::orange: return {0x1AFF9200, 0xFFD17600, 500};
    case BadgeTone::violet: return {0x145B37ED, 0xFF5B37ED, 500};
    case BadgeTone::neutral: return {0x1470737C, 0xE12E2F33, 500};
    case BadgeTone::red: return {0x1AFF4242, 0xFFE52222, 500};
    }
    // A value without a case above gets the neutral colours.
    return {0x1470737C, 0xE12E2F33, 500};
}

// ---- DCard

DCard::DCard(QWidget *child, std::optional<QMargins> padding, QRgb color, std::optional<QRgb> borderColor,
             QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_border(borderColor.value_or(tokens::border))
{
    auto *layout = new QVBoxLayout(this);
    // No padding given means none at all: the child then reaches the card's edges and lies over
    // its border.
    layout->setContentsMargins(padding.value_or(QMargins()));
    if (child)
        layout->addWidget(child);
}

void DCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillRounded(painter, rect(), 12, m_color, m_border);
}

// ---- DBadge

DBadge::DBadge(QString label, BadgeTone tone, std::optional<KitIcon> icon, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_tone(tone)
    , m_icon(icon)
{
    // Layouts keep the badge at its size hint and neither stretch nor squeeze it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_label);
}

TextStyle DBadge::textStyle() const
{
    const BadgeToneColors colors = badgeToneColors(m_tone);
    return appText(this).badge().withColor(colors.text).withWeight(colors.weight);
}

QSize DBadge::sizeHint() const
{
    const TextStyle style = textStyle();
    int width = textWidth(style, m_label);
    // The icon is a square as large as the text's pixel size, 2 away from the label.
    if (m_icon)
        width += 2 + int(std::ceil(style.pixelSize));
    // A line height of 18 gives 26, which is raised to 28 below; a line height of 24 gives 32.
    const int height = int(std::ceil(qMax(style.lineHeight(), style.pixelSize))) + 8;
    return {width + 16, qMax(28, height)};
}

void DBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const BadgeToneColors colors = badgeToneColors(m_tone);
    fillRounded(painter, rect(), 8, colors.fill, std::nullopt);
    const TextStyle style = textStyle();
    const int labelWidth = textWidth(style, m_label);
    const int iconSize = m_icon ? int(std::ceil(style.pixelSize)) : 0;
    const int content = labelWidth + (m_icon ? 2 + iconSize : 0);
    // At the hinted width, content plus 16, this comes to exactly 8. In a narrower badge the left
    // padding stays 8 and the label is cut to the width less 16.
    int x = qMax(8, (width() - content) / 2);
    drawLine(painter, QRect(x, 0, qMin(labelWidth, width() - 16), height()), style, m_label, Qt::AlignLeft);
    if (m_icon) {
        // The icon follows the label here, whereas the buttons put it in front.
        x += labelWidth + 2;
        paintKitIcon(painter, *m_icon, QRectF(x, (height() - iconSize) / 2.0, iconSize, iconSize),
                     QColor::fromRgba(style.color));
    }
}

// ---- PrimaryButton

class PrimaryButton::Face final : public QWidget {
public:
    explicit Face(PrimaryButton *owner)
        : m_owner(owner)
    {
        setFixedHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        fillRounded(painter, rect(), 12, m_owner->fillColor(), std::nullopt);
        const TextStyle style = appText(this).button().withColor(m_owner->labelColor());
        // Room in front of the label: 18 for the icon or the spinner and a gap of 8.
        const int lead = (m_owner->m_busy || m_owner->m_icon) ? 18 + 8 : 0;
        // The label may take what is left after 16 on each side and the lead. In a button 200 wide
        // with an icon and a label of 60, the lead is 26, x is (200 - 26 - 60) / 2 = 57 and the
        // label starts at 83.
        const int label = qMin(textWidth(style, m_owner->m_label), width() - 32 - lead);
        int x = (width() - lead - label) / 2;
        const QRectF leadBox(x, (height() - 18) / 2.0, 18, 18);
        // The spinner takes the icon's place, so a button with an icon keeps its width when it
        // turns busy.
        if (m_owner->m_busy) {
            QPen pen(Qt::white, 2.2);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // Drawn in by half the pen's 2.2 so the stroke stays inside the 18 pixel box.
            const QRectF ring = leadBox.adjusted(1.1, 1.1, -1.1, -1.1);
            // Qt takes arc angles in sixteenths of a degree, counted anticlockwise; the minus sign
            // turns the ring clockwise as m_angle grows. The span of 270 degrees leaves a quarter
            // open, which makes the turning visible.
            painter.drawArc(ring, int(-m_owner->m_angle * 16), 270 * 16);
        } else if (m_owner->m_icon) {
            paintKitIcon(painter, *m_owner->m_icon, leadBox, QColor::fromRgba(m_owner->labelColor()));
        }
        drawLine(painter, QRect(x + lead, 0, label, height()), style, m_owner->m_label, Qt::AlignLeft);
    }

private:
    PrimaryButton *m_owner;
};

PrimaryButton::PrimaryButton(QString label, std::function<void()> onPressed, std::optional<KitIcon> icon,
                             bool enabled, bool busy, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_onPressed(std::move(onPressed))
    , m_icon(icon)
    , m_enabled(enabled)
    , m_busy(busy)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_face = new Face(this);
    // Made without a tap handler; _sync supplies it.
    m_pressable = new Pressable(m_face, {}, 0.97, true);
    m_pressable->setAccessibleName(m_label);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pressable);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1000);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        m_face->update();
    });
    // Comes last because it uses the pressable, the spinner and the face.
    _sync();
}

QSize PrimaryButton::sizeHint() const
{
    const TextStyle style = appText(this).button();
    // The 32 is the padding of 16 on both sides and the 26 the lead of 18 + 8, as in the face's
    // paintEvent.
    return {textWidth(style, m_label) + 32 + ((m_busy || m_icon) ? 26 : 0), 48};
}

bool PrimaryButton::reactsToTaps() const { return m_enabled && !m_busy && m_onPressed; }

QRgb PrimaryButton::fillColor() const { return isActiveLook() ? tokens::primary : tokens::disabledFill; }

QRgb PrimaryButton::labelColor() const { return isActiveLook() ? phoneWhite : tokens::disabled; }

void PrimaryButton::setBusy(bool busy)
{
    m_busy = busy;
    _sync();
}

void PrimaryButton::setEnabledFlag(bool enabled)
{
    m_enabled = enabled;
    _sync();
}

// Brings the pressable, the spinner and the face in line with the flags. Code that changes m_busy
// or m_enabled has to call it, or the button would go on taking taps, or spinning, by the old
// values.
void PrimaryButton::_sync()
{
    auto onPressed = m_onPressed;
    // The handler holds its own copy of the callback instead of reaching for the member. An empty
    // callback is passed on as empty: wrapped in a lambda it would look callable and throw when
    // called.
    m_pressable->setOnTap(onPressed ? std::function<void()>([onPressed] { onPressed(); }) : std::function<void()>());
    m_pressable->setTapEnabled(m_enabled && !m_busy);
    if (m_busy)
        m_spin->start();
    else
        m_spin->stop();
    m_face->update();
}

// ---- SecondaryButton and GhostButton

namespace {

// The face of both SecondaryButton and GhostButton. The first asks for an outline and a weight of
// 500, the second for neither; a weight of 0 keeps the one of the button style.
class OutlinedFace final : public QWidget {
public:
    OutlinedFace(QString label, std::optional<KitIcon> icon, int height, QRgb color, bool outlined,
                 int horizontalPadding, int weight)
        : m_label(std::move(label))
        , m_icon(icon)
        , m_color(color)
        , m_outlined(outlined)
        , m_padding(horizontalPadding)
        , m_weight(weight)
    {
        setFixedHeight(height);
        // A bare label can be very short, so it gets a least width of 48 to tap on; the outlined
        // kind has no such floor and can shrink with its row.
        setMinimumWidth(outlined ? 0 : 48);
    }
    TextStyle style() const
    {
        TextStyle s = appText(this).button().withColor(_color());
        return m_weight ? s.withWeight(m_weight) : s;
    }
    QSize sizeHint() const override
    {
        const int content = textWidth(style(), m_label) + (m_icon ? 26 : 0);
        // Outlined, with a label of 60, an icon and padding 16, this gives 60 + 26 + 32 = 118.
        // Bare, with a label of 20 and padding 4, the sum is 28 and the floor of 48 applies.
        return {qMax(m_outlined ? 0 : 48, content + 2 * qMax(m_padding, m_outlined ? 16 : 0)), height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // While enabled the fill is fully transparent and just the border shows; a disabled button
        // keeps the border and gains a flat fill.
        if (m_outlined)
            fillRounded(painter, rect(), 12, _enabled() ? 0x00000000 : tokens::disabledFill, tokens::border);
        const TextStyle s = style();
        const int lead = m_icon ? 26 : 0;
        const int label = qMin(textWidth(s, m_label), width() - 2 * m_padding - lead);
        const int x = (width() - lead - label) / 2;
        if (m_icon)
            paintKitIcon(painter, *m_icon, QRectF(x, (height() - 18) / 2.0, 18, 18), QColor::fromRgba(_color()));
        drawLine(painter, QRect(x + lead, 0, label, height()), s, m_label, Qt::AlignLeft);
    }

private:
    // Whether the button it is the face of takes taps; a disabled one looks so.
    bool _enabled() const
    {
        // Looked up on each call, because the face is created before the Pressable that wraps it
        // and has no parent in its constructor. A face without a Pressable above it counts as
        // enabled.
        for (const QWidget *up = parentWidget(); up; up = up->parentWidget())
            if (const auto *pressable = qobject_cast<const Pressable *>(up))
                return pressable->isEffectivelyEnabled();
        return true;
    }
    QRgb _color() const { return _enabled() ? m_color : tokens::disabled; }

    QString m_label;
    std::optional<KitIcon> m_icon;
    QRgb m_color;
    bool m_outlined;
    int m_padding;
    int m_weight;
};

// Puts the face into a Pressable and lets that fill the owner. The owner must not have a layout
// yet, since a widget accepts just one. The owner becomes the parent of the returned widget, so
// callers keep the pointer but do not delete it.
Pressable *wrapIn(QWidget *owner, QWidget *face, std::function<void()> onTap, qreal scale, const QString &name)
{
    auto *pressable = new Pressable(face, std::move(onTap), scale, true);
    pressable->setAccessibleName(name);
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pressable);
    return pressable;
}

} // namespace

SecondaryButton::SecondaryButton(QString label, std::function<void()> onPressed, std::optional<KitIcon> icon,
                                 int height, QRgb color, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The label is copied into the face, not moved: it is also passed as the accessible name, and
    // the order in which arguments are evaluated is not fixed.
    m_pressable = wrapIn(this, new OutlinedFace(label, icon, height, color, true, 16, 500), std::move(onPressed),
                         0.97, label);
}

GhostButton::GhostButton(QString label, std::function<void()> onPressed, QRgb color, int height,
                         int horizontalPadding, QWidget *parent)
    : QWidget(parent)
{
    // Preferred rather than Expanding: the button asks for the width of its content and does not
    // claim spare room in a row as SecondaryButton does.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_pressable = wrapIn(this, new OutlinedFace(label, std::nullopt, height, color, false, horizontalPadding, 0),
                         std::move(onPressed), 0.98, label);
}

// ---- EqualWidthChipGrid

EqualWidthChipGrid::EqualWidthChipGrid(int columns, QList<QWidget *> children, QWidget *parent)
    : QWidget(parent)
    , m_columns(columns)
    , m_children(std::move(children))
{
    // The children are placed by hand in _place, without a QLayout. The list must not hold null
    // pointers, as the loops here call into each entry unchecked.
    for (QWidget *child : m_children) {
        child->setParent(this);
        // setParent hides a widget, so it has to be shown again. Without columns there are no
        // cells, and the children stay hidden.
        child->setVisible(m_columns > 0);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int EqualWidthChipGrid::rowCount() const
{
    if (m_columns <= 0 || m_children.isEmpty())
        return 0;
    // Rounds up: 7 children in 3 columns give (7 + 2) / 3 = 3 rows, the last one partly filled.
    return int((m_children.size() + m_columns - 1) / m_columns);
}

// The tallest child sets the height of each row, so one child that grows makes the whole grid
// taller.
int EqualWidthChipGrid::_rowHeight() const
{
    int height = 0;
    for (QWidget *child : m_children)
        height = qMax(height, child->sizeHint().height());
    return height;
}

// The width does not matter because the number of columns is fixed. Three rows of 40 take 120 plus
// two gaps; the empty case is split off so that no negative gap is counted.
int EqualWidthChipGrid::heightForWidth(int) const
{
    const int rows = rowCount();
    return rows == 0 ? 0 : rows * _rowHeight() + (rows - 1) * gap;
}

QSize EqualWidthChipGrid::sizeHint() const
{
    if (rowCount() == 0)
        return {0, 0};
    int cell = 0;
    for (QWidget *child : m_children)
        cell = qMax(cell, child->sizeHint().width());
    // Wide enough to give each column the width of the widest child.
    return {m_columns * cell + (m_columns - 1) * gap, heightForWidth(0)};
}

// Without a least width the grid can be squeezed, and its cells shrink evenly.
QSize EqualWidthChipGrid::minimumSizeHint() const { return {0, heightForWidth(0)}; }

QRect EqualWidthChipGrid::cellRect(int index) const
{
    if (m_columns <= 0 || index < 0 || index >= m_children.size())
        return {};
    const int row = index / m_columns;
    const int column = index % m_columns;
    // The cell width stays fractional and both edges are rounded on their own, so rounding errors
    // do not add up. Three columns with 100 left after the gaps have cells of 33.33; they come out
    // 33 or 34 wide and the last one ends at the grid's right edge.
    const qreal cell = (width() - (m_columns - 1) * gap) / qreal(m_columns);
    const int left = int(std::round(column * (cell + gap)));
    const int right = int(std::round(column * (cell + gap) + cell));
    const int rowHeight = _rowHeight();
    return QRect(left, row * (rowHeight + gap), right - left, rowHeight);
}

void EqualWidthChipGrid::_place()
{
    for (int i = 0; i < m_children.size(); ++i)
        if (m_columns > 0)
            m_children[i]->setGeometry(cellRect(i));
}

void EqualWidthChipGrid::resizeEvent(QResizeEvent *)
{
    _place();
}

// ---- PillChip

class PillChip::Face final : public QWidget {
public:
    explicit Face(PillChip *owner)
        : m_owner(owner)
    {
        // The face is as tall as the tap target, which may be more than the visible pill; pillRect
        // centres the pill in it.
        setFixedHeight(qMax(minTarget, owner->m_options.height));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect pill = m_owner->pillRect();
        const bool selected = m_owner->m_selected;
        fillRounded(painter, pill, 10, selected ? tokens::lightApricot : phoneWhite,
                    selected ? tokens::apricot : tokens::border);
        TextStyle style = m_owner->labelStyle();
        const int pad = m_owner->m_options.horizontalPadding;
        QWidget *trailing = m_owner->m_options.trailing;
        // The trailing widget takes its hinted width and a gap of 4, both counted as part of the
        // centred content.
        const int trailingWidth = trailing ? trailing->sizeHint().width() + 4 : 0;
        const int room = pill.width() - 2 * pad - trailingWidth;
        int label = textWidth(style, m_owner->m_label);
        if (m_owner->m_options.fit && label > room && label > 0) {
            // Shrinks the font in proportion: a label of 120 in a room of 90 takes a pixel size of
            // 16 down to 12. Text does not scale exactly with its font size, so the width is
            // measured again and capped at the room.
            style.pixelSize = style.pixelSize * room / label;
            label = qMin(room, textWidth(style, m_owner->m_label));
        }
        // Without the fit option the label keeps its size, and drawLine elides what goes beyond
        // the room.
        label = qMin(label, room);
        const int x = pill.left() + (pill.width() - label - trailingWidth) / 2;
        drawLine(painter, QRect(x, pill.top(), label, pill.height()), style, m_owner->m_label, Qt::AlignLeft);
        if (trailing) {
            const QSize size = trailing->sizeHint();
            // The position depends on the label width worked out above, which changes with the
            // style and the selection, so it is set as part of painting.
            trailing->setGeometry(x + label + 4, pill.top() + (pill.height() - size.height()) / 2, size.width(),
                                  size.height());
        }
    }

private:
    PillChip *m_owner;
};

PillChip::PillChip(QString label, bool selected, std::function<void()> onTap, PillChipOptions options,
                   QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_selected(selected)
    , m_options(options)
{
    setSizePolicy(m_options.expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_face = new Face(this);
    // A child of the face, so the pill coordinates used in the face's paintEvent apply to it
    // directly.
    if (m_options.trailing)
        m_options.trailing->setParent(m_face);
    // The selection click is silent on the desktop; the tap runs straight away.
    m_pressable = wrapIn(this, m_face, std::move(onTap), 0.96, m_label);
    setFixedHeight(qMax(minTarget, m_options.height));
}

TextStyle PillChip::labelStyle() const
{
    const TextStyle style = appText(this).controlLabel();
    // The selected label is heavier and therefore usually wider, so selecting a chip can change
    // its size hint.
    return m_selected ? style.withWeight(600).withColor(tokens::primary)
                      : style.withWeight(500).withColor(tokens::strongSecondary);
}

QRect PillChip::pillRect() const
{
    const int target = qMax(minTarget, m_options.height);
    // A pill 36 high in a target of 48 starts at (48 - 36) / 2 = 6. The width is the chip's full
    // width.
    return QRect(0, (target - m_options.height) / 2, width(), m_options.height);
}

QSize PillChip::sizeHint() const
{
    const int trailing = m_options.trailing ? m_options.trailing->sizeHint().width() + 4 : 0;
    // The last 2 are slack on top of the sum that the face works with.
    return {textWidth(labelStyle(), m_label) + 2 * m_options.horizontalPadding + trailing + 2,
            qMax(minTarget, m_options.height)};
}

QSize PillChip::minimumSizeHint() const
{
    // A chip that scales its label may be squeezed down to its padding; the others insist on their
    // full hint.
    return m_options.fit ? QSize(2 * m_options.horizontalPadding, qMax(minTarget, m_options.height)) : sizeHint();
}

// ---- SelectField

namespace {

class SelectFace final : public QWidget {
public:
    SelectFace(QString label, QString value)
        : m_label(std::move(label))
        , m_value(std::move(value))
    {
        setFixedHeight(48);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        fillRounded(painter, rect(), 12, phoneWhite, tokens::border);
        const AppSemanticTypography text = appText(this);
        const TextStyle caption = text.caption();
        const int label = textWidth(caption, m_label);
        drawLine(painter, QRect(14, 0, label, height()), caption, m_label, Qt::AlignLeft);
        const int arrowLeft = width() - 14 - 20;
        // The value gets the room between caption and arrow. In a field 300 wide with a caption of
        // 50, the arrow starts at 266 and the value at 76, which leaves 266 - 4 - 76 = 186. In a
        // very narrow field the room is held at 0 instead of turning negative.
        const int valueLeft = 14 + label + 12;
        drawLine(painter, QRect(valueLeft, 0, qMax(0, arrowLeft - 4 - valueLeft), height()),
                 text.body().withColor(tokens::strongSecondary), m_value, Qt::AlignRight);
        paintKitIcon(painter, KitIcon::chevronDown, QRectF(arrowLeft, (height() - 20) / 2.0, 20, 20),
                     QColor::fromRgba(tokens::strongSecondary));
    }

private:
    QString m_label;
    QString m_value;
};

} // namespace

SelectField::SelectField(QString label, QString value, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pressable = wrapIn(this, new SelectFace(label, value), std::move(onTap), 0.99, label);
}

// ---- InfoBanner

InfoBanner::InfoBanner(QWidget *child, std::optional<KitIcon> icon, BadgeTone tone, QWidget *parent)
    : QWidget(parent)
    , m_tone(tone)
{
    _build(child, icon);
}

InfoBanner::InfoBanner(const QString &text, std::optional<KitIcon> icon, BadgeTone tone, QWidget *parent)
    : QWidget(parent)
    , m_tone(tone)
{
    // This label wraps, so a long text makes the banner taller instead of wider.
    auto *label = new KoreanWordText(text, TextRole::bodyMuted);
    _build(label, icon);
}

// Both constructors set m_tone before they call this, as iconColor() depends on it.
void InfoBanner::_build(QWidget *child, std::optional<KitIcon> icon)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 13, 16, 13);
    row->setSpacing(10);
    if (icon) {
        auto *iconBox = new QVBoxLayout;
        // The margin of 1 and the stretch below hold the icon near the top, beside the first line,
        // when the text runs over several lines.
        iconBox->setContentsMargins(0, 1, 0, 0);
        iconBox->addWidget(new KitIconView(*icon, 20, QColor::fromRgba(iconColor())));
        iconBox->addStretch(1);
        row->addLayout(iconBox);
    }
    if (child)
        row->addWidget(child, 1, Qt::AlignTop);
}

QRgb InfoBanner::fillColor() const { return m_tone == BadgeTone::blue ? tokens::cream : tokens::faintFill; }

// A fully transparent border is still a border to fillRounded, so the box is drawn in by half a
// pixel in both cases and keeps its size across tones.
QRgb InfoBanner::borderColor() const { return m_tone == BadgeTone::blue ? 0x80F9BB83 : 0x00000000; }

QRgb InfoBanner::iconColor() const { return m_tone == BadgeTone::blue ? tokens::primary : tokens::muted; }

void InfoBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillRounded(painter, rect(), 12, fillColor(), borderColor());
}

// ---- ScreenHeader

namespace {

class LeadingFace final : public QWidget {
public:
    explicit LeadingFace(bool close)
        : m_close(close)
    {
        setMinimumSize(48, 48);
    }
    QSize sizeHint() const override
    {
        if (m_close)
            return {48, 48};
        // The arrow takes 16 and the gap 3, which is why the text is painted from 19 on. A text of
        // 25 adds up to 44 and is raised to 48.
        return {qMax(48, 16 + 3 + textWidth(appText(this).caption(), backText())), 48};
    }
    static QString backText() { return QStringLiteral("뒤로"); }
    bool showsBackText() const { return !m_close; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor color = QColor::fromRgba(tokens::strongSecondary);
        // 16 from the top centres the 16 pixel icon in a height of 48.
        paintKitIcon(painter, m_close ? KitIcon::close : KitIcon::chevronLeft, QRectF(0, 16, 16, 16), color);
        if (!m_close)
            drawLine(painter, QRect(19, 0, width() - 19, height()),
                     appText(this).caption().withColor(tokens::strongSecondary), backText(), Qt::AlignLeft);
    }

private:
    bool m_close;
};

} // namespace

ScreenHeader::ScreenHeader(QString title, std::function<void()> onLeading, QWidget *trailing,
                           HeaderLeadingIcon leadingIcon, QWidget *parent)
    : QWidget(parent)
    , m_trailing(trailing)
{
    // A margin of 12 above a bar of 48, the same numbers that _place uses.
    setFixedHeight(12 + 48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without a callback no leading button is created, and _place gives it no room.
    if (onLeading) {
        const bool close = leadingIcon == HeaderLeadingIcon::close;
        m_leading = new Pressable(new LeadingFace(close), std::move(onLeading), 0.9, true, this);
        m_leading->setObjectName(QStringLiteral("screen-header-leading"));
        m_leading->setAccessibleName(close ? QStringLiteral("닫기") : QStringLiteral("뒤로"));
    }
    auto *titleText = new ElidedText(title, TextRole::screenTitle, this);
    titleText->setAlignment(Qt::AlignCenter);
    m_title = titleText;
    if (m_trailing)
        m_trailing->setParent(this);
}

void ScreenHeader::_place()
{
    const QRect bar(20, 12, width() - 40, 48);
    int left = bar.left();
    // QRect::right() is the last column inside the bar, so 1 is added to get the edge.
    int right = bar.right() + 1;
    int leadWidth = 0;
    int trailWidth = 0;
    if (m_leading) {
        leadWidth = m_leading->sizeHint().width();
        m_leading->setGeometry(left, bar.top(), leadWidth, 48);
    }
    if (m_trailing) {
        const QSize size = m_trailing->sizeHint();
        trailWidth = size.width();
        // Right-aligned at its hinted size and centred in the bar's height.
        m_trailing->setGeometry(right - trailWidth, bar.top() + (48 - size.height()) / 2, trailWidth, size.height());
    }
    // The title stays centred on the bar: it keeps the same room on both sides.
    const int side = qMax(leadWidth, trailWidth) + (qMax(leadWidth, trailWidth) ? 12 : 0);
    // In a header 360 wide the bar is 320. With a leading width of 48 and a trailing width of 80
    // each side keeps 80 + 12 = 92, so the title runs from 112 to 248, centred on 180. When the
    // sides leave no room its width is held at 0.
    m_title->setGeometry(bar.left() + side, bar.top(), qMax(0, bar.width() - 2 * side), 48);
}

void ScreenHeader::resizeEvent(QResizeEvent *)
{
    // There is no layout here, so the parts get their places from this call.
    _place();
}

} // namespace norvash::ui::phone
