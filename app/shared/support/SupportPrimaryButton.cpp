/*
 * Draws and drives a push button that holds its own press action and a busy state. Both feed
 * _sync(), which sets the enabled state and the spinner, so a change to either has to go through
 * setBusy() or setOnPressed(). Painting replaces the style's drawing and takes its font from
 * appText(), as sizeHint() does, so measured and drawn text agree.
 */
#include "shared/support/SupportPrimaryButton.h"

#include "shared/widgets/CircularSpinner.h"
#include "ui/FocusHighlight.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QEvent>
#include <QPainter>

namespace norvash {

namespace {
constexpr int buttonHeight = 48;
constexpr int cornerRadius = 12;
constexpr QRgb disabledFill = 0xFFF4F4F5;
} // namespace

SupportPrimaryButton::SupportPrimaryButton(const QString &label, std::function<void()> onPressed, bool busy,
                                           QWidget *parent)
    : QPushButton(label, parent)
    , m_onPressed(std::move(onPressed))
    , m_busy(busy)
    , m_spinner(new CircularSpinner(22, 2.4, tokens::color(tokens::white), this))
{
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    setAccessibleName(label);
    connect(this, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_onPressed)
            m_onPressed();
    });
    _sync();
}

void SupportPrimaryButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    _sync();
}

void SupportPrimaryButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    _sync();
}

void SupportPrimaryButton::_sync()
{
    // A busy button is disabled as well, which stops mouse and keyboard presses before they reach
    // the clicked handler.
    setEnabled(!m_busy && bool(m_onPressed));
    m_spinner->setVisible(m_busy);
    update();
}

QSize SupportPrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(appText(this).button().toFont());
    return {metrics.horizontalAdvance(text()) + 2 * tokens::buttonPaddingH, buttonHeight};
}

QSize SupportPrimaryButton::minimumSizeHint() const
{
    return sizeHint();
}

void SupportPrimaryButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

bool SupportPrimaryButton::event(QEvent *event)
{
    // The size hint depends on appText(this), which may answer differently under a new parent, so
    // the layout has to be told to measure again.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        updateGeometry();
    return QPushButton::event(event);
}

void SupportPrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // isEnabled() would not do here, since it is also false while busy. A busy button keeps the
    // primary fill so that the white spinner can be seen on it.
    const bool disabled = !m_busy && !m_onPressed;
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens::color(disabled ? disabledFill : tokens::primary));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    if (showsFocusRing(this) && !m_busy) {
        painter.setPen(QPen(tokens::color(tokens::lightApricot), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    }
    if (m_busy)
        return;
    const TextStyle style = appText(this).button();
    painter.setFont(style.toFont());
    painter.setPen(tokens::color(disabled ? tokens::disabled : tokens::white));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace norvash
