/*
 * Lays out a support page as a header, a body that takes the spare height and an optional foot
 * with the primary button. The role is read once in the constructor and decides which header is
 * built, so a later change of role does not reach an existing frame. Both headers lead to _back(),
 * which runs the given action or else emits popRequested(). Fonts of the desktop header are set in
 * _restyle(), which has to run after its widgets exist.
 */
#include "shared/support/SupportPageFrame.h"

#include "shared/support/SupportPlatform.h"
#include "shared/support/SupportPrimaryButton.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash {

namespace {
constexpr int phoneMaxWidth = 560;
constexpr int desktopMaxWidth = 900;
} // namespace

SupportPageFrame::SupportPageFrame(const QString &title, QWidget *body, SupportPrimaryButton *primaryButton,
                                   std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_phone(supportIsPhone(parent))
    , m_onBack(std::move(onBack))
    , m_body(body)
    , m_primaryButton(primaryButton)
{
    setObjectName(QStringLiteral("support-page-frame"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, tokens::color(tokens::white));
    setPalette(background);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(this);
    column->setMaximumWidth(m_phone ? phoneMaxWidth : desktopMaxWidth);
    // The column takes the full width until it reaches its maximum, and the trailing stretch gets
    // what is left. A desktop frame 1200 wide gives the column 900 and leaves 300 empty at the
    // right.
    outer->addWidget(column, 1);
    outer->addStretch(0);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    if (m_phone) {
        auto *header = new ui::phone::ScreenHeader(title, [this] { _back(); });
        header->setObjectName(QStringLiteral("support-header"));
        layout->addWidget(header);
        layout->addSpacing(12);
    } else {
        auto *head = new QWidget(column);
        auto *headLayout = new QVBoxLayout(head);
        headLayout->setContentsMargins(28, 22, 28, 18);
        headLayout->setSpacing(6);
        m_backLink = new QPushButton(QStringLiteral("← 설정"), head);
        m_backLink->setObjectName(QStringLiteral("support-back"));
        m_backLink->setCursor(Qt::PointingHandCursor);
        m_backLink->setAutoDefault(false);
        connect(m_backLink, &QPushButton::clicked, this, [this] { _back(); });
        headLayout->addWidget(m_backLink, 0, Qt::AlignLeft);
        m_title = new QLabel(title, head);
        m_title->setObjectName(QStringLiteral("support-title"));
        m_title->setTextFormat(Qt::PlainText);
        headLayout->addWidget(m_title);
        layout->addWidget(head);
    }

    // The body is required and is used without a null check, unlike the primary button. Both are
    // reparented into the frame, which from then on deletes them with itself.
    body->setParent(column);
    layout->addWidget(body, 1);

    if (primaryButton) {
        auto *foot = new QWidget(column);
        auto *footLayout = new QVBoxLayout(foot);
        const int side = m_phone ? 20 : 28;
        footLayout->setContentsMargins(side, 12, side, 20);
        primaryButton->setParent(foot);
        footLayout->addWidget(primaryButton);
        layout->addWidget(foot);
    }
    _restyle();
}

// The two ways exclude each other: a page that passed a back action gets no popRequested() and has
// to leave by itself.
void SupportPageFrame::_back()
{
    if (m_onBack)
        m_onBack();
    else
        Q_EMIT popRequested();
}

bool SupportPageFrame::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show
        || event->type() == QEvent::StyleChange)
        _restyle();
    return QWidget::event(event);
}

void SupportPageFrame::_restyle()
{
    // In the phone role m_backLink and m_title stay null, so the code below must not be reached.
    if (m_phone)
        return;
    const AppSemanticTypography text = appText(this);
    QFont linkFont = text.body().toFont();
    linkFont.setWeight(QFont::DemiBold);
    m_backLink->setFont(linkFont);
    m_backLink->setStyleSheet(
        QStringLiteral("QPushButton#support-back { background: transparent; border: none; border-radius: 8px;"
                       " padding: 4px 6px; color: rgba(46, 47, 51, 225); text-align: left; }"
                       "QPushButton#support-back:hover { background: rgba(112, 115, 124, 20); }"
                       "QPushButton#support-back:pressed { background: rgba(112, 115, 124, 41); }"));
    m_title->setFont(text.pageTitle().toFont());
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, tokens::color(text.pageTitle().color));
    m_title->setPalette(titlePalette);
}

} // namespace norvash
