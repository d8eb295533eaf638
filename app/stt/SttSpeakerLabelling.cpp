/*
 * Decides who spoke, in two independent ways. One clusters voice embeddings, compares the cluster
 * centroids with the teacher's vector and labels each segment "T" for the teacher, "P" for another
 * person or "U" for uncertain. The other takes teacher or non-teacher turns already formed from
 * cells and hands each timed token to the turn under its time, keeping words whole. Neither keeps
 * state between calls.
 */
#include "stt/SttSpeakerLabelling.h"

#include "core/Text.h"
#include "stt/SttVectors.h"
#include "stt/SttWindowing.h"

#include <algorithm>
#include <cmath>

namespace norvash {
namespace {

constexpr int kMaxRounds = 50;

// Index of the largest dot product of `v` with the listed centroids (the
// earliest on ties), and that product.
std::pair<int, double> nearest(const std::vector<float> &v, const std::vector<std::vector<float>> &centroids,
                               const std::vector<int> &among)
{
    // -1 marks that nothing has been compared yet, so a first product below zero is still taken.
    // An empty `among` returns -1 and 0.
    int best = -1;
    double bestDot = 0;
    for (const int c : among) {
        const double d = _dot(v, centroids[std::size_t(c)]);
        if (best < 0 || d > bestDot) {
            best = c;
            bestDot = d;
        }
    }
    return {best, bestDot};
}

bool beginsWord(const QString &token)
{
    // U+2581 is the mark SentencePiece vocabularies use for a space, so it counts as a word
    // boundary just as white space does.
    return !token.isEmpty() && (token.front() == QChar(0x2581) || text::isWhiteSpace(token.front()));
}

bool endsWord(const QString &token)
{
    return !token.isEmpty() && (token.back() == QChar(0x2581) || text::isWhiteSpace(token.back()));
}

} // namespace

double sttRoundCheck(double value, int decimals)
{
    // For example, 1.25 to one place scales to 12.5, rounds to 13 and gives 1.3; -1.25 gives -1.3.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Works in four steps: pick seeds, refine the clusters, gather the clusters that sound like the
// teacher, then label each segment by how clearly it fits its side. Labels come back in the order
// of `embeddings`.
SttPersonLabels sttLabelByPerson(int persons, const SttSpeakerGroups &groups, const std::vector<double> &durations,
                                 const std::vector<float> &teacherVector,
                                 const std::vector<std::vector<float>> &embeddings)
{
    const int n = int(embeddings.size());
    if (n == 0)
        return {{}, Json{{"groups", Json::array()}}};
    // A segment without a listed duration counts as 0 seconds: it still gets a label but has no
    // weight in the centroids.
    const auto duration = [&](int i) { return std::size_t(i) < durations.size() ? durations[std::size_t(i)] : 0.0; };
    const int k = std::clamp(persons, 1, n);

    std::vector<int> candidates;
    for (int i = 0; i < n; ++i) {
        if (duration(i) >= 1.0)
            candidates.push_back(i);
    }
    // Segments of at least a second are preferred as seeds. If three voices are wanted and only
    // two segments are that long, all segments become candidates.
    if (int(candidates.size()) < k) {
        candidates.clear();
        for (int i = 0; i < n; ++i)
            candidates.push_back(i);
    }

    std::vector<std::vector<float>> centroids;
    int longest = candidates.front();
    for (const int i : candidates) {
        if (duration(i) > duration(longest))
            longest = i;
    }
    centroids.push_back(embeddings[std::size_t(longest)]);
    while (int(centroids.size()) < k) {
        std::vector<int> all(centroids.size());
        for (std::size_t c = 0; c < all.size(); ++c)
            all[c] = int(c);
        // Each candidate is rated by its closest seed, and the one with the lowest rating becomes
        // the next seed: of 0.9, 0.2 and 0.6, the second is taken.
        int farthest = -1;
        double farthestDot = 0;
        for (const int i : candidates) {
            const double d = nearest(embeddings[std::size_t(i)], centroids, all).second;
            if (farthest < 0 || d < farthestDot) {
                farthest = i;
                farthestDot = d;
            }
        }
        centroids.push_back(embeddings[std::size_t(farthest)]);
    }

    std::vector<int> everyCentroid(static_cast<std::size_t>(k));
    for (int c = 0; c < k; ++c)
        everyCentroid[std::size_t(c)] = c;
    // Starting at -1 makes the first round count as changed, so the centroids are recomputed from
    // their members at least once.
    std::vector<int> cluster(std::size_t(n), -1);
    for (int round = 0; round < kMaxRounds; ++round) {
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            const int c = nearest(embeddings[std::size_t(i)], centroids, everyCentroid).first;
            if (c != cluster[std::size_t(i)]) {
                cluster[std::size_t(i)] = c;
                changed = true;
            }
        }
        if (!changed)
            break;
        std::vector<std::vector<float>> sums(static_cast<std::size_t>(k));
        for (int i = 0; i < n; ++i) {
            const auto &e = embeddings[std::size_t(i)];
            auto &sum = sums[std::size_t(cluster[std::size_t(i)])];
            if (sum.empty())
                sum.assign(e.size(), 0.0f);
            // Longer segments pull the centroid harder: 6 seconds weigh three times as much as 2.
            const double w = duration(i);
            for (std::size_t x = 0; x < std::min(sum.size(), e.size()); ++x)
                sum[x] = float(double(sum[x]) + w * double(e[x]));
        }
        for (int c = 0; c < k; ++c) {
            // A cluster left without segments has an empty sum, so it keeps its previous centroid.
            if (std::find(cluster.begin(), cluster.end(), c) != cluster.end())
                centroids[std::size_t(c)] = _unit(sums[std::size_t(c)]);
        }
    }

    std::vector<double> seconds(std::size_t(k), 0.0);
    for (int i = 0; i < n; ++i)
        seconds[std::size_t(cluster[std::size_t(i)])] += duration(i);
    std::vector<int> live;
    for (int c = 0; c < k; ++c) {
        // Clusters with no speech time can neither be chosen as the teacher nor appear in the
        // check.
        if (seconds[std::size_t(c)] > 0)
            live.push_back(c);
    }
    // Without speech time there is no teacher cluster to compare with.
    if (live.empty())
        return {std::vector<QString>(std::size_t(n), QStringLiteral("U")), Json{{"groups", Json::array()}}};

    std::vector<double> similarity(static_cast<std::size_t>(k));
    for (int c = 0; c < k; ++c)
        similarity[std::size_t(c)] = _cos(centroids[std::size_t(c)], teacherVector);
    int g = live.front();
    for (const int c : live) {
        if (similarity[std::size_t(c)] > similarity[std::size_t(g)])
            g = c;
    }
    const auto sim = [&](int c) { return similarity[std::size_t(c)]; };

    std::vector<bool> inTeacher(std::size_t(k), false);
    std::vector<int> teacherGroup;
    std::vector<int> otherGroup;
    for (const int t : live) {
        // The teacher's voice may be split over several clusters. One joins `g` by resembling it,
        // or by being close enough to the teacher itself: with teacherMin 0.5, margin 0.1 and
        // sim(g) 0.70, a cluster at 0.65 joins, while 0.55 needs the resemblance.
        const bool teacher = t == g || _dot(centroids[std::size_t(t)], centroids[std::size_t(g)]) >= groups.samePersonMin
            || (sim(t) >= groups.teacherMin && sim(g) - sim(t) < groups.margin);
        inTeacher[std::size_t(t)] = teacher;
        (teacher ? teacherGroup : otherGroup).push_back(t);
    }

    // When set, this one label goes to every segment, because the clusters do not support telling
    // them apart.
    std::optional<QString> common;
    if (sim(g) < groups.teacherMin) {
        common = QStringLiteral("U");
    } else if (otherGroup.empty()) {
        common = QStringLiteral("T");
    } else {
        int u = otherGroup.front();
        for (const int c : otherGroup) {
            if (sim(c) > sim(u))
                u = c;
        }
        // The strongest other voice can be this near only by lying below teacherMin: with 0.5 and
        // margin 0.1, 0.55 against 0.48 leaves all uncertain.
        if (sim(g) - sim(u) < groups.margin)
            common = QStringLiteral("U");
    }

    SttPersonLabels result;
    for (int i = 0; i < n; ++i) {
        if (common) {
            result.labels.push_back(*common);
            continue;
        }
        // A cluster without speech time is in neither group and counts here as the other side.
        // Both groups are non-empty at this point, since an empty otherGroup has set `common`.
        const bool teacherSide = inTeacher[std::size_t(cluster[std::size_t(i)])];
        const auto &own = teacherSide ? teacherGroup : otherGroup;
        const auto &other = teacherSide ? otherGroup : teacherGroup;
        const double w = nearest(embeddings[std::size_t(i)], centroids, own).second;
        const double b = nearest(embeddings[std::size_t(i)], centroids, other).second;
        // With segmentMargin 0.05, best matches of 0.70 and 0.60 keep the side, while 0.62 and
        // 0.60 give "U".
        if (w - b >= groups.segmentMargin)
            result.labels.push_back(teacherSide ? QStringLiteral("T") : QStringLiteral("P"));
        else
            result.labels.push_back(QStringLiteral("U"));
    }

    Json groupObjects = Json::array();
    for (const int c : live) {
        const QString speaker = common ? *common : (inTeacher[std::size_t(c)] ? QStringLiteral("T") : QStringLiteral("P"));
        groupObjects.push_back(Json{{"sec", sttRoundCheck(seconds[std::size_t(c)], 1)},
                                    {"teacher_cos", sttRoundCheck(sim(c), 3)},
                                    {"best_cos", sttRoundCheck(_dot(centroids[std::size_t(c)], centroids[std::size_t(g)]), 3)},
                                    {"speaker", json::from(speaker)}});
    }
    result.check = Json{{"groups", std::move(groupObjects)}};
    return result;
}

std::vector<SttTurn> sttTurnsByCells(qint64 cellLength, const std::vector<std::vector<bool>> &cells, bool fillGaps,
                                     qint64 gap, const QStringList &texts, const std::vector<qint64> &times,
                                     qint64 chunk, const std::vector<SttSpan> &spans)
{
    const SttTurnSpans turnSpans = _turnSpans(spans, cells, cellLength, gap, chunk);
    std::vector<QString> turnTexts(turnSpans.turns.size());
    // Without spans there is no unit to index, so tokens must not reach the lookup.
    if (!spans.empty()) {
        int rememberedUnit = -1;
        QString rememberedText;
        int current = -1;
        const qsizetype count = std::min<qsizetype>(texts.size(), qsizetype(times.size()));
        for (qsizetype i = 0; i < count; ++i) {
            const qint64 time = times[std::size_t(i)];
            // Finds the last span starting at or before the token, so `spans` must be sorted by
            // start. A token ahead of the first span goes to the first.
            const auto after = std::upper_bound(spans.begin(), spans.end(), time,
                                                [](qint64 t, const SttSpan &span) { return t < span.start; });
            std::size_t j = after == spans.begin() ? 0 : std::size_t(after - spans.begin()) - 1;
            // Splits a gap at its middle: between an end at 16000 and a start at 20000, a token at
            // 18000 moves to the later span.
            if (fillGaps && j + 1 < spans.size() && time >= (spans[j].end + spans[j + 1].start) / 2)
                ++j;
            const std::vector<int> &unitTurns = turnSpans.cellTurns[j];
            if (unitTurns.empty())
                continue;
            const QString &token = texts[i];
            // A token continuing a word stays in the current turn even if its own cell belongs to
            // another; a change of span always looks the turn up again.
            if (int(j) != rememberedUnit || beginsWord(token) || endsWord(rememberedText) || current < 0) {
                // Clamping puts tokens outside the span into its first or last cell. With start
                // 16000 and cells of 1600, time 20000 falls in cell 2.
                const qint64 cell = std::clamp<qint64>((time - spans[j].start) / cellLength, 0, qint64(unitTurns.size()) - 1);
                current = unitTurns[std::size_t(cell)];
            }
            turnTexts[std::size_t(current)].append(token);
            rememberedUnit = int(j);
            rememberedText = token;
        }
    }

    std::vector<SttTurn> turns;
    for (std::size_t t = 0; t < turnSpans.turns.size(); ++t) {
        QString text = sttTokenText(turnTexts[t]);
        if (text.isEmpty())
            continue;
        const SttTurnSpan &span = turnSpans.turns[t];
        turns.push_back({span.start, span.end, span.teacher, std::move(text)});
    }
    return turns;
}

} // namespace norvash
