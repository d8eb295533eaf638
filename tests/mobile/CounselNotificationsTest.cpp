// The pure rules of the phone's local notifications: ids, the reminder
// schedule, payloads, reading a tap back and the reminder policy.
#include "api/AppConfig.h"
#include "core/Json.h"
#include "mobile/services/CounselNotifications.h"
#include "mobile/services/CounselReminderPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace norvash::mobile {
namespace {

using Kind = CounselNotificationKind;

// Builds a local-time QDateTime with the seconds at zero, so the times in the tables below compare
// exactly with the computed fire times.
QDateTime at(int year, int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// Turns a time into ISO text, so that a failed comparison of fire times shows a readable date in
// its message.
std::string describe(const QDateTime &time)
{
    return time.toString(Qt::ISODate).toStdString();
}

// The literal numbers pin the hash itself. Notifications are looked up by these ids, so a changed
// hash must show up here even when the id functions still agree with each other.
TEST(CounselNotificationIdsTest, HashesUtf16UnitsAndKeepsTheFamiliesApart)
{
    // Expected values computed independently over the keys' UTF-16 units.
    EXPECT_EQ(_stableNotificationId(QStringLiteral("abc")), 440920331);
    // Hangul syllables are one UTF-16 unit each. Hashing the UTF-8 bytes instead would give
    // another number, and this line would catch it.
    EXPECT_EQ(_stableNotificationId(QStringLiteral("상담")), 934424232);
    // A surrogate pair counts as its two units; the hash keeps 31 bits.
    EXPECT_EQ(_stableNotificationId(QStringLiteral("😀")), 1261552824);

    // A scheduled id hashes the key made of schedule id, kind and minutes, then keeps the low 30
    // bits. The literal pins the result; the next check pins how it is reached.
    EXPECT_EQ(scheduledNotificationId(QStringLiteral("s1"), Kind::nudge, 5), 438689653);
    EXPECT_EQ(scheduledNotificationId(QStringLiteral("s1"), Kind::nudge, 5),
              _stableNotificationId(QStringLiteral("s1:nudge:5")) & 0x3FFFFFFF);
    // Shows the mask at work on a hash that has bit 30 set: 1261552824 - 1073741824 = 187811000.
    // The "s1:nudge:5" check alone would not show the bit being cleared.
    EXPECT_EQ(_stableNotificationId(QStringLiteral("😀")) & 0x3FFFFFFF, 187811000);

    // Job event ids have bit 30 set and scheduled ids have it clear, so an id of one family can't
    // equal an id of the other, even when their low 30 bits match.
    const int job = jobEventNotificationId(QStringLiteral("sess"));
    EXPECT_EQ(job, 2038867277);
    EXPECT_NE(job & 0x40000000, 0);
    // The import notice's key: "job_event:import:<record id>".
    EXPECT_EQ(jobEventNotificationId(QStringLiteral("import:r1")), 1378710557);
}

TEST(CounselNotificationPayloadTest, PayloadsAreCompactWithKeysInOrder)
{
    // The payloads are compared as text, not as parsed JSON, so a changed key order or an added
    // space fails as well as a wrong value.
    EXPECT_EQ(jobEventNotificationPayload(QStringLiteral("draft_ready"), QStringLiteral("sess")),
              QStringLiteral(R"({"type":"job_event","event":"draft_ready","session_id":"sess"})"));
    EXPECT_EQ(importReadyNotificationPayload(QStringLiteral("r1")),
              QStringLiteral(R"({"type":"import_ready","record_id":"r1"})"));
    // These words go into the payloads and the id keys and are read back from a tap. Renaming one
    // changes ids and makes stored payloads read differently.
    EXPECT_EQ(wire(Kind::longRecording), QStringLiteral("long_recording"));
    EXPECT_EQ(wire(Kind::followup), QStringLiteral("followup"));
}

// What a reminder row states about one request. Ids and payloads are left out here and pinned in
// the nudge payload test further down.
struct Expected {
    QDateTime fireAt;
    Kind kind;
    QString title;
    QString body;
};

// One row of the reminder table. The policy comes last with a default, so a row names it just when
// it needs other minutes than 5 for the nudge and 60 for the follow-up.
struct ReminderCase {
    const char *name;
    QList<CounselNotificationSchedule> schedules;
    QDateTime now;
    QList<Expected> expected;
    CounselReminderPolicy policy = {};
};

// Fills the schedule by position, so the argument order here must follow the order of the struct's
// fields. The defaults describe the common row: a named student, no one-tap, nothing recorded yet.
CounselNotificationSchedule schedule(QString id, QDateTime startsAt, QList<int> minutes, bool oneTap = false,
                                     QString name = QStringLiteral("가나"), bool handled = false)
{
    return {std::move(id), std::move(startsAt), std::move(minutes), oneTap, std::move(name), handled};
}

// Titles go by kind, with lead and start sharing the first one. A start request is told from a
// lead at zero minutes by its kind, not by its wording.
const QString kLead = QStringLiteral("상담 예약 알림");
const QString kNudge = QStringLiteral("녹음이 시작되지 않았어요");
const QString kFollowup = QStringLiteral("상담 기록 남기기");

TEST(CounselReminderScheduleTest, ReminderTable)
{
    // Most rows share this start at 10:00, so their expected times can be read off it: ten minutes
    // before is 9:50, the default nudge 10:05 and the default follow-up 11:00.
    const QDateTime start = at(2026, 3, 10, 10);
    const QDateTime morning = at(2026, 3, 10, 8);
    // An offset of 1440 is no plain subtraction: it fires at 21:00 on the day before, so a start
    // on 1 April at 9:00 reminds on 31 March at 21:00. In the row of passed times now is 10:05;
    // the nudge due at exactly 10:05 is dropped and just the 11:00 follow-up is left. Whole hours
    // are worded as hours, so 120 reads as two hours and 90 stays 90 minutes. The expected lists
    // are in order of firing, whatever the order of the offsets.
    const ReminderCase cases[] = {
        {"evening before, then ten minutes",
         {schedule("s1", start, {10, 1440})},
         at(2026, 3, 9, 20),
         {{at(2026, 3, 9, 21), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 내일 예정되어 있어요.")},
          {at(2026, 3, 10, 9, 50), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 10분 뒤 시작해요.")}}},
        {"evening before across month and year ends",
         {schedule("s1", at(2026, 4, 1, 9), {1440}), schedule("s2", at(2027, 1, 1, 9), {1440})},
         at(2026, 3, 1, 0),
         {{at(2026, 3, 31, 21), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 내일 예정되어 있어요.")},
          {at(2026, 12, 31, 21), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 내일 예정되어 있어요.")}}},
        {"one-tap at the start, with nudge and follow-up",
         {schedule("s1", start, {0}, true)},
         morning,
         {{start, Kind::start, kLead, QStringLiteral("가나 학생 상담이 지금 시작해요.")},
          {at(2026, 3, 10, 10, 5), Kind::nudge, kNudge, QStringLiteral("가나 학생 상담 — 지금 녹음할까요?")},
          {at(2026, 3, 10, 11), Kind::followup, kFollowup, QStringLiteral("가나 학생 상담 내용을 짧게 적어 둘까요?")}}},
        {"one-tap already recorded: the start alone",
         {schedule("s1", start, {0}, true, QStringLiteral("가나"), true)},
         morning,
         {{start, Kind::start, kLead, QStringLiteral("가나 학생 상담이 지금 시작해요.")}}},
        {"one-tap without offsets still starts",
         {schedule("s1", start, {}, true, QStringLiteral("가나"), true)},
         morning,
         {{start, Kind::start, kLead, QStringLiteral("가나 학생 상담이 지금 시작해요.")}}},
        {"zero without one-tap is a lead",
         {schedule("s1", start, {0})},
         morning,
         {{start, Kind::lead, kLead, QStringLiteral("가나 학생 상담이 지금 시작해요.")}}},
        {"a repeated offset once, a negative one never",
         {schedule("s1", start, {10, 10, -5})},
         morning,
         {{at(2026, 3, 10, 9, 50), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 10분 뒤 시작해요.")}}},
        {"minutes unless whole hours",
         {schedule("s1", start, {90, 120, 60, 45})},
         at(2026, 3, 10, 7),
         {{at(2026, 3, 10, 8), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 2시간 뒤 시작해요.")},
          {at(2026, 3, 10, 8, 30), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 90분 뒤 시작해요.")},
          {at(2026, 3, 10, 9), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 1시간 뒤 시작해요.")},
          {at(2026, 3, 10, 9, 15), Kind::lead, kLead, QStringLiteral("가나 학생 상담이 45분 뒤 시작해요.")}}},
        {"a blank name",
         {schedule("s1", start, {10, 0}, true, QStringLiteral(" \uFEFF"))},
         morning,
         {{at(2026, 3, 10, 9, 50), Kind::lead, kLead, QStringLiteral("예약된 상담이 10분 뒤 시작해요.")},
          {start, Kind::start, kLead, QStringLiteral("예약된 상담이 지금 시작해요.")},
          {at(2026, 3, 10, 10, 5), Kind::nudge, kNudge, QStringLiteral("예약된 상담 — 지금 녹음할까요?")},
          {at(2026, 3, 10, 11), Kind::followup, kFollowup, QStringLiteral("예약된 상담 내용을 짧게 적어 둘까요?")}}},
        {"passed times give nothing, a time equal to now included",
         {schedule("s1", start, {10, 1440, 0}, true), schedule("s2", at(2026, 3, 10, 9, 55), {5})},
         at(2026, 3, 10, 10, 5),
         {{at(2026, 3, 10, 11), Kind::followup, kFollowup, QStringLiteral("가나 학생 상담 내용을 짧게 적어 둘까요?")}}},
        {"the policy's minutes",
         {schedule("s1", start, {}, true)},
         morning,
         {{start, Kind::start, kLead, QStringLiteral("가나 학생 상담이 지금 시작해요.")},
          {at(2026, 3, 10, 10, 7), Kind::nudge, kNudge, QStringLiteral("가나 학생 상담 — 지금 녹음할까요?")},
          {at(2026, 3, 10, 10, 30), Kind::followup, kFollowup, QStringLiteral("가나 학생 상담 내용을 짧게 적어 둘까요?")}},
         {.startNudgeMinutes = 7, .followupMemoMinutes = 30}},
    };
    for (const ReminderCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 500 is far above what a row yields, so it cuts nothing here; cutting has
        // its own test below.
        const auto requests = notificationRequestsForSchedules(c.schedules, 500, c.now, c.policy);
        // The sizes must match before the loop indexes both lists with the same i.
        ASSERT_EQ(requests.size(), c.expected.size());
        for (qsizetype i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].fireAt, c.expected[i].fireAt) << describe(requests[i].fireAt);
            EXPECT_EQ(requests[i].kind, c.expected[i].kind) << i;
            EXPECT_EQ(requests[i].title, c.expected[i].title) << i;
            EXPECT_EQ(requests[i].body, c.expected[i].body) << i;
            // Checks on each request that bit 30 is clear, which keeps reminders apart from job
            // event ids.
            EXPECT_EQ(requests[i].id & 0x40000000, 0) << i;
        }
    }
}

TEST(CounselReminderScheduleTest, NudgePayloadCarriesNegatedMinutesAndIdKeyThePositive)
{
    // One offset plus one-tap gives four requests in order of time: lead at 9:50, start at 10:00,
    // nudge at 10:05 and follow-up at 11:00. The indexes below rely on that order.
    const auto requests = notificationRequestsForSchedules({schedule("s1", at(2026, 3, 10, 10), {10}, true)}, 500,
                                                           at(2026, 3, 10, 8), CounselReminderPolicy{});
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].payload, QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":10,"kind":"lead"})"));
    EXPECT_EQ(requests[0].id, scheduledNotificationId(QStringLiteral("s1"), Kind::lead, 10));
    EXPECT_EQ(requests[1].payload, QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":0,"kind":"start"})"));
    // Minutes after the start are negative in the payload, since the field counts minutes before
    // it. The id key uses the positive 5, so swapping the two forms would change the id.
    EXPECT_EQ(requests[2].payload, QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":-5,"kind":"nudge"})"));
    EXPECT_EQ(requests[2].id, 438689653); // the key "s1:nudge:5"
    EXPECT_EQ(requests[3].payload,
              QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":-60,"kind":"followup"})"));

    // Each payload reads back as a tap of its schedule and kind.
    const auto tap = notificationTapFromPayload(requests[2].payload, QStringLiteral("record_now"));
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->scheduleId, QStringLiteral("s1"));
    EXPECT_EQ(tap->kind, Kind::nudge);
    // The sign survives the round trip: a reader of the tap sees -5, not the 5 of the id key.
    EXPECT_EQ(tap->notifyMinutesBefore, -5);
    EXPECT_EQ(tap->actionId, QStringLiteral("record_now"));
}

TEST(CounselReminderScheduleTest, KeepsTheEarliestUpToTheLimitWithTiesById)
{
    // 300 schedules over 35 days, two offsets each: 600 due, eight or nine
    // sharing each fire time, so the limit falls among equal times.
    QList<CounselNotificationSchedule> schedules;
    // 300 is 8 * 35 + 20, so the first 20 days get nine schedules and the other 15 get eight. With
    // offsets 10 and 20, a day has one group at 9:40 and one at 9:50.
    for (int i = 0; i < 300; ++i)
        schedules.append(schedule(QStringLiteral("s%1").arg(i),
                                  QDateTime(QDate(2026, 3, 10).addDays(i % 35), QTime(10, 0)), {10, 20}));
    // Now lies before the first day, so no request is dropped as passed and the count stays at
    // 600.
    const QDateTime now = at(2026, 3, 9, 0);

    const auto all = notificationRequestsForSchedules(schedules, 1000, now, {});
    ASSERT_EQ(all.size(), 600);
    // Equal fire times are ordered by id. Without that second key, which requests survive the
    // limit would depend on the order of the input.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto &a, const auto &b) {
        return a.fireAt < b.fireAt || (a.fireAt == b.fireAt && a.id < b.id);
    }));
    // Guards the test's own data. The first 20 days hold 360 requests and later days 16 each, so
    // indexes 499 and 500 are places 11 and 12 of one day, both in its 9:50 group.
    ASSERT_EQ(all[499].fireAt, all[500].fireAt);
    // The limit must cut after sorting. Cutting the input first would keep whichever schedules
    // happened to come first, not the earliest ones.
    const auto kept = notificationRequestsForSchedules(schedules, 500, now, {});
    EXPECT_EQ(kept, all.mid(0, 500));
    EXPECT_TRUE(notificationRequestsForSchedules(schedules, 0, now, {}).isEmpty());
}

// One row of the tap table. An expected value of nullopt means that the payload must be refused as
// a whole, not read in part.
struct TapCase {
    const char *name;
    std::optional<QString> payload;
    std::optional<QString> actionId;
    std::optional<NotificationTap> expected;
};

// Builds the expected tap of a reminder. The job and import fields stay at their defaults, and the
// whole-struct comparison below therefore also checks that reading a reminder leaves them alone.
NotificationTap counselTap(QString scheduleId, std::optional<qint64> minutes, Kind kind,
                           std::optional<QString> actionId = std::nullopt)
{
    NotificationTap tap;
    tap.scheduleId = std::move(scheduleId);
    tap.notifyMinutesBefore = minutes;
    tap.kind = kind;
    tap.actionId = std::move(actionId);
    return tap;
}

TEST(NotificationTapTest, TapTable)
{
    // The expected job and import taps set no action id, although some of their rows pass one.
    // This pins that an action counts for reminders and is dropped for the other types.
    NotificationTap job;
    job.event = QStringLiteral("draft_ready");
    job.sessionId = QStringLiteral("sess");
    NotificationTap topics = job;
    topics.event = QStringLiteral("topic_suggestion_ready");
    NotificationTap imported;
    imported.recordId = QStringLiteral("r1");
    const QString record = QStringLiteral("record_now");

    // Refusal and fallback are kept apart. Broken JSON, a missing session or record, and a lead
    // without a schedule give no tap. An unknown kind falls back to lead, and minutes that are
    // text or a fraction are left unset while the tap stays: 10.5 is not cut to 10. A long
    // recording is accepted with an empty schedule id.
    const TapCase cases[] = {
        {"no payload", std::nullopt, record, std::nullopt},
        {"empty payload", QString(), record, std::nullopt},
        {"not JSON", QStringLiteral("{scheduleId: s1"), record, std::nullopt},
        {"not an object", QStringLiteral(R"(["s1"])"), record, std::nullopt},
        {"nested too deeply", QString(400, u'[') + QString(400, u']'), record, std::nullopt},
        {"a lone surrogate escape", QStringLiteral(R"({"scheduleId":"\ud800","kind":"lead"})"), record, std::nullopt},
        {"job draft", QStringLiteral(R"({"type":"job_event","event":"draft_ready","session_id":"sess"})"), record, job},
        {"job topics", QStringLiteral(R"({"type":"job_event","event":"topic_suggestion_ready","session_id":"sess"})"),
         std::nullopt, topics},
        {"job of another event", QStringLiteral(R"({"type":"job_event","event":"done","session_id":"sess"})"),
         std::nullopt, std::nullopt},
        {"job without a session", QStringLiteral(R"({"type":"job_event","event":"draft_ready","session_id":""})"),
         std::nullopt, std::nullopt},
        {"job with a numeric session", QStringLiteral(R"({"type":"job_event","event":"draft_ready","session_id":7})"),
         std::nullopt, std::nullopt},
        {"import", QStringLiteral(R"({"type":"import_ready","record_id":"r1"})"), record, imported},
        {"import without a record", QStringLiteral(R"({"type":"import_ready"})"), std::nullopt, std::nullopt},
        {"lead with action", QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":10,"kind":"lead"})"),
         record, counselTap("s1", 10, Kind::lead, record)},
        {"follow-up memo", QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":-60,"kind":"followup"})"),
         QStringLiteral("write_memo"), counselTap("s1", -60, Kind::followup, QStringLiteral("write_memo"))},
        {"long recording without a schedule", QStringLiteral(R"({"scheduleId":"","kind":"long_recording"})"),
         std::nullopt, counselTap("", std::nullopt, Kind::longRecording)},
        {"lead without a schedule", QStringLiteral(R"({"scheduleId":"","kind":"lead"})"), std::nullopt, std::nullopt},
        {"no schedule key", QStringLiteral(R"({"kind":"start"})"), std::nullopt, std::nullopt},
        {"numeric schedule id", QStringLiteral(R"({"scheduleId":5})"), std::nullopt, std::nullopt},
        {"unknown kind is a lead", QStringLiteral(R"({"scheduleId":"s1","kind":"mystery"})"), std::nullopt,
         counselTap("s1", std::nullopt, Kind::lead)},
        {"minutes as text or fraction are none",
         QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":"10","kind":"start"})"), std::nullopt,
         counselTap("s1", std::nullopt, Kind::start)},
        {"fractional minutes", QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":10.5})"), std::nullopt,
         counselTap("s1", std::nullopt, Kind::lead)},
    };
    for (const TapCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto tap = notificationTapFromPayload(c.payload, c.actionId);
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(tap.has_value(), c.expected.has_value());
        if (tap) {
            EXPECT_TRUE(*tap == *c.expected);
        }
    }
}

TEST(CounselReminderPolicyTest, ReadsEachMinuteOrFallsBack)
{
    // Numbers may come as text: "7" reads as 7. A negative value falls back to the default, so -1
    // gives 60, and a fraction is cut, not rounded, so 90.8 gives 90.
    const auto config = AppConfig::fromJson(Json{{"config",
                                                  {{"reminder.start_nudge_minutes", "7"},
                                                   {"reminder.followup_memo_minutes", -1},
                                                   {"recording.long_running_prompt_minutes", 90.8}}}});
    EXPECT_EQ(CounselReminderPolicy::fromConfig(config),
              (CounselReminderPolicy{.startNudgeMinutes = 7, .followupMemoMinutes = 60, .longRecordingMinutes = 90}));
    // The positional values are nudge, follow-up and long recording. An empty config and no config
    // at all must give the same defaults.
    EXPECT_EQ(CounselReminderPolicy::fromConfig(AppConfig()), (CounselReminderPolicy{5, 60, 60}));
    EXPECT_EQ(CounselReminderPolicy::fromConfig(std::nullopt), (CounselReminderPolicy{5, 60, 60}));
}

} // namespace
} // namespace norvash::mobile
