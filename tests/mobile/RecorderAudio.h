#pragma once
// Sound for the phone recorder's tests, made at run time: Korean speech from
// espeak-ng turned by sox into the recorder's 16 kHz mono 16-bit WAV, and a
// scripted input whose buffers a test hands over itself.

#include "mobile/services/PhoneAudioInput.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <memory>
#include <utility>

namespace norvash::test {

inline bool runRecorderTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Speech of exactly `samples` samples (padded with silence, or cut) at
// `path`; false when espeak-ng or sox failed (scripts/setup.sh installs both).
inline bool makeRecorderSpeechWav(const QString &path, qint64 samples)
{
    const QString spoken = path + QStringLiteral(".espeak.wav");
    if (!runRecorderTool(QStringLiteral("/usr/bin/espeak-ng"),
                         {QStringLiteral("-v"), QStringLiteral("ko"), QStringLiteral("-w"), spoken,
                          QStringLiteral("오늘 상담은 친구 관계에 대한 이야기였어요.")}))
        return false;
    const bool made = runRecorderTool(
        QStringLiteral("/usr/bin/sox"),
        {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
         QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"), path,
         QStringLiteral("rate"), QStringLiteral("16000"), QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("10"), QStringLiteral("trim"), QStringLiteral("0"),
         QString::number(samples) + QLatin1Char('s')});
    QFile::remove(spoken);
    return made;
}

// The data size a WAV header declares (bytes 40 to 43), or -1.
inline qint64 wavDeclaredDataBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = file.read(44);
    if (header.size() < 44 || !header.startsWith("RIFF"))
        return -1;
    return qFromLittleEndian<quint32>(header.constData() + 40);
}

// An input that starts when `available` and delivers what the test emits.
class ScriptedAudioInput final : public mobile::PhoneAudioInput {
public:
    explicit ScriptedAudioInput(bool available = true)
        : m_available(available)
    {
    }
    bool start() override
    {
        started = m_available;
        return m_available;
    }
    void stop() override
    {
        started = false;
        ++stops;
        if (!tailOnStop.isEmpty())
            Q_EMIT bufferReady(std::exchange(tailOnStop, QByteArray()));
    }
    void feed(const QByteArray &pcm) { Q_EMIT bufferReady(pcm); }
    void breakDown() { Q_EMIT failed(QStringLiteral("device unplugged")); }

    bool started = false;
    int stops = 0;
    // What the device still held when it was stopped.
    QByteArray tailOnStop;

private:
    bool m_available;
};

} // namespace norvash::test
