/*
 * Holds the selected tab index and emits changed() only when goToTab() really moves it, so
 * listeners see no repeats.
 */
#include "mobile/state/MobileNavigationController.h"

namespace norvash::mobile {

MobileNavigationController::MobileNavigationController(int index, QObject *parent)
    : QObject(parent)
    , m_index(index)
{
}

void MobileNavigationController::goToTab(int index)
{
    if (index == unselectableTab || index == m_index)
        return;
    m_index = index;
    Q_EMIT changed();
}

} // namespace norvash::mobile
