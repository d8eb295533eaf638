/*
 * Turns counselling schedules into an ordered, bounded list of device reminders, and turns the
 * payload of a tapped notification back into a value the app can route on. Reminders start as
 * light candidates, are cut to the earliest ones, and only then get their title, body and payload.
 * The payload writers and notificationTapFromPayload share the same JSON keys and kind names, so a
 * change on one side needs the same change on the other. No state is kept: the current time and
 * the policy come in as arguments, and ids are hashed from key texts.
 */
#include "mobile/services/CounselNotifications.h"

#include "core/Json.h"
#include "core/Text.h"
#include "domain/ReminderLead.h"

#include <QSet>
#include <QTime>

#include <algorithm>
#include <limits>
#include <vector>

namespace norvash::mobile {

namespace {

constexpr quint32 kFnvOffsetBasis = 0x811C9DC5u;
constexpr quint32 kFnvPrime = 0x01000193u;
constexpr quint32 kHashMask = 0x7FFFFFFFu;
// Clears bit 30 as well, so scheduled ids lie in 0 to 0x3FFFFFFF and immediate ones in 0x40000000
// to 0x7FFFFFFF.
constexpr quint32 kScheduledIdMask = 0x3FFFFFFFu;
constexpr quint32 kImmediateIdBit = 0x40000000u;

const QString kReminderTitle = QStringLiteral("상담 예약 알림");
const QString kNudgeTitle = QStringLiteral("녹음이 시작되지 않았어요");
const QString kFollowupTitle = QStringLiteral("상담 기록 남기기");

// "가나 학생 상담", or "예약된 상담" without a name.
QString nameHead(const QString &studentName)
{
    // Trimming only decides whether there is a name; the text below uses the name as given, outer
    // spaces included.
    if (text::trim(studentName).isEmpty())
        return QStringLiteral("예약된 상담");
    return studentName + QStringLiteral(" 학생 상담");
}

// The minutes count back from the start, so callers pass a negative number for a reminder that
// fires after it.
QString reminderPayload(const QString &scheduleId, qint64 notifyMinutesBefore, CounselNotificationKind kind)
{
    const Json payload{{"scheduleId", json::toStd(scheduleId)},
                       {"notifyMinutesBefore", notifyMinutesBefore},
                       {"kind", json::toStd(wire(kind))}};
    return json::dumpString(payload);
}

// A reminder before its texts are made: most candidates of a long list fall
// past the limit, and only the kept ones need their texts.
struct Candidate {
    qint64 fireAtMs;
    int id;
    // Index into the caller's schedule list, which must stay unchanged until the texts are made.
    qsizetype schedule;
    // Before the start for lead and start, after it for nudge and followup.
    int minutes;
    CounselNotificationKind kind;
};

// The id breaks ties, so reminders due at the same moment do not depend on the order in which the
// schedules were listed.
bool firesBefore(const Candidate &a, const Candidate &b)
{
    if (a.fireAtMs != b.fireAtMs)
        return a.fireAtMs < b.fireAtMs;
    return a.id < b.id;
}

LocalNotificationRequest requestFor(const Candidate &candidate, const CounselNotificationSchedule &schedule)
{
    LocalNotificationRequest request;
    request.id = candidate.id;
    request.fireAt = QDateTime::fromMSecsSinceEpoch(candidate.fireAtMs);
    request.kind = candidate.kind;
    switch (candidate.kind) {
    case CounselNotificationKind::nudge:
        request.title = kNudgeTitle;
        request.body = nameHead(schedule.studentName) + QStringLiteral(" — 지금 녹음할까요?");
        // A nudge 5 minutes after the start is stored as -5.
        request.payload = reminderPayload(schedule.scheduleId, -qint64(candidate.minutes), candidate.kind);
        break;
    case CounselNotificationKind::followup:
        request.title = kFollowupTitle;
        request.body = nameHead(schedule.studentName) + QStringLiteral(" 내용을 짧게 적어 둘까요?");
        request.payload = reminderPayload(schedule.scheduleId, -qint64(candidate.minutes), candidate.kind);
        break;
    // notificationRequestsForSchedules makes no longRecording candidate; the case only keeps the
    // switch complete.
    case CounselNotificationKind::lead:
    case CounselNotificationKind::start:
    case CounselNotificationKind::longRecording:
        request.title = kReminderTitle;
        request.body = _notificationBodyFor(schedule, candidate.minutes);
        request.payload = reminderPayload(schedule.scheduleId, candidate.minutes, candidate.kind);
        break;
    }
    return request;
}

// A JSON value as text when it is a non-empty string.
std::optional<QString> nonEmptyText(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    QString value = json::toQString(found->get<std::string>());
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// The type is tested before the value is fetched, because get would throw on anything but a
// string.
bool hasText(const Json &object, const char *key, const char *expected)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get<std::string>() == expected;
}

// Reads whole numbers only: 5 is accepted, while 5.0 is parsed as floating point and gives none.
std::optional<qint64> wholeNumber(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // A value above the signed 64-bit maximum gives none instead of wrapping to a negative
        // number.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(value);
    }
    return found->get<std::int64_t>();
}

// The reverse of wire. A missing, non-string or unknown kind reads as lead, so an odd kind alone
// does not make a tap unreadable.
CounselNotificationKind kindFromWire(const Json &object)
{
    const auto found = object.find("kind");
    if (found == object.end() || !found->is_string())
        return CounselNotificationKind::lead;
    const std::string &name = found->get_ref<const std::string &>();
    if (name == "start")
        return CounselNotificationKind::start;
    if (name == "nudge")
        return CounselNotificationKind::nudge;
    if (name == "followup")
        return CounselNotificationKind::followup;
    if (name == "long_recording")
        return CounselNotificationKind::longRecording;
    return CounselNotificationKind::lead;
}

} // namespace

// The name goes into the payload and into the hashed id key. Renaming one changes the ids of its
// reminders and, unless kindFromWire follows, makes their taps read as lead.
QString wire(CounselNotificationKind kind)
{
    switch (kind) {
    case CounselNotificationKind::lead:
        return QStringLiteral("lead");
    case CounselNotificationKind::start:
        return QStringLiteral("start");
    case CounselNotificationKind::nudge:
        return QStringLiteral("nudge");
    case CounselNotificationKind::followup:
        return QStringLiteral("followup");
    case CounselNotificationKind::longRecording:
        return QStringLiteral("long_recording");
    }
    return QStringLiteral("lead");
}

QList<LocalNotificationRequest> notificationRequestsForSchedules(const QList<CounselNotificationSchedule> &schedules,
                                                                 int maxCount, const QDateTime &now,
                                                                 const CounselReminderPolicy &policy)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<std::size_t>(schedules.size()) * 2);
    QSet<int> seen;
    for (qsizetype index = 0; index < schedules.size(); ++index) {
        const CounselNotificationSchedule &schedule = schedules[index];
        // Local time matters for the evening-before reminder, which is set by calendar date and
        // not by elapsed minutes.
        const QDateTime start = schedule.startsAt.toLocalTime();
        const qint64 startMs = start.toMSecsSinceEpoch();

        QList<int> offsets;
        // Duplicates are dropped per schedule: two offsets of 30 would otherwise give two
        // reminders with the same id.
        seen.clear();
        for (int minutes : schedule.notifyMinutesBefore) {
            if (!seen.contains(minutes)) {
                seen.insert(minutes);
                offsets.append(minutes);
            }
        }
        // One-tap sessions get a reminder at the start itself even when it was not asked for.
        if (schedule.oneTapRecord && !seen.contains(0))
            offsets.append(0);

        for (int minutes : offsets) {
            if (minutes < 0)
                continue;
            // The product below is widened to 64 bits: as an int, more than 35,791 minutes times
            // 60,000 would overflow.
            qint64 fireAtMs;
            // A start on 10 March at 09:00 gives 9 March at 21:00, twelve hours ahead and not a
            // full day.
            if (minutes == kEveningBeforeReminderMinutes)
                fireAtMs = QDateTime(start.date().addDays(-1), QTime(21, 0)).toMSecsSinceEpoch();
            else
                fireAtMs = startMs - qint64(minutes) * 60'000;
            // A reminder due exactly now is dropped too.
            if (fireAtMs <= nowMs)
                continue;
            // An offset of 0 without one-tap recording stays a lead, though its body still says
            // that the session starts now.
            const auto kind = schedule.oneTapRecord && minutes == 0 ? CounselNotificationKind::start
                                                                    : CounselNotificationKind::lead;
            candidates.push_back(
                {fireAtMs, scheduledNotificationId(schedule.scheduleId, kind, minutes), index, minutes, kind});
        }

        // These two are counted forward from the start, so they can still be due for a session
        // whose own reminders have all passed. With the default policy, a 14:00 start gives a
        // nudge at 14:05 and a follow-up at 15:00.
        if (schedule.oneTapRecord && !schedule.recordingHandled) {
            for (const auto &[kind, minutes] : {std::pair{CounselNotificationKind::nudge, policy.startNudgeMinutes},
                                                std::pair{CounselNotificationKind::followup, policy.followupMemoMinutes}}) {
                const qint64 fireAtMs = startMs + qint64(minutes) * 60'000;
                if (fireAtMs <= nowMs)
                    continue;
                candidates.push_back(
                    {fireAtMs, scheduledNotificationId(schedule.scheduleId, kind, minutes), index, minutes, kind});
            }
        }
    }

    // Only the earliest maxCount are ordered; the rest are merely set apart.
    const std::size_t keep = std::min(candidates.size(), static_cast<std::size_t>(std::max(maxCount, 0)));
    // Moves the keep earliest candidates to the front in no particular order, which costs less
    // than sorting the whole list.
    if (keep < candidates.size())
        std::nth_element(candidates.begin(), candidates.begin() + keep, candidates.end(), firesBefore);
    // With a limit of 0 or less, keep is 0, this range is empty and the result is an empty list.
    std::sort(candidates.begin(), candidates.begin() + keep, firesBefore);

    QList<LocalNotificationRequest> requests;
    requests.reserve(qsizetype(keep));
    for (std::size_t i = 0; i < keep; ++i)
        requests.append(requestFor(candidates[i], schedules[candidates[i].schedule]));
    return requests;
}

QString _notificationBodyFor(const CounselNotificationSchedule &schedule, int minutes)
{
    QString when;
    // The evening-before case must come before the hour case, as 1440 also divides by 60 and would
    // read as 24 hours. Otherwise 30 and 90 are told in minutes, and 120 as 2 hours.
    if (minutes == 0)
        when = QStringLiteral("지금 시작해요.");
    else if (minutes == kEveningBeforeReminderMinutes)
        when = QStringLiteral("내일 예정되어 있어요.");
    else if (minutes < 60 || minutes % 60 != 0)
        when = QString::number(minutes) + QStringLiteral("분 뒤 시작해요.");
    else
        when = QString::number(minutes / 60) + QStringLiteral("시간 뒤 시작해요.");
    return nameHead(schedule.studentName) + QStringLiteral("이 ") + when;
}

// Tries the job form, then the import form, then the counselling form. A job or import payload
// without its id falls through and gives none unless it also carries a usable scheduleId.
std::optional<NotificationTap> notificationTapFromPayload(const std::optional<QString> &payload,
                                                          const std::optional<QString> &actionId)
{
    if (!payload || payload->isEmpty())
        return std::nullopt;
    const std::optional<Json> decoded = json::tryParse(payload->toUtf8());
    if (!decoded || !decoded->is_object())
        return std::nullopt;
    const Json &object = *decoded;

    if (hasText(object, "type", "job_event")
        && (hasText(object, "event", "topic_suggestion_ready") || hasText(object, "event", "draft_ready"))) {
        if (auto sessionId = nonEmptyText(object, "session_id")) {
            NotificationTap tap;
            // at cannot throw here, since hasText has already found event to be a string.
            tap.event = json::toQString(object.at("event").get<std::string>());
            tap.sessionId = std::move(sessionId);
            return tap;
        }
    }
    if (hasText(object, "type", "import_ready")) {
        if (auto recordId = nonEmptyText(object, "record_id")) {
            NotificationTap tap;
            tap.recordId = std::move(recordId);
            return tap;
        }
    }

    const CounselNotificationKind kind = kindFromWire(object);
    const auto scheduleId = object.find("scheduleId");
    if (scheduleId == object.end() || !scheduleId->is_string())
        return std::nullopt;
    QString id = json::toQString(scheduleId->get<std::string>());
    // Only a long-recording tap may come without a schedule.
    if (id.isEmpty() && kind != CounselNotificationKind::longRecording)
        return std::nullopt;
    NotificationTap tap;
    tap.scheduleId = std::move(id);
    // A missing or unusable number leaves this empty but does not reject the tap.
    tap.notifyMinutesBefore = wholeNumber(object, "notifyMinutesBefore");
    tap.kind = kind;
    tap.actionId = actionId;
    return tap;
}

// Each step mixes in a whole 16-bit unit, so the result differs from an FNV-1a taken over UTF-8
// bytes. Masking inside the loop loses nothing, because the low 31 bits of a product depend only
// on the low 31 bits of its factors.
int _stableNotificationId(const QString &key)
{
    quint32 hash = kFnvOffsetBasis;
    for (const QChar unit : key) {
        hash ^= unit.unicode();
        hash = (hash * kFnvPrime) & kHashMask;
    }
    return static_cast<int>(hash);
}

int scheduledNotificationId(const QString &scheduleId, CounselNotificationKind kind, int minutes)
{
    // For example "s1:nudge:5". The kind keeps a start reminder at 0 apart from a nudge whose
    // policy value is 0.
    const QString key = scheduleId + u':' + wire(kind) + u':' + QString::number(minutes);
    return static_cast<int>(quint32(_stableNotificationId(key)) & kScheduledIdMask);
}

// The prefix is hashed with each key, import notices included: record r1 arrives as "import:r1"
// and is hashed as "job_event:import:r1".
int jobEventNotificationId(const QString &key)
{
    const quint32 hash = quint32(_stableNotificationId(QStringLiteral("job_event:") + key));
    return static_cast<int>((hash & kScheduledIdMask) | kImmediateIdBit);
}

// The event is written as given, but notificationTapFromPayload only takes the two names it knows
// as job taps.
QString jobEventNotificationPayload(const QString &event, const QString &sessionId)
{
    const Json payload{{"type", "job_event"}, {"event", json::toStd(event)}, {"session_id", json::toStd(sessionId)}};
    return json::dumpString(payload);
}

QString importReadyNotificationPayload(const QString &recordId)
{
    const Json payload{{"type", "import_ready"}, {"record_id", json::toStd(recordId)}};
    return json::dumpString(payload);
}

} // namespace norvash::mobile
