/*
 * Pins the update rules with plain values, without a widget or a network call. Version strings are
 * parsed and ordered first. The `desktop.update` feed is then read against a running version with
 * those comparisons, and finally the state getters and the dialog rule are checked on states built
 * by hand. Many tests walk a table of cases and stream the row's name or text, so a failure tells
 * which row broke. The loopback switch of UrlLauncher is process-wide, so the test that changes it
 * turns it off at its end.
 */
#include "core/Errors.h"
#include "desktop/updates/DesktopUpdateInfo.h"
#include "desktop/updates/DesktopUpdateState.h"
#include "desktop/updates/SemanticVersion.h"
#include "platform/RunningVersion.h"
#include "platform/UrlLauncher.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

// --- versions --------------------------------------------------------------------------------

TEST(SemanticVersionTest, ParsesOnlyThreeNumbersWithOptionalPrefixPrereleaseAndBuild)
{
    // `parsed` is the text that toString() should give back, which can be shorter than the input;
    // nullopt means the whole input is refused.
    struct Case {
        const char *text;
        std::optional<QString> parsed;
    };
    // One leading v, outer whitespace and a byte order mark are dropped. A build is accepted but
    // left out of toString(), so "1.0.64+70" comes back as "1.0.64". A hyphen or plus with nothing
    // after it is refused. The byte order mark is a literal of its own because a hex escape takes
    // in the hex digits that follow it, so \xBF would swallow the 1.
    const Case cases[] = {
        {"v1.2.3", QStringLiteral("1.2.3")},
        {"V1.2.3", QStringLiteral("1.2.3")},
        {" 1.2.3 ", QStringLiteral("1.2.3")},
        {"\xEF\xBB\xBF" "1.2.3\t", QStringLiteral("1.2.3")},
        {"1.0.64+70", QStringLiteral("1.0.64")},
        {"1.0.0-beta.11+build.7", QStringLiteral("1.0.0-beta.11")},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.x", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"1.2.3+", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<SemanticVersion> version = SemanticVersion::tryParse(QString::fromUtf8(c.text));
        // An assertion rather than an expectation, because the next lines dereference `c.parsed`,
        // which is empty in the rows that must be refused.
        ASSERT_EQ(version.has_value(), c.parsed.has_value()) << c.text;
        if (version) {
            EXPECT_EQ(version->toString(), *c.parsed) << c.text;
        }
    }
    // The empty part between two dots is kept as an identifier of its own, so "a..b" gives three
    // entries and not two.
    EXPECT_EQ(SemanticVersion::tryParse(QStringLiteral("1.0.0-a..b"))->prerelease,
              (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
}

// A malformed version yields nullopt, but a well-formed one whose number doesn't fit 64 bits
// throws. The exception passes through the comparison and through the feed reader, so their
// callers meet it too.
TEST(SemanticVersionTest, ANumberBeyondSixtyFourBitsFailsWhatParsesIt)
{
    EXPECT_THROW(SemanticVersion::tryParse(QStringLiteral("99999999999999999999.0.0")), FormatException);
    // The oversized number sits in the minor place of the second argument, so neither the major
    // number nor the first argument is special.
    EXPECT_THROW(compareDesktopRelease(QStringLiteral("1.0.0"), QStringLiteral("1.99999999999999999999.0")),
                 FormatException);
    // The minimum is well formed here, so the exception comes from the latest version. A text such
    // as "soon" in the same place gives configError instead, as the feed test below shows.
    EXPECT_THROW(DesktopUpdateInfo::fromConfig(
                     Json{{"desktop.update",
                           Json{{"windows", Json{{"latest_version", "99999999999999999999.0.0"},
                                                 {"min_supported_version", "1.0.0"}}}}}},
                     QStringLiteral("1.0.0"), std::nullopt),
                 FormatException);
    // This is the largest value a qint64 holds, so the limit itself still parses.
    EXPECT_EQ(SemanticVersion::tryParse(QStringLiteral("9223372036854775807.0.0"))->major,
              std::numeric_limits<qint64>::max());
}

// Compares each entry with each other one in both directions and with itself, 11 × 11 = 121 pairs,
// so an order that holds only between neighbours or only one way round fails.
TEST(SemanticVersionTest, PrereleasesRankInTheirOrder)
{
    const QStringList ascending{
        QStringLiteral("1.0.0-alpha"), QStringLiteral("1.0.0-alpha.1"), QStringLiteral("1.0.0-alpha.beta"),
        QStringLiteral("1.0.0-beta"),  QStringLiteral("1.0.0-beta.2"),  QStringLiteral("1.0.0-beta.11"),
        QStringLiteral("1.0.0-rc.1"),  QStringLiteral("1.0.0"),         QStringLiteral("1.0.1"),
        QStringLiteral("1.1.0"),       QStringLiteral("2.0.0")};
    for (qsizetype i = 0; i < ascending.size(); ++i)
        for (qsizetype j = 0; j < ascending.size(); ++j) {
            // The position in the list gives the expected sign: "beta.2" at 4 and "beta.11" at 5
            // give -1, because 2 is below 11 as a number although "11" sorts before "2" as text.
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            const std::optional<int> order = compareReleaseVersions(ascending.at(i), ascending.at(j));
            ASSERT_TRUE(order.has_value());
            // Both sides are reduced to a sign, so the comparison is free to return any negative
            // or positive number.
            EXPECT_EQ(*order < 0 ? -1 : (*order > 0 ? 1 : 0), expected) << qPrintable(ascending.at(i)) << " vs " << qPrintable(ascending.at(j));
        }
    // Numbers by value, hexadecimal and signed ones included; numbers below text.
    EXPECT_LT(*compareReleaseVersions(QStringLiteral("1.0.0-0x0a"), QStringLiteral("1.0.0-11")), 0);
    // The first hyphen starts the prerelease and the second belongs to it, so the identifier is
    // -1, which ranks below 0.
    EXPECT_LT(*compareReleaseVersions(QStringLiteral("1.0.0--1"), QStringLiteral("1.0.0-0")), 0);
    // In a prerelease a number too long for 64 bits doesn't throw as it does in the three main
    // numbers; it still ranks above 1.
    EXPECT_GT(*compareReleaseVersions(QStringLiteral("1.0.0-99999999999999999999"), QStringLiteral("1.0.0-1")), 0);
    // Letters compare by character code, so B (66) comes before a (97).
    EXPECT_LT(*compareReleaseVersions(QStringLiteral("1.0.0-B"), QStringLiteral("1.0.0-a")), 0);
    // Two numbers are not a version, so there is no order at all. The result has to be checked
    // before it is dereferenced.
    EXPECT_EQ(compareReleaseVersions(QStringLiteral("1.0"), QStringLiteral("1.0.0")), std::nullopt);
}

TEST(SemanticVersionTest, DesktopReleasesCompareBuildNumbersOnlyWhenBothCarryOne)
{
    struct Case {
        const char *a;
        const char *b;
        std::optional<int> order;
    };
    // The build counts only when the three numbers tie and both builds are numbers that fit: 64
    // against 70 gives -1, while a missing build, "build.7" or one of twenty digits leaves the tie
    // at 0 without throwing. "1.0.63+99" stays below "1.0.64+1" because the patch number decides
    // first.
    const Case cases[] = {
        {"1.0.64+64", "1.0.64+70", -1},
        {"1.0.64+70", "1.0.64+64", 1},
        {"1.0.64", "1.0.64+70", 0},
        {"1.0.64+build.7", "1.0.64+70", 0},
        {"1.0.64+70 ", "1.0.64+70", 0},
        {"1.0.64+99999999999999999999", "1.0.64+1", 0},
        {"1.0.63+99", "1.0.64+1", -1},
        {"1.0.64+1", "", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<int> order =
            compareDesktopRelease(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // Checked before the sign, since `c.order` is empty in the row whose second version is
        // empty.
        ASSERT_EQ(order.has_value(), c.order.has_value()) << c.a << " vs " << c.b;
        if (order) {
            EXPECT_EQ(*order < 0 ? -1 : (*order > 0 ? 1 : 0), *c.order) << c.a << " vs " << c.b;
        }
    }
}

TEST(SemanticVersionTest, TheLatestVersionLabelPutsTheBuildInBrackets)
{
    // The text is cut at its first plus, so "1.0.70+a+b" becomes "1.0.70 (a+b)". With nothing
    // before or after the plus it is returned unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"1.0.70+70", "1.0.70 (70)"}, {"1.0.70+", "1.0.70+"}, {"+70", "+70"}, {"1.0.70", "1.0.70"},
        {"1.0.70+a+b", "1.0.70 (a+b)"}};
    for (const auto &[latest, label] : cases) {
        // The label is taken from `latestVersion` alone, so the info is filled by hand and may
        // hold text that is not a valid version, such as "+70".
        DesktopUpdateInfo info;
        info.latestVersion = QString::fromUtf8(latest);
        EXPECT_EQ(info.latestVersionLabel(), QString::fromUtf8(label)) << latest;
    }
}

TEST(RunningVersionTest, SplitsTheProductVersionAtItsFirstPlus)
{
    struct Case {
        const char *product;
        const char *version;
        const char *build;
        const char *text;
    };
    // Whatever follows the first plus is the build, further plus signs included. A trailing plus
    // leaves the build empty, and text() then drops the sign, unlike latestVersionLabel(), which
    // returns "1.0.70+" as it came.
    const Case cases[] = {
        {"1.0.64+64", "1.0.64", "64", "1.0.64+64"},
        {"1.0.64", "1.0.64", "", "1.0.64"},
        {"1.0.64+", "1.0.64", "", "1.0.64"},
        {"1.0.64+64+1", "1.0.64", "64+1", "1.0.64+64+1"},
    };
    for (const Case &c : cases) {
        const RunningVersionInfo info = FixedRunningVersion(QString::fromUtf8(c.product)).read();
        EXPECT_EQ(info.version, QString::fromUtf8(c.version)) << c.product;
        EXPECT_EQ(info.build, QString::fromUtf8(c.build)) << c.product;
        EXPECT_EQ(info.text(), QString::fromUtf8(c.text)) << c.product;
    }
    // This build's own: the project's version and its build number.
    const RunningVersionInfo running = RunningVersion::current().read();
    // The values change with the project's version, so only their form is tested: a version that
    // parses and a build that isn't empty.
    EXPECT_TRUE(SemanticVersion::tryParse(running.version).has_value()) << qPrintable(running.version);
    EXPECT_FALSE(running.build.isEmpty());
}

// --- the feed --------------------------------------------------------------------------------

Json feed(Json windows)
{
    // Adds the two outer levels that fromConfig() looks through, so a row of the table states just
    // the `windows` object.
    return Json{{"desktop.update", Json{{"windows", std::move(windows)}}}};
}

TEST(DesktopUpdateInfoTest, ReadsTheFeedAgainstTheRunningVersion)
{
    struct Case {
        const char *name;
        Json config;
        const char *current;
        // A second minimum from outside the feed; nullopt leaves the feed's own minimum as the one
        // that counts.
        std::optional<QString> catalogMinimum;
        DesktopUpdateResultType type;
        const char *minimum; // of the info, when there is one
    };
    // The higher minimum wins: 1.0.65 from the catalogue over 1.0.0 from the feed puts the running
    // 1.0.64 below it, hence required, while 1.0.50 under 1.0.60 changes nothing. The catalogue
    // can't replace an empty feed minimum, which remains a configuration error. For equal versions
    // the build decides, so 64 against 70 is an available update.
    const Case cases[] = {
        {"no desktop.update", Json{{"other", 1}}, "1.0.64+64", std::nullopt, DesktopUpdateResultType::configError, ""},
        {"desktop.update not an object", Json{{"desktop.update", "x"}}, "1.0.64+64", std::nullopt,
         DesktopUpdateResultType::configError, ""},
        {"no windows object", Json{{"desktop.update", Json{{"windows", Json::array()}}}}, "1.0.64+64", std::nullopt,
         DesktopUpdateResultType::configError, ""},
        {"latest without minimum", feed(Json{{"latest_version", "1.0.70+70"}}), "1.0.64+64", std::nullopt,
         DesktopUpdateResultType::configError, ""},
        {"latest not a version", feed(Json{{"latest_version", "soon"}, {"min_supported_version", "1.0.0"}}),
         "1.0.64+64", std::nullopt, DesktopUpdateResultType::configError, ""},
        {"same version, newer build", feed(Json{{"latest_version", "1.0.64+70"}, {"min_supported_version", "1.0.0"}}),
         "1.0.64+64", std::nullopt, DesktopUpdateResultType::available, "1.0.0"},
        {"catalogue minimum above the feed's",
         feed(Json{{"latest_version", "1.0.70+70"}, {"min_supported_version", "1.0.0"}}), "1.0.64+64",
         QStringLiteral(" 1.0.65 "), DesktopUpdateResultType::required, "1.0.65"},
        {"catalogue minimum below the feed's",
         feed(Json{{"latest_version", "1.0.70+70"}, {"min_supported_version", "1.0.60"}}), "1.0.64+64",
         QStringLiteral("1.0.50"), DesktopUpdateResultType::available, "1.0.60"},
        {"catalogue minimum with an empty feed minimum",
         feed(Json{{"latest_version", "1.0.70+70"}, {"min_supported_version", ""}}), "1.0.64+64",
         QStringLiteral("1.0.65"), DesktopUpdateResultType::configError, ""},
        {"up to date", feed(Json{{"latest_version", "1.0.64+64"}, {"min_supported_version", "1.0.0"}}), "1.0.64+64",
         std::nullopt, DesktopUpdateResultType::upToDate, "1.0.0"},
        {"the running version does not parse", feed(Json{{"latest_version", "1.0.70"}, {"min_supported_version", "1.0.0"}}),
         "", std::nullopt, DesktopUpdateResultType::configError, ""},
    };
    for (const Case &c : cases) {
        const DesktopUpdateResult result =
            DesktopUpdateInfo::fromConfig(c.config, QString::fromUtf8(c.current), c.catalogMinimum);
        EXPECT_EQ(result.type, c.type) << c.name;
        // A configuration error comes without an info, and the other types in the table come with
        // one, so `type` has to be looked at before `info` is read.
        EXPECT_EQ(result.info.has_value(), c.type != DesktopUpdateResultType::configError) << c.name;
        if (result.info) {
            // This is the minimum that won, already trimmed: " 1.0.65 " arrives as "1.0.65".
            EXPECT_EQ(result.info->minSupportedVersion, QString::fromUtf8(c.minimum)) << c.name;
        }
    }
}

TEST(DesktopUpdateInfoTest, TakesEveryMemberAsTrimmedTextAndLowerCasesTheDigest)
{
    // The values carry outer spaces, a newline, a number in place of text and upper-case hex
    // digits. The digest has 6 + 58 = 64 digits, the length an installation inside the app
    // requires.
    const DesktopUpdateResult result = DesktopUpdateInfo::fromConfig(
        feed(Json{{"latest_version", " 1.0.70+70 "},
                  {"min_supported_version", "1.0.0"},
                  {"download_url", " https://downloads.example.com/setup.exe\n"},
                  {"release_notes", 42},
                  {"sha256", "ABCDEF" + std::string(58, 'A')}}),
        QStringLiteral("1.0.64+64"), std::nullopt);
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->latestVersion, QStringLiteral("1.0.70+70"));
    EXPECT_EQ(result.info->downloadUrl, QStringLiteral("https://downloads.example.com/setup.exe"));
    EXPECT_EQ(result.info->releaseNotes, QStringLiteral("42"));
    EXPECT_EQ(result.info->sha256, QStringLiteral("abcdef") + QString(58, QLatin1Char('a')));
    // Holds because the digest was lower-cased on the way in; the next test shows that upper-case
    // digits set directly are refused.
    EXPECT_TRUE(result.info->canInstallInApp());
}

TEST(DesktopUpdateInfoTest, InstallsInAppOnlyWithAFullDigestAndASafeAddress)
{
    struct Case {
        const char *name;
        QString sha256;
        const char *url;
        bool loopbackAllowed;
        bool installs;
    };
    const QString digest(64, QLatin1Char('0'));
    // The digest must be 64 lower-case hex digits and the address https with a host. The switch
    // admits plain http for a loopback host and nothing more, which is why the rows with another
    // host and with another scheme turn it on and still expect false.
    const Case cases[] = {
        {"https with a host", digest, "https://example.com/setup.exe", false, true},
        {"upper-case scheme", digest, "HTTPS://example.com/setup.exe", false, true},
        {"63 digits", digest.left(63), "https://example.com/setup.exe", false, false},
        {"a g", digest.left(63) + QLatin1Char('g'), "https://example.com/setup.exe", false, false},
        {"upper-case digits", QString(64, QLatin1Char('A')), "https://example.com/setup.exe", false, false},
        {"http off loopback", digest, "http://example.com/setup.exe", true, false},
        {"http on loopback without the setting", digest, "http://127.0.0.1:47800/downloads/a.exe", false, false},
        {"http on loopback under the setting", digest, "http://127.0.0.1:47800/downloads/a.exe", true, true},
        {"no host", digest, "https:///setup.exe", false, false},
        {"another scheme", digest, "file:///tmp/setup.exe", true, false},
    };
    for (const Case &c : cases) {
        // Set for each row before the question is asked: the two loopback rows have the same info
        // and differ only in this switch.
        UrlLauncher::setServiceLoopbackHttpAllowed(c.loopbackAllowed);
        DesktopUpdateInfo info;
        info.sha256 = c.sha256;
        info.downloadUrl = QString::fromUtf8(c.url);
        EXPECT_EQ(info.canInstallInApp(), c.installs) << c.name;
    }
    // The setting outlives the test, so it is put back to off for those that run later.
    UrlLauncher::setServiceLoopbackHttpAllowed(false);
}

TEST(DesktopUpdateInfoTest, SeverityNeedsAParseableLatestVersion)
{
    // The arguments are the running version, the latest and the minimum. With an unreadable latest
    // version the answer is none, even though 1.0.0 is below the minimum 2.0.0.
    EXPECT_EQ(updateSeverity(QStringLiteral("1.0.0"), QStringLiteral("x"), QStringLiteral("2.0.0")),
              DesktopUpdateSeverity::none);
    // The minimum is checked against the running version alone; that the latest 1.5.0 doesn't
    // reach it either makes no difference.
    EXPECT_EQ(updateSeverity(QStringLiteral("1.0.0"), QStringLiteral("1.5.0"), QStringLiteral("2.0.0")),
              DesktopUpdateSeverity::required);
    // An empty minimum means there is none, so the newer version is merely available.
    EXPECT_EQ(updateSeverity(QStringLiteral("1.0.0"), QStringLiteral("1.5.0"), QString()),
              DesktopUpdateSeverity::available);
    EXPECT_EQ(updateSeverity(QStringLiteral("1.5.0"), QStringLiteral("1.5.0"), QStringLiteral("1.0.0")),
              DesktopUpdateSeverity::none);
}

// --- the state -------------------------------------------------------------------------------

TEST(DesktopUpdateStateTest, GettersAndCheckFailureFollowSeverityPreferenceAndDismissal)
{
    DesktopUpdateInfo info;
    info.latestVersion = QStringLiteral("1.0.70+70");
    info.minSupportedVersion = QStringLiteral("1.0.0");
    struct Case {
        const char *name;
        DesktopUpdateResultType result;
        // When false, the state keeps an empty `info`, and there is nothing to rank.
        bool withInfo;
        bool notifications;
        bool dismissed;
        DesktopUpdateSeverity severity;
        bool dialog;
        bool banner;
        bool error;
        // The result after a failed check.
        DesktopUpdateResultType afterFailure;
    };
    using R = DesktopUpdateResultType;
    using S = DesktopUpdateSeverity;
    // A required update ignores both the notification setting and the dismissal. For an available
    // one, a dismissal hides the banner but still allows the dialog, while notifications turned
    // off suppress both. The two error results give severity none even when an older info is still
    // held.
    const Case cases[] = {
        {"required", R::required, true, true, false, S::required, true, true, false, R::required},
        {"required, notices off, dismissed", R::required, true, false, true, S::required, true, true, false,
         R::required},
        {"available", R::available, true, true, false, S::available, true, true, false, R::networkError},
        {"available, dismissed", R::available, true, true, true, S::available, true, false, false, R::networkError},
        {"available, notices off", R::available, true, false, false, S::available, false, false, false,
         R::networkError},
        // The info ranks itself against the running version.
        {"up to date, the info newer", R::upToDate, true, true, false, S::available, true, true, false,
         R::networkError},
        {"up to date without info", R::upToDate, false, true, false, S::none, false, false, false, R::networkError},
        {"configuration error", R::configError, false, true, false, S::none, false, false, true, R::networkError},
        {"network error with the old info", R::networkError, true, true, false, S::none, false, false, true,
         R::networkError},
    };
    for (const Case &c : cases) {
        DesktopUpdateState state;
        state.currentVersion = QStringLiteral("1.0.64+64");
        if (c.withInfo)
            state.info = info;
        state.result = c.result;
        state.notificationsEnabled = c.notifications;
        state.dismissed = c.dismissed;
        EXPECT_EQ(state.severity(), c.severity) << c.name;
        EXPECT_EQ(state.canShowDialog(), c.dialog) << c.name;
        EXPECT_EQ(state.showsBanner(), c.banner) << c.name;
        EXPECT_EQ(state.hasCheckError(), c.error) << c.name;
        // A failed check turns the result into networkError except when it was required, so losing
        // the connection can't lift a required update.
        const DesktopUpdateState failed = state.withCheckFailure();
        EXPECT_EQ(failed.result, c.afterFailure) << c.name;
        EXPECT_EQ(failed.info, state.info) << c.name;
        // Putting the old result back must give an equal state, which shows that the failure
        // changed no other field.
        EXPECT_EQ(failed.copyWith({.result = state.result}), state) << c.name;
    }

    // Here the running build equals the latest one, 70 against 70, so the info alone leads to
    // nothing being shown.
    DesktopUpdateState upToDate;
    upToDate.currentVersion = QStringLiteral("1.0.70+70");
    upToDate.info = info;
    EXPECT_EQ(upToDate.severity(), S::none);
    EXPECT_FALSE(upToDate.canShowDialog());
    EXPECT_FALSE(upToDate.showsBanner());
}

TEST(DesktopUpdateStateTest, DialogRequestsNeedTheWindowAndRepeatASeenVersionOnlyWhenManual)
{
    DesktopUpdateState state;
    state.currentVersion = QStringLiteral("1.0.64+64");
    // Positional initialisation: latest version, minimum, then three empty members. Adding or
    // reordering members changes what these values fill.
    state.info = DesktopUpdateInfo{QStringLiteral("1.0.70+70"), QStringLiteral("1.0.0"), {}, {}, {}};
    state.result = DesktopUpdateResultType::available;
    // The two flags say whether the check was started by hand and whether the window is there to
    // show a dialog.
    EXPECT_TRUE(shouldRequestUpdateDialog(state, false, true));
    // A manual check doesn't make up for a missing window.
    EXPECT_FALSE(shouldRequestUpdateDialog(state, true, false));
    // The version marked as seen is the full latest version with its build, so this release counts
    // as already shown.
    const DesktopUpdateState seen = state.copyWith({.seenDialogVersion = std::optional<QString>(QStringLiteral("1.0.70+70"))});
    EXPECT_FALSE(shouldRequestUpdateDialog(seen, false, true));
    EXPECT_TRUE(shouldRequestUpdateDialog(seen, true, true));
    // With notifications off, even a manual check asks for no dialog while the update is only
    // available; a required one gets through in the next expectation.
    EXPECT_FALSE(shouldRequestUpdateDialog(state.copyWith({.notificationsEnabled = false}), true, true));
    EXPECT_TRUE(shouldRequestUpdateDialog(
        state.copyWith({.notificationsEnabled = false, .result = DesktopUpdateResultType::required}), false, true));
}

} // namespace
} // namespace norvash
