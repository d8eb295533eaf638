#include "DevServiceState.h"

namespace norvash::fake {

DevServiceState::DevServiceState(FakeService &service)
    : m_service(service)
{
    installRoutes();
}

void DevServiceState::installRoutes()
{
    m_service.onJson("GET", QStringLiteral("/health"), 200, Json{{"status", "ok"}});
    m_service.onJson("GET", QStringLiteral("/config"), 200, Json::object());
}

} // namespace norvash::fake
