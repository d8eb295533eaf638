#pragma once

#include "core/Json.h"

#include <optional>

namespace norvash {

// Settings of window-based speaker labelling (the "speaker_windows" object
// of the speech settings).
struct SttSpeakerWindows {
    double winSec = 0;
    double hopSec = 0;
    double cellSec = 0;
    int smoothCells = 0;
    double joinGapSec = 0;
    int maxRounds = 0;
    bool fillGaps = false;
    bool mergeDecodeTurns = true;

    // None unless every rule holds: one sample (1/16000 s) <= cell <= hop <=
    // win <= 10 seconds, odd integer "smooth_cells" 1..99, "join_gap_sec"
    // 0..10, integer "max_rounds" 1..1000, "fill_gaps" and
    // "merge_decode_turns" booleans when present.
    static std::optional<SttSpeakerWindows> tryParse(const Json &value);
};

} // namespace norvash
