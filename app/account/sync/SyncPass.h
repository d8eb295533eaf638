#pragma once
// A sync pass asked for by a service that is given either the sync engine or,
// in a lighter host or a test, a hook that stands in for it.

#include "account/sync/SyncEngine.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

using SyncPassHook = std::function<QCoro::Task<>()>;

// The engine's syncNow when there is an engine, else the hook's pass; with
// neither, nothing.
inline QCoro::Task<> syncNowThrough(SyncEngine *engine, SyncPassHook hook)
{
    if (engine) {
        auto pass = engine->syncNow();
        co_await pass;
    } else if (hook) {
        auto pass = hook();
        co_await pass;
    }
}

// The same for syncIfIdle: the running pass's completion, else a new pass.
inline QCoro::Task<> syncIfIdleThrough(SyncEngine *engine, SyncPassHook hook)
{
    if (engine) {
        auto pass = engine->syncIfIdle();
        co_await pass;
    } else if (hook) {
        auto pass = hook();
        co_await pass;
    }
}

} // namespace norvash
