/*
 * Reads the window-labelling settings from JSON, all or nothing. Each small reader checks the type
 * and range of one value and answers none on failure; tryParse collects every answer first and
 * only then compares the lengths with each other. Nothing throws for a bad value, and no reason is
 * given.
 */
#include "stt/SttSpeakerWindows.h"

#include "stt/SttSpan.h"

namespace norvash {
namespace {

const Json *windowsMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<double> windowNumberIn(const Json &object, const char *key, double low, bool lowIncluded, double high)
{
    const Json *value = windowsMember(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    const bool aboveLow = lowIncluded ? number >= low : number > low;
    if (!aboveLow || !(number <= high))
        return std::nullopt;
    return number;
}

std::optional<int> integerIn(const Json &object, const char *key, int low, int high)
{
    const Json *value = windowsMember(object, key);
    // Only JSON integers count: 5.0 is stored as a floating-point number and is refused.
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // Checked while still unsigned, because a value beyond the signed range would turn negative
    // when read as int64.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(high))
        return std::nullopt;
    const auto number = value->get<std::int64_t>();
    if (number < low || number > high)
        return std::nullopt;
    return int(number);
}

// Absent gives the default; present must be a boolean.
std::optional<bool> flag(const Json &object, const char *key, bool absent)
{
    const Json *value = windowsMember(object, key);
    if (!value)
        return absent;
    if (!value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// A window, hop or cell shorter than one sample would give windows and cells
// of nothing, and a step of nothing through the audio.
std::optional<double> lengthIn(const Json &object, const char *key)
{
    const auto seconds = windowNumberIn(object, key, 0, false, 10);
    // At 16000 samples a second, 0.00005 s is 0.8 of a sample and is refused; 0.0001 s is 1.6 and
    // passes.
    if (!seconds || !(*seconds * double(kSttSampleRate) >= 1))
        return std::nullopt;
    return seconds;
}

} // namespace

std::optional<SttSpeakerWindows> SttSpeakerWindows::tryParse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto win = lengthIn(value, "win_sec");
    const auto hop = lengthIn(value, "hop_sec");
    const auto cell = lengthIn(value, "cell_sec");
    const auto smooth = integerIn(value, "smooth_cells", 1, 99);
    const auto joinGap = windowNumberIn(value, "join_gap_sec", 0, true, 10);
    const auto rounds = integerIn(value, "max_rounds", 1, 1000);
    const auto fillGaps = flag(value, "fill_gaps", false);
    const auto merge = flag(value, "merge_decode_turns", true);
    // For the two flags this tests whether a valid answer exists, not whether it is true; a flag
    // set to false passes.
    if (!win || !hop || !cell || !smooth || !joinGap || !rounds || !fillGaps || !merge)
        return std::nullopt;
    // Lengths of 1.5, 0.75 and 0.25 with 5 smoothing cells pass; 4 cells would not.
    if (*hop > *win || *cell > *hop || *smooth % 2 == 0)
        return std::nullopt;
    return SttSpeakerWindows{*win, *hop, *cell, *smooth, *joinGap, *rounds, *fillGaps, *merge};
}

} // namespace norvash
