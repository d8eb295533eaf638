/*
 * Climbs the parent chain, starting at the widget itself; PageNavigator is not a QObject, hence
 * dynamic_cast.
 */
#include "ui/PageNavigator.h"

#include <QWidget>

namespace norvash {

PageNavigator *PageNavigator::of(const QWidget *widget)
{
    for (QWidget *at = const_cast<QWidget *>(widget); at; at = at->parentWidget())
        if (auto *navigator = dynamic_cast<PageNavigator *>(at))
            return navigator;
    return nullptr;
}

} // namespace norvash
