/*
 * Fixes the platform name at compile time; every target other than Windows and macOS reports
 * "linux".
 */
#include "platform/PlatformName.h"

namespace norvash {

QString runningPlatformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

} // namespace norvash
