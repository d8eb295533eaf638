#pragma once

#include <QObject>

#include <chrono>
#include <memory>

namespace norvash {
class Clock;
class SessionCoordinator;
class Timer;
} // namespace norvash

namespace norvash::mobile {

// The phone's pull of what other devices changed while it sits idle: the
// same schedule as the desktop's resident runtime, one pass every minute
// unless one is running. Local writes already ask for a pass through the
// account scope (3 s after the last of a burst), and coming back to the
// foreground runs one through the coordinator. UI thread only.
class MobileSyncSchedule final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MobileSyncSchedule)

public:
    static constexpr std::chrono::seconds tickInterval{60};

    MobileSyncSchedule(SessionCoordinator &coordinator, Clock &clock, QObject *parent = nullptr);
    ~MobileSyncSchedule() override;

private:
    void _onTick();

    SessionCoordinator &m_coordinator;
    std::unique_ptr<Timer> m_timer;
};

} // namespace norvash::mobile
