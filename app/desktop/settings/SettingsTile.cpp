/*
 * Builds, paints and drives one settings row. A mouse release and a key press both end in
 * accessiblePress, the one place that starts the action, and it does so only after the current
 * event. m_down links a press to its release and also picks the fill that paintEvent draws. A row
 * without an action takes no focus, shows no hover or press fill and hands its events on to
 * QWidget.
 */
#include "desktop/settings/SettingsTile.h"

#include "ui/FocusHighlight.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

_SettingsTile::_SettingsTile(const QString &title, QWidget *trailing, Options options, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(options.onTap))
{
    if (!options.key.isEmpty())
        setObjectName(options.key);
    setMinimumHeight(56);
    // Makes Qt repaint the row when the pointer enters or leaves; paintEvent reads underMouse()
    // and would otherwise show a stale fill.
    setAttribute(Qt::WA_Hover);
    if (m_onTap) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    // With the stretch below, this centres the texts in the row: the minimum height of 56 less the
    // margins of 10 and 10 leaves them 36.
    texts->addStretch(1);
    m_title = new KoreanWordText(title, TextRole::body, this);
    m_title->setObjectName(QStringLiteral("desktop-settings-tile-title"));
    m_title->setWeightOverride(500);
    if (options.titleColor)
        m_title->setColorOverride(*options.titleColor);
    // Lets presses on the text fall through to the row, which handles the click.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_title);
    // Decided by the flag, not the text, so a row can start with an empty subtitle and be filled
    // later through setSubtitle.
    if (options.hasSubtitle) {
        m_subtitle = new KoreanWordText(options.subtitle, TextRole::bodyMuted, this);
        m_subtitle->setObjectName(QStringLiteral("desktop-settings-tile-subtitle"));
        m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(m_subtitle);
    }
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    if (trailing)
        layout->addWidget(trailing, 0, Qt::AlignVCenter | Qt::AlignRight);
}

// Does nothing on a row built without a subtitle; the label is not created afterwards.
void _SettingsTile::setSubtitle(const QString &subtitle)
{
    if (m_subtitle)
        m_subtitle->setText(subtitle);
}

void _SettingsTile::accessiblePress()
{
    if (!m_onTap)
        return;
    // The action may replace the page; run it after this event.
    const std::function<void()> action = m_onTap;
    // With `this` as context the call is dropped if the row is deleted first. The lambda owns a
    // copy of the action, so the action may delete the row while it runs.
    QTimer::singleShot(0, this, [action] { action(); });
}

void _SettingsTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens::color(tokens::white));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    if (m_onTap && (m_down || underMouse())) {
        // The press fill wins over the hover fill, as both hold during a click.
        painter.setBrush(tokens::color(m_down ? tokens::subtleFill : tokens::faintFill));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    if (showsFocusRing(this) && m_onTap) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tokens::color(tokens::primary), 2));
        // The 2 wide pen is centred on its path, so the path is inset by 1 to keep the whole ring
        // inside the row.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
}

void _SettingsTile::mousePressEvent(QMouseEvent *event)
{
    if (!m_onTap || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_down = true;
    update();
    event->accept();
}

void _SettingsTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_down || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_down = false;
    update();
    event->accept();
    // Letting go outside the row cancels the click; m_down is already cleared by then.
    if (rect().contains(event->position().toPoint()))
        accessiblePress();
}

void _SettingsTile::keyPressEvent(QKeyEvent *event)
{
    // Auto-repeat is left out so that holding the key down runs the action once.
    if (m_onTap && !event->isAutoRepeat() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        accessiblePress();
        return;
    }
    QWidget::keyPressEvent(event);
}

void _SettingsTile::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The ring is drawn from the focus state in paintEvent, so a focus change needs a repaint.
    update();
}

void _SettingsTile::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace norvash
