/*
 * Converts transcripts between stored JSON and values, derives changed copies of them, and builds
 * transcripts from the service's status data. Reading is strict: `fromJson` fetches members
 * through small helpers that throw FormatException, and `tryParse` turns that into an empty
 * optional. Texts, speaker overrides and review entries all refer to a segment by its position in
 * the list, so the `_clova` builders fill gaps instead of closing them up. Where a list is sized
 * from numbers in the data, `isUsableSegmentIndex` filters those numbers first.
 */
#include "stt/SttTranscript.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <cmath>
#include <limits>

namespace norvash {
namespace {

const QString speakerUncertain = QStringLiteral("U");
const QString serverEngine = QStringLiteral("clova");

[[noreturn]] void unreadable(const char *what)
{
    throw FormatException(QStringLiteral("Unreadable transcript: ") + QLatin1String(what));
}

// The pointer leads into `object` and is valid only while that stays alive and unchanged. A
// missing key gives nullptr, which callers can tell apart from a member holding JSON null.
const Json *transcriptMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

QString requiredText(const Json &object, const char *key)
{
    const Json *value = transcriptMember(object, key);
    if (!value || !value->is_string())
        unreadable(key);
    return json::string(*value);
}

// A number with its fraction dropped toward zero; one that does not fit a
// 64-bit integer is unreadable rather than overflowing.
qint64 transcriptWholeNumber(const Json &object, const char *key)
{
    const Json *value = transcriptMember(object, key);
    if (!value || !value->is_number())
        unreadable(key);
    // The unsigned test has to come first: `is_number_integer` is true for unsigned values as
    // well, and reading one above 2^63 - 1 as signed would turn it negative.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            unreadable(key);
        return qint64(number);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    // 12.9 becomes 12 and -12.9 becomes -12.
    const double number = std::trunc(value->get<double>());
    // 2^63 is exactly representable; every double below it fits.
    constexpr double limit = 9223372036854775808.0;
    // Converting a NaN, an infinity or an out-of-range double to an integer is undefined in C++,
    // so this check must stay ahead of the cast. -2^63 itself is accepted.
    if (!std::isfinite(number) || number >= limit || number < -limit)
        unreadable(key);
    return qint64(number);
}

// Setting enrolled to true is what lets `uncertainForReview` offer segments of these transcripts;
// with false it returns nothing.
SttTranscript serverTranscript(QList<SttSegment> segments)
{
    return SttTranscript(serverEngine, QString(), true, std::move(segments));
}

// Both times are 0 because the inputs of the `_clova` builders carry none, so review entries made
// from such a transcript also start at 0.
SttSegment serverSegment(QString speaker, QString text, std::optional<QString> voice = std::nullopt)
{
    return SttSegment{0, 0, std::move(speaker), std::move(text), std::move(voice)};
}

} // namespace

Json SttSegment::toJson() const
{
    Json object = Json::object();
    // Five is the largest number of keys written below. The assignments follow the key order
    // promised in the header, so a new key needs a deliberate place.
    object.get_ref<Json::object_t &>().reserve(5);
    object["start_ms"] = startMs;
    object["end_ms"] = endMs;
    object["speaker"] = json::toStd(speaker);
    object["text"] = json::toStd(text);
    // An absent voice leaves the key out instead of writing null; `fromJson` reads both forms as
    // no voice.
    if (voice)
        object["voice"] = json::toStd(*voice);
    return object;
}

SttSegment SttSegment::fromJson(const Json &object)
{
    if (!object.is_object())
        unreadable("segment");
    SttSegment segment;
    segment.startMs = transcriptWholeNumber(object, "start_ms");
    segment.endMs = transcriptWholeNumber(object, "end_ms");
    segment.speaker = requiredText(object, "speaker");
    segment.text = requiredText(object, "text");
    // Only a missing or null voice is optional. Any other type that is not a string rejects the
    // segment.
    if (const Json *voice = transcriptMember(object, "voice"); voice && !voice->is_null()) {
        if (!voice->is_string())
            unreadable("voice");
        segment.voice = json::string(*voice);
    }
    return segment;
}

SttTranscript::SttTranscript(QString engine, QString modelVersion, bool enrolled, QList<SttSegment> segments,
                             std::optional<Json> speakerCheck)
    : m_engine(std::move(engine))
    , m_modelVersion(std::move(modelVersion))
    , m_enrolled(enrolled)
    , m_segments(std::move(segments))
    , m_speakerCheck(std::move(speakerCheck))
{
}

Json SttTranscript::toJson() const
{
    Json segments = Json::array();
    segments.get_ref<Json::array_t &>().reserve(std::size_t(m_segments.size()));
    for (const SttSegment &segment : m_segments)
        segments.push_back(segment.toJson());
    Json object = Json::object();
    object.get_ref<Json::object_t &>().reserve(5);
    object["engine"] = json::toStd(m_engine);
    object["model_version"] = json::toStd(m_modelVersion);
    object["enrolled"] = m_enrolled;
    object["segments"] = std::move(segments);
    if (m_speakerCheck)
        object["speaker_check"] = *m_speakerCheck;
    return object;
}

SttTranscript SttTranscript::fromJson(const Json &object)
{
    if (!object.is_object())
        unreadable("transcript");
    QString engine = requiredText(object, "engine");
    QString modelVersion = requiredText(object, "model_version");
    const Json *enrolledValue = transcriptMember(object, "enrolled");
    // Anything but a JSON true counts as false, a missing key included, so this member does not
    // throw.
    const bool enrolled = enrolledValue && enrolledValue->is_boolean() && enrolledValue->get<bool>();
    const Json *segmentsValue = transcriptMember(object, "segments");
    if (!segmentsValue || !segmentsValue->is_array())
        unreadable("segments");
    QList<SttSegment> segments;
    segments.reserve(qsizetype(segmentsValue->size()));
    // One unreadable segment throws out of the loop and rejects the whole transcript. Skipping it
    // would shift the position of every later segment.
    for (const Json &item : *segmentsValue)
        segments.append(SttSegment::fromJson(item));
    std::optional<Json> speakerCheck;
    if (const Json *check = transcriptMember(object, "speaker_check"); check && !check->is_null()) {
        if (!check->is_object())
            unreadable("speaker_check");
        // Beyond being an object, the content is not examined; `toJson` writes it back as it was
        // read.
        speakerCheck = *check;
    }
    return SttTranscript(std::move(engine), std::move(modelVersion), enrolled, std::move(segments),
                         std::move(speakerCheck));
}

// A string is taken as JSON text and handed to the other overload, an object is read directly, and
// other types fall through to none.
std::optional<SttTranscript> SttTranscript::tryParse(const Json &value)
{
    try {
        if (value.is_string())
            return tryParse(json::string(value));
        if (value.is_object())
            return fromJson(value);
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

std::optional<SttTranscript> SttTranscript::tryParse(const QString &jsonText)
{
    const auto decoded = json::tryParse(jsonText.toUtf8());
    // Text that decodes to another JSON string is refused here, not decoded again, so unpacking
    // stops after one level.
    if (!decoded || !decoded->is_object())
        return std::nullopt;
    try {
        return fromJson(*decoded);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

SttTranscript SttTranscript::withTexts(const QMap<int, QString> &texts) const
{
    // QList shares its data until written to; the non-const access below detaches the copy, so
    // this transcript keeps its texts. With three segments, key 2 is applied and key 3 is skipped.
    SttTranscript copy = *this;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        if (it.key() >= 0 && it.key() < copy.m_segments.size())
            copy.m_segments[it.key()].text = it.value();
    }
    return copy;
}

SttTranscript SttTranscript::withSpeaker(const QString &speaker) const
{
    SttTranscript copy = *this;
    for (SttSegment &segment : copy.m_segments)
        segment.speaker = speaker;
    return copy;
}

// The `index` values from `uncertainForReview` fit as keys here, as long as the segment list has
// kept its length and order. The labels are stored without being checked.
SttTranscript SttTranscript::withSpeakerOverrides(const QMap<int, QString> &speakers) const
{
    SttTranscript copy = *this;
    for (auto it = speakers.cbegin(); it != speakers.cend(); ++it) {
        if (it.key() >= 0 && it.key() < copy.m_segments.size())
            copy.m_segments[it.key()].speaker = it.value();
    }
    return copy;
}

QList<SttReviewSegment> SttTranscript::uncertainForReview(int limit) const
{
    QList<SttReviewSegment> review;
    if (!m_enrolled || limit < 1)
        return review;
    // The index reported is the position in the full list, not among the review entries. For
    // speakers T, U, U with blank text, U and a limit of 2, the entries carry 1 and 3.
    for (qsizetype i = 0; i < m_segments.size() && review.size() < limit; ++i) {
        const SttSegment &segment = m_segments.at(i);
        if (segment.speaker == speakerUncertain && !text::trim(segment.text).isEmpty())
            review.append(SttReviewSegment{int(i), segment.startMs, segment.text});
    }
    return review;
}

bool isUsableSegmentIndex(qint64 index, qsizetype received)
{
    // For 3 received segments the bound is 2 × 3 + 10,000 = 10,006, so 10,005 is the last usable
    // index. The arithmetic is done in 64 bits.
    return index >= 0 && index < 2 * qint64(received) + segmentIndexSlack;
}

std::optional<SttTranscript> _clovaTranscriptFromSegments(const QList<SttServerSegment> &segments,
                                                          const QMap<int, QString> &correctedTexts)
{
    // The map sorts by index and keeps the later of two segments with the same index. Its pointers
    // lead into `segments`, which outlives the call.
    QMap<int, const SttServerSegment *> byIndex;
    for (const SttServerSegment &segment : segments) {
        if (isUsableSegmentIndex(segment.index, segments.size()))
            byIndex.insert(segment.index, &segment);
    }
    // Corrected texts alone do not help here: without one usable segment the result is none.
    if (byIndex.isEmpty())
        return std::nullopt;
    const qsizetype highest = byIndex.lastKey();
    QList<SttSegment> result;
    result.reserve(highest + 1);
    for (int i = 0; i <= highest; ++i) {
        const SttServerSegment *source = byIndex.value(i, nullptr);
        // `contains` is asked so that an empty correction still replaces the text. Given segments
        // 0 and 2 and a correction for 1, the middle entry gets the corrected text, speaker "U"
        // and no voice; corrections above the highest index are not used.
        QString text = correctedTexts.contains(i) ? correctedTexts.value(i) : source ? source->text : QString();
        result.append(serverSegment(source ? source->speaker : speakerUncertain, std::move(text),
                                    source ? source->voice : std::nullopt));
    }
    return serverTranscript(std::move(result));
}

std::optional<SttTranscript> _clovaTranscriptFromText(const std::optional<QString> &transcriptText,
                                                      const QMap<int, QString> &correctedTexts)
{
    static const QRegularExpression speakerPrefix = text::regex(QStringLiteral("^(?:선생님|상대|불확실):\\s*"));
    QStringList lines;
    for (const QString &line : transcriptText.value_or(QString()).split(QLatin1Char('\n'))) {
        QString kept = line;
        kept.remove(speakerPrefix);
        kept = text::trim(kept);
        // Dropped lines do not count, so corrections are matched to the kept ones: "상대: 네", "불확실:"
        // and "선생님: 응" give "네" at 0 and "응" at 1.
        if (!kept.isEmpty())
            lines.append(kept);
    }
    if (lines.isEmpty())
        return _clovaTranscript(correctedTexts);
    QList<SttSegment> result;
    result.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int index = int(i);
        result.append(serverSegment(speakerUncertain,
                                    correctedTexts.contains(index) ? correctedTexts.value(index) : lines.at(i)));
    }
    return serverTranscript(std::move(result));
}

std::optional<SttTranscript> _clovaTranscript(const QMap<int, QString> &correctedTexts)
{
    qsizetype count = 0;
    // Keys come in ascending order, so the last usable one sets the count. Keys 0, 4 and 50,000
    // give a bound of 10,006 and a count of 5; segments 1 to 3 then get empty texts.
    for (auto it = correctedTexts.cbegin(); it != correctedTexts.cend(); ++it) {
        if (isUsableSegmentIndex(it.key(), correctedTexts.size()))
            count = it.key() + 1;
    }
    if (count == 0)
        return std::nullopt;
    QList<SttSegment> result;
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        result.append(serverSegment(speakerUncertain, correctedTexts.value(int(i))));
    return serverTranscript(std::move(result));
}

} // namespace norvash
