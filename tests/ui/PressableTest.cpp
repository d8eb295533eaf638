/*
 * Drives DPressable, Pressable and DSSwitch with synthetic mouse input and checks press state,
 * scale, tap and haptic counts, and what accessibility reports. The tests build their widgets
 * inside the fixture's window, show that window, and only then send events. The fixture's platform
 * object is the current PlatformUi for the length of a test, so a test can turn on reduced motion
 * or read the haptic count through it. The target scale is checked right after an event, while the
 * animated current scale is polled until it arrives.
 */
#include "UiTestSupport.h"

#include "platform/PlatformUi.h"
#include "support/CoroTest.h"
#include "ui/DPressable.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QAccessible>
#include <QLabel>

#include <gtest/gtest.h>

namespace norvash {
namespace {

class PressableTest : public testing::Test {
protected:
    void SetUp() override
    {
        PlatformUi::setCurrent(&platform);
        window = test::themedWindow(QSize(320, 200));
    }
    void TearDown() override
    {
        // The window goes before the platform is unset, because its child widgets are deleted with
        // it and may still ask for the current platform.
        window.reset();
        PlatformUi::setCurrent(nullptr);
    }
    QLabel *label(const QString &text = QStringLiteral("눌러 보기"))
    {
        auto *l = new QLabel(text);
        // With a fixed size of 160 by 48, the point (10, 10) used for presses is inside the label
        // and (300, 150) is outside it.
        l->setFixedSize(160, 48);
        return l;
    }

    // Declared before the window, so plain member destruction would also take the window first.
    DesktopPlatformUi platform;
    std::unique_ptr<QWidget> window;
};

TEST_F(PressableTest, pressShrinksAndReleaseRestores)
{
    auto *child = label();
    auto *pressable = new DPressable(child, 0.97, window.get());
    pressable->move(20, 20);
    ASSERT_TRUE(test::showAndWait(window.get()));
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(pressable->isPressed());
    EXPECT_DOUBLE_EQ(pressable->targetScale(), 0.97);
    // The press sets the target at once, but the current scale is animated towards it, hence the
    // poll. qFuzzyCompare allows for rounding in the last animated value.
    EXPECT_TRUE(test::waitUntil([&] { return qFuzzyCompare(pressable->currentScale(), 0.97); }));
    test::saveScreen(window.get(), QStringLiteral("pressable-pressed"));
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(pressable->isPressed());
    EXPECT_TRUE(test::waitUntil([&] { return qFuzzyCompare(pressable->currentScale(), 1.0); }));
}

TEST_F(PressableTest, disabledNeverScales)
{
    auto *child = label();
    auto *pressable = new DPressable(child, 0.9, window.get());
    int haptics = 0;
    pressable->setOnPressHaptic([&] { ++haptics; });
    pressable->setPressEnabled(false);
    ASSERT_TRUE(test::showAndWait(window.get()));
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(pressable->isPressed());
    EXPECT_DOUBLE_EQ(pressable->targetScale(), 1.0);
    // Gives an animation that was started by mistake 150 ms to move the scale away from 1.0 before
    // it is checked.
    QTest::qWait(150);
    EXPECT_DOUBLE_EQ(pressable->currentScale(), 1.0);
    EXPECT_EQ(haptics, 0);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST_F(PressableTest, dragOffAndReleaseOutsideClearsPressed)
{
    auto *child = label();
    auto *pressable = new DPressable(child, 0.97, window.get());
    ASSERT_TRUE(test::showAndWait(window.get()));
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(pressable->isPressed());
    // The pointer leaves the 160 by 48 label while the button is held. The release out there must
    // still end the press, or the widget would stay shrunk.
    QTest::mouseMove(child, QPoint(300, 150));
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(300, 150));
    EXPECT_FALSE(pressable->isPressed());
}

TEST_F(PressableTest, disablingWhilePressedClearsAtOnce)
{
    auto *child = label();
    auto *pressable = new DPressable(child, 0.97, window.get());
    ASSERT_TRUE(test::showAndWait(window.get()));
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
    // Disabling has to end the press by itself. The check comes before the release is sent, so the
    // release cannot be what clears the state.
    pressable->setPressEnabled(false);
    EXPECT_FALSE(pressable->isPressed());
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST_F(PressableTest, reduceMotionKeepsScaleButPressableStillTaps)
{
    // Reduced motion concerns the drawn scale only: the press is still registered and gives one
    // haptic, and the release still counts one tap.
    platform.setReduceMotion(true);
    int taps = 0;
    auto *child = label();
    auto *pressable = new Pressable(child, [&] { ++taps; }, 0.97, true, window.get());
    ASSERT_TRUE(test::showAndWait(window.get()));
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(pressable->pressable()->isPressed());
    EXPECT_DOUBLE_EQ(pressable->pressable()->currentScale(), 1.0);
    EXPECT_EQ(platform.hapticCount(), 1);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 1);
}

TEST_F(PressableTest, accessibilityFollowsOnTapAndEnabled)
{
    int taps = 0;
    // An empty callback makes a plain container for accessibility: no button role, no disabled
    // state and no actions. The third widget has a callback but is switched off, so it stays a
    // button and reports itself as disabled.
    auto *plain = new Pressable(label(), {}, 0.97, false, window.get());
    auto *button = new Pressable(label(), [&] { ++taps; }, 0.97, false, window.get());
    auto *off = new Pressable(label(), [&] { ++taps; }, 0.97, false, window.get());
    off->setTapEnabled(false);
    // The labels are 48 px high, so steps of 60 px keep the three widgets from overlapping.
    button->move(0, 60);
    off->move(0, 120);
    ASSERT_TRUE(test::showAndWait(window.get()));

    QAccessibleInterface *plainA11y = QAccessible::queryAccessibleInterface(plain);
    EXPECT_NE(plainA11y->role(), QAccessible::Button);
    EXPECT_FALSE(plainA11y->state().disabled);
    // A missing action interface and an empty action list both tell assistive tools that there is
    // nothing to press, so either passes.
    EXPECT_TRUE(plainA11y->actionInterface() == nullptr || plainA11y->actionInterface()->actionNames().isEmpty());

    QAccessibleInterface *buttonA11y = QAccessible::queryAccessibleInterface(button);
    EXPECT_EQ(buttonA11y->role(), QAccessible::Button);
    EXPECT_FALSE(buttonA11y->state().disabled);
    // The press action runs the tap callback without any mouse event. It brings the shared counter
    // to 1, and the click on the disabled widget below must leave it there.
    buttonA11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(taps, 1);

    QAccessibleInterface *offA11y = QAccessible::queryAccessibleInterface(off);
    EXPECT_EQ(offA11y->role(), QAccessible::Button);
    EXPECT_TRUE(offA11y->state().disabled);
    QTest::mouseClick(off, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(off->pressable()->isPressed());
}

TEST_F(PressableTest, switchAsksItsOwnerAndKeepsItsValue)
{
    std::vector<bool> asked;
    // The switch does not flip itself. A click only asks the owner for the opposite value, so from
    // true it reports false, and value() changes only through setValue.
    auto *sw = new DSSwitch(true, [&](bool v) { asked.push_back(v); }, window.get());
    sw->move(20, 20);
    ASSERT_TRUE(test::showAndWait(window.get()));
    EXPECT_EQ(sw->size(), QSize(52, 32));
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<bool>{false});
    EXPECT_TRUE(sw->value());
    EXPECT_EQ(test::pixelAt(sw, QPoint(8, 16)), tokens::primary);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(sw)->state().checked);
    sw->setValue(false);
    // Polled, so the test does not depend on the new look being painted as soon as the value is
    // set.
    EXPECT_TRUE(test::waitUntil([&] { return test::pixelAt(sw, QPoint(44, 16)) != tokens::primary; }));
    // The value is now false, so this click asks for true and adds the second entry.
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
}

} // namespace
} // namespace norvash
