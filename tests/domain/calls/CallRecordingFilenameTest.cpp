/*
 * Checks how the file name of a call recording is turned into the other party, the call time and
 * the labels shown for them. Paths go through a strict parser that wants a name, a date and a time
 * in fixed places, and through a looser search for a time stamp that names from other recorders
 * can satisfy. Where a name yields no time, the fallback passed in is expected back. Results that
 * depend on today get a virtual clock fixed at 10:00 on 7 March 2024, so the expected values hold
 * on whatever day the tests run.
 */
#include "domain/calls/CallRecordingFilename.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

QDateTime local(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Thursday 7 March 2024, 10:00 in Seoul.
VirtualClock clockAtMarch7()
{
    return VirtualClock(local(2024, 3, 7, 10, 0));
}

} // namespace

TEST(CallRecordingFilename, PhoneNamesGiveTheOtherPartyAndTheCallTime)
{
    const QDateTime fallback = local(2020, 1, 1, 0, 0);
    struct Case {
        const char16_t *path;
        std::optional<QString> who;
        QDateTime when;
    };
    // Years have two digits and are read as 20xx, so 991231 means 31 December 2099. The leading
    // call words are dropped whatever their case, folders go with either kind of slash, and the
    // extension may be missing. One bad part refuses the whole name: 30 February or hour 24 loses
    // the other party as well as the time.
    const Case cases[] = {
        {u"통화 녹음 홍길동_240305_153012.m4a", QStringLiteral("홍길동"), local(2024, 3, 5, 15, 30, 12)},
        {u"C:\\Users\\t\\Call recording 010-1234-5678_240305_090000.amr", QStringLiteral("010-1234-5678"),
         local(2024, 3, 5, 9, 0)},
        {u"/sdcard/Recordings/CALL RECORDING  김민준 어머니 _991231_235959", QStringLiteral("김민준 어머니"),
         local(2099, 12, 31, 23, 59, 59)},
        {u"통화 이서연_240305_153012.m4a", QStringLiteral("이서연"), local(2024, 3, 5, 15, 30, 12)},
        {u"a_b_240305_153012.x.m4a", std::nullopt, fallback}, // two dots after the time
        {u"홍길동_240230_153012.m4a", std::nullopt, fallback},
        {u"홍길동_240305_240000.m4a", std::nullopt, fallback},
        {u"_240305_153012.m4a", std::nullopt, fallback},
        {u"홍길동_2403_153012.m4a", std::nullopt, fallback},
        {u"", std::nullopt, fallback},
    };
    for (const Case &c : cases) {
        // No length is passed, so fromUtf16 reads up to the terminating zero that each of these
        // literals carries.
        const QString path = QString::fromUtf16(c.path);
        SCOPED_TRACE(path.toStdString());
        const CallRecordingFilename parsed = parseCallRecordingFilename(path, fallback);
        EXPECT_EQ(parsed.who, c.who);
        EXPECT_EQ(parsed.when, c.when);
    }
}

TEST(CallRecordingFilename, WhoLabelsFormatDomesticNumbers)
{
    struct Case {
        std::optional<QString> who;
        QString label;
        bool isNumber;
    };
    // Grouping follows the area code: 02 takes two digits, so 0212345678 becomes 02-1234-5678,
    // while 031 takes three and gives 031-123-4567. A number with a plus sign keeps its own
    // spacing. A plus without digits is no number, and blank text, including the ideographic space
    // U+3000, gets the same placeholder as no value.
    const Case cases[] = {
        {QStringLiteral("01012345678"), QStringLiteral("010-1234-5678"), true},
        {QStringLiteral(" 010 1234 5678 "), QStringLiteral("010-1234-5678"), true},
        {QStringLiteral("0311234567"), QStringLiteral("031-123-4567"), true},
        {QStringLiteral("0212345678"), QStringLiteral("02-1234-5678"), true},
        {QStringLiteral("02-123-4567"), QStringLiteral("02-123-4567"), true},
        {QStringLiteral("+82 10-1234-5678"), QStringLiteral("+82 10-1234-5678"), true},
        {QStringLiteral("1588-1234"), QStringLiteral("1588-1234"), true},
        {QStringLiteral(" 홍길동 어머니 "), QStringLiteral("홍길동 어머니"), false},
        {QStringLiteral("010-1234-567８"), QStringLiteral("010-1234-567８"), false}, // a full-width digit
        {QStringLiteral("+"), QStringLiteral("+"), false},
        {QStringLiteral(" \u3000"), QStringLiteral("이름 모름"), false},
        {std::nullopt, QStringLiteral("이름 모름"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(callRecordingWhoLabel(c.who), c.label);
        EXPECT_EQ(callRecordingWhoIsNumber(c.who), c.isNumber);
    }
}

TEST(CallRecordingFilename, WhenLabelsAreRelativeToToday)
{
    const VirtualClock clock = clockAtMarch7();
    // Hours run on a twelve-hour clock: 15:07 becomes 3:07 in the afternoon, and hour 0 is written
    // as 12 in the morning.
    EXPECT_EQ(callRecordingWhenLabel(local(2024, 3, 7, 15, 7), clock), QStringLiteral("오늘 오후 3:07"));
    EXPECT_EQ(callRecordingWhenLabel(local(2024, 3, 7, 0, 0), clock), QStringLiteral("오늘 오전 12:00"));
    // Yesterday means the calendar day before, not the last 24 hours: 00:05 on the 6th lies almost
    // 34 hours before the clock's time.
    EXPECT_EQ(callRecordingWhenLabel(local(2024, 3, 6, 0, 5), clock), QStringLiteral("어제 오전 12:05"));
    EXPECT_EQ(callRecordingWhenLabel(local(2024, 3, 6, 23, 59), clock), QStringLiteral("어제 오후 11:59"));
    // Two days back there is no relative word, only the date with its weekday, and the same goes
    // for tomorrow. The year is left out even when it differs from the clock's.
    EXPECT_EQ(callRecordingWhenLabel(local(2024, 3, 5, 15, 7), clock), QStringLiteral("3월 5일 (화) 오후 3:07"));
    EXPECT_EQ(callRecordingWhenLabel(local(2023, 12, 31, 12, 0), clock), QStringLiteral("12월 31일 (일) 오후 12:00"));
    EXPECT_EQ(callRecordingWhenLabel(local(2024, 3, 8, 9, 0), clock), QStringLiteral("3월 8일 (금) 오전 9:00"));

    EXPECT_EQ(callImportLabel(QStringLiteral("통화 녹음 01012345678_240306_201500.m4a"), clock),
              QStringLiteral("010-1234-5678 · 어제 오후 8:15"));
    // A name without a call time gives no label at all.
    EXPECT_EQ(callImportLabel(QStringLiteral("회의 녹음.m4a"), clock), std::nullopt);
}

TEST(CallRecordingFilename, CallTimesAreFoundInOtherRecorderNames)
{
    const VirtualClock clock = clockAtMarch7();
    struct Case {
        const char16_t *path;
        std::optional<QDateTime> time;
    };
    // Of two valid stamps in one name the later in the text counts. The upper bound moves with the
    // clock: at 10:00 on 7 March, 09:59:59 on the 8th still passes and 10:00:00 does not. The row
    // with fifteen digits in a row has one more than a full date and time take.
    const Case cases[] = {
        {u"Recording_20240305_153012.m4a", local(2024, 3, 5, 15, 30, 12)},
        {u"rec 20240305153012.m4a", local(2024, 3, 5, 15, 30, 12)},
        {u"D:\\녹음\\2024-03-05 15.30.12.mp3", local(2024, 3, 5, 15, 30, 12)},
        {u"2024-03-05T15:30:12.wav", local(2024, 3, 5, 15, 30, 12)},
        {u"240305-153012.wav", local(2024, 3, 5, 15, 30, 12)},
        {u"20240305_153012_20240306_101010.m4a", local(2024, 3, 6, 10, 10, 10)},
        {u"20240305_153012_20241306_101010.m4a", local(2024, 3, 5, 15, 30, 12)}, // month 13 falls back to the earlier one
        {u"20240308_095959.m4a", local(2024, 3, 8, 9, 59, 59)}, // within a day ahead
        {u"20240308_100000.m4a", std::nullopt},                 // a whole day ahead
        {u"20241305_153012.m4a", std::nullopt},
        {u"20240230_153012.m4a", std::nullopt},
        {u"199912311200001.m4a", std::nullopt},
        {u"123420240305153012.m4a", std::nullopt}, // digits right before the date
        {u"19990305_153012.m4a", std::nullopt},    // before 2000
        {u"memo.m4a", std::nullopt},
    };
    const QDateTime fallback = local(2020, 1, 1, 0, 0);
    for (const Case &c : cases) {
        const QString path = QString::fromUtf16(c.path);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(callTimeFromFileName(path, clock), c.time);
        // The import time must agree with the search: the same time when one is found, otherwise
        // the fallback.
        EXPECT_EQ(callImportTime(path, fallback, clock), c.time.value_or(fallback));
    }
}

TEST(CallRecordingFilename, OddCharactersDoNotHideTheName)
{
    QString path = QStringLiteral("x홍길동_240305_153012.m4a");
    // A high surrogate followed by a Hangul syllable is not valid UTF-16. QRegularExpression
    // checks its subject for that by default and then matches nothing, so a pattern run on the raw
    // name would lose both the name and the time.
    path[0] = QChar(0xD800);
    const CallRecordingFilename parsed = parseCallRecordingFilename(path, std::nullopt);
    ASSERT_TRUE(parsed.who.has_value());
    // One surrogate and three syllables make four UTF-16 units, so nothing in front of the first
    // underscore may be dropped.
    EXPECT_EQ(parsed.who->size(), 4);
    EXPECT_EQ(parsed.when, local(2024, 3, 5, 15, 30, 12));
    EXPECT_EQ(callTimeFromFileName(path, clockAtMarch7()), local(2024, 3, 5, 15, 30, 12));
}
