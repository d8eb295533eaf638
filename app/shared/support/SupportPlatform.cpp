/*
 * Picks the phone or desktop role of support pages: an override wins, otherwise the build's target
 * platform decides, and the widget argument is ignored.
 */
#include "shared/support/SupportPlatform.h"

#include <QtGlobal>

namespace norvash {

namespace {
std::optional<bool> roleOverride;
}

bool supportIsPhone(const QWidget *)
{
    if (roleOverride)
        return *roleOverride;
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
    return true;
#else
    return false;
#endif
}

void setSupportIsPhoneOverride(std::optional<bool> isPhone)
{
    roleOverride = isPhone;
}

} // namespace norvash
