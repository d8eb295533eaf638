#include "desktop/today/TodayWidgets.h"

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
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] { onPressed(); });
    return button;
}

TodayTapRow::TodayTapRow(std::function<void()> onTap, bool divider, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_divider(divider)
{
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
}

void TodayTapRow::paintEvent(QPaintEvent *)
{
    if (!m_divider)
        return;
    QPainter painter(this);
    painter.fillRect(QRectF(0, height() - 1, width(), 1), QColor::fromRgba(tokens::subtleFill));
}

void TodayTapRow::mousePressEvent(QMouseEvent *event)
{
    m_down = event->button() == Qt::LeftButton;
}

void TodayTapRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_down && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap)
        _tap();
}

void TodayTapRow::keyPressEvent(QKeyEvent *event)
{
    if (m_onTap
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        _tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TodayTapRow::_tap()
{
    if (m_onTap) {
        // The tap may rebuild the card this row belongs to.
        auto onTap = m_onTap;
        onTap();
    }
}

void replaceTodayContent(QWidget *holder, QWidget *content)
{
    auto *layout = qobject_cast<QBoxLayout *>(holder->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
    if (content)
        layout->addWidget(content);
}

} // namespace norvash
