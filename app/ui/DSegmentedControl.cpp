/*
 * Draws a row of buttons of which one can be chosen and reports the user's picks. The control
 * paints the frame and the hairlines; its child segments paint their fill, focus ring and label on
 * top. A click first moves the check mark through the button group, then reaches a handler that
 * stores the value and tells the owner. setValue moves the marks without telling anyone. m_options
 * and m_segments run in parallel, so an index into one also fits the other.
 */
#include "ui/DSegmentedControl.h"

#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace norvash {

namespace {

constexpr int segmentedRadius = 10;
constexpr int segmentedInset = 3;
constexpr int segmentedPaddingH = 14;

} // namespace

// A checkable button that only draws itself and leaves clicks, keys and check state to
// QAbstractButton. It paints no background, so the control's frame shows around the fill.
class DSegmentedControl::Segment final : public QAbstractButton {
public:
    Segment(const QString &label, QWidget *parent) : QAbstractButton(parent)
    {
        setText(label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(label);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // A label 50 pixels wide asks for 50 + 2 × 14 = 78.
        const QFontMetrics metrics(appText(this).button().toFont());
        return {metrics.horizontalAdvance(text()) + 2 * segmentedPaddingH, DSegmentedControl::height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool enabled = isEnabled();
        if (isChecked()) {
            // A 100 × 40 segment gets a 94 × 34 fill. The radius drops by the same 3 as the edges,
            // from 10 to 7, which keeps the curve parallel to the frame's.
            const QRectF fill = QRectF(rect()).adjusted(segmentedInset, segmentedInset, -segmentedInset, -segmentedInset);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(enabled ? tokens::primary : tokens::disabledThumb));
            painter.drawRoundedRect(fill, segmentedRadius - segmentedInset, segmentedRadius - segmentedInset);
        } else if (isDown() && enabled) {
            // Reached only when the segment is not chosen, so pressing the chosen one changes
            // nothing in its look.
            const QRectF fill = QRectF(rect()).adjusted(segmentedInset, segmentedInset, -segmentedInset, -segmentedInset);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(tokens::subtleFill));
            painter.drawRoundedRect(fill, segmentedRadius - segmentedInset, segmentedRadius - segmentedInset);
        }
        if (hasFocus() && enabled) {
            painter.setPen(QPen(QColor::fromRgba(tokens::apricot), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), segmentedRadius - 2, segmentedRadius - 2);
        }
        TextStyle style = appText(this).button();
        const QRgb color = !enabled ? (isChecked() ? tokens::white : tokens::disabled)
                           : isChecked() ? tokens::cream
                                         : tokens::strongSecondary;
        painter.setFont(style.withWeight(isChecked() ? 600 : 500).toFont());
        painter.setPen(QColor::fromRgba(color));
        // Taken from the painter's font, which already has the weight set above, so that eliding
        // measures the text as it is drawn.
        const QFontMetrics metrics(painter.font());
        painter.drawText(rect(), Qt::AlignCenter,
                         metrics.elidedText(text(), Qt::ElideRight, width() - 2 * segmentedInset));
    }
};

DSegmentedControl::DSegmentedControl(const QString &name, QList<Option> options, const QString &current,
                                     std::function<void(const QString &)> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_value(current)
    , m_onChanged(std::move(onChanged))
    , m_group(new QButtonGroup(this))
{
    setObjectName(name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_group->setExclusive(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const Option &option : std::as_const(m_options)) {
        auto *segment = new Segment(option.label, this);
        segment->setObjectName(name + QLatin1Char('-') + option.value);
        // setChecked does not emit clicked, so the starting value never reaches onChanged.
        segment->setChecked(option.value == m_value);
        m_group->addButton(segment);
        m_segments.append(segment);
        row->addWidget(segment, 1);
        const QString value = option.value;
        connect(segment, &QAbstractButton::clicked, this, [this, value] {
            // clicked also fires for the segment that is already chosen.
            if (value == m_value)
                return;
            // Stored before the callback runs, so value() already gives the new choice there.
            m_value = value;
            // The hairlines belong to the control and depend on the checked segments, so it must
            // repaint along with them.
            update();
            if (m_onChanged)
                m_onChanged(value);
        });
    }
}

void DSegmentedControl::setValue(const QString &value)
{
    m_value = value;
    // An exclusive group keeps one button checked; let go of it to mark none.
    m_group->setExclusive(false);
    for (int i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(m_options[i].value == value);
    // Switched back on only after the marks are set, so that the next click unchecks the old
    // segment again.
    m_group->setExclusive(true);
    update();
}

QAbstractButton *DSegmentedControl::segment(const QString &value) const
{
    for (int i = 0; i < m_options.size(); ++i)
        if (m_options[i].value == value)
            return m_segments[i];
    return nullptr;
}

// The row shares its width equally, so each segment needs the widest one's room: hints of 60, 78
// and 70 give 3 × 78 = 234.
QSize DSegmentedControl::sizeHint() const
{
    int widest = 0;
    for (const Segment *segment : m_segments)
        widest = std::max(widest, segment->sizeHint().width());
    return {widest * int(m_segments.size()), height};
}

QSize DSegmentedControl::minimumSizeHint() const
{
    return sizeHint();
}

void DSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel, the 1 pixel pen covers whole pixels instead of straddling two.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor::fromRgba(tokens::strongBorder), 1));
    painter.setBrush(QColor::fromRgba(isEnabled() ? tokens::white : tokens::disabledFill));
    painter.drawRoundedRect(frame, segmentedRadius, segmentedRadius);
    // Hairlines between two unchosen neighbours.
    painter.setPen(QPen(QColor::fromRgba(tokens::border), 1));
    // Starts at 1 because a line stands on the left edge of segment i, and the row's outer edge
    // needs none. With four segments and the second chosen, only the line between the third and
    // fourth is drawn.
    for (int i = 1; i < m_segments.size(); ++i) {
        if (m_segments[i - 1]->isChecked() || m_segments[i]->isChecked())
            continue;
        const qreal x = m_segments[i]->geometry().left() + 0.5;
        painter.drawLine(QPointF(x, 10), QPointF(x, height - 10));
    }
}

} // namespace norvash
