/*
 * Paints a rounded banner with two texts and a pick button, and places them by hand rather than
 * with an outer layout. One function computes both rectangles for a given width; the height
 * calculation and the resize handler both use it, so the height asked for matches the placement.
 * Only the two texts sit in a layout of their own.
 */
#include "shared/recordslots/RecordSlotUntaggedBanner.h"

#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvash {

namespace {

constexpr int padding = 16;
constexpr int gap = 12;


int textHeight(const QWidget *texts, int width)
{
    // Wrapped text grows taller as it gets narrower, so its height is asked for the actual width
    // where the widget supports that.
    return texts->hasHeightForWidth() ? texts->heightForWidth(width) : texts->sizeHint().height();
}

} // namespace

RecordSlotUntaggedBanner::RecordSlotUntaggedBanner(int count, std::function<void()> onPick, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("record-slot-untagged-banner"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag a parent layout would take the fixed height from sizeHint, which is worked
    // out for 640 px and not for the real width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_texts = new QWidget(this);
    auto *column = new QVBoxLayout(m_texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *headline = new KoreanWordText(QStringLiteral("어느 항목에 쓸지 골라 줄 기록이 %1건 있어요").arg(count),
                                        TextRole::body);
    headline->setObjectName(QStringLiteral("record-slot-untagged-headline"));
    headline->setWeightOverride(600);
    headline->setColorOverride(tokens::black);
    column->addWidget(headline);
    column->addWidget(new KoreanWordText(
        QStringLiteral("AI가 행특·창체·교과 중 어디에 넣을지 못 정했어요. 골라 주면 그 항목 초안에 쓰여요."),
        TextRole::caption));

    m_button = new ui::phone::PrimaryButton(QStringLiteral("항목 고르기"), std::move(onPick));
    m_button->setParent(this);
    m_button->setObjectName(QStringLiteral("record-slot-untagged-pick"));
}

std::pair<QRect, QRect> RecordSlotUntaggedBanner::_places(int width) const
{
    const int inner = std::max(1, width - 2 * padding);
    const int buttonHeight = m_button->sizeHint().height();
    const int buttonWidth = m_button->sizeHint().width();
    if (width >= sideBySideWidth) {
        // The button keeps its hinted width and the texts get the rest. At 640 px with a 120 px
        // button, inner is 608, the texts get 476 and the button starts at 504, ending 16 px
        // before the edge. The lower of the two is centred in the row.
        const int textWidth = std::max(1, inner - gap - buttonWidth);
        const int texts = textHeight(m_texts, textWidth);
        const int row = std::max(texts, buttonHeight);
        return {QRect(padding, padding + (row - texts) / 2, textWidth, texts),
                QRect(padding + textWidth + gap, padding + (row - buttonHeight) / 2, buttonWidth, buttonHeight)};
    }
    const int texts = textHeight(m_texts, inner);
    return {QRect(padding, padding, inner, texts), QRect(padding, padding + texts + gap, inner, buttonHeight)};
}

int RecordSlotUntaggedBanner::heightForWidth(int width) const
{
    const auto [texts, button] = _places(width);
    // QRect::bottom() is top + height - 1, hence the 1. A stacked button at y 88 that is 48 high
    // has bottom 135, which makes the banner 152 high.
    return std::max(texts.bottom(), button.bottom()) + 1 + padding;
}

QSize RecordSlotUntaggedBanner::sizeHint() const
{
    const int width = 640;
    return {width, heightForWidth(width)};
}

QSize RecordSlotUntaggedBanner::minimumSizeHint() const
{
    return {200, heightForWidth(200)};
}

void RecordSlotUntaggedBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const auto [texts, button] = _places(width());
    m_texts->setGeometry(texts);
    m_button->setGeometry(button);
    // The height follows the width: a narrow banner stacks its button.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

void RecordSlotUntaggedBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(box, tokens::color(tokens::cream));
}

} // namespace norvash
