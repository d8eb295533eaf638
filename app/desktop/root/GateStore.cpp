#include "desktop/root/GateStore.h"

#include <QObject>

namespace norvash {

GateStore GateStore::standard()
{
    // Until the desktop store arrives, an account counts as loaded as soon
    // as it is signed in.
    GateStore store;
    store.bindSession = [](SessionCoordinator &) {};
    store.clearScope = [] {};
    store.state = [] { return GateStoreState::hydrated; };
    store.retryHydration = []() -> QCoro::Task<> { co_return; };
    store.onChanged = [](QObject *, std::function<void()>) { return QMetaObject::Connection(); };
    return store;
}

} // namespace norvash
