/*
 * Points TZ at the system's zone file on Linux and makes the C library load it at once.
 */
#include "core/LocalTimeZone.h"

#include <QFileInfo>
#include <QtGlobal>

#include <time.h>

namespace norvash {

void readLocalTimeZoneOnce()
{
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", ":/etc/localtime");
    tzset();
#endif
}

} // namespace norvash
