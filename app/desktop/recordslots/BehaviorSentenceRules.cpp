/*
 * Works from its arguments alone and keeps nothing between calls, so the form and the editor can
 * ask at any time. Where a position or an order has no valid answer, the result is an empty
 * optional, and the editor then sends no position or no request.
 */
#include "desktop/recordslots/BehaviorSentenceRules.h"

#include "domain/RecordIntegrity.h"

#include <algorithm>
#include <cmath>

namespace norvash {

bool _sameIds(const QStringList &selected, const QStringList &list)
{
    if (selected.size() != list.size())
        return false;
    return std::all_of(list.cbegin(), list.cend(), [&selected](const QString &id) { return selected.contains(id); });
}

bool _hasUnsavedChanges(const QString &startText, const QString &text, const QStringList &startEvidence,
                        const QStringList &selected)
{
    return text != startText || !_sameIds(selected, startEvidence);
}

std::optional<qint64> behaviorUndoPosition(qint64 ord)
{
    // An ord of 3 gives 2; an ord of 1 or less gives none.
    if (ord > 1)
        return ord - 1;
    return std::nullopt;
}

std::optional<QStringList> behaviorMovedIds(QStringList ids, const QString &sentenceId, int step)
{
    const qsizetype from = ids.indexOf(sentenceId);
    const qsizetype to = from + step;
    if (from < 0 || to < 0 || to >= ids.size())
        return std::nullopt;
    ids.move(from, to);
    return ids;
}

std::optional<QStringList> behaviorReorderedIds(QStringList ids, int from, int to)
{
    if (from < 0 || from >= ids.size() || to < 0 || to > ids.size())
        return std::nullopt;
    const QString moved = ids.takeAt(from);
    // Taking the card out shifts later gaps down by one. For A, B, C, from 0 to 2 gives B, A, C,
    // and from 2 to 0 gives C, A, B.
    ids.insert(from < to ? to - 1 : to, moved);
    return ids;
}

QString behaviorEvidenceOptionTitle(const BehaviorEvidenceOption &option)
{
    // Converted first, since the local day can differ from the stored one near midnight.
    const QDate day = option.date.toLocalTime().date();
    return QString::number(day.month()) + QLatin1Char('/') + QString::number(day.day()) + QStringLiteral(" · ")
        + option.content;
}

int behaviorSentenceFormHeight(int windowHeight)
{
    return std::clamp(int(std::lround(windowHeight * 0.55)), 340, 520);
}

BehaviorEvidenceLookup behaviorEvidenceLookup(const OutputDto &output, const QString &label)
{
    BehaviorEvidenceLookup found;
    if (!output.snapshot)
        return found;
    const QList<OutputEvidenceRowDto> &table = output.snapshot->table;
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (!evidenceLabelsMatch(table[i].label, label))
            continue;
        found.row = table[i];
        // Rows and ids are paired by index; a shorter id list leaves the row without an id.
        if (output.provenance && i < output.provenance->evidenceIds.size())
            found.evidenceId = output.provenance->evidenceIds[i];
        break;
    }
    return found;
}

} // namespace norvash
