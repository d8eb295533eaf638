#pragma once
// Work that runs on the next turn of the event loop, once however often it is
// asked for before then: a page that rebuilds on every change does so after
// the handler that caused the change (a button still reporting its press, a
// store listener mid-notification) has returned, and only once for a burst.

#include <QObject>
#include <QTimer>

#include <utility>

namespace norvash {

// Schedules `run` on `owner`'s thread for the next turn unless one is already
// on its way. `pending` must belong to `owner` (a member): it is cleared just
// before `run` starts, so `run` may ask again. Nothing runs once `owner` is
// gone.
template <typename Run>
void runOnceOnNextTurn(QObject *owner, bool &pending, Run run)
{
    if (pending)
        return;
    pending = true;
    QTimer::singleShot(0, owner, [&pending, run = std::move(run)]() mutable {
        pending = false;
        run();
    });
}

} // namespace norvash
