#pragma once

#include <optional>

namespace norvash {

// The notification settings the page shows and its dialog edits.
struct NotificationSettings {
    bool desktopNotifications = true; // "pref.notification_toast"
    bool aiNotices = true;
    bool scheduleReminders = true;
    // None: the service's default lead applies.
    std::optional<int> reminderLead;
    bool eveningBefore = false;
    bool updateNotices = true;
    bool sound = false;

    bool operator==(const NotificationSettings &) const = default;
};

// The widget-window settings the page shows and its dialog edits (the master
// switch is the page's own row, not part of the dialog).
struct WidgetSettings {
    bool widgetA = true;
    bool widgetB = false;
    bool showNextCounseling = true;
    bool showTodos = true;
    bool showAttendance = true;
    bool showMemo = true;

    bool operator==(const WidgetSettings &) const = default;
};

} // namespace norvash
