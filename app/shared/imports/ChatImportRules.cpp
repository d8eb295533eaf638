/*
 * Decides whether a text is a chat, who in it is the teacher, and how messages extracted as JSON
 * become chat messages. For a parsed export the sender names are collected first, one of them is
 * guessed to be the teacher, and withChatTeacher then marks the named messages by that name.
 * Extracted messages take their sender from the JSON instead. The functions keep no state between
 * calls, and unusable input gives none, an empty list or the unknown sender.
 */
#include "shared/imports/ChatImportRules.h"

#include "core/Text.h"
#include "domain/chat/KakaoTxtParser.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace norvash {

bool textIsChatExport(const QString &text)
{
    return isChatExport(KakaoTxtParser::parse(text));
}

// Three messages with three unparsed lines pass, three with four do not. A text without messages
// fails even when nothing was left unparsed.
bool isChatExport(const ChatImportResult &parsed)
{
    return !parsed.messages.isEmpty() && parsed.messages.size() >= parsed.unparsed.size();
}

std::optional<QString> guessChatTeacherName(const QStringList &senderNames, const std::optional<QString> &nameHint)
{
    const QString hint = nameHint ? text::trim(*nameHint) : QString();
    // An empty hint has to be skipped, since every string contains the empty one and the first
    // name would win. The match works both ways: the hint "Mina" finds "Mina T", and the hint
    // "Mina Kim" finds "Mina".
    if (!hint.isEmpty())
        for (const QString &name : senderNames)
            if (name.contains(hint) || hint.contains(name))
                return name;
    static const QStringList teacherWords{QStringLiteral("선생"), QStringLiteral("담임"), QStringLiteral("교사"),
                                          QStringLiteral("쌤")};
    // Names form the outer loop, so the earliest name with any of the words wins, whichever word
    // it is.
    for (const QString &name : senderNames)
        for (const QString &word : teacherWords)
            if (name.contains(word))
                return name;
    // "맘$" counts only at the end of a name, while the other words count anywhere in it.
    static const QRegularExpression parentWords(
        QStringLiteral("어머니|아버지|어머님|아버님|엄마|아빠|학부모|맘$|보호자"));
    for (const QString &name : senderNames)
        if (!parentWords.match(name).hasMatch())
            return name;
    if (!senderNames.isEmpty())
        return senderNames.first();
    return std::nullopt;
}

QStringList chatSenderNames(const QList<ImportedChatMessage> &messages)
{
    QSet<QString> seen;
    QStringList names;
    for (const ImportedChatMessage &message : messages)
        if (message.senderName() && !seen.contains(*message.senderName())) {
            seen.insert(*message.senderName());
            names.append(*message.senderName());
        }
    // QString's operator< compares code units.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<ChatSender> chatSenderByName(const ImportedChatMessage &message,
                                           const std::optional<QString> &teacherName)
{
    if (!message.senderName())
        return std::nullopt;
    // Both sides are optionals. With no teacher name the comparison is false for any named
    // message, which makes it a parent's.
    return message.senderName() == teacherName ? ChatSender::teacher : ChatSender::parent;
}

QList<ImportedChatMessage> withChatTeacher(QList<ImportedChatMessage> messages,
                                           const std::optional<QString> &teacherName)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Read through std::as_const because the non-const operator[] would detach, and so copy, a
        // shared list even when nothing changes.
        const ImportedChatMessage &message = std::as_const(messages)[i];
        const std::optional<ChatSender> sender = chatSenderByName(message, teacherName);
        if (!sender || *sender == message.sender())
            continue;
        // The changed message is built in full before the non-const access below, which may detach
        // the list that `message` refers to.
        ImportedChatMessage changed = message.copyWith({.sender = sender});
        messages[i] = std::move(changed);
    }
    return messages;
}

namespace {

// A missing key and a value that is not a string both give none, so a number or null in the JSON
// does not throw.
std::optional<QString> textOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

ChatSender senderOf(const std::optional<QString> &value)
{
    if (value == u"teacher")
        return ChatSender::teacher;
    if (value == u"parent")
        return ChatSender::parent;
    if (value == u"other")
        return ChatSender::other;
    return ChatSender::unknown;
}

std::optional<QDateTime> dateOf(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text::trim(*value), Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    // The time of day is dropped: a text with the time 14:30 gives midnight of the same date.
    return QDateTime(parsed.date(), QTime(0, 0));
}

} // namespace

QList<ImportedChatMessage> M4ExtractionLoadingScreenMessages::from(const Json &result)
{
    QList<ImportedChatMessage> messages;
    if (!result.is_object())
        return messages;
    const auto list = result.find("messages");
    if (list == result.end() || !list->is_array())
        return messages;
    for (const Json &entry : *list) {
        if (!entry.is_object())
            continue;
        const auto time = entry.find("time");
        // A message without text is kept, with an empty one, and without a usable "time" it has
        // none.
        messages.append(ImportedChatMessage(dateOf(textOf(entry, "date")),
                                            time == entry.end() ? std::nullopt : _chatTime(*time),
                                            senderOf(textOf(entry, "sender")), textOf(entry, "sender_name"),
                                            textOf(entry, "text").value_or(QString()), true));
    }
    return messages;
}

std::optional<QString> _chatTime(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString time = text::trim(QString::fromStdString(value.get<std::string>()));
    // "오후 2:30" is kept as it stands, while "오후" alone has no digit and counts as no time.
    if (std::none_of(time.begin(), time.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    return time;
}

bool _sameDate(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    // One missing date against a known one counts as different, so the message list starts a new
    // day there.
    if (!a || !b)
        return !a && !b;
    return a->date() == b->date();
}

} // namespace norvash
