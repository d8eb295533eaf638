#pragma once

#include "api/SttPipelineConfig.h"
#include "core/Clock.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

namespace norvash {

class ApiClient;
class SttEngineStorage;

// The process-wide choice between on-device and server transcription. It
// starts on-device, takes the stored choice and then the service's model
// discovery at start, and keeps every change in its storage. Made once by
// the entry sequence.
class SttEngineController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SttEngineController)

public:
    static constexpr std::chrono::seconds discoveryLimit{4};

    SttEngineController(ApiClient &client, std::shared_ptr<SttEngineStorage> storage, Clock &clock = Clock::system(),
                        QObject *parent = nullptr);
    ~SttEngineController() override;

    SttEngineMode mode() const { return m_mode; }

    // Reads the stored choice, then asks the service (at most 4 seconds) and
    // switches to the engine its answer names. Never fails: unreadable
    // storage, a slow or failing service and an invalid answer all leave the
    // mode as it was.
    QCoro::Task<> initializeBeforeLogin();
    // Makes `mode` current and stores its wire name; a failing store is
    // ignored. Never fails.
    QCoro::Task<> update(SttEngineMode mode);

Q_SIGNALS:
    // The current mode changed.
    void changed();

private:
    void _set(SttEngineMode mode);

    ApiClient &m_client;
    std::shared_ptr<SttEngineStorage> m_storage;
    Clock &m_clock;
    SttEngineMode m_mode = SttEngineMode::onDevice;
};

} // namespace norvash
