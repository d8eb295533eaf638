#pragma once

#include "mobile/services/PhoneAudioInput.h"

#include <QFile>
#include <QTimer>

namespace norvash::mobile {

// An input fed from a 16 kHz mono 16-bit PCM WAV file instead of a
// microphone: one buffer of `bufferBytes` every `intervalMs` milliseconds
// (0: as fast as the event loop turns), from the file's data chunk. At the
// end of the data it falls silent, or reports failed() when `failAtEnd`.
// Machines without a microphone (tests, the virtual display) record with it.
class WavFileAudioInput final : public PhoneAudioInput {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WavFileAudioInput)

public:
    struct Options {
        int bufferBytes = 3200;
        int intervalMs = 100;
        bool failAtEnd = false;
    };

    explicit WavFileAudioInput(QString wavPath, QObject *parent = nullptr);
    WavFileAudioInput(QString wavPath, Options options, QObject *parent = nullptr);
    ~WavFileAudioInput() override;

    // False when the file is missing or is not such a WAV.
    bool start() override;
    void stop() override;

    int buffersDelivered() const { return m_buffers; }
    qint64 bytesDelivered() const { return m_bytes; }
    bool atEnd() const { return m_remaining <= 0; }

private:
    void onTick();

    QString m_path;
    Options m_options;
    QFile m_file;
    QTimer m_timer;
    qint64 m_remaining = 0;
    int m_buffers = 0;
    qint64 m_bytes = 0;
};

} // namespace norvash::mobile
