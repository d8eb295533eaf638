/*
 * Builds and paints the small widgets that desktop pages are put together from, using shared
 * tokens and text styles. The tappable ones (list cell, filter chip, checkbox, select row) follow
 * one path: the content sits in a DPressable, a left press sets m_down, and a release inside the
 * widget runs the tap callback, which accessiblePress runs too. An empty callback is a supported
 * state: the widget then sets no focus policy or hand cursor and ignores taps. Badge and chip draw
 * their own text, so their size hints and paint code must add up the same widths.
 */
#include "ui/DesktopWidgets.h"

#include "ui/AppTheme.h"
#include "ui/DPressable.h"
#include "ui/FocusHighlight.h"
#include "ui/KitAccessibility.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/SoftShadowEffect.h"
#include "ui/Tokens.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace norvash {

namespace {

bool isTapKey(const QKeyEvent *event)
{
    // Enter on the number pad arrives with KeypadModifier set, so that modifier alone is let
    // through. Any other combination, such as Ctrl+Enter or Shift+Space, is no tap and stays free
    // for shortcuts.
    return (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
           && (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier);
}

// A plain container painted by its owner's look; passes mouse events up.
class Surface final : public QWidget {
public:
    using QWidget::QWidget;
};

} // namespace

// ---- DesktopStateMessage

DesktopStateMessage::DesktopStateMessage(const QString &title, const QString &message, std::function<void()> onRetry,
                                         std::optional<QString> buttonLabel, std::function<void()> onAction,
                                         QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 32, 20, 32);
    column->setSpacing(0);
    auto *titleText = new KoreanWordText(title, TextRole::body, this);
    titleText->setObjectName(QStringLiteral("d-state-title"));
    titleText->setAlignment(Qt::AlignHCenter);
    column->addWidget(titleText);
    column->addSpacing(4);
    auto *messageText = new KoreanWordText(message, TextRole::bodyMuted, this);
    messageText->setObjectName(QStringLiteral("d-state-message"));
    messageText->setAlignment(Qt::AlignHCenter);
    column->addWidget(messageText);
    // With neither callback there is no button and m_button is left unassigned here. With both,
    // onAction wins and onRetry is never run.
    if (onRetry || onAction) {
        column->addSpacing(12);
        m_button = new QPushButton(buttonLabel.value_or(QStringLiteral("다시 시도")));
        m_button->setObjectName(QStringLiteral("d-state-button"));
        m_button->setProperty("dKind", QStringLiteral("outlined"));
        m_button->setCursor(Qt::PointingHandCursor);
        auto run = onAction ? onAction : onRetry;
        // The chosen callback is captured by value because the constructor's parameters are gone
        // by the time of the first click.
        connect(m_button, &QPushButton::clicked, this, [run] { run(); });
        column->addWidget(new DPressable(m_button, 0.97), 0, Qt::AlignHCenter);
    }
}

// ---- DesktopListCell

DesktopListCell::DesktopListCell(const QString &title, const QString &subtitle, QWidget *trailing,
                                 std::function<void()> onTap, bool showChevron, bool showDivider, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_showDivider(showDivider)
{
    // The face holds the whole row; the cell itself only adds the divider and the input handling
    // around it.
    auto *face = new Surface;
    auto *row = new QHBoxLayout(face);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *titleText = new ElidedText(title, TextRole::body, face);
    titleText->setObjectName(QStringLiteral("d-list-cell-title"));
    titleText->setWeightOverride(500);
    texts->addWidget(titleText);
    if (!subtitle.isEmpty()) {
        auto *subtitleText = new ElidedText(subtitle, TextRole::bodyMuted, face);
        subtitleText->setObjectName(QStringLiteral("d-list-cell-subtitle"));
        subtitleText->setColorOverride(tokens::muted);
        texts->addWidget(subtitleText);
    }
    // Stretch 1 gives the texts all the spare width, which keeps the trailing widget and the
    // chevron at the right edge and lets long titles elide.
    row->addLayout(texts, 1);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    if (showChevron) {
        row->addSpacing(8);
        auto *chevron = new KitIconView(KitIcon::chevronRight, 18, tokens::color(tokens::hint), face);
        chevron->setObjectName(QStringLiteral("d-list-cell-chevron"));
        row->addWidget(chevron, 0, Qt::AlignVCenter);
    }
    face->setMinimumHeight(56);
    auto *outer = new QVBoxLayout(this);
    // One pixel is kept free under the face for the divider, since child widgets are drawn over
    // whatever the cell paints itself.
    outer->setContentsMargins(0, 0, 0, showDivider ? 1 : 0);
    m_pressable = new DPressable(face, 0.995, this);
    // The member is tested here and below, not the parameter, which was already moved from in the
    // initializer list.
    m_pressable->setPressEnabled(bool(m_onTap));
    outer->addWidget(m_pressable);
    setAccessibleName(title);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Assistive tools see a button only when there is something to press; without a callback the
    // cell is a plain list item.
    setKitAccessible(this, {m_onTap ? QAccessible::Button : QAccessible::ListItem, bool(m_onTap), false, false, false});
}

void DesktopListCell::accessiblePress()
{
    if (m_onTap)
        m_onTap();
}

// The base handler is not called, so the press stays accepted and does not go on to the parent. A
// press of another button while the left one is held clears the flag, so the releases that follow
// are no tap.
void DesktopListCell::mousePressEvent(QMouseEvent *event)
{
    m_down = event->button() == Qt::LeftButton;
}

void DesktopListCell::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the cell before letting go cancels the tap. The flag is cleared in either case,
    // so a later release without a new press does nothing.
    const bool tap = m_down && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap && m_onTap) {
        // The callback may destroy this cell, for example by rebuilding the list. Calling a local
        // copy keeps the running function and its captures alive, and no member is touched
        // afterwards.
        auto onTap = m_onTap;
        onTap();
    }
}

void DesktopListCell::paintEvent(QPaintEvent *)
{
    if (!m_showDivider)
        return;
    QPainter painter(this);
    // Fills the last pixel row, y = height - 1, which is the row the outer layout's bottom margin
    // leaves free.
    painter.fillRect(QRect(0, height() - 1, width(), 1), tokens::color(tokens::subtleFill));
}

// ---- DCard

namespace desktop {

DCard::DCard(QWidget *child, std::optional<QMargins> padding, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    // The shadow is painted inside the widget: 1 px at the sides, 2 px below.
    layout->setContentsMargins(padding.value_or(QMargins()) + QMargins(1, 0, 1, 2));
    // The layout margins are the padding plus the room for the shadow, so a padding of 16 on all
    // sides becomes 17, 16, 17 and 18. A null child leaves an empty card.
    if (child)
        layout->addWidget(child);
}

void DCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Takes off the same 1, 0, 1 and 2 px as the layout margins; change both together or the child
    // will not line up with the white area. A 200 x 100 widget gets a 198 x 98 card.
    const QRectF card = QRectF(rect()).adjusted(1, 0, -1, -2);
    QPainterPath shadow;
    // The shadow is the card's shape with its top 1 px and its bottom 1.5 px lower. In a 100 px
    // high widget it ends at 99.5, inside the widget, so it isn't cut off.
    shadow.addRoundedRect(card.adjusted(0, 1, 0, 1.5), 16, 16);
    painter.fillPath(shadow, tokens::color(tokens::softShadow));
    QPainterPath path;
    path.addRoundedRect(card, 16, 16);
    // Must come after the shadow: the white card covers it except for the thin rim left showing
    // below.
    painter.fillPath(path, Qt::white);
}

// ---- DBadge

DBadgeColors dBadgeColors(DBadgeVariant variant)
{
    // Each row gives fill, text colour and font weight. The literals are ARGB, so the fills are
    // faint tints: alpha 0x14 is about 8 % and 0x1A about 10 %. The switch has no default, which
    // lets compilers warn when a new variant is not handled.
    switch (variant) {
    case DBadgeVariant::apricot:
        return {tokens::apricot, tokens::primary, 700};
    case DBadgeVariant::neutral:
        return {tokens::subtleFill, tokens::strongSecondary, 500};
    case DBadgeVariant::memo:
        return {tokens::subtleFill, tokens::muted, 500};
    case DBadgeVariant::green:
        return {0x1400BF40, 0xFF009632, 500};
    case DBadgeVariant::violet:
        return {0x145B37ED, 0xFF5B37ED, 500};
    case DBadgeVariant::orange:
        return {0x1AFF9200, 0xFFD17600, 500};
    case DBadgeVariant::red:
        return {0x1AFF4242, tokens::destructiveText, 500};
    }
    // Reached only by a value outside the listed variants; it gets the neutral look.
    return {tokens::subtleFill, tokens::strongSecondary, 500};
}

DBadge::DBadge(const QString &label, DBadgeVariant variant, std::optional<KitIcon> icon, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_variant(variant)
    , m_icon(icon)
{
    // The badge never stretches or shrinks in a layout; sizeHint alone decides its size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

// Width is the label, plus a 2 px gap and a square icon as large as the font if there is one, plus
// 8 px on both sides. A 30.4 px label with a 12 px font and an icon gives 44.4, rounded up to 45,
// plus 16 makes 61. The weight has to be the painted one, as bolder text is wider.
QSize DBadge::sizeHint() const
{
    const DBadgeColors colors = dBadgeColors(m_variant);
    const TextStyle style = appText(this).badge().withWeight(colors.weight);
    QFontMetricsF metrics(style.toFont());
    qreal w = metrics.horizontalAdvance(m_label);
    if (m_icon)
        w += 2 + style.pixelSize;
    // The height is at least 28 and grows with larger text: a line height of 18.2 gives 19 + 8 =
    // 27 and so 28, while 22 gives 30.
    const int h = qMax(28, static_cast<int>(std::ceil(style.lineHeight())) + 8);
    return {static_cast<int>(std::ceil(w)) + 16, h};
}

void DBadge::paintEvent(QPaintEvent *)
{
    const DBadgeColors colors = dBadgeColors(m_variant);
    const TextStyle style = appText(this).badge().withWeight(colors.weight).withColor(colors.text);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, QColor::fromRgba(colors.fill));
    painter.setFont(style.toFont());
    painter.setPen(QColor::fromRgba(colors.text));
    QFontMetricsF metrics(painter.font());
    const qreal textWidth = metrics.horizontalAdvance(m_label);
    // Starts after the 8 px side padding counted in sizeHint; the extra pixel leaves room for
    // rounding in the measured width.
    const QRectF textRect(8, 0, textWidth + 1, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, m_label);
    if (m_icon) {
        const qreal s = style.pixelSize;
        // The icon follows the label after the same 2 px gap that sizeHint adds, and is centred
        // vertically.
        paintKitIcon(painter, *m_icon, QRectF(8 + textWidth + 2, (height() - s) / 2.0, s, s),
                     QColor::fromRgba(colors.text));
    }
}

bool DBadge::event(QEvent *event)
{
    // A theme change can alter the text style and with it the measured size, so the layout has to
    // ask for the size hint again.
    if (event->type() == themeChangeEventType())
        updateGeometry();
    return QWidget::event(event);
}

// ---- InfoBanner

InfoBanner::InfoBanner(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    // Aligned to the top so that the icon stays beside the first line when the text takes several.
    row->addWidget(new KitIconView(KitIcon::info, 18, tokens::color(tokens::muted), this), 0, Qt::AlignTop);
    auto *label = new KoreanWordText(text, TextRole::body, this);
    label->setObjectName(QStringLiteral("d-info-banner-text"));
    label->setColorOverride(tokens::strongSecondary);
    row->addWidget(label, 1);
}

void InfoBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, tokens::color(tokens::faintFill));
}

} // namespace desktop

// ---- DFilterChip

std::pair<QRgb, QRgb> dFilterChipCounterColors(bool selected, int count)
{
    // Selection is checked first, so a selected chip keeps its apricot counter even at 0.
    // Otherwise 0 and below look muted, and 1 or more takes the colours of the orange badge.
    if (selected)
        return {tokens::apricot, tokens::primary};
    if (count < 1)
        return {tokens::subtleFill, tokens::muted};
    return {0x1AFF9200, 0xFFD17600};
}

// Draws the whole chip from the state held in DFilterChip and keeps none of its own. It is a
// separate widget so that DPressable can wrap it and the clear button can sit on top of it.
class DFilterChip::Face final : public QWidget {
public:
    explicit Face(DFilterChip *chip)
        : m_chip(chip)
    {
    }

    // Shared by sizeHint and paintEvent. A selected label is bolder and so usually wider, and
    // measuring it with another weight would cut it off.
    TextStyle labelStyle() const
    {
        return appText(this).badge().withWeight(m_chip->m_selected ? 600 : 500)
            .withColor(m_chip->m_selected ? tokens::cream : tokens::strongSecondary);
    }
    // A 2 px gap and the 20 px button, or nothing without a clear button.
    int clearWidth() const { return m_chip->m_clear ? 2 + 20 : 0; }
    // Adds up the parts in the order paintEvent draws them, plus 10 px on both sides. A 40.2 px
    // label with icon (21), counter (26) and clear button (22) makes 109.2, rounded up to 110,
    // plus 20 gives 130.
    QSize sizeHint() const override
    {
        const TextStyle style = labelStyle();
        qreal w = QFontMetricsF(style.toFont()).horizontalAdvance(m_chip->m_label);
        if (m_chip->m_icon)
            w += 16 + 5;
        if (m_chip->m_count)
            w += 6 + 20;
        w += clearWidth();
        const int h = qMax(32, static_cast<int>(std::ceil(style.lineHeight())) + 8);
        return {static_cast<int>(std::ceil(w)) + 20, h};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const bool selected = m_chip->m_selected;
        const TextStyle style = labelStyle();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1 px pen on the outermost pixels, so the outline is
        // sharp and stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(tokens::color(selected ? tokens::primary : tokens::outline), 1));
        painter.setBrush(selected ? tokens::color(tokens::primary) : QColor(Qt::white));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        // Running left edge of the next part; each advance below must equal the one in sizeHint.
        qreal x = 10;
        const QColor labelColor = QColor::fromRgba(style.color);
        if (m_chip->m_icon) {
            paintKitIcon(painter, *m_chip->m_icon, QRectF(x, (height() - 16) / 2.0, 16, 16), labelColor);
            x += 16 + 5;
        }
        painter.setFont(style.toFont());
        painter.setPen(labelColor);
        const qreal textWidth = QFontMetricsF(painter.font()).horizontalAdvance(m_chip->m_label);
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_chip->m_label);
        x += textWidth;
        if (m_chip->m_count) {
            x += 6;
            const auto [fill, digits] = dFilterChipCounterColors(selected, *m_chip->m_count);
            const QRectF circle(x, (height() - 20) / 2.0, 20, 20);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(fill));
            painter.drawEllipse(circle);
            TextStyle countStyle = appText(this).badge().withWeight(700);
            const QString text = QString::number(*m_chip->m_count);
            QFont font = countStyle.toFont();
            // Shrunk to fit the circle less its 2 px padding.
            while (font.pixelSize() > 6 && QFontMetricsF(font).horizontalAdvance(text) > 16)
                font.setPixelSize(font.pixelSize() - 1);
            // Caps the digits at 14 px if the badge style is larger. The loop above stops at 6 px,
            // so a very long number can still be wider than the circle.
            font.setPixelSize(qMin(font.pixelSize(), 14));
            painter.setFont(font);
            painter.setPen(QColor::fromRgba(digits));
            painter.drawText(circle, Qt::AlignCenter, text);
        }
    }

private:
    DFilterChip *m_chip;
};

DFilterChip::DFilterChip(const QString &label, bool selected, std::function<void()> onTap,
                         std::optional<KitIcon> icon, std::optional<int> count, std::optional<QString> tooltip,
                         std::function<void()> onClear, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_selected(selected)
    , m_onTap(std::move(onTap))
    , m_icon(icon)
    , m_count(count)
    , m_onClear(std::move(onClear))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The clear button exists only on a selected chip with a clear callback, so the rest of the
    // class can take a non-null m_clear as proof of both.
    if (selected && m_onClear) {
        m_clear = new QToolButton;
        m_clear->setObjectName(QStringLiteral("d-chip-clear"));
        m_clear->setToolTip(QStringLiteral("지우기"));
        m_clear->setAccessibleName(QStringLiteral("지우기"));
        m_clear->setIcon(kitIcon(KitIcon::close, 16, tokens::color(tokens::cream)));
        m_clear->setIconSize(QSize(16, 16));
        m_clear->setFixedSize(20, 20);
        m_clear->setCursor(Qt::PointingHandCursor);
        m_clear->setAutoRaise(true);
        m_clear->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 10px; background: transparent; }"
                                              "QToolButton:hover { background: rgba(255, 255, 255, 30); }"));
        connect(m_clear, &QToolButton::clicked, this, [this] {
            // Copied for the same reason as the tap callback: clearing a filter may destroy this
            // chip while the function runs.
            auto onClear = m_onClear;
            onClear();
        });
    }
    m_face = new Face(this);
    if (m_clear) {
        // On the face, the button gets left clicks before the chip does, so clearing does not also
        // run onTap. No layout manages it there; the event filter places it whenever the face is
        // resized.
        m_clear->setParent(m_face);
        m_face->installEventFilter(this);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pressable = new DPressable(m_face, 0.97, this);
    // A chip that can only be cleared still gets press feedback, although it has no tap of its
    // own.
    m_pressable->setPressEnabled(bool(m_onTap) || (selected && m_onClear));
    layout->addWidget(m_pressable);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    if (tooltip)
        setToolTip(*tooltip);
    setAccessibleName(label);
    setKitAccessible(this, {m_onTap ? QAccessible::Button : QAccessible::StaticText, bool(m_onTap), false, false, false});
}

QSize DFilterChip::sizeHint() const
{
    return m_face->sizeHint();
}

void DFilterChip::accessiblePress()
{
    if (m_onTap)
        m_onTap();
}

bool DFilterChip::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps the button near the right end: on a 130 x 32 face it goes to x = 102, y = 6 and ends 8
    // px before the edge.
    if (watched == m_face && event->type() == QEvent::Resize && m_clear)
        m_clear->move(m_face->width() - 10 - 20 + 2, (m_face->height() - 20) / 2);
    return QWidget::eventFilter(watched, event);
}

// Handles input directly in event(). Presses and releases return true and stop here, tap or not,
// while keys that are no tap go on to QWidget::event, which among other things moves the focus on
// Tab.
bool DFilterChip::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_down = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        return true;
    case QEvent::MouseButtonRelease: {
        const bool tap = m_down && rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint());
        m_down = false;
        if (tap && m_onTap) {
            auto onTap = m_onTap;
            onTap();
        }
        return true;
    }
    case QEvent::KeyPress:
        if (isTapKey(static_cast<QKeyEvent *>(event)) && m_onTap) {
            m_onTap();
            return true;
        }
        break;
    default:
        if (event->type() == themeChangeEventType())
            updateGeometry();
        break;
    }
    return QWidget::event(event);
}

// ---- DCheckbox

void paintDCheckbox(QPainter &painter, const QRectF &box, bool checked, bool enabled)
{
    // Saved and restored so that callers can go on with their own pen, brush and render hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens::color(enabled ? tokens::primary : tokens::disabledThumb));
        painter.drawRoundedRect(box, 3, 3);
        // The check mark is inset by 3 px, which leaves 12 x 12 in an 18 px box.
        paintKitIcon(painter, KitIcon::check, box.adjusted(3, 3, -3, -3), Qt::white);
    } else {
        painter.setPen(QPen(tokens::color(0x5270737C), 1.5));
        painter.setBrush(enabled ? QBrush(Qt::NoBrush) : QBrush(tokens::color(tokens::disabledFill)));
        // Inset by half the 1.5 px pen so that the outline stays within the box. An enabled,
        // unchecked box has no fill and shows the background.
        painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
    painter.restore();
}

// Paints the owner's state and holds none itself, so the owner has to call update() on it after a
// change. Its 18 px size equals the owner's fixed size.
class DCheckbox::Box final : public QWidget {
public:
    explicit Box(DCheckbox *owner)
        : m_owner(owner)
    {
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintDCheckbox(painter, QRectF(rect()), m_owner->m_checked, m_owner->isEnabled());
        // Asks about the owner, since that is the widget that takes the focus, and draws last so
        // that the ring lies over the checkbox.
        if (showsFocusRing(m_owner)) {
            painter.setPen(QPen(tokens::color(tokens::primary), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }

private:
    DCheckbox *m_owner;
};

DCheckbox::DCheckbox(bool checked, const QString &semanticLabel, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_checked(checked)
    , m_onTap(std::move(onTap))
{
    m_box = new Box(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pressable = new DPressable(m_box, 0.97, this);
    pressable->setPressEnabled(bool(m_onTap));
    layout->addWidget(pressable);
    setFixedSize(18, 18);
    setAccessibleName(semanticLabel);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    _syncAccessible();
}

// Only changes what is shown and reported; the callback does not run. A tap does the opposite: it
// runs the callback and leaves m_checked alone, so the callback's owner must call this for the
// mark to change.
void DCheckbox::setChecked(bool checked)
{
    m_checked = checked;
    _syncAccessible();
    m_box->update();
}

void DCheckbox::_syncAccessible()
{
    // Sends the full state again, so m_checked must be set before the call.
    setKitAccessible(this, {QAccessible::CheckBox, bool(m_onTap), true, m_checked, false});
}

void DCheckbox::accessiblePress()
{
    if (m_onTap)
        m_onTap();
}

void DCheckbox::mousePressEvent(QMouseEvent *event)
{
    m_down = event->button() == Qt::LeftButton;
}

void DCheckbox::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_down && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap && m_onTap) {
        auto onTap = m_onTap;
        onTap();
    }
}

void DCheckbox::keyPressEvent(QKeyEvent *event)
{
    if (isTapKey(event) && m_onTap) {
        m_onTap();
        return;
    }
    // Keys that are no tap, and every key when there is no callback, go to the base class, which
    // passes unused ones up to the parent.
    QWidget::keyPressEvent(event);
}

// ---- DSelectRow

DSelectRow::DSelectRow(const QString &label, const QString &value, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    auto *face = new Surface;
    auto *row = new QHBoxLayout(face);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto *labelText = new ElidedText(label, TextRole::body, face);
    labelText->setObjectName(QStringLiteral("d-select-row-label"));
    labelText->setWeightOverride(600);
    row->addWidget(labelText, 1);
    // The arrow is part of the value's string, so it is measured, coloured and elided together
    // with it.
    auto *valueText = new ElidedText(value + QStringLiteral(" ▾"), TextRole::body, face);
    valueText->setObjectName(QStringLiteral("d-select-row-value"));
    valueText->setColorOverride(tokens::strongSecondary);
    // Without stretch the value stays near its natural width, while the label with stretch 1 takes
    // up the rest.
    valueText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(valueText);
    face->setMinimumHeight(48);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *pressable = new DPressable(face, 0.995, this);
    pressable->setPressEnabled(bool(m_onTap));
    outer->addWidget(pressable);
    setAccessibleName(label);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Unlike the list cell, a row without a callback keeps the button role and sets the last flag
    // instead.
    setKitAccessible(this, {QAccessible::Button, bool(m_onTap), false, false, !m_onTap});
}

void DSelectRow::accessiblePress()
{
    if (m_onTap)
        m_onTap();
}

// The border belongs to the row, not the face, and shows through because the face paints nothing
// of its own. It follows plain hasFocus(), so a mouse click colours it as well, unlike the
// checkbox, which asks showsFocusRing.
void DSelectRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens::color(hasFocus() ? tokens::primary : tokens::border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void DSelectRow::mousePressEvent(QMouseEvent *event)
{
    m_down = event->button() == Qt::LeftButton;
}

// The same tap rule as in the list cell: pressed with the left button, released inside, and run
// from a copy.
void DSelectRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_down && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap && m_onTap) {
        auto onTap = m_onTap;
        onTap();
    }
}

void DSelectRow::keyPressEvent(QKeyEvent *event)
{
    if (isTapKey(event) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Small texts

FootNote::FootNote(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new KoreanWordText(text, TextRole::bodyMuted, this);
    label->setWeightOverride(400);
    label->setColorOverride(tokens::muted);
    layout->addWidget(label);
}

THead::THead(const QString &text, QMargins padding, bool center, std::optional<TextStyle> style, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    auto *label = new KoreanWordText(text, TextRole::caption, this);
    // A given style replaces the default look completely; the weight of 600 and the muted colour
    // apply only without one.
    if (style) {
        label->setTextStyle(*style);
    } else {
        label->setWeightOverride(600);
        label->setColorOverride(tokens::muted);
    }
    label->setAlignment(center ? Qt::AlignHCenter : Qt::AlignLeft);
    layout->addWidget(label);
}

SectionTitle::SectionTitle(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KoreanWordText(text, TextRole::sectionTitle, this));
}

DDashedButton::DDashedButton(const QString &label, std::function<void()> onPressed, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(label, this);
    m_button->setProperty("dKind", QStringLiteral("outlined"));
    m_button->setMinimumHeight(48);
    // An empty callback gives a visible but disabled button, with no connection and the normal
    // cursor.
    m_button->setEnabled(bool(onPressed));
    if (onPressed) {
        m_button->setCursor(Qt::PointingHandCursor);
        connect(m_button, &QPushButton::clicked, this, [onPressed] { onPressed(); });
    }
    layout->addWidget(m_button);
}

} // namespace norvash
