#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace norvash::mobile {

// Where the phone's recorder gets its sound: 16 kHz mono signed 16-bit PCM,
// little-endian, in buffers of whole samples, delivered on the thread that
// started it.
class PhoneAudioInput : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneAudioInput)

public:
    static constexpr int sampleRate = 16000;
    static constexpr int bytesPerSecond = 32000;

    explicit PhoneAudioInput(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    ~PhoneAudioInput() override = default;

    // Begins delivering buffers; false when there is nothing to record from
    // (no input device, a device that cannot give this format).
    virtual bool start() = 0;
    // Stops delivering. No buffer arrives after it returns; a second call
    // does nothing.
    virtual void stop() = 0;

Q_SIGNALS:
    void bufferReady(const QByteArray &pcm);
    // The input ended on its own (the device went away, its source ended
    // in error). Buffers delivered before stay valid.
    void failed(const QString &reason);
};

// The system's default microphone through Qt Multimedia.
std::unique_ptr<PhoneAudioInput> makeSystemAudioInput();

} // namespace norvash::mobile
