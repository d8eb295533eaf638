/*
 * Collects hotwords by stripping white space from each name and adding a short form for longer
 * names, with a set beside the list so repeats drop without disturbing the order.
 */
#include "stt/SttHotwords.h"

#include "core/Text.h"

#include <QSet>

namespace norvash {

QStringList sttHotwordsFromNames(const QStringList &names)
{
    QStringList hotwords;
    QSet<QString> seen;
    const auto add = [&](const QString &word) {
        if (!seen.contains(word)) {
            seen.insert(word);
            hotwords.append(word);
        }
    };
    for (const QString &name : names) {
        QList<char32_t> kept;
        for (char32_t codePoint : name.toUcs4()) {
            if (!text::isWhiteSpace(codePoint))
                kept.append(codePoint);
        }
        if (kept.isEmpty())
            continue;
        add(QString::fromUcs4(kept.constData(), kept.size()));
        // Counted in code points: "김민수" (3) also adds "민수", while a two-character name adds only
        // itself.
        if (kept.size() >= 3)
            add(QString::fromUcs4(kept.constData() + kept.size() - 2, 2));
    }
    return hotwords;
}

} // namespace norvash
