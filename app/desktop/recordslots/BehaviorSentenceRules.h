#pragma once

#include "api/OutputDtos.h"
#include "desktop/recordslots/BehaviorEvidenceOption.h"

#include <QString>
#include <QStringList>

#include <optional>

// The rules behind the behaviour draft's sentence form and sentence
// operations: when the form holds unsaved changes, where an undone deletion
// goes back, how an order change rearranges the ids and which snapshot row an
// evidence label stands for. Pure functions; the editor and its form call them.
namespace norvash {

// The chosen ids hold as many ids as the list has entries and contain every
// entry of the list (their order does not count).
bool _sameIds(const QStringList &selected, const QStringList &list);

// The text differs from the starting one, compared exactly (a trailing space
// counts), or the chosen ids are not the starting ones.
bool _hasUnsavedChanges(const QString &startText, const QString &text, const QStringList &startEvidence,
                        const QStringList &selected);

// Where an undone deletion puts the sentence back: after the sentence before
// it (its ord minus 1), or none for the first.
std::optional<qint64> behaviorUndoPosition(qint64 ord);

// The ids after moving the sentence one place by `step`, or none when the
// sentence is missing or would leave the list.
std::optional<QStringList> behaviorMovedIds(QStringList ids, const QString &sentenceId, int step);

// The ids after a drop: `to` counts the gaps before the dragged card is taken
// out, so the card goes to `to` − 1 when it came from above and to `to`
// otherwise. None for an index outside the list.
std::optional<QStringList> behaviorReorderedIds(QStringList ids, int from, int to);

// An evidence option's row title: "3/5 · <content>" (month and day without
// leading zeros).
QString behaviorEvidenceOptionTitle(const BehaviorEvidenceOption &option);

// The height of the sentence form for a window height: 0.55 of it, kept
// within 340 to 520.
int behaviorSentenceFormHeight(int windowHeight);

// What the evidence view shows for a label: the first snapshot row whose
// label matches it, and the evidence id the provenance lists at that row's
// place.
struct BehaviorEvidenceLookup {
    std::optional<OutputEvidenceRowDto> row;
    std::optional<QString> evidenceId;
};
BehaviorEvidenceLookup behaviorEvidenceLookup(const OutputDto &output, const QString &label);

} // namespace norvash
