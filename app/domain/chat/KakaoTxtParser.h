#pragma once

#include "domain/chat/ImportedChatMessage.h"

#include <QStringList>

namespace norvash {

struct ChatImportResult {
    QList<ImportedChatMessage> messages; // in file order
    QStringList warnings;                // Korean texts for the review screen
    QStringList unparsed;                // lines not recognised, trimmed, in file order
};

// Reads the text file the KakaoTalk messenger exports (PC program or phone
// app) into dated messages. Never fails: every line ends in a message, the
// unparsed list, a warning, or is skipped as empty.
class KakaoTxtParser final {
public:
    static ChatImportResult parse(const QString &text);

private:
    static QString _time24(const QString &meridiem, int hour, int minute);
};

} // namespace norvash
