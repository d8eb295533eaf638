#pragma once

#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <functional>

class QObject;

namespace norvash {

class DemoStore;
class SessionCoordinator;

// What the gate shows for the desktop store.
enum class GateStoreState { loading, hydrated, failed };

// What the authentication gate asks of the desktop store.
struct GateStore {
    std::function<void(SessionCoordinator &)> bindSession;
    std::function<void()> clearScope;
    std::function<GateStoreState()> state;
    std::function<QCoro::Task<>()> retryHydration;
    // Calls `listener` on every change of the store while `context` lives.
    std::function<QMetaObject::Connection(QObject *context, std::function<void()> listener)> onChanged;

    // What the gate asks of the desktop store, through `store`.
    static GateStore forDemoStore(DemoStore &store);
    // The process-wide desktop store.
    static GateStore standard();
};

} // namespace norvash
