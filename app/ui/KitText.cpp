/*
 * Provides a one-line text widget that shortens itself, a holder that wraps buttons into rows, and
 * a maker of plain labels. ElidedText keeps its text, role and overrides and works out the style
 * afresh whenever it measures or paints, so a theme change needs just new geometry and a repaint.
 * ActionWrap works without a QLayout: _rows() decides the wrapping for both the size queries and
 * _place(), which keeps the reported height in step with the real positions.
 */
#include "ui/KitText.h"

#include "ui/AppTheme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace norvash {

ElidedText::ElidedText(const QString &text, TextRole role, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_role(role)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Assistive technology gets the whole text, even when painting cuts it short.
    setAccessibleName(text);
}

void ElidedText::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedText::setRole(TextRole role)
{
    m_role = role;
    updateGeometry();
    update();
}

// An empty value goes back to the role's weight. Weight alters the measured width, so the layout
// is asked again; colour, alignment and strike-out just repaint.
void ElidedText::setWeightOverride(std::optional<int> weight)
{
    m_weight = weight;
    updateGeometry();
    update();
}

void ElidedText::setColorOverride(std::optional<QRgb> color)
{
    m_color = color;
    update();
}

void ElidedText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ElidedText::setStrikeOut(bool strikeOut)
{
    m_strikeOut = strikeOut;
    update();
}

TextStyle ElidedText::effectiveStyle() const
{
    TextStyle style = appText(this).style(m_role);
    if (m_weight)
        style.weight = *m_weight;
    if (m_color)
        style.color = *m_color;
    return style;
}

bool ElidedText::isElided() const
{
    return QFontMetricsF(effectiveStyle().toFont()).horizontalAdvance(m_text) > width() + 0.5;
}

QSize ElidedText::sizeHint() const
{
    const TextStyle style = effectiveStyle();
    const qreal w = QFontMetricsF(style.toFont()).horizontalAdvance(m_text);
    // Rounded up so the hinted width holds the text: an advance of 80.2 asks for 81 pixels.
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(style.lineHeight()))};
}

QSize ElidedText::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the text as far as it needs, while the line keeps its
    // height.
    return {0, sizeHint().height()};
}

void ElidedText::paintEvent(QPaintEvent *)
{
    const TextStyle style = effectiveStyle();
    QPainter painter(this);
    QFont font = style.toFont();
    font.setStrikeOut(m_strikeOut);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(style.color));
    const QString shown = QFontMetricsF(painter.font()).elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), static_cast<int>(m_alignment) | Qt::TextSingleLine, shown);
}

bool ElidedText::event(QEvent *event)
{
    if (event->type() == themeChangeEventType()) {
        updateGeometry();
        update();
    }
    return QWidget::event(event);
}

namespace {

bool actionWrapTakesPlace(const QWidget *action)
{
    // Asks isHidden() and not isVisible(): children of a parent that is not shown yet are
    // invisible without being hidden, and they must count when the wrap is measured beforehand.
    return !action->isHidden() || action->sizePolicy().retainSizeWhenHidden();
}

} // namespace

ActionWrap::ActionWrap(QList<QWidget *> actions, int spacing, Qt::Alignment alignment, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_spacing(spacing)
    , m_alignment(alignment)
{
    // Parenting hands the actions to the wrap, which deletes them with itself. m_actions is not
    // pruned, so an action must not be deleted earlier.
    for (QWidget *action : m_actions)
        action->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Fills rows greedily in list order. At width 200 and spacing 8, actions of 90, 90 and 60 give a
// row of 188 and then a row of 60, since 188 + 8 + 60 is over 200. An action wider than the wrap
// is cut to its width.
QList<ActionWrap::Row> ActionWrap::_rows(int width) const
{
    QList<Row> rows;
    Row current;
    for (QWidget *action : m_actions) {
        if (!actionWrapTakesPlace(action))
            continue;
        const QSize hint = action->sizeHint().expandedTo(action->minimumSize());
        const int w = qMin(hint.width(), qMax(1, width));
        // The check for an empty row keeps a wide first action from leaving a row with nothing in
        // it.
        if (!current.items.isEmpty() && current.width + m_spacing + w > width) {
            rows.append(current);
            current = Row();
        }
        current.width += (current.items.isEmpty() ? 0 : m_spacing) + w;
        current.height = qMax(current.height, hint.height());
        current.items.append(action);
    }
    if (!current.items.isEmpty())
        rows.append(current);
    return rows;
}

int ActionWrap::naturalWidth() const
{
    int width = 0;
    bool first = true;
    for (QWidget *action : m_actions) {
        if (!actionWrapTakesPlace(action))
            continue;
        // Has to use the same size rule as _rows(), or the actions might not fit on one row at
        // this width.
        width += (first ? 0 : m_spacing) + action->sizeHint().expandedTo(action->minimumSize()).width();
        first = false;
    }
    return width;
}

int ActionWrap::rowCount() const
{
    return static_cast<int>(_rows(width()).size());
}

int ActionWrap::heightForWidth(int width) const
{
    const auto rows = _rows(width);
    int height = 0;
    for (int i = 0; i < rows.size(); ++i)
        height += (i ? m_spacing : 0) + rows[i].height;
    return height;
}

QSize ActionWrap::sizeHint() const
{
    const int w = naturalWidth();
    return {w, heightForWidth(w)};
}

// The height belongs to the narrowest width, where the actions wrap the most.
QSize ActionWrap::minimumSizeHint() const
{
    int widest = 0;
    for (QWidget *action : m_actions)
        if (actionWrapTakesPlace(action))
            widest = qMax(widest, action->minimumSizeHint().width());
    return {widest, heightForWidth(widest)};
}

void ActionWrap::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

bool ActionWrap::event(QEvent *event)
{
    // A child that changes its size hint or is shown or hidden causes a LayoutRequest here. With
    // no QLayout to answer it, the wrap must move its children itself.
    if (event->type() == QEvent::LayoutRequest || event->type() == themeChangeEventType()) {
        updateGeometry();
        _place();
    }
    return QWidget::event(event);
}

void ActionWrap::_place()
{
    const auto rows = _rows(width());
    int y = 0;
    for (const Row &row : rows) {
        int x = (m_alignment & Qt::AlignRight) ? width() - row.width : 0;
        for (QWidget *action : row.items) {
            const QSize hint = action->sizeHint().expandedTo(action->minimumSize());
            const int w = qMin(hint.width(), width());
            // Centres the action in its row: a height of 32 in a row of 40 starts 4 pixels down.
            // The size rule matches _rows(), which supplied the row width used for x.
            action->setGeometry(x, y + (row.height - hint.height()) / 2, w, hint.height());
            x += w + m_spacing;
        }
        y += row.height + m_spacing;
    }
}

// Font and colour are taken from the style once, so this label does not follow a later theme
// change as ElidedText does. Without a parent, the caller owns it.
QLabel *kitPlainLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(style.toFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(style.color));
    label->setPalette(palette);
    return label;
}

} // namespace norvash
