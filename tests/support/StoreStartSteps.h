#pragma once

#include "account/session/DeviceIdentity.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "main/AppStart.h"
#include "platform/SecureDeviceIdStore.h"
#include "platform/SecureStore.h"
#include "stt/SecureSttEngineStorage.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace norvash::test {

// A client's settings for the service at `baseUrl`, its tokens and login
// marker kept in `store`.
inline ApiClientSettings storeClientSettings(const QString &baseUrl, const std::shared_ptr<SecureStore> &store)
{
    ApiClientSettings settings;
    settings.baseUrl = baseUrl;
    settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
    settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
    return settings;
}

// The program's own start steps with `store` in place of the system's secret
// store (the device id, the client's tokens and login marker, the speech
// engine's state), the service at `baseUrl` and no error reporting.
inline StartSteps storeStartSteps(std::shared_ptr<SecureStore> store, QString baseUrl)
{
    StartSteps s = StartSteps::standard();
    // The captured store is used only before the first wait: a lambda's
    // captures live in the step, not in the coroutine's frame.
    s.deviceId = [store]() -> QCoro::Task<QString> {
        DeviceIdentity identity{SecureDeviceIdStore(store)};
        auto reading = identity.getOrCreate();
        QString id = co_await std::move(reading);
        co_return id;
    };
    s.apiBaseUrl = [baseUrl] { return baseUrl; };
    s.makeClient = [store](std::optional<QString> deviceId, QString url) {
        return std::make_unique<ApiClient>(std::move(deviceId), storeClientSettings(url, store));
    };
    s.makeSttEngine = [store](ApiClient &client) {
        return std::make_unique<SttEngineController>(client, std::make_shared<SecureSttEngineStorage>(store));
    };
    s.installErrorReporting = [](ApiClient &) {};
    return s;
}

} // namespace norvash::test
