#include "platform/PlatformUi.h"

#include <QByteArray>
#include <QtGlobal>

namespace norvash {

namespace {
PlatformUi *installed = nullptr;
} // namespace

PlatformUi &PlatformUi::current()
{
    static DesktopPlatformUi desktop;
    return installed ? *installed : desktop;
}

void PlatformUi::setCurrent(PlatformUi *platformUi)
{
    installed = platformUi;
}

bool DesktopPlatformUi::reduceMotion() const
{
    if (m_reduceMotion)
        return *m_reduceMotion;
    const QByteArray value = qgetenv("NORVASH_REDUCE_MOTION").trimmed().toLower();
    return value == "1" || value == "true" || value == "yes";
}

void DesktopPlatformUi::lightHaptic()
{
    // Desktops give no haptic feedback; counted so tests can see the request.
    ++m_hapticCount;
}

} // namespace norvash
