/*
 * Lays out the parts shared by pages that open over the settings page: a frame with a back label,
 * one content column, and builders for the usual bodies (a message, an empty list, a scrolling
 * card). The constructor runs once and leaves the column empty, so the page calls setBody next and
 * again whenever its content changes. The class is a plain helper, not a widget: the widgets it
 * points to live in the page's tree, so it must not be used once the page is gone.
 */
#include "desktop/settings/SettingsSubPageFrame.h"

#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash {

namespace {
constexpr int maxContentWidth = 900;
} // namespace

SettingsSubPageFrame::SettingsSubPageFrame(QWidget *page, const QString &title, const QString &contentKey,
                                           std::function<void()> onBack)
    : m_page(page)
{
    auto *content = new QWidget;
    content->setObjectName(contentKey);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget;
    column->setMaximumWidth(maxContentWidth);
    m_contentLayout = new QVBoxLayout(column);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    // The column takes the width first, up to its maximum, and the stretch gets what is left: at
    // 1200 wide the column is 900 and 300 stay empty on the right.
    outer->addWidget(column, 1);
    outer->addStretch(0);

    DesktopPageFrameOptions options;
    options.backLabel = QStringLiteral("설정");
    options.onBack = std::move(onBack);
    options.scrollable = false;
    options.padding = QMargins(28, 20, 28, 28);
    m_frame = new DesktopPageFrame(title, content, options, page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
}

// Takes over `body`, which must be a new, non-null widget: the one shown so far is about to be
// deleted, so it cannot be passed in again.
void SettingsSubPageFrame::setBody(QWidget *body)
{
    if (m_body) {
        // Out of the page at once; deleted once the event that may have
        // come from one of its buttons is over.
        m_contentLayout->removeWidget(m_body);
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = body;
    m_contentLayout->addWidget(m_body, 1);
    // Shown now rather than on the layout's next turn.
    if (m_page->isVisible())
        m_body->show();
}

QWidget *settingsStateMessage(const QString &key, const QString &title, const QString &line,
                              std::function<void()> onRetry)
{
    auto *message = new DesktopStateMessage(title, line, std::move(onRetry));
    message->setObjectName(key);
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    // Stretches of 1 above and 2 below split the free height in thirds: of 300 spare pixels, 100
    // go above the message.
    column->addStretch(1);
    column->addWidget(message);
    column->addStretch(2);
    return holder;
}

QWidget *settingsEmptyState(const QString &key, QWidget *icon, const QString &title, const QString &line)
{
    auto *empty = new QWidget;
    empty->setObjectName(key);
    auto *column = new QVBoxLayout(empty);
    column->addStretch(1);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto *titleText = new KoreanWordText(title, TextRole::body);
    titleText->setAlignment(Qt::AlignHCenter);
    column->addWidget(titleText);
    column->addSpacing(4);
    auto *lineText = new KoreanWordText(line, TextRole::bodyMuted);
    lineText->setAlignment(Qt::AlignHCenter);
    column->addWidget(lineText);
    column->addStretch(2);
    return empty;
}

QWidget *settingsListCard(QWidget *list, const QString &key)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the list's background fill on; otherwise the fill
    // would cover the card.
    list->setAutoFillBackground(false);
    auto *card = new desktop::DCard(scroll, QMargins(0, 4, 0, 4));
    card->setObjectName(key);
    return card;
}

} // namespace norvash
