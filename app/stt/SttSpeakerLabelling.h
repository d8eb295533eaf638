#pragma once

#include "core/Json.h"
#include "stt/SttPipelineSettings.h"
#include "stt/SttSpan.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace norvash {

// Speaker labels of person labelling, one per embedding, and the speaker
// check that records the evidence.
struct SttPersonLabels {
    std::vector<QString> labels;
    Json check;
};

// Clusters the segment embeddings into at most `persons` voices
// (duration-weighted k-means with farthest-first seeds, at most 50 rounds)
// and decides which voices are the teacher's by the groups' thresholds.
// `durations` (seconds) and `embeddings` are parallel.
SttPersonLabels sttLabelByPerson(int persons, const SttSpeakerGroups &groups, const std::vector<double> &durations,
                                 const std::vector<float> &teacherVector,
                                 const std::vector<std::vector<float>> &embeddings);

// One speaker turn of window labelling.
struct SttTurn {
    qint64 start = 0;
    qint64 end = 0;
    bool teacher = false;
    QString text;

    friend bool operator==(const SttTurn &, const SttTurn &) = default;
};

// Groups the timed tokens (`texts` and `times` parallel) into the turns that
// the cells of the spans form. A word stays in the turn of its first token;
// turns without text are dropped.
std::vector<SttTurn> sttTurnsByCells(qint64 cellLength, const std::vector<std::vector<bool>> &cells, bool fillGaps,
                                     qint64 gap, const QStringList &texts, const std::vector<qint64> &times,
                                     qint64 chunk, const std::vector<SttSpan> &spans);

// A speaker-check number: rounded half away from zero to `decimals` places.
double sttRoundCheck(double value, int decimals);

} // namespace norvash
