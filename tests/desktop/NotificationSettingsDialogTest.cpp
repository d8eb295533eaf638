/*
 * Drives the notification settings dialog the way a user would and checks what it returns and
 * which state rows it leaves behind. The tests call the fixture's open() before openDialog(),
 * which starts the dialog as a running coroutine and hands back a handle to its result. Clicks
 * then change chips and switches, and the dialog ends through save, Escape or a confirmed discard.
 * The settings passed to openDialog() do not touch the stored rows, so tests that check what
 * happens to an existing lead row write it first through preferences().
 */
#include "SettingsDialogsFixture.h"

#include "ui/DPressable.h"

using namespace norvash;
using namespace norvash::test;
using settings_dialogs::LeadChip;

namespace {

class NotificationSettingsDialogTest : public SettingsDialogsTest {
protected:
    // Starts the dialog without waiting for it to end, so the test can click while the coroutine
    // is suspended. The result is doubly optional: the outer level is the coroutine's own result,
    // the inner one is empty when the dialog closed without saving.
    std::shared_ptr<Running<std::optional<NotificationSettings>>> openDialog(NotificationSettings current)
    {
        auto running = launch(showNotificationSettingsDialog(page, &session(), settingsAction, current));
        EXPECT_EQ(dialogTitle(), QStringLiteral("알림 설정"));
        return running;
    }
    // Labels come in the object-tree order that findChildren gives, so the comparisons below check
    // order as well as content. A missing chip container gives an empty list.
    QStringList chipLabels() const
    {
        QStringList labels;
        if (auto *chips = find(QStringLiteral("notification-lead-chips")))
            for (LeadChip *chip : chips->findChildren<LeadChip *>())
                labels.append(chip->label());
        return labels;
    }
    LeadChip *chip(const QString &name) const { return find<LeadChip>(name); }
    DSSwitch *toggle(const QString &name) const { return find<DSSwitch>(name); }
    // Visibility is judged relative to the dialog card, so it does not depend on the window itself
    // being on screen. A widget that was never built also counts as not shown.
    bool shown(const QString &name) const
    {
        QWidget *widget = find(name);
        return widget && widget->isVisibleTo(top()->card());
    }
    // Flattens the two optional levels into one, so an unfinished run and a close without saving
    // both come back as nullopt. The check inside does not stop the test, which is why callers
    // assert the result before dereferencing it.
    std::optional<NotificationSettings> save(const std::shared_ptr<Running<std::optional<NotificationSettings>>> &running)
    {
        click(button(QStringLiteral("notification-settings-save")));
        EXPECT_TRUE(finished(running));
        return running->value.value_or(std::nullopt);
    }
};

} // namespace

TEST_F(NotificationSettingsDialogTest, LeadChipsFollowTheServiceDefaultAndTheStoredLead)
{
    // The config is set before open(), so the page comes up with this default already in place.
    config = Json{{"reminder.lead_minutes_default", 10}};
    open();
    NotificationSettings current;
    current.reminderLead = 20;
    auto running = openDialog(current);
    // With a default of 10 there is no separate 10-minute chip, as the first chip already stands
    // for it. The 20-minute chip is offered here with 20 as the current lead; the next test has no
    // lead and gets no such chip.
    EXPECT_EQ(chipLabels(), (QStringList{QStringLiteral("기본(10분)"), QStringLiteral("5분 전"), QStringLiteral("15분 전"),
                                         QStringLiteral("20분 전"), QStringLiteral("30분 전")}));
    EXPECT_TRUE(chip(QStringLiteral("desktop-reminder-20"))->isSelected());
    EXPECT_FALSE(chip(QStringLiteral("desktop-reminder-default"))->isSelected());
    pressEscape();
    ASSERT_TRUE(finished(running));
    EXPECT_FALSE(running->value.value_or(std::nullopt));
}

TEST_F(NotificationSettingsDialogTest, AServiceDefaultOfThirtyOffersTheThreeShorterLeads)
{
    // The default arrives as a string here and as a number in the test above; both must produce
    // the same kind of label.
    config = Json{{"reminder.lead_minutes_default", "30"}};
    open();
    auto running = openDialog(NotificationSettings{});
    // The 30-minute lead is now covered by the default chip, which leaves 5, 10 and 15.
    EXPECT_EQ(chipLabels(), (QStringList{QStringLiteral("기본(30분)"), QStringLiteral("5분 전"), QStringLiteral("10분 전"),
                                         QStringLiteral("15분 전")}));
    EXPECT_TRUE(chip(QStringLiteral("desktop-reminder-default"))->isSelected());
    saveScreen(window.get(), QStringLiteral("settings-notification-dialog"));
    pressEscape();
    ASSERT_TRUE(finished(running));
}

TEST_F(NotificationSettingsDialogTest, TheDefaultChipDeletesTheStoredLead)
{
    open();
    // The row has to exist beforehand, otherwise its absence at the end would prove nothing about
    // deletion.
    runCoro(preferences().setReminderLeadMinutes(20));
    NotificationSettings current;
    current.reminderLead = 20;
    auto running = openDialog(current);
    click(chip(QStringLiteral("desktop-reminder-default")));
    EXPECT_TRUE(chip(QStringLiteral("desktop-reminder-default"))->isSelected());
    const auto saved = save(running);
    ASSERT_TRUE(saved);
    // An empty lead means "follow the service default", so saving it removes the row instead of
    // writing the default's number.
    EXPECT_EQ(saved->reminderLead, std::nullopt);
    EXPECT_EQ(state(QStringLiteral("mobile_notify_minutes_before")), std::nullopt);
}

TEST_F(NotificationSettingsDialogTest, AStoredLeadEqualToTheDefaultIsNotRewritten)
{
    open();
    runCoro(preferences().setReminderLeadMinutes(10));
    NotificationSettings current;
    current.reminderLead = 10;
    current.sound = false;
    auto running = openDialog(current);
    // No default is configured in this test, and a lead of 10 still selects the default chip: the
    // selection compares effective minutes, not whether a row exists.
    EXPECT_TRUE(chip(QStringLiteral("desktop-reminder-default"))->isSelected());
    const auto saved = save(running);
    ASSERT_TRUE(saved);
    // The stored row stays as it was: no lead was written.
    EXPECT_EQ(state(QStringLiteral("mobile_notify_minutes_before")), QStringLiteral("10"));
    // Sound was not touched in the dialog, yet its value is written: saving stores the switches
    // whether or not they changed, while the lead is written only after a chip was clicked.
    EXPECT_EQ(state(QStringLiteral("pref.notification_sound")), QStringLiteral("false"));
}

// Separates two questions the dialog answers differently. Whether there are unsaved changes
// depends on the effective lead, so going 10 to 5 and back to the default (10) counts as
// unchanged. Whether the lead is written depends on a chip having been clicked, so the same path
// followed by save deletes the stored "10".
TEST_F(NotificationSettingsDialogTest, ChoosingAndUnchoosingALeadIsCleanButSaveWritesIt)
{
    open();
    runCoro(preferences().setReminderLeadMinutes(10));
    NotificationSettings current;
    current.reminderLead = 10;
    auto running = openDialog(current);
    click(chip(QStringLiteral("desktop-reminder-5")));
    EXPECT_TRUE(chip(QStringLiteral("desktop-reminder-5"))->isSelected());
    click(chip(QStringLiteral("desktop-reminder-default")));
    // Clean again: Escape closes without asking.
    pressEscape();
    ASSERT_TRUE(finished(running));
    EXPECT_EQ(dialogCount(), 0);

    // The first run ended without saving, so the stored row is still "10" and the same starting
    // settings apply to the second one.
    running = openDialog(current);
    click(chip(QStringLiteral("desktop-reminder-5")));
    click(chip(QStringLiteral("desktop-reminder-default")));
    // Choosing the selected chip again keeps it selected.
    click(chip(QStringLiteral("desktop-reminder-default")));
    EXPECT_TRUE(chip(QStringLiteral("desktop-reminder-default"))->isSelected());
    ASSERT_TRUE(save(running));
    // The previous test saves from the same starting lead without clicking a chip and keeps "10";
    // the clicks are what make the difference.
    EXPECT_EQ(state(QStringLiteral("mobile_notify_minutes_before")), std::nullopt);
}

TEST_F(NotificationSettingsDialogTest, RemindersOffHideTheirTimingButKeepItsValues)
{
    open();
    NotificationSettings current;
    current.scheduleReminders = false;
    current.eveningBefore = true;
    auto running = openDialog(current);
    EXPECT_FALSE(shown(QStringLiteral("notification-lead-heading")));
    EXPECT_FALSE(shown(QStringLiteral("notification-lead-chips")));
    EXPECT_FALSE(shown(QStringLiteral("notification-evening-before")));
    click(toggle(QStringLiteral("notification-reminder")));
    EXPECT_TRUE(shown(QStringLiteral("notification-lead-heading")));
    EXPECT_TRUE(shown(QStringLiteral("desktop-reminder-default")));
    // The switch was hidden until now but already carries the value passed in, so hiding must not
    // reset it.
    EXPECT_TRUE(toggle(QStringLiteral("notification-evening-before"))->value());
    EXPECT_TRUE(find<KoreanWordText>(QStringLiteral("notification-evening-before-note")));
    // Turning reminders off again before saving checks that the evening-before value is saved even
    // while its switch is hidden.
    click(toggle(QStringLiteral("notification-reminder")));
    EXPECT_FALSE(shown(QStringLiteral("notification-evening-before")));
    click(toggle(QStringLiteral("notification-sound")));
    const auto saved = save(running);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->scheduleReminders);
    EXPECT_TRUE(saved->eveningBefore);
    EXPECT_TRUE(saved->sound);
    EXPECT_EQ(state(QStringLiteral("mobile_notify_evening_before")), QStringLiteral("true"));
    EXPECT_EQ(state(QStringLiteral("pref.desktop_notification_reminder")), QStringLiteral("false"));
    EXPECT_EQ(state(QStringLiteral("pref.notification_sound")), QStringLiteral("true"));
}

TEST_F(NotificationSettingsDialogTest, DesktopNotificationsOffLeaveOnlyItsSwitchTheSoundAndTheChips)
{
    open();
    NotificationSettings current;
    current.desktopNotifications = false;
    auto running = openDialog(current);
    for (const QString &name : {QStringLiteral("notification-ai"), QStringLiteral("notification-reminder"),
                               QStringLiteral("notification-evening-before"), QStringLiteral("notification-update")}) {
        DSSwitch *off = toggle(name);
        ASSERT_NE(off, nullptr) << name.toStdString();
        // The value is compared with what it was before the click, so the loop does not depend on
        // which defaults the settings carry.
        const bool before = off->value();
        click(off);
        EXPECT_EQ(off->value(), before) << name.toStdString();
        EXPECT_FALSE(off->isEnabled()) << name.toStdString();
    }
    click(toggle(QStringLiteral("notification-sound")));
    EXPECT_TRUE(toggle(QStringLiteral("notification-sound"))->value());
    click(chip(QStringLiteral("desktop-reminder-15")));
    EXPECT_TRUE(chip(QStringLiteral("desktop-reminder-15"))->isSelected());
    // Turning the main switch back on enables the dependent ones at once, without reopening the
    // dialog.
    click(toggle(QStringLiteral("notification-desktop")));
    EXPECT_TRUE(toggle(QStringLiteral("notification-ai"))->isEnabled());
    const auto saved = save(running);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->reminderLead, 15);
    EXPECT_EQ(state(QStringLiteral("mobile_notify_minutes_before")), QStringLiteral("15"));
    // The desktop switch is stored under the toast key, unlike the AI, reminder and update
    // switches, whose keys start with pref.desktop_notification.
    EXPECT_EQ(state(QStringLiteral("pref.notification_toast")), QStringLiteral("true"));
}

TEST_F(NotificationSettingsDialogTest, LeavingWithChangesAsksFirst)
{
    open();
    auto running = openDialog(NotificationSettings{});
    // One changed switch is enough to make the dialog ask before closing.
    click(toggle(QStringLiteral("notification-sound")));

    // The barrier does nothing.
    clickBarrier();
    EXPECT_EQ(dialogCount(), 1);

    // "취소" asks; declining keeps the dialog and its change.
    click(button(QStringLiteral("notification-settings-cancel")));
    // The question opens on top of the settings dialog, so two dialogs are counted and
    // dialogTitle() now reads the upper one.
    ASSERT_TRUE(dialogsBecome(2));
    EXPECT_EQ(dialogTitle(), QStringLiteral("저장 안 하고 닫을까요?"));
    click(button(QStringLiteral("d-discard-cancel")));
    ASSERT_TRUE(dialogsBecome(1));
    EXPECT_TRUE(toggle(QStringLiteral("notification-sound"))->value());

    // Escape asks the same; confirming closes without saving.
    pressEscape();
    ASSERT_TRUE(dialogsBecome(2));
    EXPECT_EQ(dialogTitle(), QStringLiteral("저장 안 하고 닫을까요?"));
    click(button(QStringLiteral("d-discard-ok")));
    ASSERT_TRUE(finished(running));
    EXPECT_FALSE(running->value.value_or(std::nullopt));
    // No row exists at all, which shows that the discarded change never reached the store.
    EXPECT_EQ(state(QStringLiteral("pref.notification_sound")), std::nullopt);
    EXPECT_EQ(dialogCount(), 0);
}

TEST_F(NotificationSettingsDialogTest, AFailedGroupWriteKeepsThePageValuesAndWhatWasStored)
{
    open();
    NotificationSettings current;
    auto running = openDialog(current);
    click(toggle(QStringLiteral("notification-sound")));
    click(toggle(QStringLiteral("notification-update")));
    // One of the parallel writes fails, the others go through.
    refuseStateWrites(QStringLiteral("pref.notification_sound"));
    click(button(QStringLiteral("notification-settings-save")));
    // The snack is the signal that the group write has ended with a failure, so the test waits for
    // it before going on.
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    EXPECT_TRUE(snackText().startsWith(QStringLiteral("저장하지 못했어요."))) << snackText().toStdString();
    // The run is checked for its end after the snack is dismissed, and it then carries no
    // settings: a partly stored group is not reported as saved.
    snacks()->dismissCurrent();
    ASSERT_TRUE(finished(running));
    EXPECT_FALSE(running->value.value_or(std::nullopt));
    refuseNothing();
    // Five of the six writes arrived (the lead was not chosen); the next open reads them.
    int stored = 0;
    for (const QString &key : {QStringLiteral("pref.notification_toast"), QStringLiteral("pref.notification_sound"),
                              QStringLiteral("pref.desktop_notification_ai"),
                              QStringLiteral("pref.desktop_notification_reminder"),
                              QStringLiteral("pref.desktop_notification_update"),
                              QStringLiteral("mobile_notify_evening_before")})
        stored += state(key).has_value() ? 1 : 0;
    // Of the six keys listed, only the sound key was refused, so the sum is 6 - 1 = 5. The lead
    // key is left out of the list because no chip was clicked.
    EXPECT_EQ(stored, 5);
}

TEST_F(NotificationSettingsDialogTest, ARetryWritesTheWholeGroupAgain)
{
    open();
    auto running = openDialog(NotificationSettings{});
    click(toggle(QStringLiteral("notification-sound")));
    refuseStateWrites(QStringLiteral("pref.notification_sound"));
    click(button(QStringLiteral("notification-settings-save")));
    ASSERT_TRUE(waitUntil([this] { return snackAction() && snackAction()->isVisible(); }));
    // The refusal must be lifted before the retry is clicked, or the second attempt would fail in
    // the same way.
    refuseNothing();
    click(snackAction());
    ASSERT_TRUE(finished(running));
    // Both optional levels are checked: the coroutine returned, and what it returned is a saved
    // set of settings. The first failure therefore did not end the run.
    ASSERT_TRUE(running->value && *running->value);
    EXPECT_TRUE((*running->value)->sound);
    EXPECT_EQ(state(QStringLiteral("pref.notification_sound")), QStringLiteral("true"));
    EXPECT_EQ(state(QStringLiteral("pref.notification_toast")), QStringLiteral("true"));
}
