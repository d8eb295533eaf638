#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace norvash {

// Who wrote a chat message; the parser leaves it unknown, the review screen sets it.
enum class ChatSender { teacher, parent, other, unknown };

// The label of a sender in a saved chat body ("교사", "학부모", "기타", "모름").
QString chatSenderLabel(ChatSender sender);

// The values copyWith() replaces; the ones left empty are copied.
struct ImportedChatMessageChanges {
    std::optional<bool> included;
    std::optional<ChatSender> sender;
    std::optional<QString> text;
};

// One message of an imported chat (from an export file or a screenshot).
class ImportedChatMessage {
public:
    ImportedChatMessage(std::optional<QDateTime> date, std::optional<QString> time, ChatSender sender,
                        std::optional<QString> senderName, QString text, bool included);

    // The calendar day at local midnight.
    const std::optional<QDateTime> &date() const { return m_date; }
    // "HH:mm" in 24-hour form.
    const std::optional<QString> &time() const { return m_time; }
    ChatSender sender() const { return m_sender; }
    const std::optional<QString> &senderName() const { return m_senderName; }
    const QString &text() const { return m_text; }
    bool included() const { return m_included; }

    ImportedChatMessage copyWith(const ImportedChatMessageChanges &changes) const;

    friend bool operator==(const ImportedChatMessage &, const ImportedChatMessage &) = default;

private:
    std::optional<QDateTime> m_date;
    std::optional<QString> m_time;
    ChatSender m_sender;
    std::optional<QString> m_senderName;
    QString m_text;
    bool m_included;
};

// The body of a saved chat record: a date line per day, one line per included
// message ("15:07 교사: 안녕하세요"), days apart by an empty line.
QString assembleChatBody(const QList<ImportedChatMessage> &messages);

// The time of a saved chat record: the last dated included message's day and
// time, or the fallback when no included message has a date.
QDateTime chatOccurredAt(const QList<ImportedChatMessage> &messages, const QDateTime &fallback);

} // namespace norvash
