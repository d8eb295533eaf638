// The phone edition's value types: student labels, a reservation's title,
// reminder offsets and start, and a record's topic labels.
#include "core/Errors.h"
#include "mobile/models/CounselRecord.h"
#include "mobile/models/Schedule.h"
#include "shared/models/Student.h"

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

// Fixes the class, name and student id so that each test varies only what it checks. The default
// title equals the fallback for a blank one, so a test of that fallback has to pass its own blank
// title.
Schedule scheduleAt(const QDateTime &date, const QString &time, const QString &title = QStringLiteral("상담"),
                    ScheduleOptions options = {})
{
    return Schedule(QStringLiteral("3-2"), date, QStringLiteral("가나"), QStringLiteral("st-1"), time, title,
                    std::move(options));
}

TEST(MobileStudentTest, LabelJoinsClassAndNumberWhenPresent)
{
    struct Case {
        int number;
        QString classLabel;
        QString label;
    };
    // A number of 0 means no number, and an empty class label means no class. The dot appears only
    // when at least one of them is present, and 번 only after a real number: 7 without a class
    // gives "가나 · 7번", while class 2-1 with 0 ends at "2-1".
    const Case cases[] = {
        {7, QStringLiteral("3-2"), QStringLiteral("가나 · 3-2 7번")},
        {7, QString(), QStringLiteral("가나 · 7번")},
        {0, QString(), QStringLiteral("가나")},
        {12, QStringLiteral("2-1"), QStringLiteral("가나 · 2-1 12번")},
        {0, QStringLiteral("2-1"), QStringLiteral("가나 · 2-1")},
    };
    for (const Case &c : cases) {
        const Student student{QStringLiteral("st-1"), c.number, QStringLiteral("가나"), c.classLabel};
        EXPECT_EQ(student.label(), c.label) << c.number << ' ' << c.classLabel.toStdString();
    }
}

TEST(MobileScheduleTest, BlankTitleBecomesCounselAndOthersStayUntrimmed)
{
    const QDateTime day(QDate(2026, 3, 2), QTime(0, 0));
    // U+3000 is the full-width space, so the blank check has to cover Unicode whitespace and not
    // just ASCII spaces and tabs.
    EXPECT_EQ(scheduleAt(day, QStringLiteral("09:05"), QStringLiteral(" \t\u3000")).title(), QStringLiteral("상담"));
    EXPECT_EQ(scheduleAt(day, QStringLiteral("09:05"), QString()).title(), QStringLiteral("상담"));
    // Trimming may decide whether a title is blank but must not alter the one kept: the outer
    // spaces survive.
    EXPECT_EQ(scheduleAt(day, QStringLiteral("09:05"), QStringLiteral(" 학부모 상담 ")).title(),
              QStringLiteral(" 학부모 상담 "));
}

TEST(MobileScheduleTest, ReminderOffsetsFollowLeadAndEveningBeforeUnlessGiven)
{
    const QDateTime day(QDate(2026, 3, 2), QTime(0, 0));
    EXPECT_EQ(scheduleAt(day, QStringLiteral("09:05")).notificationMinutesBefore(), QList<int>{10});
    // The lead time comes first, then 1440 minutes, which is 24 hours: for a start at 09:05 on 2
    // March that offset falls at 09:05 on 1 March.
    EXPECT_EQ(scheduleAt(day, QStringLiteral("09:05"), QStringLiteral("상담"),
                         {.notifyMinutesBefore = 30, .remindEveningBefore = true})
                  .notificationMinutesBefore(),
              (QList<int>{30, 1440}));
    // An explicit list replaces the derived one entirely, so neither 30 nor 1440 is added to it.
    EXPECT_EQ(scheduleAt(day, QStringLiteral("09:05"), QStringLiteral("상담"),
                         {.notifyMinutesBefore = 30, .remindEveningBefore = true,
                          .notificationMinutesBefore = QList<int>{5, 60}})
                  .notificationMinutesBefore(),
              (QList<int>{5, 60}));
}

TEST(MobileScheduleTest, StartsAtTakesTheDayOfTheDateAndTheTimeText)
{
    // Any time of day on the stored date; only its calendar day counts.
    const QDateTime stored(QDate(2026, 3, 2), QTime(17, 45, 12));
    EXPECT_EQ(scheduleAt(stored, QStringLiteral("09:05")).startsAt(), QDateTime(QDate(2026, 3, 2), QTime(9, 5)));
    // Single digits are accepted for both hour and minute, so "9:5" means 09:05, not 09:50.
    EXPECT_EQ(scheduleAt(stored, QStringLiteral("9:5")).startsAt(), QDateTime(QDate(2026, 3, 2), QTime(9, 5)));

    // Each text breaks the hour:minute form in its own way: a trailing character, a third part,
    // another separator, letters, a missing minute, or nothing at all. The schedule is built
    // inside the expectation too, so a throw from the constructor would also pass.
    for (const QString &bad : {QStringLiteral("9시"), QStringLiteral("09:05:00"), QStringLiteral("09-05"),
                               QStringLiteral("aa:05"), QStringLiteral("09:"), QString()}) {
        EXPECT_THROW(scheduleAt(stored, bad).startsAt(), FormatException) << bad.toStdString();
    }
}

TEST(MobileCounselRecordTest, TopicsBecomeDisplayLabelsKeptOnceInFirstSeenOrder)
{
    const CounselRecord record(QStringLiteral("3-2"), QDateTime(QDate(2026, 3, 2), QTime(9, 0)),
                               QStringLiteral("fmt_neis"), QStringLiteral("sess-1"), QStringLiteral("녹음"),
                               QStringLiteral("가나"), QStringLiteral("st-1"),
                               {QStringLiteral("school_life"), QStringLiteral("생활지도"), QStringLiteral("academic")},
                               {.suggestedTopics = QStringList{QStringLiteral("peer"), QStringLiteral("교우관계")}});
    // Keys are turned into labels before duplicates are dropped: school_life becomes 생활지도, which
    // matches the second entry, so three inputs leave two labels.
    EXPECT_EQ(record.topics(), (QStringList{QStringLiteral("생활지도"), QStringLiteral("학업")}));
    // The suggested topics are optional, so their presence is asserted before they are
    // dereferenced.
    ASSERT_TRUE(record.suggestedTopics());
    EXPECT_EQ(*record.suggestedTopics(), QStringList{QStringLiteral("교우관계")});
    // The options above set only the suggested topics, so the status, the absent record id and the
    // empty history are defaults.
    EXPECT_EQ(record.status(), QStringLiteral("confirmed"));
    EXPECT_FALSE(record.recordId());
    EXPECT_TRUE(record.history().isEmpty());
}

} // namespace
} // namespace norvash::mobile
