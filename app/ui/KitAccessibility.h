#pragma once

#include <QAccessible>

class QWidget;

namespace norvash {

// How a kit widget presents itself to assistive technology. Kit widgets are
// custom-painted, so they describe themselves through this instead of the
// role of a standard control.
struct KitAccessibleInfo {
    QAccessible::Role role = QAccessible::Client;
    bool pressAction = false;   // offers "press" (calls the widget's accessiblePress())
    bool checkable = false;
    bool checked = false;
    bool reportDisabled = false; // reports the disabled state
};

void setKitAccessible(QWidget *widget, const KitAccessibleInfo &info);

} // namespace norvash
