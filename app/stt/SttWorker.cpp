/*
 * Carries a stream of samples through speech detection, speaker labelling and recognition to a
 * transcript. Samples enter _audio and the detector slice by slice, _drain collects the detected
 * speech in _pending, and _flushBlock hands a finished block to _process, which works by person or
 * by windows depending on whether _windows is set. Positions are absolute sample counts
 * throughout, and _processed marks how far blocks have been taken, so that no padding reaches back
 * into them. Engines and lengths must be set before the first samples arrive, and finish() comes
 * last, because the final labels draw on what the blocks have gathered.
 */
#include "stt/SttWorker.h"

#include "core/Text.h"
#include "stt/SttSpeakerLabelling.h"
#include "stt/SttVectors.h"

#include <QFile>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace norvash {
namespace {

// Longest piece `addSamples` hands to `_feed`, and so the longest stretch
// between two checks of the stop flag.
constexpr qsizetype kFeedSlice = 8000;

std::vector<float> withTail(std::span<const float> samples, qint64 tail)
{
    std::vector<float> padded(samples.begin(), samples.end());
    padded.resize(padded.size() + std::size_t(std::max<qint64>(tail, 0)), 0.0f);
    return padded;
}

bool allFinite(const std::vector<float> &v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

} // namespace

SttCancelledException::SttCancelledException()
    : Exception(QStringLiteral("stt cancelled"))
{
}

// ---- _Audio ----

_Audio::_Audio()
    : m_buffer(std::size_t(kInitialCapacity))
{
}

// Samples may be moved or the buffer replaced here, so a span from view() must not be used after a
// call.
void _Audio::add(std::span<const float> samples)
{
    const qint64 n = qint64(samples.size());
    if (n == 0)
        return;
    // With capacity 10, offset 6 and 3 samples held, adding 4 moves the held ones to the front,
    // since 7 fit. Adding 8 needs 11, so the buffer grows to 20. The move within the buffer may
    // overlap itself and therefore needs memmove.
    if (m_offset + m_length + n > capacity()) {
        if (m_length + n <= capacity()) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_offset, std::size_t(m_length) * sizeof(float));
        } else {
            std::vector<float> grown(std::size_t(std::max(2 * capacity(), m_length + n)));
            std::memcpy(grown.data(), m_buffer.data() + m_offset, std::size_t(m_length) * sizeof(float));
            m_buffer.swap(grown);
        }
        m_offset = 0;
    }
    std::memcpy(m_buffer.data() + m_offset + m_length, samples.data(), std::size_t(n) * sizeof(float));
    m_length += n;
}

void _Audio::dropBefore(qint64 position)
{
    // Clamping ignores a position before the base and stops at the end of the held samples. With
    // base 100 and 50 held, dropping before 200 leaves the base at 150, so the next sample added
    // still gets its true position.
    const qint64 drop = std::clamp<qint64>(position - m_base, 0, m_length);
    m_offset += drop;
    m_base += drop;
    m_length -= drop;
    if (m_length == 0)
        m_offset = 0;
}

// The result is shorter than asked, or empty, when part of the range has been dropped or has not
// arrived yet. Callers that depend on the length have to check it or pad.
std::span<const float> _Audio::view(qint64 start, qint64 end) const
{
    const qint64 from = std::clamp(start, m_base, this->end());
    const qint64 to = std::clamp(end, from, this->end());
    return std::span<const float>(m_buffer.data() + m_offset + (from - m_base), std::size_t(to - from));
}

// ---- _Worker: input and blocks ----

_Worker::_Worker() = default;

_Worker::~_Worker()
{
    free();
}

void _Worker::free()
{
    _segmenter.reset();
    _embedder.reset();
    _recognizer.reset();
    _vad.reset();
    if (!_hotwordsFile.isEmpty()) {
        QFile::remove(_hotwordsFile);
        // Forgetting the name makes a second call harmless, such as the destructor's after an
        // explicit free().
        _hotwordsFile.clear();
    }
}

void _Worker::_checkStop() const
{
    // Relaxed order is enough because only the flag's own value is used. Without a flag the job
    // cannot be cancelled.
    if (_stop && _stop->load(std::memory_order_relaxed))
        throw SttCancelledException();
}

// Input may be split in the middle of a sample, so an odd last byte waits in _carry for the next
// call. Chunks of 3 and 5 bytes give one sample and then three.
void _Worker::addPcm16(const QByteArray &input)
{
    QByteArray bytes;
    if (_carry) {
        bytes.reserve(input.size() + 1);
        bytes.append(*_carry);
        bytes.append(input);
        _carry.reset();
    } else {
        bytes = input;
    }
    if (bytes.size() % 2 != 0) {
        _carry = bytes.back();
        bytes.chop(1);
    }
    std::vector<float> samples(std::size_t(bytes.size() / 2));
    const auto *raw = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The low byte comes first. Reading the bytes as unsigned keeps a low byte above 127 from
        // spreading its sign into the high one. Bytes 0x00 0x80 make -32768, which becomes -1.0,
        // while the largest value stays just below 1.
        const auto value = std::int16_t(std::uint16_t(raw[2 * i]) | (std::uint16_t(raw[2 * i + 1]) << 8));
        samples[i] = float(value / 32768.0);
    }
    addSamples(samples);
}

void _Worker::addSamples(std::span<const float> samples)
{
    for (std::size_t from = 0; from < samples.size(); from += kFeedSlice)
        _feed(samples.subspan(from, std::min<std::size_t>(kFeedSlice, samples.size() - from)));
}

void _Worker::_feed(std::span<const float> piece)
{
    _checkStop();
    // The store has to receive the piece before _drain runs, because _drain cuts detected speech
    // off at the end of the stored audio.
    _audio.add(piece);
    _vad->accept(piece);
    _drain();
    // A block closes when its speech stretches over a block length, or when that much audio has
    // followed its last span. The second case keeps a short utterance from waiting for more
    // speech.
    if (!_pending.empty()) {
        if (_pending.back().end - _pending.front().start >= _blockLen)
            _flushBlock();
        else if (_audio.end() - _pending.back().end >= _blockLen)
            _flushBlock();
    }
    // While speech is pending nothing is dropped. Otherwise the last _keep samples stay, less
    // those already processed, so _keep must cover speech the detector has heard but not yet
    // reported, along with its padding.
    if (_pending.empty())
        _audio.dropBefore(std::max(_processed, _audio.end() - _keep));
}

void _Worker::_drain()
{
    while (!_vad->empty()) {
        const SttDetectedSpeech speech = _vad->front();
        _vad->pop();
        // Padding must not reach into audio that an earlier block has already handled. With
        // _processed at 1000 and a pad of 200, speech from 1100 starts at 1000 and not at 900.
        const qint64 start = std::max(_processed, speech.start - _pad);
        const qint64 end = std::min(_audio.end(), speech.start + speech.count + _pad);
        if (start >= end)
            continue;
        if (!_pending.empty() && _pending.back().end >= start)
            _pending.back().end = std::max(_pending.back().end, end);
        else
            _pending.push_back({start, end});
    }
}

void _Worker::_flushBlock()
{
    const std::vector<SttSpan> spans = std::move(_pending);
    _pending.clear();
    if (spans.empty())
        return;
    // The mark moves before the work starts, so a block interrupted by an exception is not taken
    // again. The samples are dropped only afterwards, since _process still reads them.
    _processed = spans.back().end;
    _process(spans);
    _audio.dropBefore(_processed);
    if (_onProgress)
        _onProgress(sttSamplesToMs(_processed));
}

// ---- person mode ----

void _Worker::_process(const std::vector<SttSpan> &spans)
{
    if (_windows) {
        _processWindows(spans);
        return;
    }

    std::vector<SttSpan> compacted;
    for (const SttSpan &span : spans) {
        if (!compacted.empty() && span.start - compacted.back().end < _gap)
            compacted.back().end = std::max(compacted.back().end, span.end);
        else
            compacted.push_back(span);
    }

    std::vector<SttSpan> segments = compacted;
    if (_segmenter && !compacted.empty()) {
        std::vector<float> signal;
        std::vector<qint64> offsets;
        // The spans are laid end to end with _gap zeros after each, and `offsets` remembers where
        // each begins in the joined signal.
        for (const SttSpan &span : compacted) {
            offsets.push_back(qint64(signal.size()));
            const std::span<const float> held = _audio.view(span.start, span.end);
            signal.insert(signal.end(), held.begin(), held.end());
            // A span partly forgotten still takes its full length.
            signal.resize(std::size_t(offsets.back() + span.length() + _gap), 0.0f);
        }
        _checkStop();
        std::vector<SttTimedSegment> found = _segmenter->segment(signal);
        std::stable_sort(found.begin(), found.end(),
                         [](const SttTimedSegment &a, const SttTimedSegment &b) { return a.start < b.start; });
        // Maps a time in the joined signal back to the recording. Take spans [1000, 3000) and
        // [9000, 10000) with a gap of 500, so offsets 0 and 2500: sample 2700 becomes 9200, and
        // 2200, which lies in the zeros, is held to the first span's end at 3000.
        const auto toAbsolute = [&](double seconds) {
            const qint64 p = std::llround(seconds * kSttSampleRate);
            const auto after = std::upper_bound(offsets.begin(), offsets.end(), p);
            const std::size_t index = after == offsets.begin() ? 0 : std::size_t(after - offsets.begin()) - 1;
            const SttSpan &span = compacted[index];
            return span.start + std::clamp<qint64>(p - offsets[index], 0, span.length());
        };
        // When the segmenter finds nothing, the compacted spans themselves serve as segments, so
        // the speech is still transcribed.
        if (!found.empty()) {
            segments.clear();
            for (const SttTimedSegment &segment : found)
                segments.push_back({toAbsolute(segment.start), toAbsolute(segment.end)});
        }
    }

    const bool embedSegments = _labelSpeakers && _teacher && _embedder && _groups;
    std::vector<_Seg> accepted;
    for (const SttSpan &segment : segments) {
        const qint64 length = segment.length();
        if (length < kSttMinSamples)
            continue;
        // The first segment of a block is compared with the last one of the block before. Only one
        // neighbour is looked at, which is why the found segments are sorted by start.
        const _Seg *previous = !accepted.empty() ? &accepted.back() : (!_segs.empty() ? &_segs.back() : nullptr);
        if (previous) {
            const qint64 overlap = std::min(segment.end, previous->end) - segment.start;
            // Skips a segment of which more than half lies before the previous one's end. If that
            // end is 5000, 4000 to 5500 overlaps by 1000 of 1500 and goes, while 4000 to 6500
            // stays.
            if (2 * overlap > length)
                continue;
        }
        _Seg seg{segment.start, segment.end, {}, std::nullopt};
        // "U" is provisional here; _labelByPerson replaces it at the end from the embedding stored
        // with the segment.
        if (embedSegments) {
            seg.speaker = QStringLiteral("U");
            seg.embedding = _unit(_embed(_audio.view(segment.start, segment.end)));
        } else {
            seg.speaker = _label(segment.start, segment.end);
        }
        accepted.push_back(std::move(seg));
    }

    for (const _Seg &seg : accepted) {
        const QString text = _decode(seg.start, seg.end);
        if (text.isEmpty() || _isInterjection(text))
            continue;
        // _segments and _segmentEmbeddings must grow together, because _labelByPerson finds a
        // segment's embedding by the same index.
        _segments.append(SttSegment{sttSamplesToMs(seg.start), sttSamplesToMs(seg.end), seg.speaker, text, std::nullopt});
        _segmentEmbeddings.push_back(seg.embedding);
    }
    // Segments without usable text are kept here too, so the overlap test in the next block still
    // sees them.
    _segs.insert(_segs.end(), std::make_move_iterator(accepted.begin()), std::make_move_iterator(accepted.end()));
}

bool _Worker::_isInterjection(const QString &text) const
{
    if (_interjections.isEmpty())
        return false;
    QString bare;
    bare.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'.' || c == u',' || c == u'?' || c == u'!' || text::isWhiteSpace(c))
            continue;
        bare.append(c);
    }
    // The match is exact, including case, so an entry written with spaces or one of these four
    // marks can never be found.
    return _interjections.contains(bare);
}

SttRecognition _Worker::_recognize(std::span<const float> samples)
{
    _checkStop();
    // The added silence lies beyond the real audio, so a token may be timed inside it;
    // _decodeTimed pulls such times back into the unit.
    if (_recognizer->online() && _tailPadding > 0) {
        const std::vector<float> padded = withTail(samples, _tailPadding);
        return _recognizer->decode(padded);
    }
    return _recognizer->decode(samples);
}

// An online recogniser takes the stretch whole. Any other gets it in chunks of _chunk samples,
// where a rest below kSttMinSamples is left out; a chunk length of zero would keep the loop from
// advancing.
QString _Worker::_decode(qint64 start, qint64 end)
{
    if (_recognizer->online())
        return text::trim(_recognize(_audio.view(start, end)).text);

    assert(_chunk > 0);
    QStringList kept;
    for (qint64 s = start; s < end; s += _chunk) {
        const qint64 e = std::min(end, s + _chunk);
        if (e - s < kSttMinSamples)
            continue;
        const QString text = sttTokenText(_recognize(_audio.view(s, e)).tokens.join(QString()));
        if (!text.isEmpty())
            kept.append(text);
    }
    return text::trim(kept.join(u' '));
}

QString _Worker::_label(qint64 start, qint64 end)
{
    if (!_labelSpeakers)
        return QStringLiteral("T");
    if (!_teacher || !_embedder)
        return QStringLiteral("U");
    // A cosine between the two limits stays undecided: with _teacherMin 0.6 and _otherMax 0.4, 0.5
    // gives "U". The teacher's limit is tested first and wins if the two overlap.
    const double c = _cos(*_teacher, _embed(_audio.view(start, end)));
    if (c >= _teacherMin)
        return QStringLiteral("T");
    if (c < _otherMax)
        return QStringLiteral("P");
    return QStringLiteral("U");
}

std::vector<float> _Worker::_embed(std::span<const float> samples)
{
    _checkStop();
    return _embedder->embed(samples);
}

// ---- window mode ----

void _Worker::_processWindows(const std::vector<SttSpan> &spans)
{
    const _WindowParams &params = *_windows;
    std::vector<SttSpan> joined;
    for (const SttSpan &span : spans) {
        if (!joined.empty() && span.start - joined.back().end < params.joinGap)
            joined.back().end = std::max(joined.back().end, span.end);
        else
            joined.push_back(span);
    }

    std::vector<_SpanWindows> recorded;
    for (const SttSpan &span : joined) {
        if (span.length() < kSttMinSamples)
            continue;
        const qsizetype before = qsizetype(_windowEmbeddings.size());
        for (const SttSpan &window : sttWindowsOf(span.start, span.end, params.winLen, params.hopLen)) {
            const std::span<const float> held = _audio.view(window.start, window.end);
            // The window's start may already have been dropped from the store, so the samples
            // actually held are measured, not the window.
            if (qint64(held.size()) < kSttMinSamples)
                continue;
            std::vector<float> embedding = _unit(_embed(held));
            // A single non-finite value would spread through the centroid sums to the whole side.
            // Leaving the window out of both lists keeps _windowSpans and _windowEmbeddings
            // parallel.
            if (!allFinite(embedding))
                continue;
            _windowSpans.push_back(window);
            _windowEmbeddings.push_back(std::move(embedding));
        }
        recorded.push_back({span.start, span.end, before, qsizetype(_windowEmbeddings.size())});
    }
    if (recorded.empty())
        return;
    _spanWindows.insert(_spanWindows.end(), recorded.begin(), recorded.end());

    std::optional<SttWindowSplit> split;
    if (!_windowEmbeddings.empty()) {
        // The split uses the windows of all blocks so far, not just this one. It only guides where
        // units are cut now; _labelByWindows computes it afresh for the final labels.
        split = sttSplitWindows(params.settings.maxRounds, _teacher.value_or(std::vector<float>{}), _windowEmbeddings);
        if (!(_groups && sttWindowsSeparated(*split, *_groups)))
            split.reset();
    }

    std::vector<std::vector<bool>> cells;
    std::vector<SttSpan> recordedSpans;
    for (const _SpanWindows &span : recorded) {
        recordedSpans.push_back({span.start, span.end});
        // Without a clear split the cells all count as teacher, so no change of speaker cuts the
        // speech. The count is rounded up to match sttCellLabels: a span of 10 with cells of 4 has
        // 3 cells.
        if (split)
            cells.push_back(_cellsOf(span, *split));
        else
            cells.emplace_back(std::size_t((span.end - span.start + params.cellLen - 1) / params.cellLen), true);
    }

    std::vector<SttSpan> units =
        sttDecodeUnits(params.cellLen, cells, _gap, _chunk, params.settings.mergeDecodeTurns, recordedSpans);
    // Filling resumes at the last unit's end, or at the oldest held sample if that is later. It
    // runs to the end of the audio only while finishing, since before that the audio after the
    // last unit may still turn out to be speech of the next block.
    if (params.settings.fillGaps)
        units = sttFillUnits(units, std::max(_lastUnitEnd, _audio.base()), _chunk,
                             _finishing ? std::optional<qint64>(_audio.end()) : std::nullopt);
    for (const SttSpan &unit : units)
        _decodeTimed(unit.start, unit.end);
    if (!units.empty())
        _lastUnitEnd = units.back().end;
}

std::vector<bool> _Worker::_cellsOf(const _SpanWindows &span, const SttWindowSplit &split) const
{
    std::vector<double> scores;
    std::vector<SttSpan> windows;
    for (qsizetype i = span.firstWindow; i < span.windowEnd; ++i) {
        const auto &embedding = _windowEmbeddings[std::size_t(i)];
        // A positive score means the window is nearer the teacher side: 0.7 against 0.4 gives 0.3.
        scores.push_back(_dot(embedding, split.teacher) - _dot(embedding, split.other));
        windows.push_back(_windowSpans[std::size_t(i)]);
    }
    // The span's end is passed before its start. Both have the same type, so swapping them would
    // compile unnoticed.
    return sttCellLabels(_windows->cellLen, scores, span.end, span.start, _windows->settings.smoothCells, windows);
}

void _Worker::_decodeTimed(qint64 start, qint64 end)
{
    if (end - start < kSttMinSamples)
        return;
    const SttRecognition result = _recognize(_audio.view(start, end));
    // A lone space separates the units, so the last word of one does not run into the first of the
    // next. It gets a time as well, because _unitTexts and _unitTimes are read in parallel.
    if (!_unitTexts.isEmpty() && !result.tokens.isEmpty()) {
        _unitTexts.append(QStringLiteral(" "));
        _unitTimes.push_back(start);
    }
    for (qsizetype i = 0; i < result.tokens.size(); ++i) {
        // A token without a finite timestamp is placed at the unit's end. The clamp below then
        // brings it to end - 1, the last sample that still belongs to the unit.
        qint64 time = end;
        if (std::size_t(i) < result.timestamps.size() && std::isfinite(result.timestamps[std::size_t(i)]))
            time = start + std::llround(result.timestamps[std::size_t(i)] * kSttSampleRate);
        _unitTexts.append(result.tokens[i]);
        _unitTimes.push_back(std::clamp(time, start, end - 1));
    }
}

// ---- speaker labelling ----

std::optional<Json> _Worker::_labelByPerson()
{
    // The same condition makes _process store embeddings, so when it fails the labels given there
    // stand.
    if (!(_labelSpeakers && _teacher && _embedder && _groups))
        return std::nullopt;
    std::vector<qsizetype> taken;
    std::vector<double> durations;
    std::vector<std::vector<float>> embeddings;
    for (qsizetype i = 0; i < _segments.size(); ++i) {
        const auto &embedding = _segmentEmbeddings[std::size_t(i)];
        if (!embedding)
            continue;
        taken.push_back(i);
        durations.push_back(double(_segments[i].endMs - _segments[i].startMs) / 1000);
        embeddings.push_back(*embedding);
    }
    const SttPersonLabels result = sttLabelByPerson(_people, *_groups, durations, *_teacher, embeddings);
    // `taken` leads from the position among the embedded segments back to the index in _segments,
    // since segments without an embedding were passed over.
    for (std::size_t k = 0; k < taken.size(); ++k) {
        SttSegment &segment = _segments[taken[k]];
        segment.speaker = result.labels[k];
        segment.voice.reset();
    }
    return result.check;
}

std::optional<Json> _Worker::_labelByWindows()
{
    if (!(_teacher && _groups && _windows) || _windowEmbeddings.empty())
        return std::nullopt;
    const _WindowParams &params = *_windows;
    const SttWindowSplit split = sttSplitWindows(params.settings.maxRounds, *_teacher, _windowEmbeddings);
    const bool separated = sttWindowsSeparated(split, *_groups);

    std::vector<std::vector<bool>> cells;
    std::vector<SttSpan> spans;
    qint64 teacherCells = 0;
    qint64 allCells = 0;
    for (const _SpanWindows &span : _spanWindows) {
        std::vector<bool> labels = _cellsOf(span, split);
        // Counted before the labels may be overwritten with true, so the check reports the
        // measured shares even when the voices were not separated.
        teacherCells += std::count(labels.begin(), labels.end(), true);
        allCells += qint64(labels.size());
        if (!separated)
            labels.assign(labels.size(), true);
        cells.push_back(std::move(labels));
        spans.push_back({span.start, span.end});
    }

    const std::vector<SttTurn> turns = sttTurnsByCells(params.cellLen, cells, params.settings.fillGaps, _gap,
                                                       _unitTexts, _unitTimes, _chunk, spans);
    for (const SttTurn &turn : turns) {
        if (_isInterjection(turn.text))
            continue;
        const QString speaker = !separated ? QStringLiteral("U") : (turn.teacher ? QStringLiteral("T") : QStringLiteral("P"));
        _segments.append(SttSegment{sttSamplesToMs(turn.start), sttSamplesToMs(turn.end), speaker, turn.text, std::nullopt});
        _segmentEmbeddings.push_back(std::nullopt);
    }

    const double cellSec = params.settings.cellSec;
    // Seconds come from whole cells: 30 cells of 0.5 seconds give 15.0, and a span's cut-off last
    // cell counts in full.
    Json teacherSide{{"sec", sttRoundCheck(double(teacherCells) * cellSec, 1)},
                     {"teacher_cos", sttRoundCheck(split.teacherCos, 3)},
                     {"best_cos", 1.0},
                     {"speaker", separated ? "T" : "U"}};
    Json otherSide{{"sec", sttRoundCheck(double(allCells - teacherCells) * cellSec, 1)},
                   {"teacher_cos", sttRoundCheck(split.otherCos, 3)},
                   {"best_cos", sttRoundCheck(split.similarity, 3)},
                   {"speaker", separated ? "P" : "U"}};
    return Json{{"groups", Json::array({std::move(teacherSide), std::move(otherSide)})},
                {"windows", qint64(_windowEmbeddings.size())}};
}

// ---- finishing ----

Json _Worker::finish()
{
    // Flushing makes the detector give up speech that is still open, and _drain must then collect
    // it. _finishing has to be set before the last block, or filling would stop at its last unit.
    _vad->flush();
    _drain();
    _finishing = true;
    if (!_pending.empty())
        _flushBlock();
    // Covers audio left after the last unit when no block was pending. If the last block already
    // filled up to the end, the range is empty and nothing is decoded twice.
    if (_windows && _windows->settings.fillGaps && !_spanWindows.empty()) {
        for (const SttSpan &unit :
             sttFillUnits({}, std::max(_lastUnitEnd, _audio.base()), _chunk, _audio.end()))
            _decodeTimed(unit.start, unit.end);
    }
    const std::optional<Json> check = _windows ? _labelByWindows() : _labelByPerson();
    const SttTranscript transcript(QStringLiteral("device-zipformer"), QString(), _labelSpeakers && _teacher.has_value(),
                                   _segments, check);
    return transcript.toJson();
}

} // namespace norvash
