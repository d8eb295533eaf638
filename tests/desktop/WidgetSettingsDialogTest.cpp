/*
 * Opens the widget settings dialog over the settings page, works it by clicks and keys, and checks
 * what it returns and what it stores. openDialog() launches the dialog as a running task; the
 * cases then find its controls by object name, and read the task's value once finished() says it
 * has ended. Saving has to return the edited settings and write them as preferences, while the
 * other ways out have to return nothing and leave the preferences unwritten.
 */
#include "SettingsDialogsFixture.h"

#include "ui/DPressable.h"

using namespace norvash;
using namespace norvash::test;

namespace {

const QStringList kItems{QStringLiteral("widget-show-next-counseling"), QStringLiteral("widget-show-todos"),
                         QStringLiteral("widget-show-attendance"), QStringLiteral("widget-show-memo")};

class WidgetSettingsDialogTest : public SettingsDialogsTest {
protected:
    std::shared_ptr<Running<std::optional<WidgetSettings>>> openDialog(WidgetSettings current)
    {
        auto running = launch(showWidgetSettingsDialog(page, &session(), settingsAction, current));
        EXPECT_EQ(dialogTitle(), QStringLiteral("바탕화면 위젯"));
        return running;
    }
    QString heading() const
    {
        auto *text = find<KoreanWordText>(QStringLiteral("widget-items-heading"));
        // A missing heading gives an empty text, so the comparison fails instead of the test
        // crashing.
        return text ? text->text() : QString();
    }
};

} // namespace

TEST_F(WidgetSettingsDialogTest, WithBothWidgetsOffTheItemsWait)
{
    open();
    WidgetSettings current;
    current.widgetA = false;
    current.widgetB = false;
    auto running = openDialog(current);
    EXPECT_EQ(heading(), QStringLiteral("위젯에 보일 항목 · 위젯을 켜면 고를 수 있어요"));
    for (const QString &name : kItems) {
        auto *item = find<DsCheckRow>(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        EXPECT_FALSE(item->isEnabled());
        // A click on a disabled row must change nothing, so the value stays at its default of
        // true.
        click(item);
        EXPECT_TRUE(item->value()) << name.toStdString();
    }
    // One widget switched on is enough to free the items.
    click(find<DSSwitch>(QStringLiteral("widget-b")));
    EXPECT_EQ(heading(), QStringLiteral("위젯에 보일 항목"));
    auto *memo = find<DsCheckRow>(QStringLiteral("widget-show-memo"));
    EXPECT_TRUE(memo->isEnabled());
    click(memo);
    EXPECT_FALSE(memo->value());
    QTest::qWait(50);
    saveScreen(window.get(), QStringLiteral("settings-widget-dialog"));

    click(button(QStringLiteral("widget-settings-save")));
    ASSERT_TRUE(finished(running));
    ASSERT_TRUE(running->value && *running->value);
    WidgetSettings expected = current;
    expected.widgetB = true;
    expected.showMemo = false;
    EXPECT_EQ(**running->value, expected);
    // Saving writes the untouched settings as well as the two that changed here.
    const std::pair<QString, QString> stored[] = {
        {QStringLiteral("pref.widget_a_enabled"), QStringLiteral("false")},
        {QStringLiteral("pref.widget_b_enabled"), QStringLiteral("true")},
        {QStringLiteral("pref.widget_show_next_counseling"), QStringLiteral("true")},
        {QStringLiteral("pref.widget_show_todos"), QStringLiteral("true")},
        {QStringLiteral("pref.widget_show_attendance"), QStringLiteral("true")},
        {QStringLiteral("pref.widget_show_memo"), QStringLiteral("false")},
    };
    for (const auto &[key, value] : stored)
        EXPECT_EQ(state(key), value) << key.toStdString();
    // The master switch is the page's own.
    EXPECT_EQ(state(QStringLiteral("pref.widget_enabled")), std::nullopt);
}

TEST_F(WidgetSettingsDialogTest, CancelEscapeAndTheBarrierCloseWithoutSaving)
{
    open();
    const std::function<void()> ways[] = {
        [this] { click(button(QStringLiteral("widget-settings-cancel"))); },
        [this] { pressEscape(); },
        [this] { clickBarrier(); },
    };
    for (const auto &leave : ways) {
        auto running = openDialog(WidgetSettings{});
        // Something is changed first, so that leaving has an edit to throw away.
        click(find<DSSwitch>(QStringLiteral("widget-a")));
        leave();
        ASSERT_TRUE(finished(running));
        // The outer optional is the task's result and the inner one the dialog's answer; an empty
        // one at either level counts as not saved.
        EXPECT_FALSE(running->value.value_or(std::nullopt));
        EXPECT_EQ(dialogCount(), 0);
    }
    EXPECT_EQ(state(QStringLiteral("pref.widget_a_enabled")), std::nullopt);
}
