#pragma once

#include "core/Errors.h"

namespace norvash {

// A counselling session has not reached the service cleanly: its mirror row
// is missing, has no server version, holds unsynced changes or a conflict.
class SessionNotSyncedException final : public Exception {
public:
    explicit SessionNotSyncedException(QString sessionId);
    const QString &sessionId() const noexcept { return m_sessionId; }

private:
    QString m_sessionId;
};

} // namespace norvash
