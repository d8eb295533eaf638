/*
 * Tests AudioDurationParser::parse against audio files built byte by byte, so the duration each
 * case expects follows from numbers visible in the case. Free functions near the top assemble
 * WAVE, FLAC, Ogg, MP4, ADTS and MP3 pieces, all resting on one small byte builder. The fixture
 * writes the bytes to a numbered file in a temporary directory, runs the parser coroutine on that
 * path and compares whole milliseconds, where an empty optional means that no duration was found.
 * Around each test it also compares the number of open files, so a reader that leaves a file open
 * fails even when its result is right.
 */
#include "domain/AudioDurationParser.h"

#include "support/CoroTest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace norvash;

namespace {

// Little byte builder for hand-made audio files.
class Bytes {
public:
    // Appends up to the terminating NUL, so text with embedded zero bytes has to go through raw()
    // instead.
    Bytes &ascii(const char *text)
    {
        m_data.append(text);
        return *this;
    }
    Bytes &u8(quint32 v)
    {
        // Only the low byte is kept, which lets the wider writers pass shifted values without
        // masking: le16(0x1234) writes 34 12 and be16(0x1234) writes 12 34.
        m_data.append(char(v & 0xFF));
        return *this;
    }
    Bytes &le16(quint32 v) { return u8(v).u8(v >> 8); }
    Bytes &le32(quint32 v) { return le16(v).le16(v >> 16); }
    Bytes &le64(quint64 v) { return le32(quint32(v)).le32(quint32(v >> 32)); }
    Bytes &be16(quint32 v) { return u8(v >> 8).u8(v); }
    Bytes &be24(quint32 v) { return u8(v >> 16).be16(v); }
    Bytes &be32(quint32 v) { return be16(v >> 16).be16(v); }
    Bytes &be64(quint64 v) { return be32(quint32(v >> 32)).be32(quint32(v)); }
    Bytes &fill(qsizetype count, quint32 v = 0)
    {
        m_data.append(count, char(v));
        return *this;
    }
    Bytes &raw(const QByteArray &bytes)
    {
        m_data.append(bytes);
        return *this;
    }
    // The implicit conversion lets a builder chain be returned or passed wherever a QByteArray is
    // expected. Where a ternary, a sum or a template needs the exact type, bytes() names it.
    operator QByteArray() const { return m_data; }
    QByteArray bytes() const { return m_data; }

private:
    QByteArray m_data;
};

// ---- WAVE ----

QByteArray riffChunk(const char *id, quint32 declaredSize, const QByteArray &body, bool pad = true)
{
    Bytes chunk;
    // The declared size is written as given and never checked against the body, so a case can
    // claim more bytes than it supplies.
    chunk.ascii(id).le32(declaredSize).raw(body);
    // RIFF chunks start on even offsets. The pad byte is not part of the declared size: a 3-byte
    // LIST body declares 3 and occupies 4, and a reader that ignores this looks for the next chunk
    // one byte early.
    if (pad && body.size() % 2 == 1)
        chunk.u8(0);
    return chunk;
}

QByteArray fmtChunk(quint32 byteRate)
{
    // Describes 16-bit mono PCM: two bytes per sample make the sample rate half the byte rate.
    // With 16000 bytes per second, a data chunk of 16000 bytes lasts exactly 1000 ms.
    const QByteArray body = Bytes().le16(1).le16(1).le32(byteRate / 2).le32(byteRate).le16(2).le16(16);
    return riffChunk("fmt ", 16, body);
}

QByteArray dataChunk(qsizetype present, std::optional<quint32> declared = std::nullopt)
{
    // No pad byte is added even for an odd length, so an odd data chunk should come last in the
    // file, as it does in the rounding cases.
    return riffChunk("data", declared.value_or(quint32(present)), QByteArray(present, '\0'), false);
}

QByteArray wave(const std::vector<QByteArray> &chunks)
{
    QByteArray body = Bytes().ascii("WAVE");
    for (const QByteArray &chunk : chunks)
        body.append(chunk);
    // The RIFF size covers the WAVE tag and the chunks but not the 8 bytes of the RIFF header
    // itself.
    return Bytes().ascii("RIFF").le32(quint32(body.size())).raw(body);
}

// ---- FLAC ----

QByteArray flac(quint32 sampleRate, quint64 totalSamples, quint32 blockType = 0, quint32 blockLength = 34,
                bool lastBlock = false)
{
    Bytes b;
    // blockLength changes only the length field; the block body that follows is 34 bytes in any
    // case. Together with the 4-byte marker and the 4-byte block header the result is 42 bytes,
    // which is why the truncated case keeps 41.
    b.ascii("fLaC").u8(blockType | (lastBlock ? 0x80 : 0)).be24(blockLength);
    b.be16(4096).be16(4096).be24(0).be24(0);
    // 20-bit rate, 3-bit channels - 1, 5-bit bits per sample - 1, 36-bit total samples.
    b.u8(sampleRate >> 12).u8(sampleRate >> 4);
    // The rate ends in the top four bits of this byte, followed by channels - 1 and the highest
    // bit of bits per sample - 1. For 44100 (0xAC44) the three bytes are 0A C4 42.
    b.u8((sampleRate & 0x0F) << 4 | 1 << 1 | 0);
    // The lower four bits of 15 (16 bits per sample) share this byte with bits 32 to 35 of the
    // sample count; the remaining 32 bits follow.
    b.u8(15 << 4 | (quint32(totalSamples >> 32) & 0x0F)).be32(quint32(totalSamples));
    b.fill(16); // MD5
    return b;
}

// ---- Ogg ----

QByteArray oggPage(qint64 granule, const QByteArray &body)
{
    Bytes page;
    // These fields and the segment count make a 27-byte header. The checksum stays zero, so cases
    // that expect a duration also rely on the parser not verifying it.
    page.ascii("OggS").u8(0).u8(0).le64(quint64(granule)).le32(1).le32(0).le32(0);
    QByteArray lacing;
    qsizetype left = body.size();
    // Lacing values of 255 mean that the packet goes on, and a smaller value ends it: 300 bytes
    // become 255, 45. A body that is an exact multiple of 255 therefore still needs a final 0,
    // which the append after the loop supplies.
    while (left >= 255) {
        lacing.append(char(255));
        left -= 255;
    }
    lacing.append(char(left));
    // The segment count is a single byte, so a body may need at most 255 lacing values, which
    // limits it to 65024 bytes.
    page.u8(quint32(lacing.size())).raw(lacing).raw(body);
    return page;
}

QByteArray opusHead(quint32 preSkip, quint32 inputRate)
{
    return Bytes().ascii("OpusHead").u8(1).u8(2).le16(preSkip).le32(inputRate).le16(0).u8(0);
}

QByteArray vorbisIdentification(quint32 rate)
{
    return Bytes().u8(1).ascii("vorbis").le32(0).u8(2).le32(rate).le32(0).le32(128000).le32(0).u8(0xB8).u8(1);
}

// ---- MP4 ----

QByteArray box(const char *type, const QByteArray &payload)
{
    return Bytes().be32(quint32(8 + payload.size())).ascii(type).raw(payload);
}

QByteArray boxWithSize(quint32 size, const char *type, const QByteArray &payload)
{
    // The caller picks the size field freely: 0 for a box that runs to the end of its parent, or a
    // value that contradicts the payload.
    return Bytes().be32(size).ascii(type).raw(payload);
}

QByteArray largeBox(quint64 size, const char *type, const QByteArray &payload)
{
    // A 32-bit size of 1 announces that the real size follows the type as 64 bits. That size
    // includes the 16-byte header, so a 108-byte payload needs 124.
    return Bytes().be32(1).ascii(type).be64(size).raw(payload);
}

QByteArray mvhd0(quint32 timeScale, quint32 duration)
{
    // The payload is 100 bytes and the whole box 108. The duration ends at payload byte 20, so the
    // 19-byte mvhd in the tests is one byte too short.
    return box("mvhd", Bytes().u8(0).fill(3).be32(0).be32(0).be32(timeScale).be32(duration).fill(80));
}

QByteArray mvhd1(quint32 timeScale, quint64 duration)
{
    // Version 1 widens both timestamps and the duration to 64 bits while the time scale stays at
    // 32. The duration then ends at payload byte 32, beyond the 28 bytes of the case that is cut
    // short.
    return box("mvhd", Bytes().u8(1).fill(3).be64(0).be64(0).be32(timeScale).be64(duration).fill(80));
}

QByteArray ftyp()
{
    return box("ftyp", Bytes().ascii("M4A ").be32(0).ascii("isomM4A "));
}

// ---- ADTS ----

QByteArray adtsFrame(quint32 rateIndex, qsizetype payload = 100, quint32 blocks = 1, bool protectionAbsent = true)
{
    const quint32 headerLength = protectionAbsent ? 7 : 9;
    // The frame length counts the header as well as the payload and has 13 bits, so the sum must
    // stay below 8192.
    const quint32 length = quint32(headerLength + payload);
    Bytes b;
    b.u8(0xFF).u8(protectionAbsent ? 0xF1 : 0xF0);
    b.u8(1 << 6 | (rateIndex & 0x0F) << 2 | 0);
    // The length is spread over three bytes as 2, 8 and 3 bits. For 107 the parts are 0, 13 and 3,
    // and 13 * 8 + 3 gives 107 again.
    b.u8(2 << 6 | (length >> 11 & 3));
    b.u8(length >> 3).u8((length & 7) << 5 | 0x1F);
    // The field stores the number of raw data blocks minus one in two bits, so blocks must be 1 to
    // 4.
    b.u8(0xFC | ((blocks - 1) & 3));
    if (!protectionAbsent)
        b.be16(0);
    b.fill(payload);
    return b;
}

// The same 8-byte frame claiming a CRC, so its header would need 9 bytes.
QByteArray withoutProtectionAbsent(QByteArray frame)
{
    // Only the protection bit changes. The length field still says 8, which is less than the 9
    // bytes a header with CRC takes.
    frame[1] = char(0xF0);
    return frame;
}

QByteArray repeat(const QByteArray &part, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out.append(part);
    return out;
}

// ---- MP3 ----

struct Mp3Frame {
    quint32 version = 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    quint32 layer = 1;   // 1 Layer III, 2 Layer II
    quint32 bitRateIndex = 9;
    quint32 sampleRateIndex = 0;
    bool crc = false;
    bool mono = false;
    quint32 padding = 0;
};

QByteArray mp3Header(const Mp3Frame &f)
{
    // The protection bit is inverted: 1 means that no CRC follows. The defaults give FF FB 90 00,
    // and the mode bits C0 select a single channel.
    return Bytes()
        .u8(0xFF)
        .u8(0xE0 | f.version << 3 | f.layer << 1 | (f.crc ? 0 : 1))
        .u8(f.bitRateIndex << 4 | f.sampleRateIndex << 2 | f.padding << 1)
        .u8(f.mono ? 0xC0 : 0x00);
}

// A Layer III frame of its full length (MPEG-1 128 kbit/s 44.1 kHz: 417 bytes),
// with `inside` placed right after the 4-byte header.
QByteArray mp3Frame(const Mp3Frame &f = {}, const QByteArray &inside = {})
{
    static const int mpeg1Rates[] = {44100, 48000, 32000};
    static const int v1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int v2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    // MPEG-2 halves and MPEG-2.5 quarters the MPEG-1 sample rate of the same index, so index 0
    // means 44100, 22050 or 11025 Hz. Index 3 is outside the table.
    const int rate = mpeg1Rates[f.sampleRateIndex] / (f.version == 3 ? 1 : f.version == 2 ? 2 : 4);
    const int bitRate = f.version == 3 ? v1[f.bitRateIndex] : v2[f.bitRateIndex];
    // Integer division drops the fraction as the format does: 144000 * 128 / 44100 is 417, and
    // 72000 * 64 / 22050 is 208. Bit rate index 0 would give a length of 0, so the free-format
    // case builds its frames from mp3Header() instead.
    const int length = (f.version == 3 ? 144000 : 72000) * bitRate / rate + int(f.padding);
    QByteArray frame = mp3Header(f) + inside;
    // Zeros fill the frame up to its length, so `inside` must fit in the length minus the 4 header
    // bytes. If it were longer, the next frame would not start where this header says.
    frame.append(length - frame.size(), '\0');
    return frame;
}

QByteArray id3Tag(quint32 size)
{
    // The tag size is stored in four bytes of seven bits each and leaves out the 10-byte header. A
    // size of 300 is written as 0 0 2 44, since 2 * 128 + 44 = 300.
    return Bytes()
        .ascii("ID3")
        .u8(4)
        .u8(0)
        .u8(0)
        .u8(size >> 21 & 0x7F)
        .u8(size >> 14 & 0x7F)
        .u8(size >> 7 & 0x7F)
        .u8(size & 0x7F)
        .fill(size);
}

QByteArray xing(const char *tag, quint32 flags, quint32 frames)
{
    // The frame count is written whatever the flags say. Bit 0 of the flags declares it present,
    // so clearing that bit hides a count that is still in the bytes.
    return Bytes().ascii(tag).be32(flags).be32(frames).fill(8);
}

QByteArray vbri(quint32 frames)
{
    // The frame count sits 14 bytes after the start of the tag.
    return Bytes().ascii("VBRI").be16(1).be16(0).be16(75).be32(0).be32(frames);
}

// Descriptors open on files. Worker threads come and go with their own
// wake-up descriptors (anonymous inodes), which are not files and not counted.
int openFileDescriptorCount()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        char target[4096];
        // readlink adds no terminating NUL, so only the first character is looked at, and only
        // after a positive length. Links to files start with a slash, unlike names such as
        // pipe:[...] or anon_inode:....
        const ssize_t length = ::readlink(fds.filePath(fd).toLocal8Bit().constData(), target, sizeof target);
        if (length > 0 && target[0] == '/')
            ++count;
    }
    return count;
}

struct Case {
    const char *name;
    QByteArray bytes;
    // An empty optional expects the parser to find no duration, which is a different result from a
    // duration of 0 ms.
    std::optional<qint64> milliseconds;
};

class AudioDurationParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The baseline is taken after the temporary directory exists and before the test body
        // opens its first file, so TearDown compares like with like.
        m_descriptors = openFileDescriptorCount();
    }

    void TearDown() override { EXPECT_EQ(openFileDescriptorCount(), m_descriptors) << "a file was left open"; }

    QString write(const QByteArray &bytes)
    {
        // The counter gives each case its own file, so a case never reads what an earlier one
        // wrote. The QFile is destroyed on return, which flushes and closes it before the parser
        // opens the path.
        const QString path = m_dir.filePath(QStringLiteral("audio-%1.bin").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    std::optional<qint64> durationOf(const QString &path)
    {
        // The parser is a coroutine; runCoro hands its result back to this ordinary test function.
        // The plain millisecond count is then compared directly with Case::milliseconds.
        const std::optional<std::chrono::milliseconds> duration = test::runCoro(AudioDurationParser::parse(path));
        if (!duration)
            return std::nullopt;
        return duration->count();
    }

    std::optional<qint64> durationOf(const QByteArray &bytes) { return durationOf(write(bytes)); }

    void expectCases(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            // Adds the case name to the failure message, since all cases share the same
            // expectation line.
            SCOPED_TRACE(c.name);
            EXPECT_EQ(durationOf(c.bytes), c.milliseconds);
        }
    }

    QTemporaryDir m_dir;
    int m_files = 0;
    int m_descriptors = 0;
};

TEST_F(AudioDurationParserTest, FilesTooSmallMissingOrNotFilesGiveNone)
{
    EXPECT_EQ(durationOf(m_dir.filePath(QStringLiteral("missing.mp3"))), std::nullopt);
    EXPECT_EQ(durationOf(m_dir.path()), std::nullopt);
    expectCases({
        {"empty", QByteArray(), std::nullopt},
        {"three bytes of a WAVE tag", QByteArray("RIF"), std::nullopt},
        {"four zero bytes go to the MP3 reader", QByteArray(4, '\0'), std::nullopt},
        {"text", QByteArray("hello, this is not audio at all"), std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, Wave)
{
    // At 16000 bytes per second the expected time is the data size divided by 16, so 4000 bytes
    // actually present give 250 ms although a million are declared. The AVI case with complete fmt
    // and data chunks would yield 1000 ms if the form type were ignored.
    expectCases({
        {"fmt then data", wave({fmtChunk(16000), dataChunk(16000)}), 1000},
        {"data before fmt", wave({dataChunk(8000), fmtChunk(16000)}), 500},
        {"data longer than the file is clipped", wave({fmtChunk(16000), dataChunk(4000, 1'000'000)}), 250},
        {"odd chunk with pad byte before data",
         wave({fmtChunk(16000), riffChunk("LIST", 3, QByteArray("abc")), dataChunk(1600)}), 100},
        {"short fmt chunk is ignored", wave({riffChunk("fmt ", 14, QByteArray(14, '\1')), dataChunk(100)}), std::nullopt},
        {"zero byte rate", wave({fmtChunk(0), dataChunk(100)}), std::nullopt},
        {"no data chunk", wave({fmtChunk(16000)}), std::nullopt},
        {"RIFF that is not WAVE", Bytes().ascii("RIFF").le32(4).ascii("AVI ").raw(dataChunk(10)), std::nullopt},
        {"RIFF that is not WAVE, with fmt and data",
         Bytes().ascii("RIFF").le32(4).ascii("AVI ").raw(fmtChunk(16000)).raw(dataChunk(16000)), std::nullopt},
        {"chunk size running far past the end",
         wave({riffChunk("junk", 0xFFFFFFFF, QByteArray(8, '\0')), fmtChunk(16000), dataChunk(16)}), std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, RoundsToWholeMillisecondsHalvesAwayFromZero)
{
    // The byte rates are chosen to land on halves of a millisecond: 5 / 2000 s is 2.5 ms and must
    // become 3, where rounding halves to even would give 2. The 0.4 ms case must still be a
    // duration, not an absent one.
    expectCases({
        {"0.0004 s is a duration of 0 ms", wave({fmtChunk(10000), dataChunk(4)}), 0},
        {"0.0005 s", wave({fmtChunk(2000), dataChunk(1)}), 1},
        {"0.0025 s", wave({fmtChunk(2000), dataChunk(5)}), 3},
        {"0.0015 s", wave({fmtChunk(2000), dataChunk(3)}), 2},
    });
}

TEST_F(AudioDurationParserTest, Flac)
{
    // The 36-bit case has only bit 32 set, so a reader that kept just the lower 32 bits would see
    // no samples. 4294967296 / 48000 s is 89478485 ms after rounding.
    expectCases({
        {"streaminfo", flac(44100, 441000), 10000},
        {"last-block flag is accepted", flac(48000, 24000, 0, 34, true), 500},
        {"36-bit sample count", flac(48000, 0x100000000ULL), 89478485},
        {"first block is not streaminfo", flac(44100, 441000, 4), std::nullopt},
        {"streaminfo length not 34", flac(44100, 441000, 0, 33), std::nullopt},
        {"sample rate 0", flac(0, 441000), std::nullopt},
        {"no samples", flac(44100, 0), std::nullopt},
        {"truncated", flac(44100, 441000).left(41), std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, Ogg)
{
    // The explicit length 12 keeps the four zero bytes after OpusTags, which a plain C string
    // would lose. The last granule less the pre-skip leaves 480000 samples, or 10 s at 48 kHz,
    // although the header names 44100 Hz as input rate.
    const QByteArray opus = oggPage(0, opusHead(312, 44100)) + oggPage(0, QByteArray("OpusTags\0\0\0\0", 12))
        + oggPage(312 + 480000, QByteArray(300, 'a'));
    const QByteArray vorbis = oggPage(0, vorbisIdentification(44100)) + oggPage(441000, QByteArray(600, 'v'));
    // The two trailing-byte cases sit on either side of the 27-byte page header: 26 bytes cannot
    // hold one and are ignored, while 27 are read as a page and fail on the missing OggS.
    expectCases({
        {"opus counts at 48 kHz after the pre-skip", opus, 10000},
        {"granule -1 keeps the last granule", opus + oggPage(-1, QByteArray(40, 'b')), 10000},
        {"26 trailing bytes are tolerated", opus + QByteArray(26, 'x'), 10000},
        {"27 trailing bytes that are no page", opus + QByteArray(27, 'x'), std::nullopt},
        {"page body past the end", opus.left(opus.size() - 1), std::nullopt},
        {"vorbis", vorbis, 10000},
        {"pre-skip not below the last granule", oggPage(0, opusHead(960, 48000)) + oggPage(960, QByteArray(10, 'a')),
         std::nullopt},
        {"no identification header", oggPage(0, QByteArray(40, 'z')) + oggPage(48000, QByteArray(40, 'z')),
         std::nullopt},
        {"no granule at all", oggPage(-1, opusHead(0, 48000)), std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, Mp4)
{
    const QByteArray mdat = box("mdat", QByteArray(1000, '\0'));
    // The duration is divided by the time scale, so 1200 units at 600 per second are 2000 ms. In
    // the size-0 case the open-ended trak sits inside moov with a free box after it, so its end is
    // that of moov and not of the file.
    expectCases({
        {"mvhd inside moov", ftyp() + box("moov", mvhd0(1000, 12345)), 12345},
        {"media data before moov", ftyp() + mdat + box("moov", box("udta", {}) + mvhd0(600, 1200)), 2000},
        {"version-1 mvhd with a 64-bit duration", ftyp() + box("moov", mvhd1(1000, 0x200000005ULL)), 8589934597},
        {"mvhd at the top level", ftyp() + mvhd0(1000, 42), 42},
        {"moov/trak/mdia nesting", ftyp() + box("moov", box("trak", box("mdia", mvhd0(1000, 7000)))), 7000},
        {"64-bit box size", ftyp() + largeBox(16 + 108, "moov", mvhd0(1000, 3000)), 3000},
        {"size 0 runs to the end of the enclosing box",
         ftyp() + box("moov", boxWithSize(0, "trak", mvhd0(1000, 1500))) + box("free", QByteArray(64, '\0')), 1500},
        {"zero time scale", ftyp() + box("moov", mvhd0(0, 1000)), std::nullopt},
        {"short mvhd", ftyp() + box("moov", box("mvhd", QByteArray(19, '\0'))), std::nullopt},
        {"version-1 mvhd cut short", ftyp() + box("moov", box("mvhd", Bytes().u8(1).fill(27))), std::nullopt},
        {"box smaller than its header", ftyp() + boxWithSize(4, "moov", mvhd0(1000, 1000)), std::nullopt},
        {"box past the end of the file", ftyp() + boxWithSize(100000, "moov", mvhd0(1000, 1000)), std::nullopt},
        {"no mvhd", ftyp() + mdat, std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, CraftedMp4GivesNoneWithoutCrashing)
{
    constexpr quint64 int64Max = quint64(std::numeric_limits<qint64>::max());

    // 100k moov boxes, each holding the next, with a valid mvhd at the bottom.
    constexpr int depth = 100'000;
    const QByteArray inner = mvhd0(1000, 1000);
    QByteArray nested = ftyp();
    const qsizetype header = nested.size();
    nested.reserve(header + qsizetype(depth) * 8 + inner.size());
    // Each size covers all the boxes still to come, so the outermost says 800108 and the innermost
    // 116. Every box is therefore valid on its own, and only the nesting depth can make the parser
    // give up; one call per level could exhaust the stack.
    for (int i = 0; i < depth; ++i)
        nested.append(Bytes().be32(quint32(8 * (depth - i) + inner.size())).ascii("moov").bytes());
    nested.append(inner);

    // The sizes near INT64_MAX would overflow a signed 64-bit position once the 24 bytes of ftyp
    // are added. In the last case the value is a legal number of seconds, but turning it into
    // milliseconds multiplies it by 1000 and overflows.
    expectCases({
        {"100k nested moov boxes", nested, std::nullopt},
        {"64-bit size of INT64_MAX", ftyp() + largeBox(int64Max, "moov", mvhd0(1000, 1000)), std::nullopt},
        {"64-bit size of INT64_MAX - 7", ftyp() + largeBox(int64Max - 7, "mdat", {}) + mvhd0(1000, 1000), std::nullopt},
        {"64-bit size with the top bit set", ftyp() + largeBox(~0ULL, "moov", mvhd0(1000, 1000)), std::nullopt},
        {"64-bit size smaller than its header", ftyp() + largeBox(8, "moov", mvhd0(1000, 1000)), std::nullopt},
        {"negative 64-bit duration", ftyp() + box("moov", mvhd1(1000, ~0ULL)), std::nullopt},
        {"duration beyond a 64-bit millisecond count", ftyp() + box("moov", mvhd1(1, int64Max)), std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, Adts)
{
    // 16 kHz (index 8): 1024 samples per raw data block.
    const QByteArray stream = repeat(adtsFrame(8), 125);
    // The time is frames * blocks * 1024 / rate: 125 frames at 16 kHz make 8 s, and 25 frames of
    // four blocks make 6.4 s. Index 3 is 48 kHz, so 375 frames last 8 s as well. Damage after
    // valid frames gives no duration at all, not the time counted up to there.
    expectCases({
        {"frames of one block", stream, 8000},
        {"a stream longer than the read window", repeat(adtsFrame(8), 3000), 192000},
        {"frames of four blocks", repeat(adtsFrame(8, 50, 4), 25), 6400},
        {"frames with CRC", repeat(adtsFrame(3, 120, 1, false), 375), 8000},
        {"fewer than 7 trailing bytes", stream + QByteArray(6, '\0'), 8000},
        {"sampling index 13", adtsFrame(13) + adtsFrame(13), std::nullopt},
        {"trailing ID3v1 tag", stream + Bytes().ascii("TAG").fill(125).bytes(), std::nullopt},
        {"rate switch", adtsFrame(8) + adtsFrame(4), std::nullopt},
        {"frame past the end of the file", stream + adtsFrame(8).left(50), std::nullopt},
        {"frame shorter than its CRC header", withoutProtectionAbsent(adtsFrame(8, 1)) + stream, std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, Mp3FrameWalk)
{
    const QByteArray cbr = repeat(mp3Frame(), 100); // 100 * 1152 / 44100 s
    Mp3Frame mpeg2;
    mpeg2.version = 2;
    mpeg2.bitRateIndex = 8; // 64 kbit/s at 22.05 kHz
    Mp3Frame mpeg25 = mpeg2;
    mpeg25.version = 0; // 11.025 kHz
    Mp3Frame padded;
    padded.padding = 1;
    Mp3Frame freeFormat;
    freeFormat.bitRateIndex = 0;
    Mp3Frame layer2;
    layer2.layer = 2;

    // MPEG-1 frames hold 1152 samples and MPEG-2 and 2.5 frames 576, so 50 frames at 22.05 kHz
    // last 1306 ms and 50 at 11.025 kHz 2612 ms. The free-format and Layer II frames are also 417
    // bytes long, so their headers alone cause the rejection.
    expectCases({
        {"MPEG-1 frames", cbr, 2612},
        {"frames beyond the read window", repeat(mp3Frame(), 1000), 26122},
        {"after an ID3v2 tag", id3Tag(300) + cbr, 2612},
        {"padded frames", repeat(mp3Frame(padded), 100), 2612},
        {"MPEG-2", repeat(mp3Frame(mpeg2), 50), 1306},
        {"MPEG-2.5", repeat(mp3Frame(mpeg25), 50), 2612},
        {"junk between frames is skipped", repeat(mp3Frame(), 50) + QByteArray(1000, 'j') + repeat(mp3Frame(), 50), 2612},
        {"a last frame cut short is not counted", cbr + mp3Frame().left(200), 2612},
        {"free format", repeat(mp3Header(freeFormat) + QByteArray(413, '\0'), 10), std::nullopt},
        {"Layer II", repeat(mp3Header(layer2) + QByteArray(413, '\0'), 10), std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, Mp3FirstFrameMustStartWithin65532BytesOfTheTag)
{
    const QByteArray frames = repeat(mp3Frame(), 10); // 261 ms
    // A frame header is 4 bytes, so one starting at 65532 ends exactly at 65536. The distance
    // counts from the end of the tag, as the first case shows, where the 110 tag bytes do not use
    // up any of it.
    expectCases({
        {"first frame 65532 bytes after the tag", id3Tag(100) + QByteArray(65532, '\0') + frames, 261},
        {"first frame 65533 bytes after the tag", id3Tag(100) + QByteArray(65533, '\0') + frames, std::nullopt},
        {"first frame 65533 bytes into a file without a tag", QByteArray(65533, '\0') + frames, std::nullopt},
    });
}

TEST_F(AudioDurationParserTest, Mp3SummaryHeaders)
{
    Mp3Frame mono;
    mono.mono = true; // side information 17 bytes: Xing at 21, VBRI at 36
    Mp3Frame crc;
    crc.crc = true; // Xing after the 2-byte CRC
    const QByteArray walk = repeat(mp3Frame(mono), 9); // 235 ms when walked

    // Xing at 21 and VBRI at 36 in the same first frame.
    auto firstMono = [&](const QByteArray &xingBytes, const QByteArray &vbriBytes) -> QByteArray {
        // A mono frame is needed to hold both tags, because in a stereo frame Xing would also
        // start at byte 36, where VBRI belongs.
        QByteArray inside = QByteArray(17, '\0') + xingBytes;
        if (!vbriBytes.isEmpty()) {
            // The 17 zeros and the 20-byte Xing block make 37 bytes, so this cuts off the last 5.
            // They are filler; the tag, flags and frame count end at byte 29. VBRI then starts at
            // 4 + 32 = 36.
            inside.resize(32, '\0');
            inside.append(vbriBytes);
        }
        return mp3Frame(mono, inside) + walk;
    };

    // A frame count of 1000 gives 1000 * 1152 / 44100 s, or 26122 ms, far more than the frames
    // present, so it is clear which source was used. A result of 261 ms means a walk over all ten
    // frames, including the first one that carries the unusable tag.
    expectCases({
        {"Xing frame count", mp3Frame({}, QByteArray(32, '\0') + xing("Xing", 0xF, 1000)), 26122},
        {"Info frame count", firstMono(xing("Info", 1, 500), {}), 13061},
        {"Xing after a CRC", mp3Frame(crc, QByteArray(34, '\0') + xing("Xing", 1, 1000)), 26122},
        {"Xing without bit 0 falls through to VBRI", firstMono(xing("Xing", 0xE, 1000), vbri(250)), 6531},
        {"Xing without bit 0 and no VBRI falls through to the walk", firstMono(xing("Xing", 0xE, 1000), {}), 261},
        {"Xing with no frames falls through to the walk", firstMono(xing("Xing", 1, 0), {}), 261},
        {"VBRI frame count", mp3Frame({}, QByteArray(32, '\0') + vbri(250)), 6531},
    });
}

} // namespace
