/*
 * Checks that readLocalTimeZoneOnce changes no local time, whatever TZ held before. Each case sets
 * or clears TZ, takes a view of the local time, makes the call and compares a second view with the
 * first. TZ belongs to the whole process, so it is restored after each case.
 */
#include "core/LocalTimeZone.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>

#include <time.h>

using namespace norvash;

namespace {

// Puts TZ back as it was (set or unset) when the test ends.
class TzRestorer {
public:
    TzRestorer()
    {
        if (qEnvironmentVariableIsSet("TZ"))
            m_saved = qgetenv("TZ");
    }
    ~TzRestorer()
    {
        if (m_saved)
            qputenv("TZ", *m_saved);
        else
            qunsetenv("TZ");
        // The C library keeps its own reading of TZ, so it has to be told about the change.
        tzset();
    }

private:
    // None means TZ was not set. That differs from an empty value, which stands for UTC, while an
    // unset TZ selects the machine's own zone.
    std::optional<QByteArray> m_saved;
};

struct LocalView {
    QByteArray zoneId;
    int summerOffset;
    int winterOffset;
    QString summerText;
};

// Takes one moment in July 2026 and one in December 2025, so that a zone is compared with and
// without daylight saving. In Berlin the two offsets are 7200 and 3600 seconds.
LocalView localView()
{
    const QDateTime summer = QDateTime::fromSecsSinceEpoch(1783000000, Qt::LocalTime);
    const QDateTime winter = QDateTime::fromSecsSinceEpoch(1767000000, Qt::LocalTime);
    return {QTimeZone::systemTimeZoneId(), summer.offsetFromUtc(), winter.offsetFromUtc(),
            summer.toString(Qt::ISODate)};
}

} // namespace

TEST(LocalTimeZone, ReadingTheZoneOnceKeepsEveryLocalTime)
{
#if !defined(Q_OS_LINUX)
    GTEST_SKIP() << "only the Linux C library re-reads its zone file";
#endif
    struct Case {
        const char *name;
        std::optional<QByteArray> tz;
        // TZ after the call; none when it must stay unset.
        std::optional<QByteArray> expectedTz;
    };
    // On a machine without this file there is nothing to name, so TZ must stay unset.
    const bool zoneFile = QFileInfo::exists(QStringLiteral("/etc/localtime"));
    const Case cases[] = {
        {"unset: the machine's zone file, named", std::nullopt,
         zoneFile ? std::optional<QByteArray>(":/etc/localtime") : std::nullopt},
        {"a zone named by the user stays", QByteArray("Europe/Berlin"), QByteArray("Europe/Berlin")},
        {"an empty TZ (UTC) stays", QByteArray(""), QByteArray("")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so that TZ is put back before the next case starts.
        TzRestorer restore;
        if (c.tz)
            qputenv("TZ", *c.tz);
        else
            qunsetenv("TZ");
        tzset();
        const LocalView before = localView();

        readLocalTimeZoneOnce();

        // Asks whether TZ is set and not whether it has text, since the empty TZ of the last case
        // must stay set.
        ASSERT_EQ(qEnvironmentVariableIsSet("TZ"), c.expectedTz.has_value());
        if (c.expectedTz)
            EXPECT_EQ(qgetenv("TZ"), *c.expectedTz);
        const LocalView after = localView();
        EXPECT_EQ(after.zoneId, before.zoneId);
        EXPECT_EQ(after.summerOffset, before.summerOffset);
        EXPECT_EQ(after.winterOffset, before.winterOffset);
        EXPECT_EQ(after.summerText, before.summerText);
    }
}
