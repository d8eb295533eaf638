/*
 * Turns audio positions and window embeddings into speaker cells, turns and units to decode, using
 * functions that keep nothing between calls. A span is cut by sttWindowsOf, the embeddings of its
 * windows are parted by sttSplitWindows, and the caller scores the windows against the two
 * centroids for sttCellLabels. The cells then pass through _turnSpans and _evenSplit inside
 * sttDecodeUnits, and sttFillUnits may widen the units over the pauses. Ranges are half-open, so
 * neighbouring pieces share a boundary without sharing a sample.
 */
#include "stt/SttWindowing.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "stt/SttVectors.h"

#include <algorithm>

namespace norvash {
namespace {

// Every length here steps through the audio or divides it; the speech
// settings refuse anything below one sample, and nothing else may slip by.
void requireSamples(qint64 length, const char *name)
{
    if (length < 1)
        throw ArgumentException(QLatin1String(name), QStringLiteral("below one sample: %1").arg(length));
}

} // namespace

// A run of marks and white space only sets a flag, and the space is written when a visible
// character follows. So nothing has to be trimmed at the end, and "▁he", "llo", "▁you" joined give
// "hello you".
QString sttTokenText(const QString &joinedTokens)
{
    QString text;
    text.reserve(joinedTokens.size());
    bool space = false;
    for (const QChar c : joinedTokens) {
        if (c == QChar(0x2581) || text::isWhiteSpace(c)) {
            space = true;
            continue;
        }
        if (space && !text.isEmpty())
            text.append(u' ');
        space = false;
        text.append(c);
    }
    return text;
}

std::vector<SttSpan> sttWindowsOf(qint64 start, qint64 end, qint64 window, qint64 hop)
{
    requireSamples(window, "window");
    requireSamples(hop, "hop");
    // An empty span lands here too, so the result always holds at least one span and the code
    // below can rely on a span longer than the window.
    if (window >= end - start)
        return {SttSpan{start, end}};
    std::vector<SttSpan> windows;
    for (qint64 s = start; s + window <= end; s += hop)
        windows.push_back({s, s + window});
    // For 0 to 11 with window 4 and hop 3 the loop gives [0, 4), [3, 7) and [6, 10), and this adds
    // [7, 11). The extra window overlaps its neighbour instead of being short, and starts and ends
    // still rise as sttCellLabels needs.
    if (windows.empty() || windows.back().end < end)
        windows.push_back({end - window, end});
    return windows;
}

// Multiplying before dividing keeps rounding from piling up: 0 to 10 with longest 4 gives three
// pieces with bounds 0, 3, 6, 10. The last bound is exactly `end`, and an empty range gives one
// empty piece.
std::vector<SttSpan> _evenSplit(qint64 start, qint64 end, qint64 longest)
{
    requireSamples(longest, "longest piece");
    const qint64 length = end - start;
    const qint64 count = std::max<qint64>(1, (length + longest - 1) / longest);
    std::vector<SttSpan> pieces;
    pieces.reserve(std::size_t(count));
    for (qint64 i = 0; i < count; ++i)
        pieces.push_back({start + length * i / count, start + length * (i + 1) / count});
    return pieces;
}

SttWindowSplit sttSplitWindows(int rounds, const std::vector<float> &teacherVector,
                               const std::vector<std::vector<float>> &embeddings)
{
    const std::vector<float> t = _unit(teacherVector);
    // Without embeddings both centroids stay the teacher's direction, so the two sides come out
    // alike.
    std::vector<float> centroids[2] = {t, t};
    if (!embeddings.empty()) {
        std::size_t farthest = 0;
        double lowest = _dot(embeddings[0], t);
        for (std::size_t i = 1; i < embeddings.size(); ++i) {
            const double d = _dot(embeddings[i], t);
            if (d < lowest) {
                lowest = d;
                farthest = i;
            }
        }
        centroids[1] = embeddings[farthest];
    }

    // One pass per round assigns every window and sums the windows of each
    // side in window order (in float, like the embeddings).
    std::vector<int> assigned(embeddings.size(), -1);
    for (int round = 0; round < rounds; ++round) {
        bool changed = false;
        std::vector<float> sums[2];
        for (std::size_t i = 0; i < embeddings.size(); ++i) {
            const auto &e = embeddings[i];
            // A window equally near to both centroids goes to side 0, the side seeded by the
            // teacher.
            const int side = _dot(e, centroids[1]) > _dot(e, centroids[0]) ? 1 : 0;
            if (side != assigned[i]) {
                assigned[i] = side;
                changed = true;
            }
            std::vector<float> &sum = sums[side];
            if (sum.empty())
                sum.assign(e.size(), 0.0f);
            for (std::size_t k = 0; k < std::min(sum.size(), e.size()); ++k)
                sum[k] += e[k];
        }
        // An unchanged assignment would give the same sums and so the same centroids; further
        // rounds could change nothing.
        if (!changed)
            break;
        for (int side = 0; side < 2; ++side) {
            // A side that got no window has an empty sum, so it keeps its former centroid.
            if (std::find(assigned.begin(), assigned.end(), side) != assigned.end())
                centroids[side] = _unit(sums[side]);
        }
    }

    // The rounds may move either centroid, so the seeding no longer tells which side is the
    // teacher's. The cosines to the teacher vector decide again, with side 0 winning a tie.
    const double cos0 = _cos(centroids[0], teacherVector);
    const double cos1 = _cos(centroids[1], teacherVector);
    SttWindowSplit split;
    split.similarity = _dot(centroids[0], centroids[1]);
    const int teacherSide = cos1 > cos0 ? 1 : 0;
    split.teacher = centroids[teacherSide];
    split.teacherCos = teacherSide == 1 ? cos1 : cos0;
    split.other = centroids[1 - teacherSide];
    split.otherCos = teacherSide == 1 ? cos0 : cos1;
    return split;
}

bool sttWindowsSeparated(const SttWindowSplit &split, const SttSpeakerGroups &groups)
{
    // Both tests must hold: with a minimum of 0.5 and a margin of 0.2, cosines of 0.6 and 0.45
    // reach the minimum but lead by only 0.15, so they count as not separated.
    return split.teacherCos >= groups.teacherMin && split.teacherCos - split.otherCos >= groups.margin;
}

std::vector<bool> sttCellLabels(qint64 cellLength, const std::vector<double> &scores, qint64 spanEnd,
                                qint64 spanStart, int smoothing, const std::vector<SttSpan> &windows)
{
    requireSamples(cellLength, "cell");
    std::vector<bool> raw;
    // Window starts and ends both rise, so the windows covering the rising
    // cell centres form a sliding range.
    std::size_t first = 0;
    for (qint64 cell = spanStart; cell < spanEnd; cell += cellLength) {
        // The centre of a cut-off last cell is pulled back to the span's end: for 0 to 10 with
        // cells of 8 the centres are 4 and 10. No half-open window contains 10, which is why
        // `covers` also accepts windows ending exactly there.
        const qint64 centre = std::min(cell + cellLength / 2, spanEnd);
        const auto covers = [&](const SttSpan &w) {
            return (w.start <= centre && centre < w.end) || (w.end == spanEnd && centre == spanEnd && w.start <= centre);
        };
        while (first < windows.size() && windows[first].end <= centre && !covers(windows[first]))
            ++first;
        double sum = 0;
        int count = 0;
        for (std::size_t i = first; i < windows.size() && windows[i].start <= centre; ++i) {
            if (covers(windows[i])) {
                sum += i < scores.size() ? scores[i] : 0.0;
                ++count;
            }
        }
        // A cell that no window covers is labelled other, as is a mean of exactly 0.
        raw.push_back(count > 0 && sum / count > 0);
    }

    // Smoothing 3 looks one cell to either side, and 1 or less leaves the labels as they are. Near
    // the ends fewer cells vote, and a tie gives other. The votes are read from `raw`, so a
    // smoothed cell never influences the next one.
    const std::size_t half = std::size_t(std::max(smoothing, 1) / 2);
    std::vector<bool> smoothed(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::size_t from = i >= half ? i - half : 0;
        const std::size_t to = std::min(raw.size(), i + half + 1);
        std::size_t trues = 0;
        for (std::size_t k = from; k < to; ++k)
            trues += raw[k] ? 1 : 0;
        smoothed[i] = 2 * trues > to - from;
    }
    return smoothed;
}

SttTurnSpans _turnSpans(const std::vector<SttSpan> &spans, const std::vector<std::vector<bool>> &cells,
                        qint64 cellLength, qint64 gap, qint64 piece, bool merge)
{
    requireSamples(cellLength, "cell");
    SttTurnSpans result;
    result.cellTurns.resize(spans.size());
    for (std::size_t u = 0; u < spans.size(); ++u) {
        const SttSpan span = spans[u];
        const std::vector<bool> labels = u < cells.size() ? cells[u] : std::vector<bool>{};
        for (std::size_t j = 0; j < labels.size(); ++j) {
            const qint64 p = span.start + qint64(j) * cellLength;
            const qint64 q = std::min(p + cellLength, span.end);
            const bool label = labels[j];
            bool fresh = result.turns.empty();
            if (!fresh) {
                const SttTurnSpan &last = result.turns.back();
                // A touching cell joins whatever the turn's length; only a join across a pause is
                // limited. With gap 5 and piece 100, a turn [0, 90) refuses the cell [94, 102):
                // the pause of 4 is fine, but the turn would grow to 102.
                fresh = last.teacher != label || (j == 0 && !merge)
                    || (last.end != p && (p - last.end > gap || q - last.start > piece));
            }
            if (fresh)
                result.turns.push_back({p, q, label});
            else
                result.turns.back().end = q;
            result.cellTurns[u].push_back(int(result.turns.size()) - 1);
        }
    }
    return result;
}

std::vector<SttSpan> sttDecodeUnits(qint64 cellLength, const std::vector<std::vector<bool>> &cells, qint64 gap,
                                    qint64 piece, bool merge, const std::vector<SttSpan> &spans)
{
    std::vector<SttSpan> units;
    for (const SttTurnSpan &turn : _turnSpans(spans, cells, cellLength, gap, piece, merge).turns) {
        // Cutting turn by turn keeps a unit from holding cells of both labels, and brings overlong
        // turns down to `piece`.
        for (const SttSpan &unit : _evenSplit(turn.start, turn.end, piece))
            units.push_back(unit);
    }
    return units;
}

std::vector<SttSpan> sttFillUnits(const std::vector<SttSpan> &units, qint64 from, qint64 piece,
                                  std::optional<qint64> end)
{
    if (units.empty()) {
        if (end && *end > from)
            return _evenSplit(from, *end, piece);
        return {};
    }
    std::vector<SttSpan> result;
    // A `from` past the first unit's start must not cut that unit, hence the minimum.
    qint64 stretchStart = std::min(from, units.front().start);
    for (std::size_t i = 0; i < units.size(); ++i) {
        qint64 stretchEnd;
        // Units [10, 20) and [30, 40) with `from` 0 and `end` 50 become the stretches [0, 25) and
        // [25, 50). The maximum keeps a stretch from ending inside its own unit when the next one
        // overlaps it.
        if (i + 1 < units.size())
            stretchEnd = std::max(units[i].end, (units[i].end + units[i + 1].start) / 2);
        else
            stretchEnd = end ? std::max(*end, units[i].end) : units[i].end;
        for (const SttSpan &unit : _evenSplit(stretchStart, stretchEnd, piece))
            result.push_back(unit);
        stretchStart = stretchEnd;
    }
    return result;
}

} // namespace norvash
