/*
 * Checks the value type for one imported chat message and the two functions that reduce a list of
 * them to a body text and a single point in time. Messages are built by a local helper and varied
 * through copyWith, which leaves the source as it was. Both functions skip messages that are not
 * included, and both depend on the order of the list: the body follows it, and the time comes from
 * the last message in it that has a date.
 */
#include "domain/chat/ImportedChatMessage.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Gives the date as midnight of the day and leaves the time of day in its own text, because the
// two arrive separately and either may be absent. The sender starts as unknown; tests that need a
// role set it with copyWith.
ImportedChatMessage message(std::optional<QDate> day, std::optional<QString> time, QString text, bool included = true)
{
    std::optional<QDateTime> date;
    if (day)
        date = QDateTime(*day, QTime(0, 0));
    return ImportedChatMessage(date, std::move(time), ChatSender::unknown, QStringLiteral("김선생"), std::move(text),
                               included);
}

} // namespace

TEST(ImportedChatMessage, CopyWithReplacesOnlyTheGivenValues)
{
    const ImportedChatMessage original = message(QDate(2024, 3, 5), QStringLiteral("15:07"), QStringLiteral("안녕"));
    const ImportedChatMessage copy = original.copyWith({.sender = ChatSender::teacher});
    EXPECT_EQ(copy.sender(), ChatSender::teacher);
    // Setting the one changed value back must give a message equal to the original, which would
    // fail if copyWith had touched another compared value.
    EXPECT_EQ(copy.copyWith({.sender = ChatSender::unknown}), original);
    // Designated initializers must follow the declaration order of the members, so included has to
    // stay in front of text here.
    const ImportedChatMessage excluded = original.copyWith({.included = false, .text = QStringLiteral("고침")});
    EXPECT_FALSE(excluded.included());
    EXPECT_EQ(excluded.text(), QStringLiteral("고침"));
    EXPECT_EQ(excluded.time(), original.time());
}

TEST(ImportedChatMessage, AssembledBodyHasADateLinePerDayAndALinePerIncludedMessage)
{
    const QList<ImportedChatMessage> messages{
        message(QDate(2024, 3, 5), QStringLiteral(" 15:07 "), QStringLiteral(" 안녕하세요\n반갑습니다 ")).copyWith({.sender = ChatSender::teacher}),
        message(QDate(2024, 3, 5), QStringLiteral("15:08"), QStringLiteral("빠짐"), false),
        message(std::nullopt, QString(), QStringLiteral("날짜 없음")).copyWith({.sender = ChatSender::other}),
        message(QDate(2024, 3, 6), std::nullopt, QStringLiteral("네")).copyWith({.sender = ChatSender::parent}),
    };
    // Roles are printed instead of the sender's name. Time and text lose their outer spaces, but
    // the line break inside the text stays. The undated message starts no new day and remains
    // under 5 March, and its empty time leaves no gap before the role.
    EXPECT_EQ(assembleChatBody(messages), QStringLiteral("2024년 3월 5일\n"
                                                         "15:07 교사: 안녕하세요\n반갑습니다\n"
                                                         "기타: 날짜 없음\n"
                                                         "\n"
                                                         "2024년 3월 6일\n"
                                                         "학부모: 네"));
    EXPECT_EQ(assembleChatBody({message(QDate(2024, 3, 5), std::nullopt, QStringLiteral("x"), false)}), QString());
}

TEST(ImportedChatMessage, OccurredAtTakesTheLastDatedIncludedMessage)
{
    const QDateTime fallback(QDate(2020, 1, 1), QTime(9, 0));
    struct Case {
        std::optional<QString> time;
        QDateTime expected;
    };
    const QDate day(2024, 3, 5);
    // An hour alone counts as a full hour, seconds are ignored, and text that cannot be read, like
    // a missing time, gives midnight. Minutes above 59 carry over: 23:75 is 24 hours and 15
    // minutes, so 00:15 on the next day.
    const Case cases[] = {
        {QStringLiteral("14:30"), QDateTime(day, QTime(14, 30))},
        {QStringLiteral("14"), QDateTime(day, QTime(14, 0))},
        {QStringLiteral("3시"), QDateTime(day, QTime(0, 0))},
        {QStringLiteral("9:5:59"), QDateTime(day, QTime(9, 5))},
        {std::nullopt, QDateTime(day, QTime(0, 0))},
        {QStringLiteral("23:75"), QDateTime(day.addDays(1), QTime(0, 15))}, // rolls over, never invalid
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time.value_or(QStringLiteral("<none>")).toStdString());
        // The two rows after the wanted one are traps: one has a time but no date, the other a
        // later date but is excluded.
        const QList<ImportedChatMessage> messages{
            message(QDate(2024, 3, 1), QStringLiteral("08:00"), QStringLiteral("earlier")),
            message(day, c.time, QStringLiteral("last dated")),
            message(std::nullopt, QStringLiteral("10:00"), QStringLiteral("undated")),
            message(QDate(2024, 3, 9), QStringLiteral("10:00"), QStringLiteral("excluded"), false),
        };
        EXPECT_EQ(chatOccurredAt(messages, fallback), c.expected);
    }
    // A time without a date cannot place the chat, so 10:00 is ignored and the fallback comes back
    // whole.
    EXPECT_EQ(chatOccurredAt({message(std::nullopt, QStringLiteral("10:00"), QStringLiteral("x"))}, fallback), fallback);
}
