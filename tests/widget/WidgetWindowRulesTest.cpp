/*
 * Pins the rules for a widget window's height, resizing, place, clock tick and font step, mostly
 * as tables of input and expected value. fitSnapshot supplies snapshots that differ only in
 * section counts and switches. The resize rule takes its setters as callbacks, so the test can
 * record the calls and check their order without a window. The two place tests belong together: a
 * saved place that does not count ends at the same spots that firstWidgetPosition gives.
 */
#include "desktop/widget/WidgetWindowRules.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

DesktopWidgetSnapshot fitSnapshot(int periods, int schedules, int todos, bool showTodos, bool showMemo,
                                  bool showAttendance)
{
    DesktopWidgetSnapshot snapshot;
    for (int period = 1; period <= periods; ++period)
        snapshot.timetable.append(WidgetTimetableItem{period, QStringLiteral("국어")});
    // An invalid start and no student will do, because the height cases vary only the number of
    // entries.
    for (int index = 0; index < schedules; ++index)
        snapshot.schedules.append(WidgetScheduleItem{QString::number(index), std::nullopt, QDateTime(), QString(),
                                                     QStringLiteral("기타")});
    for (int index = 0; index < todos; ++index)
        snapshot.todos.append(WidgetTodoItem{QString::number(index), QStringLiteral("할 일")});
    snapshot.settings.showTodos = showTodos;
    snapshot.settings.showMemo = showMemo;
    snapshot.settings.showAttendance = showAttendance;
    return snapshot;
}

TEST(WidgetWindowRules, TargetHeightAddsEachSection)
{
    struct Case {
        const char *name;
        DesktopBootTarget target;
        DesktopWidgetSnapshot snapshot;
        int height;
    };
    // A filled section replaces its empty form: seven to-dos give 498 - 70 + 154 = 582, three
    // schedules 366 - 48 + 192 = 510. With the switches off, five to-dos add nothing, and the
    // result of 298 is below the floor of 300 in the resize test, so clamping is not part of this
    // rule.
    const Case cases[] = {
        {"A, bare day", DesktopBootTarget::widgetA, fitSnapshot(0, 0, 0, true, true, true), 498},
        {"B, bare day", DesktopBootTarget::widgetB, fitSnapshot(0, 0, 0, true, true, true), 366},
        {"six periods", DesktopBootTarget::widgetA, fitSnapshot(6, 0, 0, true, true, true), 498 + 260},
        {"seven to-dos count as four", DesktopBootTarget::widgetA, fitSnapshot(0, 0, 7, true, true, true),
         498 - 70 + 154},
        {"three schedules", DesktopBootTarget::widgetB, fitSnapshot(0, 3, 0, true, true, true), 366 - 48 + 192},
        {"all switches off", DesktopBootTarget::widgetA, fitSnapshot(0, 0, 5, false, false, false), 250 + 48},
    };
    for (const Case &c : cases)
        EXPECT_EQ(widgetTargetHeight(c.target, c.snapshot), c.height) << c.name;
}

TEST(WidgetWindowRules, ResizeClampsToLowestAndScreenInOrder)
{
    struct Case {
        int target;
        int screen;
        int height;
        int maximum;
    };
    // The floor of 300 wins over the screen: with 250 available, both maximum and height become
    // 300. Otherwise the target is cut to the screen, 900 to 700, or raised to the floor, 280 to
    // 300.
    const Case cases[] = {{280, 1000, 300, 1000}, {900, 700, 700, 700}, {900, 250, 300, 300}, {498, 1040, 498, 1040}};
    for (const Case &c : cases) {
        QStringList steps;
        auto record = [&steps](const char *what) {
            // `what` is copied because the parameter is gone once record returns; `steps` outlives
            // the setters.
            return [&steps, what](QSize size) {
                steps << QStringLiteral("%1 %2x%3").arg(QLatin1String(what)).arg(size.width()).arg(size.height());
            };
        };
        const int height = resizeWidgetWindow(c.target, c.screen, record("min"), record("max"), record("size"));
        EXPECT_EQ(height, c.height) << c.target << " on " << c.screen;
        // The minimum drops to the floor before the new size is set, as an earlier, higher minimum
        // would keep the window from shrinking; only at the end does it rise to the final height.
        EXPECT_EQ(steps, (QStringList{QStringLiteral("min 404x300"), QStringLiteral("max 404x%1").arg(c.maximum),
                                      QStringLiteral("size 404x%1").arg(c.height),
                                      QStringLiteral("min 404x%1").arg(c.height)}));
    }
}

TEST(WidgetWindowRules, PlacesWidgetBBesideWidgetA)
{
    // B goes to the left of the given point with a gap of 16: 1500 - 404 - 16 = 1080. From 300
    // that would be -120, so x stops at 0; y is kept.
    EXPECT_EQ(firstWidgetPosition(DesktopBootTarget::widgetB, QPoint(1500, 0), 404), QPoint(1080, 0));
    EXPECT_EQ(firstWidgetPosition(DesktopBootTarget::widgetB, QPoint(300, 24), 404), QPoint(0, 24));
    EXPECT_EQ(firstWidgetPosition(DesktopBootTarget::widgetA, QPoint(1500, 0), 404), QPoint(1500, 0));
}

TEST(WidgetWindowRules, SavedPlaceCountsOnlyOnAScreen)
{
    // A falls back to the right edge, 1904 - 404 = 1500, and B to 1080 beside it. The second area
    // spans x from 1920 up to 3200, so 2100 counts and 4000 does not; a place with just one
    // coordinate counts as none.
    const QRect primary(0, 0, 1904, 1040);
    const QList<QRect> areas{primary, QRect(1920, 0, 1280, 1024)};
    struct Case {
        const char *name;
        WidgetWindowArguments arguments;
        QPoint position;
    };
    const Case cases[] = {
        {"saved on the primary", {DesktopBootTarget::widgetA, 812.0, 40.0}, QPoint(812, 40)},
        {"saved on the second screen", {DesktopBootTarget::widgetB, 2100.0, 100.0}, QPoint(2100, 100)},
        {"only x", {DesktopBootTarget::widgetA, 812.0, std::nullopt}, QPoint(1500, 0)},
        {"none, widget B", {DesktopBootTarget::widgetB, std::nullopt, std::nullopt}, QPoint(1080, 0)},
        {"on a screen since unplugged", {DesktopBootTarget::widgetA, 4000.0, 200.0}, QPoint(1500, 0)},
        {"above every screen", {DesktopBootTarget::widgetB, 100.0, -900.0}, QPoint(1080, 0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(initialWidgetPosition(c.arguments, areas, primary, 404), c.position) << c.name;
}

TEST(WidgetWindowRules, ClockWaitsForTheNextWholeMinute)
{
    using namespace std::chrono_literals;
    // 60000 - 30250 = 29750, so the milliseconds already gone are taken off too.
    EXPECT_EQ(durationToNextMinute(QDateTime(QDate(2025, 3, 14), QTime(10, 15, 30, 250))), 29750ms);
    EXPECT_EQ(durationToNextMinute(QDateTime(QDate(2025, 3, 14), QTime(23, 59, 59))), 1000ms);
    // An exact minute waits a full 60000 ms and not 0, so a timer armed with it would not fire
    // again at once.
    EXPECT_EQ(durationToNextMinute(QDateTime(QDate(2025, 3, 14), QTime(9, 5))), 60000ms);
}

TEST(WidgetWindowRules, FontSizeNamesSelectSteps)
{
    // Unknown names fall to step3, and the match is case-sensitive: "Step5" ends there while
    // "step5" gives step5.
    const std::pair<const char *, AppFontSize> cases[] = {
        {"small", AppFontSize::step1},  {"normal", AppFontSize::step1},     {"large", AppFontSize::step2},
        {"xlarge", AppFontSize::step3}, {"extraLarge", AppFontSize::step3}, {"step1", AppFontSize::step1},
        {"step2", AppFontSize::step2},  {"step3", AppFontSize::step3},      {"step4", AppFontSize::step4},
        {"step5", AppFontSize::step5},  {"huge", AppFontSize::step3},       {"Step5", AppFontSize::step3},
    };
    for (const auto &[name, step] : cases)
        EXPECT_EQ(widgetFontSizeStep(QString::fromLatin1(name)), step) << name;
}

} // namespace
} // namespace norvash
