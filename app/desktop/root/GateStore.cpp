/*
 * Adapts DemoStore to the set of callbacks the gate works with, so the gate depends on GateStore
 * alone.
 */
#include "desktop/root/GateStore.h"

#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"

#include <QObject>

namespace norvash {

GateStore GateStore::forDemoStore(DemoStore &store)
{
    GateStore gate;
    // Every callback here holds the store by reference, so the store must outlive the returned
    // GateStore and its copies.
    gate.bindSession = [&store](SessionCoordinator &coordinator) { store.bindSession(coordinator); };
    gate.clearScope = [&store] { store.clearScope(); };
    gate.state = [&store] {
        switch (store.state()) {
        case DemoStoreState::hydrated:
            return GateStoreState::hydrated;
        case DemoStoreState::failed:
            return GateStoreState::failed;
        // An unbound store is reported as loading, since the gate has no separate state for it.
        case DemoStoreState::unbound:
        case DemoStoreState::loading:
            break;
        }
        return GateStoreState::loading;
    };
    gate.retryHydration = [&store] { return store.retryHydration(); };
    gate.onChanged = [&store](QObject *context, std::function<void()> listener) {
        // Qt ends the connection when either `context` or the store is destroyed.
        return QObject::connect(&store, &DemoStore::changed, context, std::move(listener));
    };
    return gate;
}

GateStore GateStore::standard()
{
    return forDemoStore(DemoStore::instance());
}

} // namespace norvash
