#pragma once
// A Korean AI draft of a given length for the streaming benchmarks, with a
// line break every hundred characters as drafts have them.
#include <QString>

inline QString streamedDraftText(int length)
{
    const QString words = QStringLiteral("학생은 친구와의 다툼을 스스로 정리하고 사과했다. ");
    QString text;
    text.reserve(length);
    while (text.size() < length) {
        text += words.at(text.size() % words.size());
        if (text.size() % 100 == 99)
            text += QLatin1Char('\n');
    }
    text.truncate(length);
    return text;
}
