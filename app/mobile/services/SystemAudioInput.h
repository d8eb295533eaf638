#pragma once

#include "mobile/services/PhoneAudioInput.h"

#include <QPointer>

class QAudioSource;
class QIODevice;

namespace norvash::mobile {

// The default audio input device, read through QAudioSource in the
// recorder's format.
class SystemAudioInput final : public PhoneAudioInput {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemAudioInput)

public:
    explicit SystemAudioInput(QObject *parent = nullptr);
    ~SystemAudioInput() override;

    bool start() override;
    void stop() override;

private:
    void onReadyRead();
    void onStateChanged();

    QAudioSource *m_source = nullptr;
    QPointer<QIODevice> m_device;
    bool m_stopping = false;
};

} // namespace norvash::mobile
