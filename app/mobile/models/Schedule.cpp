/*
 * Fills in a reservation's defaults once, at construction, and works out its start on demand. The
 * constructor settles the title and the reminder offsets, so readers need no fallback of their
 * own. The time stays text until startsAt() parses it, so a malformed time can be held and shown,
 * and fails only there.
 */
#include "mobile/models/Schedule.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "domain/LocalDateTime.h"

#include <QStringList>

namespace norvash::mobile {

namespace {

// For example, a lead of 10 with the evening reminder set gives {10, 1440}, and without it {10}.
// An explicit list in the options replaces this one entirely, even when it is empty.
QList<int> defaultOffsets(int notifyMinutesBefore, bool remindEveningBefore)
{
    QList<int> offsets{notifyMinutesBefore};
    if (remindEveningBefore)
        offsets.append(kEveningBeforeReminderMinutes);
    return offsets;
}

} // namespace

Schedule::Schedule(QString classLabel, QDateTime date, QString studentName, std::optional<QString> studentId,
                   QString time, QString title, ScheduleOptions options)
    : m_date(std::move(date))
    , m_id(std::move(options.id))
    , m_studentId(std::move(studentId))
    , m_time(std::move(time))
    , m_studentName(std::move(studentName))
    , m_classLabel(std::move(classLabel))
    , m_title(text::trim(title).isEmpty() ? QStringLiteral("상담") : std::move(title))
    , m_preMemo(std::move(options.preMemo))
    , m_hasRecord(options.hasRecord)
    , m_isCounsel(options.isCounsel)
    , m_oneTapRecord(options.oneTapRecord)
    , m_notifyMinutesBefore(options.notifyMinutesBefore)
    , m_remindEveningBefore(options.remindEveningBefore)
    , m_notificationMinutesBefore(options.notificationMinutesBefore
                                      ? std::move(*options.notificationMinutesBefore)
                                      : defaultOffsets(options.notifyMinutesBefore, options.remindEveningBefore))
{
}

QDateTime Schedule::startsAt() const
{
    const QStringList parts = m_time.split(u':');
    bool hourOk = false;
    bool minuteOk = false;
    // Any number of parts other than two leaves both flags false, so "9" and "09:30:00" reach the
    // throw below just as "ab:30" does.
    const int hour = parts.size() == 2 ? parts[0].toInt(&hourOk) : 0;
    const int minute = parts.size() == 2 ? parts[1].toInt(&minuteOk) : 0;
    if (!hourOk || !minuteOk)
        throw FormatException(QStringLiteral("예약 시간을 읽지 못했어요: \"%1\" (시:분 형식이어야 해요)").arg(m_time));
    const QDate day = m_date.date();
    return rolledLocalDateTime(day.year(), day.month(), day.day(), hour, minute);
}

} // namespace norvash::mobile
