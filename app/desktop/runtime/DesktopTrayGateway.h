#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// One entry of the tray menu; without a key it is a separator.
struct DesktopTrayItem {
    std::optional<QString> key;
    std::optional<QString> label;

    static DesktopTrayItem separator() { return {}; }
    bool isSeparator() const { return !key.has_value(); }
    bool operator==(const DesktopTrayItem &) const = default;
};

enum class DesktopTrayPress { left, right };

// What the runtime hears of the tray icon and its menu.
class DesktopTrayListener {
public:
    virtual ~DesktopTrayListener() = default;
    virtual void onTrayIconPressed(DesktopTrayPress press) = 0;
    virtual void onTrayMenuItemClick(const DesktopTrayItem &item) = 0;
};

// The program's icon in the system tray with its context menu.
class DesktopTrayGateway {
public:
    virtual ~DesktopTrayGateway() = default;
    // Reports presses and menu clicks to `listener`, then sets the icon and the tooltip.
    virtual QCoro::Task<> initialize(DesktopTrayListener &listener) = 0;
    // Replaces the context menu.
    virtual QCoro::Task<> setMenu(QList<DesktopTrayItem> items) = 0;
    // Opens the context menu at the icon.
    virtual QCoro::Task<> popup() = 0;
    // Removes the icon.
    virtual QCoro::Task<> destroy() = 0;
    // Whether the desktop shows a tray at all; many Linux desktops do not.
    virtual bool isAvailable() const = 0;
};

} // namespace norvash
