/*
 * Works out how long an audio file plays from its headers and frame structure, without decoding
 * any sound. parse runs measure on a worker thread; measure opens the file and lets _dispatch
 * choose a format reader by the leading bytes. The readers give seconds or none, which
 * _toMilliseconds converts. File data comes in through _readAt, directly or through the buffered
 * reader: missing bytes show as a short array that the readers must check before indexing, while a
 * failed seek or read throws ReadFailed, which measure turns into none.
 */
#include "domain/AudioDurationParser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

namespace norvash {

namespace {

Q_LOGGING_CATEGORY(lcAudio, "norvash.audio")

using Seconds = std::optional<double>;

// Sets a real I/O error apart from reaching the end of the file, which only shortens the result.
// It unwinds through the format readers, none of which catch it.
struct ReadFailed final : std::exception {
    const char *what() const noexcept override { return "audio file read failed"; }
};

// The open file as the format readers see it.
struct OpenFile {
    // Both members are borrowed from measure, and stats may be null when nobody counts the reads.
    QFile &file;
    AudioDurationParser::ReadStats *stats;
};

// Positioned read of up to `count` bytes (fewer at the end of the file).
QByteArray _readAt(OpenFile &file, qint64 offset, qint64 count)
{
    // A count of zero is a normal case: an Ogg page without segments asks for it and gets an empty
    // array.
    if (count < 1 || offset < 0)
        return {};
    if (!file.file.seek(offset))
        throw ReadFailed();
    // The buffer starts uninitialized, so cutting it to the bytes received keeps unwritten memory
    // from the readers.
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    const qint64 got = file.file.read(bytes.data(), count);
    if (got < 0)
        throw ReadFailed();
    bytes.truncate(qsizetype(got));
    if (file.stats) {
        ++file.stats->reads;
        file.stats->bytes += got;
    }
    return bytes;
}

quint32 _byte(QByteArrayView bytes, qsizetype i)
{
    // Going through quint8 stops sign extension where char is signed: 0xFF must widen to 255, not
    // 0xFFFFFFFF. No range check here; callers test the size first.
    return quint8(bytes[i]);
}

quint32 _u32be(QByteArrayView bytes, qsizetype i)
{
    return _byte(bytes, i) << 24 | _byte(bytes, i + 1) << 16 | _byte(bytes, i + 2) << 8 | _byte(bytes, i + 3);
}

// Accumulated unsigned and reinterpreted, so values with the top bit set come
// out negative instead of overflowing.
qint64 _u64be(QByteArrayView bytes, qsizetype i)
{
    quint64 value = 0;
    for (qsizetype k = 0; k < 8; ++k)
        value = value << 8 | _byte(bytes, i + k);
    return qint64(value);
}

quint32 _u24be(QByteArrayView bytes)
{
    // The offset is fixed: it is the length field of the first FLAC metadata block, after the
    // 4-byte tag and the type byte.
    return _byte(bytes, 5) << 16 | _byte(bytes, 6) << 8 | _byte(bytes, 7);
}

quint32 _u16le(QByteArrayView bytes, qsizetype i)
{
    return _byte(bytes, i) | _byte(bytes, i + 1) << 8;
}

quint32 _u32le(QByteArrayView bytes, qsizetype i)
{
    // For example, the bytes 44 AC 00 00 give 0xAC44, which is 44100.
    return _byte(bytes, i) | _byte(bytes, i + 1) << 8 | _byte(bytes, i + 2) << 16 | _byte(bytes, i + 3) << 24;
}

qint64 _i64le(QByteArrayView bytes, qsizetype i)
{
    // Starts at the highest byte, so eight 0xFF bytes give -1, the value _ogg tests for.
    quint64 value = 0;
    for (qsizetype k = 7; k >= 0; --k)
        value = value << 8 | _byte(bytes, i + k);
    return qint64(value);
}

// Bytes start..start+count-1 as characters; empty when the range runs past the end.
QByteArrayView _ascii(QByteArrayView bytes, qsizetype start, qsizetype count)
{
    // An empty view equals no tag, so callers can compare the result without a size test of their
    // own.
    if (start < 0 || count < 0 || start + count > bytes.size())
        return {};
    return bytes.sliced(start, count);
}

// Frame walks make many 4- and 7-byte reads in file order; one 256 KiB window
// serves them with a single file read.
class _SequentialBufferedReader {
public:
    _SequentialBufferedReader(OpenFile &file, qint64 length)
        : _file(file)
        , _length(length)
    {
    }

    // The returned view points into the window and holds only until the next read, which may
    // replace the window. It is shorter than `count` when the file ends inside the range.
    QByteArrayView read(qint64 offset, qint64 count)
    {
        if (offset < 0 || count < 1 || offset >= _length)
            return {};
        // A range cut short by the end of the file is still served by a window
        // that reaches that end.
        const qint64 wanted = std::min(count, _length - offset);
        // A range that crosses the window's end reloads from its own offset. With a full window at
        // 0, reading 4 bytes at 262142 would need byte 262145, so the next window starts at
        // 262142.
        if (_windowOffset < 0 || offset < _windowOffset || offset + wanted > _windowOffset + _window.size()) {
            _window = _readAt(_file, offset, std::min(_length - offset, std::max(count, _windowSize)));
            _windowOffset = offset;
        }
        // Reached when the reload brought no bytes although the length taken earlier promised
        // some.
        if (offset < _windowOffset || offset >= _windowOffset + _window.size())
            return {};
        const qint64 at = offset - _windowOffset;
        return QByteArrayView(_window).sliced(qsizetype(at), qsizetype(std::min(count, _window.size() - at)));
    }

private:
    static constexpr qint64 _windowSize = 262144;
    OpenFile &_file;
    qint64 _length;
    qint64 _windowOffset = -1;
    QByteArray _window;
};

// Divides the size of the sound data by the byte rate: 352800 bytes at 176400 bytes per second are
// 2 s. The two chunks are accepted in either order, and other chunks are stepped over unread.
Seconds _wav(OpenFile &file, qint64 length)
{
    const QByteArray head = _readAt(file, 0, std::min<qint64>(length, 12));
    if (head.size() < 12 || _ascii(head, 8, 4) != "WAVE")
        return std::nullopt;
    std::optional<qint64> byteRate;
    std::optional<qint64> dataSize;
    qint64 offset = 12;
    while (length - offset >= 8) {
        const QByteArray chunk = _readAt(file, offset, 8);
        if (chunk.size() < 8)
            return std::nullopt;
        const QByteArrayView id = _ascii(chunk, 0, 4);
        // Held in 64 bits, so adding a 32-bit size near its limit to the offset cannot wrap.
        const qint64 size = _u32le(chunk, 4);
        if (id == "fmt " && size >= 16) {
            const QByteArray format = _readAt(file, offset + 8, 16);
            if (format.size() == 16)
                byteRate = _u32le(format, 8);
        } else if (id == "data") {
            // The stated size may exceed the file, so it is cut to what is there: in a file of
            // 1044 bytes with this chunk at 36, 0xFFFFFFFF becomes 1000.
            dataSize = std::min(size, length - offset - 8);
        }
        if (byteRate && dataSize)
            break;
        // Chunks are padded to an even length that the size leaves out: size 5 advances 8 + 5 + 1
        // = 14 bytes.
        offset += 8 + size + (size & 1);
    }
    if (!byteRate || *byteRate <= 0 || !dataSize)
        return std::nullopt;
    return double(*dataSize) / double(*byteRate);
}

Seconds _flac(OpenFile &file)
{
    // 42 bytes are the 4-byte tag, the 4-byte block header and the 34-byte STREAMINFO body, which
    // must come first.
    const QByteArray b = _readAt(file, 0, 42);
    if (b.size() < 42)
        return std::nullopt;
    // The mask drops the "last block" flag, leaving the block type, where 0 is STREAMINFO.
    if ((_byte(b, 4) & 0x7F) != 0 || _u24be(b) != 34)
        return std::nullopt;
    // A 20-bit field across three bytes: 0A C4 4x gives 40960 + 3136 + 4 = 44100. The low half of
    // the third byte belongs to other fields.
    const qint64 sampleRate = qint64(_byte(b, 18)) << 12 | qint64(_byte(b, 19)) << 4 | qint64(_byte(b, 20)) >> 4;
    // A 36-bit count whose top four bits are the low half of byte 21. FLAC writes 0 when the total
    // is unknown, which gives none below.
    const qint64 totalSamples = qint64(_byte(b, 21) & 0x0F) << 32 | qint64(_byte(b, 22)) << 24
        | qint64(_byte(b, 23)) << 16 | qint64(_byte(b, 24)) << 8 | qint64(_byte(b, 25));
    if (sampleRate <= 0 || totalSamples <= 0)
        return std::nullopt;
    return double(totalSamples) / double(sampleRate);
}

// Steps from page to page to the end of the file, because the length is known only from the last
// granule position. Bodies are skipped unless the codec is still unidentified.
Seconds _ogg(OpenFile &file, qint64 length)
{
    qint64 offset = 0;
    qint64 lastGranule = -1;
    qint64 preSkip = 0;
    std::optional<qint64> sampleRate;
    for (;;) {
        // Too little is left for another page header, so the walk is over. An Opus stream ending
        // at granule 480312 with pre-skip 312 lasts 480000 / 48000 = 10 s.
        if (length - offset < 27) {
            // preSkip is never negative, so this also rejects a lastGranule still at -1.
            if (sampleRate && *sampleRate > 0 && preSkip < lastGranule)
                return double(lastGranule - preSkip) / double(*sampleRate);
            return std::nullopt;
        }
        const QByteArray header = _readAt(file, offset, 27);
        if (header.size() < 27 || _ascii(header, 0, 4) != "OggS")
            return std::nullopt;
        const qint64 segments = _byte(header, 26);
        const QByteArray lacing = _readAt(file, offset + 27, segments);
        if (lacing.size() < segments)
            return std::nullopt;
        // Each lacing value is a segment's size: 255, 255 and 10 make a body of 520 bytes.
        qint64 bodySize = 0;
        for (qsizetype i = 0; i < lacing.size(); ++i)
            bodySize += _byte(lacing, i);
        const qint64 bodyStart = offset + 27 + segments;
        const qint64 next = bodyStart + bodySize;
        // A page cut off by the end of the file gives none, not the time up to the previous page.
        // Since `next` is at least 27 past `offset`, the loop always advances.
        if (next > length)
            return std::nullopt;
        // -1 (all bits set) marks a page on which no packet ends.
        const qint64 granule = _i64le(header, 6);
        if (granule >= 0)
            lastGranule = granule;
        if (!sampleRate && bodySize > 0) {
            // 32 bytes reach past the last field used from either header, so long bodies aren't
            // loaded.
            const QByteArray body = _readAt(file, bodyStart, std::min<qint64>(bodySize, 32));
            if (body.size() >= 19 && _ascii(body, 0, 8) == "OpusHead") {
                preSkip = _u16le(body, 10);
                sampleRate = 48000; // Opus granules always count at 48 kHz
            } else if (body.size() >= 16 && _byte(body, 0) == 1 && _ascii(body, 1, 6) == "vorbis") {
                sampleRate = _u32le(body, 12);
            }
        }
        offset = next;
    }
}

// Real files put "mvhd" three container levels down at most; the margin keeps a
// crafted file of endlessly nested boxes from exhausting the stack.
constexpr int kMaxBoxDepth = 6;

// Box scan over [start, end). Sizes are compared against the room left rather
// than added to offsets, so 64-bit sizes near the limit cannot overflow.
Seconds _mp4(OpenFile &file, qint64 start, qint64 end, int depth)
{
    // Looks at one box per turn and recurses into the containers that can lead to "mvhd"; the
    // first "mvhd" met settles the result.
    while (end - start >= 8) {
        const QByteArray b = _readAt(file, start, std::min<qint64>(end - start, 16));
        if (b.size() < 8)
            return std::nullopt;
        qint64 size = _u32be(b, 0);
        qint64 header = 8;
        // Size 1 means the real size follows as 64 bits, making the header 16 bytes; size 0 means
        // the box runs to the end of its surroundings.
        if (size == 1) {
            if (b.size() < 16)
                return std::nullopt;
            size = _u64be(b, 8);
            header = 16;
        } else if (size == 0) {
            size = end - start;
        }
        // A size below the header would stall or reverse the scan. This also catches 64-bit sizes
        // that _u64be returned as negative.
        if (size < header || size > end - start)
            return std::nullopt;
        const QByteArrayView type = _ascii(b, 4, 4);
        if (type == "mvhd") {
            const QByteArray body = _readAt(file, start + header, std::min<qint64>(size - header, 36));
            if (body.size() < 20)
                return std::nullopt;
            qint64 timeScale = 0;
            qint64 duration = 0;
            // Version 1 stores its times in 64 bits, which moves the time scale from byte 12 to 20
            // and the duration from 16 to 24. A scale of 1000 with a duration of 90500 gives 90.5
            // s.
            if (_byte(body, 0) == 1) {
                if (body.size() < 32)
                    return std::nullopt;
                timeScale = _u32be(body, 20);
                duration = _u64be(body, 24);
            } else {
                timeScale = _u32be(body, 12);
                duration = _u32be(body, 16);
            }
            if (timeScale <= 0 || duration <= 0)
                return std::nullopt;
            return double(duration) / double(timeScale);
        }
        // A container without a result doesn't end the search; the scan goes on with its next
        // sibling. At the depth limit a container is stepped over like any other box.
        if ((type == "moov" || type == "trak" || type == "mdia") && depth < kMaxBoxDepth) {
            if (const Seconds found = _mp4(file, start + header, start + size, depth + 1))
                return found;
        }
        start += size;
    }
    return std::nullopt;
}

Seconds _mp4(OpenFile &file, qint64 length)
{
    return _mp4(file, 0, length, 0);
}

// MPEG-4 Audio sampling frequencies by index.
constexpr std::array<qint64, 13> kAdtsSampleRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                  22050, 16000, 12000, 11025, 8000,  7350};

// Adds up the samples of all ADTS frames, since the format has no total. One malformed or cut-off
// frame makes the whole result none; fewer than 7 trailing bytes are ignored.
Seconds _aac(OpenFile &file, qint64 length)
{
    _SequentialBufferedReader reader(file, length);
    std::optional<qint64> sampleRate;
    qint64 totalSamples = 0;
    qint64 offset = 0;
    while (length - offset >= 7) {
        const QByteArrayView h = reader.read(offset, 7);
        // The mask tests the rest of the sync word and the layer bits, which must be 0, and
        // ignores the MPEG version and CRC bits: F0, F1, F8 and F9 pass.
        if (h.size() < 7 || _byte(h, 0) != 0xFF || (_byte(h, 1) & 0xF6) != 0xF0)
            return std::nullopt;
        // For example, 0x50 gives index 4, which is 44100 Hz. The field can reach 15 but the table
        // ends at 12.
        const quint32 index = (_byte(h, 2) >> 2) & 0x0F;
        if (index >= kAdtsSampleRates.size())
            return std::nullopt;
        const qint64 rate = kAdtsSampleRates[index];
        // The total is divided by a single rate at the end, so a change of rate midway can't be
        // represented.
        if (sampleRate && *sampleRate != rate)
            return std::nullopt;
        sampleRate = rate;
        // A 13-bit length across three bytes that includes the header: low bits 0, then 2E and 7F,
        // give 368 + 3 = 371.
        const qint64 frameLength = qint64(_byte(h, 3) & 3) << 11 | qint64(_byte(h, 4)) << 3 | qint64(_byte(h, 5)) >> 5;
        // A set bit means no CRC; otherwise two CRC bytes lengthen the header. The check below
        // then guarantees progress.
        const qint64 headerLength = (_byte(h, 1) & 1) ? 7 : 9;
        if (frameLength < headerLength || frameLength > length - offset)
            return std::nullopt;
        // The field holds the number of raw data blocks less one, each block giving 1024 samples.
        totalSamples += qint64((_byte(h, 6) & 3) + 1) * 1024;
        offset += frameLength;
    }
    if (!sampleRate || totalSamples == 0)
        return std::nullopt;
    return double(totalSamples) / double(*sampleRate);
}

// Filled by _mp3Header, which rejects values that would leave either rate at zero, so callers may
// divide by sampleRate.
struct _Mp3Header {
    qint64 bitRate = 0; // kbit/s
    qint64 sampleRate = 0;
    qint64 samplesPerFrame = 0;
    bool mpeg1 = false;
    bool singleChannel = false;
    bool crc = false;
    qint64 padding = 0;
};

constexpr std::array<qint64, 3> kMpeg1SampleRates{44100, 48000, 32000};
constexpr std::array<qint64, 15> kLayer3BitRatesMpeg1{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<qint64, 15> kLayer3BitRatesMpeg2{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Layer III headers only; free format, Layer I/II and reserved values give none.
std::optional<_Mp3Header> _mp3Header(QByteArrayView b)
{
    // The first eleven bits must be set, which is the sync pattern.
    if (b.size() < 4 || _byte(b, 0) != 0xFF || _byte(b, 1) < 0xE0)
        return std::nullopt;
    // 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5 and 1 is reserved.
    const quint32 version = (_byte(b, 1) >> 3) & 3;
    if (version == 1)
        return std::nullopt;
    if (((_byte(b, 1) >> 1) & 3) != 1)
        return std::nullopt;
    const quint32 bitRateIndex = _byte(b, 2) >> 4;
    const quint32 sampleRateIndex = (_byte(b, 2) >> 2) & 3;
    // Bit rate index 15 and sample rate index 3 would read past the tables; index 0 would give a
    // rate of zero.
    if (bitRateIndex == 0 || bitRateIndex == 15 || sampleRateIndex == 3)
        return std::nullopt;
    _Mp3Header header;
    header.mpeg1 = version == 3;
    // The lower versions use the same table halved or quartered: index 0 is 44100, 22050 or 11025
    // Hz.
    header.sampleRate = kMpeg1SampleRates[sampleRateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    header.bitRate = header.mpeg1 ? kLayer3BitRatesMpeg1[bitRateIndex] : kLayer3BitRatesMpeg2[bitRateIndex];
    header.samplesPerFrame = header.mpeg1 ? 1152 : 576;
    header.singleChannel = _byte(b, 3) >= 0xC0;
    // The bit is inverted: 0 means a CRC follows the header.
    header.crc = (_byte(b, 1) & 1) == 0;
    header.padding = (_byte(b, 2) >> 1) & 1;
    return header;
}

// Tries every byte position from `from` and gives the first plausible header with its offset. All
// four bytes must lie before `limit`, so a start at or past it finds nothing.
std::optional<std::pair<_Mp3Header, qint64>> _findMp3Header(_SequentialBufferedReader &reader, qint64 from, qint64 limit)
{
    for (qint64 p = from; limit - p >= 4; ++p) {
        const QByteArrayView bytes = reader.read(p, 4);
        if (bytes.size() < 4)
            return std::nullopt;
        if (const std::optional<_Mp3Header> header = _mp3Header(bytes))
            return std::pair{*header, p};
    }
    return std::nullopt;
}

Seconds _mp3(OpenFile &file, qint64 length)
{
    const QByteArray head = _readAt(file, 0, std::min<qint64>(length, 10));
    qint64 audioStart = 0;
    // An ID3v2 tag comes before the audio and may hold bytes that look like a frame header, so the
    // search starts behind it. Its size has seven bits per byte: 00 00 02 01 is 257, so audio is
    // sought from 267.
    if (head.size() == 10 && _ascii(head, 0, 3) == "ID3") {
        audioStart = 10
            + qint64((_byte(head, 6) & 0x7F) << 21 | (_byte(head, 7) & 0x7F) << 14 | (_byte(head, 8) & 0x7F) << 7
                     | (_byte(head, 9) & 0x7F));
    }
    _SequentialBufferedReader reader(file, length);
    // The search for the first frame is bounded, so a file that is no MP3 is given up after at
    // most 64 KiB.
    const auto first = _findMp3Header(reader, audioStart, std::min(length, audioStart + 65536));
    if (!first)
        return std::nullopt;
    const auto &[firstHeader, firstOffset] = *first;

    // Xing/Info (VBR summary of encoders that write one) right after the side information.
    const qint64 sideInformation = firstHeader.mpeg1 ? (firstHeader.singleChannel ? 17 : 32)
                                                     : (firstHeader.singleChannel ? 9 : 17);
    // In an MPEG-1 stereo frame without CRC the summary starts 4 + 32 = 36 bytes in.
    const QByteArrayView xing = reader.read(firstOffset + 4 + sideInformation + (firstHeader.crc ? 2 : 0), 12);
    // The lowest flag bit says that a frame count is present. 1000 frames of 1152 samples at 44100
    // Hz are about 26.12 s, with no need to walk the file.
    if (xing.size() >= 12 && (_ascii(xing, 0, 4) == "Xing" || _ascii(xing, 0, 4) == "Info") && (_u32be(xing, 4) & 1)) {
        const qint64 frames = _u32be(xing, 8);
        if (frames > 0)
            return double(frames) * double(firstHeader.samplesPerFrame) / double(firstHeader.sampleRate);
    }
    // This summary sits at a fixed 36 bytes from the frame start, whatever the channel mode, with
    // its frame count at byte 14.
    const QByteArrayView vbri = reader.read(firstOffset + 36, 18);
    if (vbri.size() >= 18 && _ascii(vbri, 0, 4) == "VBRI") {
        const qint64 frames = _u32be(vbri, 14);
        if (frames > 0)
            return double(frames) * double(firstHeader.samplesPerFrame) / double(firstHeader.sampleRate);
    }

    // Without a usable summary the frames are walked one by one. Time is added per frame, as rates
    // may differ between frames.
    qint64 offset = firstOffset;
    qint64 frames = 0;
    double seconds = 0;
    while (length - offset >= 4) {
        std::optional<_Mp3Header> header = _mp3Header(reader.read(offset, 4));
        if (!header) {
            // After a lost sync only the next 4096 positions are tried. If none fits, the walk
            // stops but keeps the time counted so far, so trailing tags don't spoil the result.
            const auto found = _findMp3Header(reader, offset + 1, std::min(length, offset + 4097));
            if (!found)
                break;
            header = found->first;
            offset = found->second;
        }
        // The factor is samples per frame / 8 * 1000. MPEG-1 at 128 kbit/s and 44100 Hz gives 417
        // bytes after integer division, or 418 with padding.
        const qint64 frameLength = (header->mpeg1 ? 144000 : 72000) * header->bitRate / header->sampleRate + header->padding;
        // An incomplete last frame is not counted.
        if (frameLength < 5 || frameLength > length - offset)
            break;
        ++frames;
        seconds += double(header->samplesPerFrame) / double(header->sampleRate);
        offset += frameLength;
    }
    if (frames > 0 && seconds > 0)
        return seconds;
    return std::nullopt;
}

// Goes by content and never by file name.
Seconds _dispatch(OpenFile &file, qint64 length)
{
    const QByteArray magic = _readAt(file, 0, std::min<qint64>(length, 16));
    if (magic.size() < 4)
        return std::nullopt;
    const QByteArrayView tag = _ascii(magic, 0, 4);
    if (tag == "RIFF")
        return _wav(file, length);
    if (tag == "fLaC")
        return _flac(file);
    if (tag == "OggS")
        return _ogg(file, length);
    if (magic.size() >= 8 && _ascii(magic, 4, 4) == "ftyp")
        return _mp4(file, length);
    // Must come before the MP3 fallback, since both formats start with 0xFF. Layer III has nonzero
    // layer bits, so FF FB gives 0xF2 here and falls through.
    if (_byte(magic, 0) == 0xFF && (_byte(magic, 1) & 0xF6) == 0xF0)
        return _aac(file, length);
    // The fallback takes files that start with an ID3 tag or a bare frame, and anything unknown,
    // for which the header search decides.
    return _mp3(file, length);
}

std::optional<std::chrono::milliseconds> _toMilliseconds(Seconds seconds)
{
    // The test for a positive length is made before rounding: 0.0004 s is a
    // duration of 0 ms, not a missing one.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
        return std::nullopt;
    const double milliseconds = std::round(*seconds * 1000.0); // halves away from zero
    // Beyond what a 64-bit count holds (only crafted headers get there).
    if (!(milliseconds < 9.0e18))
        return std::nullopt;
    return std::chrono::milliseconds(qint64(milliseconds));
}

} // namespace

// Blocks while it reads, so callers on a user interface thread should go through parse. None
// stands for every failure, whether the file is absent, unreadable or of an unknown format.
std::optional<std::chrono::milliseconds> AudioDurationParser::measure(const QString &path, ReadStats *stats)
{
    // Only regular files: opening a pipe or device could block or never end.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    QFile file(path); // closed by its destructor on every path
    // Unbuffered, so QFile adds no read-ahead of its own; frame walks get theirs from
    // _SequentialBufferedReader.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCInfo(lcAudio) << "Audio file could not be opened:" << file.errorString();
        return std::nullopt;
    }
    try {
        // Taken once and used as the bound throughout; if the file shrinks meanwhile, the readers
        // see short reads.
        const qint64 length = file.size();
        if (length < 4)
            return std::nullopt;
        OpenFile open{file, stats};
        return _toMilliseconds(_dispatch(open, length));
    } catch (const std::exception &error) {
        qCInfo(lcAudio) << "Audio duration not read:" << error.what();
        return std::nullopt;
    }
}

QCoro::Task<std::optional<std::chrono::milliseconds>> AudioDurationParser::parse(QString path)
{
    // The lambda owns a copy of the path, so the worker doesn't depend on the coroutine's
    // parameter. Awaiting the future suspends the caller without blocking its thread.
    QFuture<std::optional<std::chrono::milliseconds>> work = QtConcurrent::run([path] { return measure(path); });
    co_return co_await work;
}

} // namespace norvash
