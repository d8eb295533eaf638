/*
 * Starts a sync pass from a repeating timer for as long as the object lives. A tick does nothing
 * unless a session is signed in and has an account scope, and it does not wait for the pass it
 * starts.
 */
#include "mobile/state/MobileSyncSchedule.h"

#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "core/Async.h"
#include "core/Clock.h"

namespace norvash::mobile {

MobileSyncSchedule::MobileSyncSchedule(SessionCoordinator &coordinator, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_timer(clock.createTimer())
{
    m_timer->setSingleShot(false);
    m_timer->setCallback([this] { _onTick(); });
    m_timer->start(tickInterval);
}

MobileSyncSchedule::~MobileSyncSchedule()
{
    // The callback holds a bare this, so no tick may come after destruction.
    m_timer->stop();
}

void MobileSyncSchedule::_onTick()
{
    if (m_coordinator.status() != SessionStatus::signedIn || !m_coordinator.scope())
        return;
    // A pass's failure shows in the engine's status, never here.
    launchDetached(m_coordinator.scope()->syncEngine().syncIfIdle(), QStringLiteral("Phone sync tick"));
}

} // namespace norvash::mobile
