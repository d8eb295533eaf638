#pragma once

#include "api/OutputDtos.h"
#include "core/Json.h"

#include <QString>
#include <QStringList>

namespace norvash {

// The texts and measures of the complaint report's review dialog, kept apart
// from its widgets. Pure.

// The order of evidence labels: by the first run of decimal digits read as a
// whole number (2^20 for a label without one or with digits too large), then
// as texts; negative, zero or positive.
int _compareEvidenceLabel(const QString &a, const QString &b);

// The distinct labels in that order; each label's number is read once.
QStringList complaintChipLabels(const QStringList &labels);

// A date of the output shown as "yyyy.MM.dd"; any other text as itself and
// no value (missing, null or blank) as "—".
QString _formatOutputDate(const Json &value);

// "3-2 7번 김민준": a missing class or number is left empty.
QString complaintStudentLine(const OutputStudentDto &student);
// The parameters "from" and "to", each through _formatOutputDate, joined by " ~ ".
QString complaintPeriodLine(const Json &params);

// The four lines of one source record: kind and local time, body hash, audio
// hash (or "없음") and the revision count.
QStringList complaintOriginalLines(const OutputOriginalDto &original);

// "프롬프트 v<version> · <local generation time>"; version 0 and no time
// without provenance.
QString complaintSourceLine(const std::optional<OutputProvenanceDto> &provenance);

// "민원경위자료_<name>_<from>_<to>.pdf" made safe as a file name; the
// parameters as the output holds them.
QString complaintPdfFileName(const OutputDto &output);

// The height of the dialog's column for a window height: minus 190, kept
// within 380 .. 700.
int complaintColumnHeight(int windowHeight);
// The sentence editor's greatest height: 60 % of the window, kept within 340 .. 560.
int sentenceEditorMaxHeight(int windowHeight);

// The chosen evidence ids as the editor gives them: the starting ids still
// chosen in their order, then the added ones in the order they were added.
QStringList sentenceEditChosenIds(const QStringList &startIds, const QStringList &added, const QStringList &selected);

} // namespace norvash
