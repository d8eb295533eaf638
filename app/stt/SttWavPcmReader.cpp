/*
 * Checks a WAV file's format and hands out its samples in pieces. The constructor walks the chunks
 * and leaves the file positioned at the first sample with the byte count in `m_remaining`; `next`
 * counts that down. Once `next` has closed the file, further calls give none.
 */
#include "stt/SttWavPcmReader.h"

#include "core/Errors.h"
#include "stt/SttWav.h"

#include <QtEndian>

#include <algorithm>

namespace norvash {
namespace {

[[noreturn]] void refusePcm(const char *reason)
{
    throw FormatException(QString::fromLatin1(reason));
}

} // namespace

SttWavPcmReader::SttWavPcmReader(const QString &path)
    : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw SttFileException(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + m_file.errorString());
    try {
        const QByteArray riff = m_file.read(12);
        if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
            refusePcm("not a wav file");
        // Stays false until a matching "fmt " chunk is seen, so a file whose "data" comes first is
        // refused.
        bool suitable = false;
        for (;;) {
            const QByteArray header = m_file.read(8);
            if (header.size() < 8)
                refusePcm("wav has no data");
            const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
            if (header.startsWith("data")) {
                // Samples end where the chunk says when that is plausible, so
                // a trailing "LIST" chunk is not fed as noise; an unfinished
                // size (0 or beyond the file, after an interrupted capture)
                // means everything to the end of the file.
                const qint64 following = std::max<qint64>(0, m_file.size() - m_file.pos());
                m_remaining = size > 0 && qint64(size) <= following ? qint64(size) : following;
                break;
            }
            // Chunks are padded to an even length: one of size 5 occupies 6 bytes.
            const qint64 skip = qint64(size) + qint64(size % 2);
            if (header.startsWith("fmt ")) {
                const QByteArray format = m_file.read(std::min<qint64>(skip, 16));
                if (format.size() >= 16) {
                    // The byte rate and frame size at offsets 8 and 12 are not compared.
                    suitable = qFromLittleEndian<quint16>(format.constData()) == 1
                        && qFromLittleEndian<quint16>(format.constData() + 2) == 1
                        && qFromLittleEndian<quint32>(format.constData() + 4) == 16000
                        && qFromLittleEndian<quint16>(format.constData() + 14) == 16;
                }
                // An 18-byte "fmt " chunk has 16 bytes read and the other 2 passed over here, so
                // the next read starts on a chunk header.
                m_file.seek(m_file.pos() + (skip - format.size()));
            } else {
                m_file.seek(m_file.pos() + skip);
            }
        }
        if (!suitable)
            refusePcm("wav is not 16 kHz mono PCM16");
    } catch (...) {
        m_file.close();
        throw;
    }
}

std::optional<QByteArray> SttWavPcmReader::next()
{
    if (!m_file.isOpen())
        return std::nullopt;
    if (m_remaining <= 0) {
        m_file.close();
        return std::nullopt;
    }
    // 64,000 bytes are two seconds of sound. With 150,000 remaining and full reads, the pieces are
    // 64,000, 64,000 and 22,000 bytes.
    QByteArray piece = m_file.read(std::min(m_remaining, pieceBytes));
    if (piece.isEmpty()) {
        // The error has to be captured before `close`, which resets it. An empty read without an
        // error means the file ended early and counts as the normal end.
        const QString reason = m_file.errorString();
        const bool failed = m_file.error() != QFileDevice::NoError;
        m_file.close();
        if (failed)
            throw SttFileException(QStringLiteral("Cannot read ") + m_file.fileName() + QStringLiteral(": ") + reason);
        return std::nullopt;
    }
    m_remaining -= piece.size();
    return piece;
}

} // namespace norvash
