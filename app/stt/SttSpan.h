#pragma once

#include <QtGlobal>

namespace norvash {

// Sample rate of everything the speech worker handles.
inline constexpr qint64 kSttSampleRate = 16000;
// Segments, windows, units and decode pieces shorter than this (0.1 s) are
// skipped.
inline constexpr qint64 kSttMinSamples = 1600;

// A stretch of audio in absolute sample positions, end exclusive.
struct SttSpan {
    qint64 start = 0;
    qint64 end = 0;

    qint64 length() const { return end - start; }
    friend bool operator==(const SttSpan &, const SttSpan &) = default;
};

// Milliseconds of a sample position (integer division).
inline qint64 sttSamplesToMs(qint64 samples) { return samples * 1000 / kSttSampleRate; }

} // namespace norvash
