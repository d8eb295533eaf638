#pragma once

#include "core/Json.h"
#include "domain/chat/ImportedChatMessage.h"
#include "domain/chat/KakaoTxtParser.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// Whether a plain text is a chat export: at least one message recognised and
// no more unparsed lines than messages.
bool textIsChatExport(const QString &text);
// The same of a text already parsed.
bool isChatExport(const ChatImportResult &parsed);

// The sender name taken for the teacher: the one that contains the hint (the
// profile's name) or is contained in it, else one with a teacher's word,
// else the first without a parent's word, else the first; none without names.
std::optional<QString> guessChatTeacherName(const QStringList &senderNames, const std::optional<QString> &nameHint);

// The distinct sender names of the messages, sorted by code unit.
QStringList chatSenderNames(const QList<ImportedChatMessage> &messages);

// The sender a message's name gives: the teacher for the teacher's name, a
// parent for any other name; none for a message without a name.
std::optional<ChatSender> chatSenderByName(const ImportedChatMessage &message,
                                           const std::optional<QString> &teacherName);
// The messages with each named one's sender set by its name; the list is
// left as it was (not copied) when every sender already fits.
QList<ImportedChatMessage> withChatTeacher(QList<ImportedChatMessage> messages,
                                           const std::optional<QString> &teacherName);

// The messages of a chat the service read from screenshots.
class M4ExtractionLoadingScreenMessages final {
public:
    M4ExtractionLoadingScreenMessages() = delete;
    // "messages" of the extraction result: entries that are not objects are
    // skipped, every message is included.
    static QList<ImportedChatMessage> from(const Json &result);
};

// The time text of an extracted message: a trimmed text with a digit, else none.
std::optional<QString> _chatTime(const Json &value);
// Both on the same calendar day, two missing dates counting as the same.
bool _sameDate(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b);

} // namespace norvash
