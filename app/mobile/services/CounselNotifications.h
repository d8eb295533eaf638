#pragma once

#include "mobile/services/CounselReminderPolicy.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The counselling reminders and notices of the phone edition as plain values,
// and the pure rules that make and read them.
namespace norvash::mobile {

enum class CounselNotificationKind { lead, start, nudge, followup, longRecording };

// "lead", "start", "nudge", "followup", "long_recording".
QString wire(CounselNotificationKind kind);

// One counselling reservation as the reminder rules see it.
struct CounselNotificationSchedule {
    QString scheduleId;
    QDateTime startsAt;
    // Offsets before the start; 1440 is the evening before.
    QList<int> notifyMinutesBefore;
    bool oneTapRecord = false;
    QString studentName;
    // A recording was started for it, or a record already exists.
    bool recordingHandled = false;
};

// A reminder handed to the device to fire later; its id has bit 30 clear.
struct LocalNotificationRequest {
    int id = 0;
    QDateTime fireAt;
    QString title;
    QString body;
    QString payload;
    CounselNotificationKind kind = CounselNotificationKind::lead;

    bool operator==(const LocalNotificationRequest &) const = default;
};

// A notice shown at once; its id has bit 30 set.
struct ImmediateLocalNotificationRequest {
    int id = 0;
    QString title;
    QString body;
    QString payload;

    bool operator==(const ImmediateLocalNotificationRequest &) const = default;
};

// What the device reports when a notification or one of its buttons is tapped.
struct LocalNotificationResponse {
    std::optional<QString> payload;
    // "record_now" or "write_memo" for an action button.
    std::optional<QString> actionId;
};

// A tapped notification, read back for the phone app's routing.
struct NotificationTap {
    // AI job taps: "topic_suggestion_ready" or "draft_ready".
    std::optional<QString> event;
    // Empty for job and import taps.
    QString scheduleId;
    std::optional<qint64> notifyMinutesBefore;
    CounselNotificationKind kind = CounselNotificationKind::lead;
    // Counselling taps only.
    std::optional<QString> actionId;
    std::optional<QString> sessionId;
    std::optional<QString> recordId;

    bool operator==(const NotificationTap &) const = default;
};

// The reminders of the schedules that fire after `now`: the offsets of each
// (duplicates and negative ones dropped, 0 added for one-tap recording), and
// for one-tap sessions not yet recorded a nudge and a follow-up after the
// start. The earliest `maxCount`, by fire time and then id.
QList<LocalNotificationRequest> notificationRequestsForSchedules(const QList<CounselNotificationSchedule> &schedules,
                                                                 int maxCount, const QDateTime &now,
                                                                 const CounselReminderPolicy &policy);

// The body of a lead or start reminder `minutes` before the start.
QString _notificationBodyFor(const CounselNotificationSchedule &schedule, int minutes);

// Reads a tapped notification's payload; none for anything it does not
// recognise. Never throws.
std::optional<NotificationTap> notificationTapFromPayload(const std::optional<QString> &payload,
                                                          const std::optional<QString> &actionId);

// FNV-1a over the key's UTF-16 code units, kept to 31 bits.
int _stableNotificationId(const QString &key);
// The id of a scheduled reminder: bit 30 clear.
int scheduledNotificationId(const QString &scheduleId, CounselNotificationKind kind, int minutes);
// The id of an immediate notice under `key`: bit 30 set, so it never meets
// a scheduled one.
int jobEventNotificationId(const QString &key);

// {"type":"job_event","event":…,"session_id":…}
QString jobEventNotificationPayload(const QString &event, const QString &sessionId);
// {"type":"import_ready","record_id":…}
QString importReadyNotificationPayload(const QString &recordId);

} // namespace norvash::mobile
