#pragma once

#include "api/OutputDtos.h"
#include "ui/PhoneKit.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace norvash {

class OutputConflictException;

// What the teacher is shown for one bias rule.
struct BiasRule {
    QString label;
    ui::phone::BadgeTone tone;
    QString message;
};

// The rule of a flag kind; kinds outside R1 to R6 show themselves, neutral.
BiasRule biasRuleOf(const QString &flagKind);
// The green badge of a judged review.
QString biasJudgmentLabel(const QString &judgment);
// The reviews with at least one finding, by flag kind ascending.
QList<BiasReviewDto> shownBiasReviews(const OutputSentenceDto &sentence);
// Unjudged R2 and R3 reviews with findings, over all sentences.
int biasPendingCount(const QList<OutputSentenceDto> &sentences);

// The non-empty "match" and "matches" strings of the flags, each once,
// longest first.
QStringList biasMatchStrings(const OutputSentenceDto &sentence);

struct HighlightPiece {
    QString text;
    bool matched = false;
};
// The text cut into plain and matched pieces by one left-to-right pass of
// the alternation of the match strings (given longest first, so at a position
// the longest string that fits wins).
QList<HighlightPiece> highlightPieces(const QString &text, const QStringList &matchStrings);

// The label of an evidence reason code; unknown codes show themselves.
QString evidenceReasonLabel(const QString &code);
// True for the reasons a teacher may confirm by wording alone.
bool isWordingReason(const QString &code);
// The labels of the codes joined with " · ", each once.
QString evidenceGateReasonText(const QStringList &reasonCodes);
// The sentences that block confirmation, in order: a held or teacher-check
// gate, or an unjudged bias review with findings.
QList<OutputSentenceDto> evidenceGateBlockedSentences(const QList<OutputSentenceDto> &sentences);
// The extra ids, then the blocking sentences' ids, each once.
QStringList evidenceGatePendingIds(const QList<OutputSentenceDto> &sentences, const QStringList &extraIds);

// The messages of a refused confirmation: never empty, each once.
QStringList outputConfirmationReasonMessages(const OutputConflictException &refusal);
// The sentences a refused confirmation names, first occurrence first.
QStringList outputConfirmationBlockedSentenceIds(const OutputConflictException &refusal);

} // namespace norvash
