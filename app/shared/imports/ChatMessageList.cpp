/*
 * Holds the messages of a chat as a list model and draws each as a card with a check box, its
 * time, a sender button and the wrapped text. The delegate reads what it shows through the model's
 * roles and works out its rectangles from the row alone, so painting, measuring and clicking use
 * the same geometry. A click on the check box goes back through setData; a click on the sender is
 * passed out through onSenderClicked. The model then swaps the message and announces the row,
 * which repaints it.
 */
#include "shared/imports/ChatMessageList.h"

#include "account/sync/WorkerTasks.h"
#include "shared/imports/ChatImportRules.h"
#include "shared/imports/ImportPreviewControls.h"
#include "core/Text.h"
#include "ui/Tokens.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <climits>
#include <utility>

namespace norvash {

// --- model -----------------------------------------------------------------------------

ChatMessageListModel::ChatMessageListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// The messages are handed to syncwork::release and not destroyed as a member; the exchange leaves
// m_messages empty for the rest of the destruction.
ChatMessageListModel::~ChatMessageListModel()
{
    syncwork::release(std::exchange(m_messages, {}));
}

void ChatMessageListModel::setMessages(QList<ImportedChatMessage> messages)
{
    // The whole replacement has to lie between the begin and end calls, because views drop their
    // row indexes and lay out again on a reset.
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}

void ChatMessageListModel::replace(int row, ImportedChatMessage message)
{
    if (row < 0 || row >= m_messages.size())
        return;
    m_messages[row] = std::move(message);
    const QModelIndex at = index(row);
    // Only this row is announced, though startsDayRole of the next row depends on this one's date.
    // That holds as long as callers change the sender or the inclusion and leave the date alone.
    Q_EMIT dataChanged(at, at);
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root index has rows, and a message has no children.
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const ImportedChatMessage &message = m_messages[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // Blank lines at the ends of a message show as nothing.
        return text::trim(message.text());
    case Qt::CheckStateRole:
        return message.included() ? Qt::Checked : Qt::Unchecked;
    case startsDayRole:
        // With messages on Monday, Monday and Tuesday, rows 0 and 2 start a day. Row 0 is tested
        // first, which also keeps the index of the previous row from falling below 0.
        return index.row() == 0 || !_sameDate(m_messages[index.row() - 1].date(), message.date());
    case dateLabelRole:
        return _dateLabel(message.date() ? std::optional<QDate>(message.date()->date()) : std::nullopt);
    case timeLabelRole:
        // _timeWidth measures this same text, so the two have to be changed together or the label
        // may be cut short.
        return message.time().value_or(QStringLiteral("시각 모름"));
    case senderLabelRole:
        return chatSenderLabel(message.sender());
    default:
        return {};
    }
}

Qt::ItemFlags ChatMessageListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows are checkable but not selectable, in line with the view's NoSelection mode.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

bool ChatMessageListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= m_messages.size())
        return false;
    // Any value other than Qt::Checked, a partial check included, leaves the message out.
    const bool included = value.toInt() == Qt::Checked;
    replace(index.row(), m_messages[index.row()].copyWith({.included = included}));
    return true;
}

// --- delegate --------------------------------------------------------------------------

namespace {

constexpr int kSenderWidth = 164;
constexpr int kTimeGap = 12;

// Used for measuring as well as painting. If the two took different fonts, the heights from
// sizeHint would not fit the drawn text.
QFont textFont(const QAbstractItemView *view)
{
    return view ? view->font() : QFont();
}

} // namespace

ChatMessageDelegate::ChatMessageDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

QRect ChatMessageDelegate::cardRect(const QRect &row, bool startsDay)
{
    // The date line above and the gap below belong to the row but not to the card. The width stays
    // that of the row, which _textWidth relies on.
    return row.adjusted(0, startsDay ? dateLineHeight : 0, 0, -rowGap);
}

QRect ChatMessageDelegate::checkRect(const QRect &row, bool startsDay)
{
    const QRect card = cardRect(row, startsDay);
    return QRect(card.left() + cardPadding, card.top() + cardPadding + (firstLineHeight - checkSize) / 2, checkSize,
                 checkSize);
}

int ChatMessageDelegate::_timeWidth() const
{
    const QFontMetrics metrics(textFont(m_view));
    // Takes the wider of a long ordinary time and the label for an unknown one, with 2 pixels to
    // spare. The column is equally wide in every row, so the sender buttons line up.
    return qMax(metrics.horizontalAdvance(QStringLiteral("오후 12:59")), metrics.horizontalAdvance(QStringLiteral("시각 모름")))
        + 2;
}

QRect ChatMessageDelegate::timeRect(const QRect &row, bool startsDay) const
{
    const QRect card = cardRect(row, startsDay);
    return QRect(card.left() + cardPadding + checkSize + 12, card.top() + cardPadding, _timeWidth(), firstLineHeight);
}

QRect ChatMessageDelegate::senderRect(const QRect &row, bool startsDay) const
{
    const QRect time = timeRect(row, startsDay);
    // QRect::right() is left + width - 1, hence the + 1. A time column from 50 with a width of 70
    // has right() 119, and the button starts at 119 + 1 + 12 = 132.
    return QRect(time.right() + 1 + kTimeGap, time.top(), kSenderWidth, firstLineHeight);
}

int ChatMessageDelegate::_textWidth() const
{
    const int width = m_view ? m_view->viewport()->width() : 400;
    // The same width paint() gives the text when the row is as wide as the viewport. The minimum
    // of 80 keeps a very narrow or not yet sized view from measuring with a tiny or negative
    // width.
    return qMax(80, width - 2 * cardPadding);
}

QSize ChatMessageDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const bool startsDay = index.data(ChatMessageListModel::startsDayRole).toBool();
    const QFontMetrics metrics(textFont(m_view));
    const QString text = index.data(Qt::DisplayRole).toString();
    // An empty text still takes one line, so the card keeps its shape. The rectangle is as tall as
    // an int allows, so a long message is measured whole.
    const int textHeight = text.isEmpty()
        ? metrics.height()
        : metrics.boundingRect(QRect(0, 0, _textWidth(), INT_MAX), Qt::TextWordWrap, text).height();
    // Adds up the parts in the order paint() places them, the 6 being the space between the first
    // line and the text. A change of spacing in one has to be made in the other, or texts get cut
    // or leave a hole.
    const int height = (startsDay ? dateLineHeight : 0) + cardPadding + firstLineHeight + 6 + textHeight
        + cardPadding + rowGap;
    return QSize(m_view ? m_view->viewport()->width() : 400, height);
}

void ChatMessageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Pairs with the restore() at the end, so that pen, brush, font and render hint do not carry
    // over into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool startsDay = index.data(ChatMessageListModel::startsDayRole).toBool();
    const QFont font = textFont(m_view);
    painter->setFont(font);

    if (startsDay) {
        const QRect line(row.left(), row.top(), row.width(), dateLineHeight);
        painter->setPen(QColor::fromRgba(tokens::muted));
        painter->drawText(line, Qt::AlignCenter, index.data(ChatMessageListModel::dateLabelRole).toString());
    }

    const QRect card = cardRect(row, startsDay);
    QPainterPath cardPath;
    // The inset of half a pixel puts the 1-pixel outline on pixel centres; on whole coordinates
    // antialiasing would smear it over two pixels.
    cardPath.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter->fillPath(cardPath, QColor::fromRgba(tokens::white));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor::fromRgba(tokens::border), 1));
    painter->drawPath(cardPath);

    // The check box.
    const bool included = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const QRectF check = QRectF(checkRect(row, startsDay)).adjusted(0.75, 0.75, -0.75, -0.75);
    if (included) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(tokens::primary));
        painter->drawRoundedRect(check, tokens::checkBoxRadius, tokens::checkBoxRadius);
        QPen tick(QColor::fromRgba(tokens::white), 2);
        tick.setCapStyle(Qt::RoundCap);
        painter->setPen(tick);
        // Three points make the tick: from the left at mid-height, down to the low point, then up
        // to the right. The offsets are in pixels from the edges of the box, so they depend on its
        // size.
        painter->drawPolyline(QList<QPointF>{{check.left() + 4, check.center().y()},
                                             {check.left() + 7.5, check.bottom() - 4.5},
                                             {check.right() - 3.5, check.top() + 4.5}});
    } else {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QColor::fromRgba(tokens::strongBorder), tokens::checkBoxBorderWidth));
        painter->drawRoundedRect(check, tokens::checkBoxRadius, tokens::checkBoxRadius);
    }

    // The time; an unusually long one (from an extracted chat) is cut short.
    const int lineTop = card.top() + cardPadding;
    const QRect time = timeRect(row, startsDay);
    painter->setPen(QColor::fromRgba(tokens::strongSecondary));
    painter->drawText(time, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(ChatMessageListModel::timeLabelRole).toString(),
                                                        Qt::ElideRight, time.width()));

    // The sender choice.
    const QRect sender = senderRect(row, startsDay);
    QPainterPath chip;
    chip.addRoundedRect(QRectF(sender).adjusted(0.5, 0.5, -0.5, -0.5), tokens::chipRadius, tokens::chipRadius);
    painter->fillPath(chip, QColor::fromRgba(tokens::faintFill));
    // fillPath uses its own brush. Without clearing the painter's brush, which a ticked box has
    // set to the primary colour, drawPath would fill the button with it.
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor::fromRgba(tokens::outline), 1));
    painter->drawPath(chip);
    painter->setPen(QColor::fromRgba(tokens::ink));
    const QString senderText = QStringLiteral("말한 사람 · ")
        + index.data(ChatMessageListModel::senderLabelRole).toString() + QStringLiteral(" ▾");
    painter->drawText(sender.adjusted(tokens::chipPaddingH, 0, -tokens::chipPaddingH, 0),
                      Qt::AlignLeft | Qt::AlignVCenter, senderText);

    // The text, always plain.
    const QRect text(card.left() + cardPadding, lineTop + firstLineHeight + 6, card.width() - 2 * cardPadding,
                     card.bottom() - cardPadding - (lineTop + firstLineHeight + 6) + 1);
    painter->setPen(QColor::fromRgba(included ? tokens::ink : tokens::muted));
    // Wraps with the same flag and font as sizeHint, so the text breaks into the lines that were
    // measured.
    painter->drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

bool ChatMessageDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    // Presses and double clicks are taken without acting, and the release does the work. The
    // second of two quick clicks arrives as a double click and then a release, so it counts as a
    // click of its own.
    if (event->type() != QEvent::MouseButtonRelease)
        return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const bool startsDay = index.data(ChatMessageListModel::startsDayRole).toBool();
    const QPoint at = mouse->position().toPoint();
    // The area that reacts is 6 pixels larger on each side than the drawn box, which makes it
    // easier to hit. It is tested before the sender button and would win where the two meet.
    if (checkRect(option.rect, startsDay).adjusted(-6, -6, 6, 6).contains(at)) {
        const bool included = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // Asks for the opposite of the current state through the model, which swaps the message
        // and has the row painted again.
        model->setData(index, included ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        return true;
    }
    if (senderRect(option.rect, startsDay).contains(at)) {
        // The callback is optional. The click counts as handled either way, so the view does
        // nothing further with it.
        if (onSenderClicked)
            onSenderClicked(index.row());
        return true;
    }
    return false;
}

} // namespace norvash
