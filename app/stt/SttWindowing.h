#pragma once

#include "stt/SttPipelineSettings.h"
#include "stt/SttSpan.h"

#include <QString>

#include <optional>
#include <vector>

namespace norvash {

// Window-mode arithmetic of the speech worker: windows, the two-way split of
// window embeddings, cell labels, turns and decode units. Positions are
// absolute sample counts. A window, hop, cell or piece length below one
// sample throws ArgumentException.

// Recogniser tokens joined into text: word marks ("▁") become spaces, runs
// of white space one space, and the ends are trimmed.
QString sttTokenText(const QString &joinedTokens);

// Windows of a span: the span itself when it is no longer than the window;
// otherwise full-length windows every `hop` samples, plus one ending at the
// span's end when the last of them stops short of it.
std::vector<SttSpan> sttWindowsOf(qint64 start, qint64 end, qint64 window, qint64 hop);

// [start, end) cut into n = max(1, ⌈L ÷ longest⌉) nearly equal pieces.
std::vector<SttSpan> _evenSplit(qint64 start, qint64 end, qint64 longest);

// The two centroids of the window embeddings: the one nearer the teacher
// vector is the teacher side.
struct SttWindowSplit {
    // dot(centroid 0, centroid 1).
    double similarity = 0;
    std::vector<float> other;
    double otherCos = 0;
    std::vector<float> teacher;
    double teacherCos = 0;
};

// Two-way k-means over unit window embeddings, seeded by the teacher vector
// and the window least like it, for at most `rounds` rounds.
SttWindowSplit sttSplitWindows(int rounds, const std::vector<float> &teacherVector,
                               const std::vector<std::vector<float>> &embeddings);
// Whether the teacher side reaches "teacher_min" and leads the other side by
// at least "margin".
bool sttWindowsSeparated(const SttWindowSplit &split, const SttSpeakerGroups &groups);

// Teacher (true) or other (false) for every cell of [spanStart, spanEnd):
// the mean score of the windows covering each cell's centre must be above 0,
// then a majority over `smoothing` cells (odd) around each cell. `windows`
// and `scores` are parallel and in time order.
std::vector<bool> sttCellLabels(qint64 cellLength, const std::vector<double> &scores, qint64 spanEnd,
                                qint64 spanStart, int smoothing, const std::vector<SttSpan> &windows);

// A run of cells with one label.
struct SttTurnSpan {
    qint64 start = 0;
    qint64 end = 0;
    bool teacher = false;

    friend bool operator==(const SttTurnSpan &, const SttTurnSpan &) = default;
};

struct SttTurnSpans {
    std::vector<SttTurnSpan> turns;
    // Per span, the turn index of each of its cells.
    std::vector<std::vector<int>> cellTurns;
};

// Groups the cells of the spans into turns: a cell joins the last turn when
// it has the same label, is not a span's first cell while merging is off,
// and either touches the turn or lies within `gap` of it without the turn
// growing past `piece` samples.
SttTurnSpans _turnSpans(const std::vector<SttSpan> &spans, const std::vector<std::vector<bool>> &cells,
                        qint64 cellLength, qint64 gap, qint64 piece, bool merge = true);

// The turns of `_turnSpans`, each cut into pieces of at most `piece` samples.
std::vector<SttSpan> sttDecodeUnits(qint64 cellLength, const std::vector<std::vector<bool>> &cells, qint64 gap,
                                    qint64 piece, bool merge, const std::vector<SttSpan> &spans);

// Decode units without gaps between them: consecutive units meet at the
// middle of their pause, the first starts at `from` when that is earlier and
// the last reaches `end` when given. Every stretch is cut into pieces of at
// most `piece` samples.
std::vector<SttSpan> sttFillUnits(const std::vector<SttSpan> &units, qint64 from, qint64 piece,
                                  std::optional<qint64> end);

} // namespace norvash
