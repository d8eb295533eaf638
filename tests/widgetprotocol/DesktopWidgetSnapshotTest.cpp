// The widget snapshot's JSON form: the writer's keys and their order, the
// reader's defaults, and refusal of a snapshot as a whole.
#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"

#include "core/Errors.h"
#include "support/JsonText.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::jsonText;

// Many values differ from the reader's defaults (step4, two switches off, a class name, an
// attention count of 4), so a field lost on the way shows up in the comparison instead of being
// filled back in.
DesktopWidgetSnapshot fullWidgetSnapshot()
{
    const QDateTime today(QDate(2026, 3, 11), QTime(0, 0));
    DesktopWidgetSnapshot snapshot;
    snapshot.sessionEpoch = QStringLiteral("5b0c3c0e-8f3e-4c1d-9b43-0d6c2c7a9f10");
    // Non-zero milliseconds, so the round trip would expose a writer that drops them.
    snapshot.generatedAt = QDateTime(QDate(2026, 3, 11), QTime(9, 5, 7, 250));
    snapshot.today = today;
    snapshot.className = QStringLiteral("3학년 2반");
    snapshot.fontSize = QStringLiteral("step4");
    snapshot.settings = {true, false, true, false};
    // Runs from 8 to 21 March: i == 3 is the 11th, today, and i == 5 the 13th. The two flags fall
    // on different days, so swapping them would be noticed.
    for (int i = 0; i < 14; ++i)
        snapshot.calendarDays.append({today.addDays(i - 3), i == 3, i == 5});
    const WidgetScheduleItem next{QStringLiteral("sch-1"), QStringLiteral("s1"),
                                  QDateTime(QDate(2026, 3, 11), QTime(10, 0)), QStringLiteral("김하나"),
                                  QStringLiteral("상담")};
    snapshot.nextCounseling = next;
    // The second entry has no student id, so the writer has to produce null for it.
    snapshot.schedules = {next, {QStringLiteral("sch-2"), std::nullopt, QDateTime(QDate(2026, 3, 11), QTime(14, 30)),
                                 QStringLiteral("이두리"), QStringLiteral("진로")}};
    snapshot.todos = {{QStringLiteral("t1"), QStringLiteral("가정통신문 걷기")}};
    snapshot.students = {{QStringLiteral("s2"), 0, QStringLiteral("박세나"), QStringLiteral("present")},
                         {QStringLiteral("s1"), 1, QStringLiteral("김하나"), QStringLiteral("late")}};
    snapshot.timetable = {{1, QStringLiteral("국어")}, {2, QStringLiteral("수학")}};
    snapshot.attentionCount = 4;
    return snapshot;
}

TEST(DesktopWidgetSnapshotTest, WritesEveryKeyInOrderAndReadsItBack)
{
    const DesktopWidgetSnapshot snapshot = fullWidgetSnapshot();
    const Json json = snapshot.toJson();
    QStringList keys;
    // Relies on Json keeping insertion order; an object sorted by key would begin with
    // attentionCount.
    for (const auto &entry : json.items())
        keys << QString::fromStdString(entry.key());
    EXPECT_EQ(keys, (QStringList{"sessionEpoch", "generatedAt", "today", "className", "fontSize", "settings",
                                 "calendarDays", "nextCounseling", "schedules", "todos", "students", "timetable",
                                 "attentionCount"}));
    // Milliseconds are written even when zero, and no zone or offset is, so the reader has to take
    // the text as local time.
    EXPECT_EQ(json["generatedAt"], "2026-03-11T09:05:07.250");
    EXPECT_EQ(json["today"], "2026-03-11T00:00:00.000");
    EXPECT_EQ(json::dump(json["schedules"][1]),
              QByteArray(R"({"id":"sch-2","studentId":null,"startsAt":"2026-03-11T14:30:00.000","studentName":"이두리","label":"진로"})"));
    EXPECT_EQ(json::dump(json["settings"]),
              QByteArray(R"({"showNextCounseling":true,"showTodos":false,"showAttendance":true,"showMemo":false})"));

    // Goes through text and not just the Json object, so a value whose type changes in dump or
    // parse is caught as well.
    const DesktopWidgetSnapshot read = DesktopWidgetSnapshot::fromJson(json::parse(json::dump(json)));
    EXPECT_EQ(read, snapshot);
    // QDateTime equality compares the moment and not the time spec, so the comparison above would
    // not reveal a value read as UTC.
    EXPECT_EQ(read.generatedAt.timeSpec(), Qt::LocalTime);
}

TEST(DesktopWidgetSnapshotTest, FillsWhatIsMissing)
{
    const DesktopWidgetSnapshot read = DesktopWidgetSnapshot::fromJson(jsonText(R"({
        "sessionEpoch": "e1", "generatedAt": "2026-03-11T09:00:00.000", "today": "2026-03-11T00:00:00.000",
        "settings": {}, "calendarDays": [], "schedules": [{"id": "x", "startsAt": "2026-03-11T10:00:00.000"}],
        "todos": [], "students": [{"id": "s1", "name": "김하나"}]})"));
    // An empty settings object turns each switch on, whereas a missing one is refused in the next
    // test.
    EXPECT_EQ(read.settings, (WidgetDisplaySettings{true, true, true, true}));
    EXPECT_EQ(read.className, QString());
    EXPECT_EQ(read.fontSize, QStringLiteral("step3"));
    EXPECT_TRUE(read.timetable.isEmpty());
    EXPECT_EQ(read.nextCounseling, std::nullopt);
    EXPECT_EQ(read.attentionCount, 0);
    // A missing student id stays absent, a missing name becomes an empty string and a missing
    // label becomes 기타.
    EXPECT_EQ(read.schedules.first(), (WidgetScheduleItem{QStringLiteral("x"), std::nullopt,
                                                          QDateTime(QDate(2026, 3, 11), QTime(10, 0)), QString(),
                                                          QStringLiteral("기타")}));
    EXPECT_EQ(read.students.first(), (WidgetStudentItem{QStringLiteral("s1"), 0, QStringLiteral("김하나"),
                                                        QStringLiteral("present")}));
}

TEST(DesktopWidgetSnapshotTest, RefusesAsAWhole)
{
    const Json full = fullWidgetSnapshot().toJson();
    // Some changes reach into lists, such as calendarDays[2] and students[1], so
    // fullWidgetSnapshot must keep at least three days and two students; writing past the end
    // would grow the array and test something else. A present value of the wrong kind is refused
    // and not replaced by a default: a period of 1.5 is not cut to 1.
    const struct {
        const char *what;
        std::function<void(Json &)> change;
    } cases[] = {
        {"no students", [](Json &j) { j.erase("students"); }},
        {"a to-do without content", [](Json &j) { j["todos"][0].erase("content"); }},
        {"no settings", [](Json &j) { j.erase("settings"); }},
        {"a text switch", [](Json &j) { j["settings"]["showMemo"] = "false"; }},
        {"a day without date", [](Json &j) { j["calendarDays"][2].erase("date"); }},
        {"a start that is no date-time", [](Json &j) { j["nextCounseling"]["startsAt"] = "10시"; }},
        {"a number as text", [](Json &j) { j["students"][1]["number"] = "1"; }},
        {"a fractional period", [](Json &j) { j["timetable"][0]["period"] = 1.5; }},
        {"an epoch that is no text", [](Json &j) { j["sessionEpoch"] = 7; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so one change at a time is judged.
        Json changed = full;
        c.change(changed);
        // One bad entry deep in a list is enough to throw, and the good parts are not returned.
        EXPECT_THROW(DesktopWidgetSnapshot::fromJson(changed), FormatException);
    }
}

} // namespace
} // namespace norvash
