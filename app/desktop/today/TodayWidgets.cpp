/*
 * Builds the shared pieces of the today sections: styled buttons, the row of an empty card,
 * tappable areas and rows, and messages at the foot of the window. Mouse taps and the Return,
 * Enter and Space keys end in the same call, which runs the area's callback if it has one.
 * Messages are handed to the snack bar host found from the origin widget.
 */
#include "desktop/today/TodayWidgets.h"

#include "ui/KitText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace norvash {

QPushButton *todayButton(const QString &label, const QString &key, const char *kind, std::function<void()> onPressed)
{
    auto *button = new QPushButton(label);
    button->setObjectName(key);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    // Calling an empty std::function throws, so the click is connected only when there is a
    // callback. The button is the context object, so the connection ends with it.
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] { onPressed(); });
    return button;
}

QWidget *todayEmptyRow(const QString &text, const QString &key)
{
    auto *row = new QWidget;
    row->setObjectName(key);
    row->setMinimumHeight(48);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 16, 8);
    auto *label = new ElidedText(text, TextRole::body);
    label->setObjectName(QStringLiteral("desktop-today-empty-text"));
    label->setColorOverride(tokens::muted);
    line->addWidget(label, 1, Qt::AlignVCenter);
    return row;
}

TodayTapArea::TodayTapArea(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
}

void TodayTapArea::mousePressEvent(QMouseEvent *event)
{
    m_down = event->button() == Qt::LeftButton;
}

void TodayTapArea::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap needs a left press on the area and a release inside its rectangle; dragging out before
    // letting go cancels it.
    const bool tap = m_down && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap)
        _tap();
}

void TodayTapArea::keyPressEvent(QKeyEvent *event)
{
    // Without a callback these keys go to the base class like any other key, so a parent can still
    // handle them.
    if (m_onTap
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        _tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TodayTapArea::_tap()
{
    if (m_onTap) {
        // The tap may rebuild the card this area belongs to.
        auto onTap = m_onTap;
        onTap();
    }
}

TodayTapRow::TodayTapRow(std::function<void()> onTap, bool divider, QWidget *parent)
    : TodayTapArea(std::move(onTap), parent)
    , m_divider(divider)
{
}

void TodayTapRow::paintEvent(QPaintEvent *)
{
    if (!m_divider)
        return;
    QPainter painter(this);
    // A strip one pixel high along the bottom edge: in a row 48 pixels high it fills y = 47.
    painter.fillRect(QRectF(0, height() - 1, width(), 1), QColor::fromRgba(tokens::subtleFill));
}

void showTodayMessage(QWidget *origin, const QString &text, QString actionLabel, std::function<void()> action,
                      std::optional<std::chrono::milliseconds> duration)
{
    // Without an origin or a host the message is dropped silently, together with its action.
    SnackBarHost *host = origin ? SnackBarHost::of(origin) : nullptr;
    if (!host)
        return;
    SnackRequest request;
    request.message = text;
    request.origin = origin;
    request.actionLabel = std::move(actionLabel);
    request.onRetry = std::move(action);
    request.duration = duration;
    host->enqueue(std::move(request));
}

} // namespace norvash
