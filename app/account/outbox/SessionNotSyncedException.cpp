/*
 * Puts the session id into the message first; the base initialises before the member takes the id
 * by move.
 */
#include "account/outbox/SessionNotSyncedException.h"

namespace norvash {

SessionNotSyncedException::SessionNotSyncedException(QString sessionId)
    : Exception(QStringLiteral("Session ") + sessionId + QStringLiteral(" is not cleanly synchronized."))
    , m_sessionId(std::move(sessionId))
{
}

} // namespace norvash
