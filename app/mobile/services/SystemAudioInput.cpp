/*
 * Pulls PCM from the phone's microphone and passes each chunk on through bufferReady() as the
 * device reports data. The source and its device live from start() to stop(), and a null source
 * means nothing is recording. Both signal handlers look at that shared state first, so late
 * signals do nothing.
 */
#include "mobile/services/SystemAudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

namespace norvash::mobile {

std::unique_ptr<PhoneAudioInput> makeSystemAudioInput()
{
    return std::make_unique<SystemAudioInput>();
}

SystemAudioInput::SystemAudioInput(QObject *parent)
    : PhoneAudioInput(parent)
{
}

SystemAudioInput::~SystemAudioInput()
{
    stop();
}

bool SystemAudioInput::start()
{
    if (m_source)
        return true;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // An unsupported format is refused, not converted, so listeners never get samples of another
    // rate or width.
    if (!device.isFormatSupported(format))
        return false;
    m_source = new QAudioSource(device, format, this);
    connect(m_source, &QAudioSource::stateChanged, this, &SystemAudioInput::onStateChanged);
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError) {
        delete m_source;
        m_source = nullptr;
        return false;
    }
    connect(m_device, &QIODevice::readyRead, this, &SystemAudioInput::onReadyRead);
    return true;
}

void SystemAudioInput::stop()
{
    if (!m_source || m_stopping)
        return;
    // The flag is raised before the last read because bufferReady() may lead a listener back into
    // stop(), and stopping the source changes its state.
    m_stopping = true;
    // What the device holds already belongs to the recording.
    onReadyRead();
    m_source->stop();
    m_source->disconnect(this);
    // Deletion waits for the event loop, since stop() may be running inside one of the source's
    // own signals.
    m_source->deleteLater();
    m_source = nullptr;
    m_device = nullptr;
    m_stopping = false;
}

void SystemAudioInput::onReadyRead()
{
    if (!m_device)
        return;
    const QByteArray pcm = m_device->readAll();
    if (pcm.isEmpty())
        return;
    Q_EMIT bufferReady(pcm);
}

void SystemAudioInput::onStateChanged()
{
    if (!m_source || m_stopping)
        return;
    if (m_source->state() == QAudio::StoppedState && m_source->error() != QAudio::NoError) {
        const QString reason = QStringLiteral("Audio input stopped with error %1").arg(int(m_source->error()));
        // Data still held is delivered before failed(), so listeners receive it ahead of the
        // error.
        onReadyRead();
        Q_EMIT failed(reason);
    }
}

} // namespace norvash::mobile
