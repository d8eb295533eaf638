/*
 * Settles the speech engine in two passes, local storage first and the service second, catching
 * and logging failures at each step. Both passes end in _set, the one place that assigns the mode
 * and emits changed(); update adds the write to storage.
 */
#include "account/session/SttEngineController.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "stt/SttEngineStorage.h"
#include "stt/SttModelDiscovery.h"

#include <QLoggingCategory>

namespace norvash {

Q_LOGGING_CATEGORY(lcSttEngine, "norvash.session.stt")

SttEngineController::SttEngineController(ApiClient &client, std::shared_ptr<SttEngineStorage> storage, Clock &clock,
                                         QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_storage(std::move(storage))
    , m_clock(clock)
{
}

SttEngineController::~SttEngineController() = default;

QCoro::Task<> SttEngineController::initializeBeforeLogin()
{
    // The stored value goes through _set rather than update, as it needs no writing back.
    try {
        auto read = m_storage->read();
        const std::optional<QString> stored = co_await read;
        if (stored) {
            if (const auto mode = SttEngineMode::tryParse(json::from(*stored)))
                _set(*mode);
        }
    } catch (...) {
        qCWarning(lcSttEngine).noquote() << "Could not read the stored speech engine:"
                                         << describeException(std::current_exception());
    }

    std::optional<SttEngineMode> discovered;
    try {
        auto fetch = withTimeout(m_client.fetchSttModelDiscovery(), discoveryLimit, m_clock);
        const Json answer = co_await fetch;
        const SttModelDiscovery discovery = SttModelDiscovery::fromJson(answer);
        if (discovery.engine)
            discovered = SttEngineMode::tryParse(json::from(*discovery.engine));
    } catch (...) {
        qCInfo(lcSttEngine).noquote() << "Speech model discovery gave no engine:"
                                      << describeException(std::current_exception());
    }
    // This runs even when discovery names the current engine: _set then emits nothing, but the
    // name is still written.
    if (discovered) {
        auto updated = update(*discovered);
        co_await updated;
    }
}

QCoro::Task<> SttEngineController::update(SttEngineMode mode)
{
    // Switching before the write is awaited means a slow or failed write does not hold back or
    // undo the new mode.
    _set(mode);
    try {
        auto write = m_storage->write(mode.wireName());
        co_await write;
    } catch (...) {
        qCWarning(lcSttEngine).noquote() << "Could not store the speech engine:"
                                         << describeException(std::current_exception());
    }
}

void SttEngineController::_set(SttEngineMode mode)
{
    if (mode == m_mode)
        return;
    // Assigned before the signal, so a directly connected slot that calls mode() reads the new
    // value.
    m_mode = mode;
    Q_EMIT changed();
}

} // namespace norvash
