/*
 * Checks readWavPcm and the reader it returns against wav files built byte by byte. The Wav
 * builder lays down chunks in whatever order a case asks for, the fixture writes the result to a
 * temporary folder, and readAll pulls pieces with next() until the reader has no more, keeping
 * sizes, bytes and a possible error message together. The cases cover accepted layouts, refused
 * ones, the size of the pieces and the moment the file descriptor is given back.
 */
#include "stt/SttWavPcmReader.h"

#include "core/Errors.h"
#include "stt/SttWav.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace norvash {
namespace {

// The building methods return the builder, so calls chain and chunks land in the file in call
// order; that lets a case put data before fmt or write fmt twice. The RIFF size stays 0, so the
// accepted cases also show that a wrong one does no harm.
class Wav {
public:
    // The length is spelled out because the literal holds NUL bytes; without it the text would end
    // after RIFF.
    Wav() { m_bytes.append("RIFF\0\0\0\0WAVE", 12); }
    Wav &chunk(const char *id, const QByteArray &body)
    {
        m_bytes.append(id, 4);
        le32(quint32(body.size()));
        m_bytes.append(body);
        // The size field leaves the pad out: a 3-byte body is declared as 3 but takes 4 bytes. The
        // pad is not zero, so a reader that fails to step over it meets a wrong chunk id.
        if (body.size() % 2)
            m_bytes.append('\x7f'); // pad byte
        return *this;
    }
    Wav &format(quint16 audioFormat = 1, quint16 channels = 1, quint32 rate = 16000, quint16 bits = 16)
    {
        QByteArray body;
        append16(body, audioFormat);
        append16(body, channels);
        append32(body, rate);
        // With the defaults this is 16000 * 1 * 16 / 8 = 32000 bytes a second, and the field after
        // it is 2 bytes a frame.
        append32(body, rate * channels * bits / 8);
        append16(body, quint16(channels * bits / 8));
        append16(body, bits);
        return chunk("fmt ", body);
    }
    // A "data" header declaring `declared` bytes, followed by `samples`.
    Wav &data(quint32 declared, const QByteArray &samples)
    {
        m_bytes.append("data", 4);
        // Neither checked against the samples nor padded: cases declare 0, one byte too few, or
        // far more than follows.
        le32(declared);
        m_bytes.append(samples);
        return *this;
    }
    Wav &raw(const QByteArray &bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    static void append16(QByteArray &b, quint16 v)
    {
        char c[2];
        qToLittleEndian(v, c);
        b.append(c, 2);
    }
    static void append32(QByteArray &b, quint32 v)
    {
        char c[4];
        qToLittleEndian(v, c);
        b.append(c, 4);
    }
    void le32(quint32 v) { append32(m_bytes, v); }
    QByteArray m_bytes;
};

QByteArray samples(int count)
{
    // The count is in bytes, not in 16-bit samples. Steps of 7 modulo 256 pass through all byte
    // values before repeating, so a slip of a few bytes shows in a comparison.
    QByteArray bytes;
    bytes.reserve(count);
    for (int i = 0; i < count; ++i)
        bytes.append(char(i * 7));
    return bytes;
}

int openDescriptors()
{
    // Linux lists the open descriptors of the process here as links; System keeps those that lead
    // to no ordinary file, such as pipes and sockets. Listing the folder takes a descriptor too,
    // so compare two results instead of reading one as exact.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

class SttWavPcmReaderTest : public ::testing::Test {
protected:
    QString write(const QByteArray &bytes)
    {
        // The counter keeps files written earlier in the same test intact.
        const QString path = m_dir.filePath(QStringLiteral("f%1.wav").arg(m_count++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Every piece's size and the bytes together, or the format error.
    struct Read {
        QList<qsizetype> sizes;
        QByteArray bytes;
        QString error;
    };
    Read readAll(const QString &path)
    {
        Read read;
        // readWavPcm sits inside the try because a format can be refused there, before the first
        // next(). Pieces read before an error stay in the result.
        try {
            auto reader = readWavPcm(path);
            while (const auto piece = reader.next()) {
                read.sizes.append(piece->size());
                read.bytes.append(*piece);
            }
        } catch (const Exception &error) {
            read.error = error.message();
        }
        return read;
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

TEST_F(SttWavPcmReaderTest, ReadsSamplesAfterTheFormatWhateverComesBetween)
{
    const QByteArray pcm = samples(1000);
    // For the extended format, mid(20, 16) skips the 12-byte RIFF header and the 8-byte chunk
    // header, and two more bytes make an 18-byte body. A declared size of 0 or one beyond the file
    // takes everything up to the end, while a plausible 1000 stops before the trailing LIST.
    const struct {
        const char *name;
        QByteArray file;
        QByteArray expected;
    } cases[] = {
        {"canonical header", Wav().format().data(1000, pcm).bytes(), pcm},
        {"LIST before fmt and data", Wav().chunk("LIST", "INFOISFT\x04\0\0\0abcd").format().data(1000, pcm).bytes(), pcm},
        {"odd chunk skipped with its pad byte", Wav().format().chunk("junk", "abc").data(1000, pcm).bytes(), pcm},
        {"extended format chunk", Wav().chunk("fmt ", Wav().format().bytes().mid(20, 16) + QByteArray("\0\0", 2)).data(1000, pcm).bytes(), pcm},
        {"trailing LIST after a plausible size is not read", Wav().format().data(1000, pcm).chunk("LIST", "INFO").bytes(), pcm},
        {"odd declared size", Wav().format().data(999, pcm).bytes(), pcm.left(999)},
        {"size 0 reads to the end", Wav().format().data(0, pcm + "tail").bytes(), pcm + "tail"},
        {"size beyond the file reads to the end", Wav().format().data(0xFFFFFFFF, pcm).bytes(), pcm},
        {"no samples", Wav().format().data(0, QByteArray()).bytes(), QByteArray()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readAll(write(c.file));
        EXPECT_EQ(read.error, QString());
        EXPECT_EQ(read.bytes, c.expected);
    }
}

TEST_F(SttWavPcmReaderTest, RefusesFilesThatAreNotSuitable)
{
    const QByteArray pcm = samples(100);
    // A data chunk with no fmt before it gets the format message even though a fmt follows, and a
    // second fmt at 8000 Hz overrides the good first one. The 14-byte fmt body is two bytes short
    // of what format() writes.
    const struct {
        const char *name;
        QByteArray file;
        const char *error;
    } cases[] = {
        {"44.1 kHz", Wav().format(1, 1, 44100).data(100, pcm).bytes(), "wav is not 16 kHz mono PCM16"},
        {"stereo", Wav().format(1, 2).data(100, pcm).bytes(), "wav is not 16 kHz mono PCM16"},
        {"8 bits", Wav().format(1, 1, 16000, 8).data(100, pcm).bytes(), "wav is not 16 kHz mono PCM16"},
        {"float samples", Wav().format(3).data(100, pcm).bytes(), "wav is not 16 kHz mono PCM16"},
        {"no fmt before data", Wav().data(100, pcm).format().bytes(), "wav is not 16 kHz mono PCM16"},
        {"short fmt chunk", Wav().chunk("fmt ", QByteArray(14, '\1')).data(100, pcm).bytes(), "wav is not 16 kHz mono PCM16"},
        {"last fmt decides", Wav().format().format(1, 1, 8000).data(100, pcm).bytes(), "wav is not 16 kHz mono PCM16"},
        {"short chunk header", Wav().format().raw("dat").bytes(), "wav has no data"},
        {"no data chunk", Wav().format().bytes(), "wav has no data"},
        {"chunk size beyond the file", Wav().format().raw(QByteArray("LIST\xff\xff\xff\x7f", 8)).bytes(), "wav has no data"},
        {"not RIFF", QByteArray("RIFX\0\0\0\0WAVEfmt ", 16), "not a wav file"},
        {"not WAVE", QByteArray("RIFF\0\0\0\0AVI fmt ", 16), "not a wav file"},
        {"11 bytes", QByteArray("RIFF\0\0\0\0WAV", 11), "not a wav file"},
        {"empty", QByteArray(), "not a wav file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(write(c.file)).error, QString::fromLatin1(c.error));
    }
    EXPECT_THROW(readWavPcm(m_dir.filePath(QStringLiteral("missing.wav"))), SttFileException);
}

TEST_F(SttWavPcmReaderTest, ComesInPiecesOfTwoSeconds)
{
    const QByteArray pcm = samples(200'000);
    const Read read = readAll(write(Wav().format().data(200'000, pcm).bytes()));
    // Two seconds are 2 * 16000 samples * 2 bytes = 64000 bytes, so 200000 bytes make three full
    // pieces and a rest of 8000.
    EXPECT_EQ(read.sizes, (QList<qsizetype>{64'000, 64'000, 64'000, 8'000}));
    EXPECT_EQ(read.bytes, pcm);
}

TEST_F(SttWavPcmReaderTest, ClosesTheFileOnEveryPath)
{
    const QString good = write(Wav().format().data(200'000, samples(200'000)).bytes());
    const QString bad = write(Wav().format(1, 1, 44100).data(10, samples(10)).bytes());
    // Counted after both files are written and closed, so a later difference comes from the
    // reader.
    const int before = openDescriptors();
    {
        auto reader = readWavPcm(good);
        // The file is already open when readWavPcm returns, before the first next().
        EXPECT_EQ(openDescriptors(), before + 1);
        ASSERT_TRUE(reader.next());
        // Stopped early: the reader goes away after one piece.
    }
    EXPECT_EQ(openDescriptors(), before);
    {
        auto reader = readWavPcm(good);
        while (reader.next()) {
        }
        EXPECT_EQ(openDescriptors(), before) << "closed at the end, before the reader goes";
        // Asking again after the end is allowed and gives nothing.
        EXPECT_FALSE(reader.next());
    }
    // The caller gets no reader to destroy here, so the file has to be closed while the exception
    // leaves.
    EXPECT_THROW(readWavPcm(bad), FormatException);
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace norvash
