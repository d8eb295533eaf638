#pragma once

#include "domain/chat/ImportedChatMessage.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

class QAbstractItemView;

namespace norvash {

// The messages of a chat review, one row each.
class ChatMessageListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatMessageListModel)

public:
    enum Role {
        // Whether a date line comes before the message (the first one, and
        // each whose day differs from the previous message's).
        startsDayRole = Qt::UserRole + 1,
        // "2026년 3월 5일" or "날짜 모름".
        dateLabelRole,
        // "15:07" or "시각 모름".
        timeLabelRole,
        // "교사", "학부모", "기타" or "모름".
        senderLabelRole,
    };

    explicit ChatMessageListModel(QObject *parent = nullptr);
    // A year of chat is freed on a worker.
    ~ChatMessageListModel() override;

    void setMessages(QList<ImportedChatMessage> messages);
    const QList<ImportedChatMessage> &messages() const { return m_messages; }
    // Puts a copy in place of the row's message.
    void replace(int row, ImportedChatMessage message);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    QList<ImportedChatMessage> m_messages;
};

// Draws a message as a card (check box, time, the "말한 사람" choice, the
// text as plain text) under its date line, and reports clicks on the check
// box and the sender choice.
class ChatMessageDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatMessageDelegate)

public:
    static constexpr int dateLineHeight = 36;
    static constexpr int cardPadding = 12;
    static constexpr int rowGap = 8;
    static constexpr int checkSize = 18;
    static constexpr int firstLineHeight = 28;

    explicit ChatMessageDelegate(QAbstractItemView *view);

    // Where the parts sit within a row's rectangle. The time takes the width
    // of the longest usual label ("오후 12:59") in the view's font.
    static QRect cardRect(const QRect &row, bool startsDay);
    static QRect checkRect(const QRect &row, bool startsDay);
    QRect timeRect(const QRect &row, bool startsDay) const;
    QRect senderRect(const QRect &row, bool startsDay) const;

    // Called with the row of a click on the check box or the sender choice.
    std::function<void(int row)> onSenderClicked;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    int _textWidth() const;
    int _timeWidth() const;

    QPointer<QAbstractItemView> m_view;
};

} // namespace norvash
