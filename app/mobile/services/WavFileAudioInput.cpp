/*
 * Plays a WAV file as if it were live input: start() finds the samples, then each timer tick reads
 * one buffer and emits it. The count of remaining bytes drives everything, and the tick that finds
 * it at zero ends the run.
 */
#include "mobile/services/WavFileAudioInput.h"

#include <QtEndian>

namespace norvash::mobile {

namespace {

// Positions the file at the first byte of the data chunk and gives its
// length, or -1 when the file is not 16 kHz mono 16-bit PCM WAV.
qint64 wavInputSeekData(QFile &file)
{
    const QByteArray riff = file.read(12);
    if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        return -1;
    bool formatSeen = false;
    while (true) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() != 8)
            return -1;
        const QByteArray id = chunk.left(4);
        // Chunk sizes are unsigned 32-bit, so they are widened to 64 bits before any arithmetic.
        const qint64 size = qFromLittleEndian<quint32>(chunk.constData() + 4);
        if (id == "fmt ") {
            const QByteArray fmt = file.read(size);
            if (fmt.size() < 16)
                return -1;
            const auto tag = qFromLittleEndian<quint16>(fmt.constData());
            const auto channels = qFromLittleEndian<quint16>(fmt.constData() + 2);
            const auto rate = qFromLittleEndian<quint32>(fmt.constData() + 4);
            const auto bits = qFromLittleEndian<quint16>(fmt.constData() + 14);
            if (tag != 1 || channels != 1 || rate != quint32(PhoneAudioInput::sampleRate) || bits != 16)
                return -1;
            formatSeen = true;
            // Chunks are padded to an even length: a body of 17 bytes is followed by one pad byte,
            // which must be skipped or the next header is read one byte off.
            if (size % 2 && !file.skip(1))
                return -1;
        } else if (id == "data") {
            if (!formatSeen)
                return -1;
            // A header may promise more than the file holds, so the length is capped at the bytes
            // left.
            return std::min(size, file.size() - file.pos());
        } else if (!file.skip(size + size % 2)) {
            return -1;
        }
    }
}

} // namespace

WavFileAudioInput::WavFileAudioInput(QString wavPath, QObject *parent)
    : WavFileAudioInput(std::move(wavPath), Options(), parent)
{
}

WavFileAudioInput::WavFileAudioInput(QString wavPath, Options options, QObject *parent)
    : PhoneAudioInput(parent)
    , m_path(std::move(wavPath))
    , m_options(options)
{
    // Clearing the lowest bit keeps 16-bit samples whole: 3201 becomes 3200, and 1 becomes 0 and
    // is then raised to 2.
    m_options.bufferBytes = std::max(2, m_options.bufferBytes & ~1);
    m_timer.setInterval(std::max(0, m_options.intervalMs));
    connect(&m_timer, &QTimer::timeout, this, &WavFileAudioInput::onTick);
}

WavFileAudioInput::~WavFileAudioInput()
{
    stop();
}

bool WavFileAudioInput::start()
{
    if (m_timer.isActive())
        return true;
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    // Every start seeks to the beginning of the data again, while the delivered counts carry on
    // from earlier runs.
    m_remaining = wavInputSeekData(m_file);
    if (m_remaining < 0) {
        m_file.close();
        m_remaining = 0;
        return false;
    }
    m_timer.start();
    return true;
}

void WavFileAudioInput::stop()
{
    m_timer.stop();
    m_file.close();
}

void WavFileAudioInput::onTick()
{
    if (m_remaining <= 0) {
        m_timer.stop();
        m_file.close();
        if (m_options.failAtEnd)
            Q_EMIT failed(QStringLiteral("The audio file ended"));
        return;
    }
    const QByteArray pcm = m_file.read(std::min<qint64>(m_options.bufferBytes, m_remaining));
    if (pcm.isEmpty()) {
        // A read that gives nothing counts as the end; with zero remaining, the nested call takes
        // the branch above and goes no deeper.
        m_remaining = 0;
        onTick();
        return;
    }
    m_remaining -= pcm.size();
    ++m_buffers;
    m_bytes += pcm.size();
    Q_EMIT bufferReady(pcm);
}

} // namespace norvash::mobile
