#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The one value a widget window shows: everything it needs of the signed-in
// account, built by the main window and sent as a JSON map. Date-times are
// local and written "yyyy-MM-ddTHH:mm:ss.zzz" without a zone. Every fromJson
// throws FormatException when a required key is missing or a key holds a
// value of another type, and returns nothing partial.

namespace norvash {

// Local date-time text without zone, milliseconds always written.
Json widgetDateTimeJson(const QDateTime &value);
// An ISO-8601 date-time read as local time; FormatException otherwise.
QDateTime widgetDateTimeFromJson(const Json &value);

// The four switches of what a widget window shows; missing or null reads true.
struct WidgetDisplaySettings {
    bool showNextCounseling = true;
    bool showTodos = true;
    bool showAttendance = true;
    bool showMemo = true;

    Json toJson() const;
    static WidgetDisplaySettings fromJson(const Json &json);
    bool operator==(const WidgetDisplaySettings &) const = default;
};

struct WidgetCalendarDay {
    QDateTime date; // local midnight
    bool hasSchedule = false;
    bool hasMemo = false;

    Json toJson() const;
    static WidgetCalendarDay fromJson(const Json &json);
    bool operator==(const WidgetCalendarDay &) const = default;
};

struct WidgetScheduleItem {
    QString id;
    // The student while active; none without one or once deleted.
    std::optional<QString> studentId;
    QDateTime startsAt;
    // Also of a deleted student; empty without one.
    QString studentName;
    QString label = QStringLiteral("기타");

    Json toJson() const;
    static WidgetScheduleItem fromJson(const Json &json);
    bool operator==(const WidgetScheduleItem &) const = default;
};

struct WidgetTodoItem {
    QString id;
    QString content;

    Json toJson() const;
    static WidgetTodoItem fromJson(const Json &json);
    bool operator==(const WidgetTodoItem &) const = default;
};

struct WidgetStudentItem {
    QString id;
    int number = 0;
    QString name;
    // "present", "late", "early_leave", "absent" or "other".
    QString attendance = QStringLiteral("present");

    Json toJson() const;
    static WidgetStudentItem fromJson(const Json &json);
    bool operator==(const WidgetStudentItem &) const = default;
};

struct WidgetTimetableItem {
    int period = 0;
    QString subject;

    Json toJson() const;
    static WidgetTimetableItem fromJson(const Json &json);
    bool operator==(const WidgetTimetableItem &) const = default;
};

struct DesktopWidgetSnapshot {
    QString sessionEpoch;
    QDateTime generatedAt;
    QDateTime today;
    QString className;
    // "step1" … "step5".
    QString fontSize = QStringLiteral("step3");
    WidgetDisplaySettings settings;
    // 14 consecutive days from a Sunday.
    QList<WidgetCalendarDay> calendarDays;
    std::optional<WidgetScheduleItem> nextCounseling;
    // At most 4, of today, from now on.
    QList<WidgetScheduleItem> schedules;
    QList<WidgetTodoItem> todos;
    QList<WidgetStudentItem> students;
    QList<WidgetTimetableItem> timetable;
    int attentionCount = 0;

    // All 13 keys, always in the order above.
    Json toJson() const;
    static DesktopWidgetSnapshot fromJson(const Json &json);
    bool operator==(const DesktopWidgetSnapshot &) const = default;
};

} // namespace norvash
