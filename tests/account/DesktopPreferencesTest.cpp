/*
 * Checks how desktop preferences map onto rows of the account database, by planting raw text and
 * reading it through the preferences object, or by setting a preference and reading the row back.
 * Two static objects are watched alongside: the change notifier that settings writes raise, and
 * the font size notifier. Being static, both outlive a single test, so the fixture resets the font
 * size, while changes are counted as differences or with a spy made just before the step under
 * test. The database itself is opened anew for each test.
 */
#include "account/store/DesktopPreferences.h"

#include "data/DatabaseFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace norvash;
using namespace norvash::test;

namespace {

class DesktopPreferencesTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        db = open();
        // The notifier is shared by all tests in the process. Without this reset, a test that
        // expects a move to step1 would see none if an earlier test had left step1 behind.
        DesktopPreferences::fontSizeNotifier().setValue(DesktopFontSize::step3);
    }

    // Gives nullopt when the key has no row, which is distinct from a row holding empty text.
    std::optional<QString> stored(const QString &key) { return runCoro(db->readState(key)); }
    // Goes past the preferences object, so a test can plant text that its setters would not write,
    // such as "True" or "huge".
    void store(const QString &key, const QString &value) { runCoro(db->writeState(key, value)); }

    std::shared_ptr<AppDatabase> db;
};

} // namespace

TEST_F(DesktopPreferencesTest, NewAccountReadsTheDefaults)
{
    DesktopPreferences prefs(db);
    EXPECT_TRUE(runCoro(prefs.widgetEnabled()));
    EXPECT_TRUE(runCoro(prefs.widgetAEnabled()));
    // Defaults differ from switch to switch, so a missing row cannot simply be read as false.
    EXPECT_FALSE(runCoro(prefs.widgetBEnabled()));
    EXPECT_TRUE(runCoro(prefs.widgetShowMemo()));
    EXPECT_TRUE(runCoro(prefs.widgetShowAttendance()));
    EXPECT_TRUE(runCoro(prefs.widgetShowTodos()));
    EXPECT_TRUE(runCoro(prefs.widgetShowNextCounseling()));
    EXPECT_TRUE(runCoro(prefs.notificationToast()));
    EXPECT_FALSE(runCoro(prefs.notificationSound()));
    EXPECT_TRUE(runCoro(prefs.reminderNotificationsEnabled()));
    EXPECT_TRUE(runCoro(prefs.aiNotificationsEnabled()));
    EXPECT_TRUE(runCoro(prefs.updateNotificationsEnabled()));
    EXPECT_FALSE(runCoro(prefs.eveningBeforeReminder()));
    EXPECT_FALSE(runCoro(prefs.trayHintShown()));
    // No lead time is a state of its own: 0 is a valid stored number and must not stand for it.
    EXPECT_EQ(runCoro(prefs.reminderLeadMinutes()), std::nullopt);
    EXPECT_EQ(runCoro(prefs.defaultAiFormat()), std::nullopt);
    EXPECT_EQ(runCoro(prefs.seenUpdateDialogVersion()), std::nullopt);
    EXPECT_EQ(runCoro(prefs.widgetPosition(QStringLiteral("widgetA"))), std::nullopt);
    EXPECT_EQ(runCoro(prefs.fontSize()), DesktopFontSize::step3);
    // Reading the defaults writes nothing.
    EXPECT_EQ(stored(QStringLiteral("pref.font_size")), std::nullopt);
}

TEST_F(DesktopPreferencesTest, BooleansAreTrueOnlyForTheExactLowerCaseWord)
{
    DesktopPreferences prefs(db);
    // One preferences object serves all cases, so a value remembered from the first case, true,
    // would fail the second.
    const struct {
        const char *text;
        bool value;
    } cases[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"", false}, {"false", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        store(QStringLiteral("pref.widget_b_enabled"), QString::fromLatin1(c.text));
        // This switch defaults to true and the one above to false. Text such as "1" must read as
        // false for both, which shows that unknown text does not fall back to the default as a
        // missing row does.
        store(QStringLiteral("pref.notification_toast"), QString::fromLatin1(c.text));
        EXPECT_EQ(runCoro(prefs.widgetBEnabled()), c.value);
        EXPECT_EQ(runCoro(prefs.notificationToast()), c.value);
    }
}

TEST_F(DesktopPreferencesTest, FontSizeFoldsOlderNamesAndRewritesThemOnce)
{
    // Older names are folded into a step and the row is rewritten: "large" reads as step2, leaves
    // "step2" behind and raises one change. Current names are left alone. Unknown text, including
    // "Step2" with its capital, reads as step3 but stays in the row as it was.
    const struct {
        const char *stored;
        DesktopFontSize size;
        const char *afterwards;
        int changes;
    } cases[] = {
        {"small", DesktopFontSize::step1, "step1", 1},
        {"normal", DesktopFontSize::step1, "step1", 1},
        {"large", DesktopFontSize::step2, "step2", 1},
        {"xlarge", DesktopFontSize::step3, "step3", 1},
        {"extraLarge", DesktopFontSize::step3, "step3", 1},
        {"step1", DesktopFontSize::step1, "step1", 0},
        {"step4", DesktopFontSize::step4, "step4", 0},
        {"step5", DesktopFontSize::step5, "step5", 0},
        {"huge", DesktopFontSize::step3, "huge", 0},
        {"Step2", DesktopFontSize::step3, "Step2", 0},
    };
    DesktopPreferences prefs(db);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        store(QStringLiteral("pref.font_size"), QString::fromLatin1(c.stored));
        // Puts the notifier back before each case. "normal" follows "small" and both give step1,
        // so without this the notifier check would pass even if the read had not moved it.
        DesktopPreferences::fontSizeNotifier().setValue(DesktopFontSize::step3);
        // Made after the row is planted and anew for each case, so it counts only what the reads
        // below raise.
        QSignalSpy raised(&DesktopPreferences::changes(), &DesktopPreferenceChanges::changed);
        EXPECT_EQ(runCoro(prefs.fontSize()), c.size);
        EXPECT_EQ(DesktopPreferences::fontSizeNotifier().value(), c.size);
        EXPECT_EQ(stored(QStringLiteral("pref.font_size")), QString::fromLatin1(c.afterwards));
        EXPECT_EQ(raised.count(), c.changes);
        // A second read finds the new name and writes nothing more.
        EXPECT_EQ(runCoro(prefs.fontSize()), c.size);
        EXPECT_EQ(raised.count(), c.changes);
    }
}

TEST_F(DesktopPreferencesTest, LeadMinutesReadAsWholeNumbersAndNoneDeletesTheRow)
{
    DesktopPreferences prefs(db);
    const QString key = QStringLiteral("mobile_notify_minutes_before");
    // Only whole numbers count: "0" stays 0, while "7.5" is refused rather than rounded, and
    // refused text reads the same as no setting.
    const struct {
        const char *text;
        std::optional<int> minutes;
    } cases[] = {{"15", 15}, {"0", 0}, {"ten", std::nullopt}, {"7.5", std::nullopt}, {"", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        store(key, QString::fromLatin1(c.text));
        EXPECT_EQ(runCoro(prefs.reminderLeadMinutes()), c.minutes);
    }

    runCoro(prefs.setReminderLeadMinutes(30));
    EXPECT_EQ(stored(key), QStringLiteral("30"));
    EXPECT_EQ(runCoro(prefs.reminderLeadMinutes()), 30);

    // Starts counting after the 30 has been written, so the single change expected below belongs
    // to the deletion.
    QSignalSpy raised(&DesktopPreferences::changes(), &DesktopPreferenceChanges::changed);
    runCoro(prefs.setReminderLeadMinutes(std::nullopt));
    // The row has to be checked directly, because empty text would also read back as nullopt.
    EXPECT_EQ(stored(key), std::nullopt);
    EXPECT_EQ(runCoro(prefs.reminderLeadMinutes()), std::nullopt);
    EXPECT_EQ(raised.count(), 1);
}

TEST_F(DesktopPreferencesTest, SettingsWritesRaiseChangesOnceAndBookkeepingNever)
{
    DesktopPreferences prefs(db);
    using Write = std::function<QCoro::Task<>()>;
    // Each write differs from the default checked in the first test wherever that test covers the
    // preference, so no case depends on what happens when an equal value is written.
    const struct {
        const char *name;
        // A function rather than a task, because a QCoro task starts running as soon as it is
        // made. The call has to wait until the loop has set up its spy and taken the counter's
        // value.
        Write write;
        const char *key;
        const char *value;
        // 1 for settings the user chooses, 0 for the program's own bookkeeping such as seen
        // versions, toast keys and widget positions.
        int changes;
    } cases[] = {
        {"widget", [&] { return prefs.setWidgetEnabled(false); }, "pref.widget_enabled", "false", 1},
        {"widget A", [&] { return prefs.setWidgetAEnabled(false); }, "pref.widget_a_enabled", "false", 1},
        {"widget B", [&] { return prefs.setWidgetBEnabled(true); }, "pref.widget_b_enabled", "true", 1},
        {"memo", [&] { return prefs.setWidgetShowMemo(false); }, "pref.widget_show_memo", "false", 1},
        {"attendance", [&] { return prefs.setWidgetShowAttendance(false); }, "pref.widget_show_attendance", "false", 1},
        {"todos", [&] { return prefs.setWidgetShowTodos(false); }, "pref.widget_show_todos", "false", 1},
        {"next", [&] { return prefs.setWidgetShowNextCounseling(false); }, "pref.widget_show_next_counseling", "false", 1},
        {"toast", [&] { return prefs.setNotificationToast(false); }, "pref.notification_toast", "false", 1},
        {"sound", [&] { return prefs.setNotificationSound(true); }, "pref.notification_sound", "true", 1},
        {"reminder", [&] { return prefs.setReminderNotificationsEnabled(false); }, "pref.desktop_notification_reminder", "false", 1},
        {"ai", [&] { return prefs.setAiNotificationsEnabled(false); }, "pref.desktop_notification_ai", "false", 1},
        {"update", [&] { return prefs.setUpdateNotificationsEnabled(false); }, "pref.desktop_notification_update", "false", 1},
        {"evening", [&] { return prefs.setEveningBeforeReminder(true); }, "mobile_notify_evening_before", "true", 1},
        {"lead", [&] { return prefs.setReminderLeadMinutes(15); }, "mobile_notify_minutes_before", "15", 1},
        {"format", [&] { return prefs.setDefaultAiFormat(QStringLiteral("soap")); }, "mobile_default_format", "soap", 1},
        {"font", [&] { return prefs.setFontSize(DesktopFontSize::step5); }, "pref.font_size", "step5", 1},
        {"tray hint", [&] { return prefs.markTrayHintShown(); }, "pref.tray_hint_shown", "true", 0},
        {"dialog seen", [&] { return prefs.setSeenUpdateDialogVersion(QStringLiteral("1.2.0")); }, "pref.desktop_update_dialog_seen", "1.2.0", 0},
        {"dismissed", [&] { return prefs.setDismissedUpdateVersion(QStringLiteral("1.3.0")); }, "pref.desktop_update_dismissed", "1.3.0", 0},
        {"toast keys", [&] { return prefs.setToastDedupeKeys(QStringLiteral("[\"a\"]")); }, "pref.desktop_toast_dedupe", "[\"a\"]", 0},
        {"ai state", [&] { return prefs.setAiNotificationState(QStringLiteral("{\"initialized\":true}")); }, "pref.desktop_ai_notification_state", "{\"initialized\":true}", 0},
        {"position", [&] { return prefs.setWidgetPosition(QStringLiteral("widgetB"), QStringLiteral("{\"x\":1,\"y\":2}")); }, "pref.widget_position_widgetB", "{\"x\":1,\"y\":2}", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy raised(&DesktopPreferences::changes(), &DesktopPreferenceChanges::changed);
        // The counter is static and carries over from earlier cases and tests, so only its growth
        // can be compared.
        const int before = DesktopPreferences::changes().value();
        runCoro(c.write());
        EXPECT_EQ(stored(QString::fromLatin1(c.key)), QString::fromUtf8(c.value));
        EXPECT_EQ(raised.count(), c.changes);
        EXPECT_EQ(DesktopPreferences::changes().value(), before + c.changes);
    }
    // Stored texts come back unchanged.
    EXPECT_EQ(runCoro(prefs.widgetPosition(QStringLiteral("widgetB"))), QStringLiteral("{\"x\":1,\"y\":2}"));
    EXPECT_EQ(runCoro(prefs.toastDedupeKeys()), QStringLiteral("[\"a\"]"));
    EXPECT_EQ(runCoro(prefs.defaultAiFormat()), QStringLiteral("soap"));
    EXPECT_TRUE(runCoro(prefs.trayHintShown()));
}

TEST_F(DesktopPreferencesTest, SetFontSizeMovesTheNotifierBeforeTheWrite)
{
    DesktopPreferences prefs(db);
    QSignalSpy moved(&DesktopPreferences::fontSizeNotifier(), &DesktopFontSizeNotifier::changed);
    // The task is held without being awaited. The call runs up to its first suspension, and by
    // then the notifier must already show the new size, so the display need not wait for storage.
    auto task = prefs.setFontSize(DesktopFontSize::step1);
    EXPECT_EQ(DesktopPreferences::fontSizeNotifier().value(), DesktopFontSize::step1);
    // SetUp left step3, so going to step1 is one real move.
    EXPECT_EQ(moved.count(), 1);
    // Runs the write to its end; the row is only certain to be there afterwards. A task can be
    // moved but not copied.
    runCoro(std::move(task));
    EXPECT_EQ(stored(QStringLiteral("pref.font_size")), QStringLiteral("step1"));
}

TEST_F(DesktopPreferencesTest, FailingWriteRaisesNothingAndReachesTheCaller)
{
    DesktopPreferences prefs(db);
    // Closing the database makes each call below fail, which stands in for a storage error.
    runCoro(db->close());
    QSignalSpy raised(&DesktopPreferences::changes(), &DesktopPreferenceChanges::changed);
    EXPECT_NE(failureOf(prefs.setWidgetBEnabled(true)), nullptr);
    EXPECT_NE(failureOf(prefs.setReminderLeadMinutes(std::nullopt)), nullptr);
    // Only the change notifier is watched here, since setFontSize moves the font size notifier
    // before it writes.
    EXPECT_NE(failureOf(prefs.setFontSize(DesktopFontSize::step2)), nullptr);
    // A failed read must reach the caller too, and not pass for a missing row that yields the
    // default false.
    EXPECT_NE(failureOf(prefs.widgetBEnabled()), nullptr);
    EXPECT_EQ(raised.count(), 0);
}
