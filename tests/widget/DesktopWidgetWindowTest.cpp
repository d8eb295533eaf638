/*
 * Checks the widget window itself: how it asks for a snapshot, waits, fails and recovers, and how
 * it handles its size, place, text size and clock. Tests open windows through the fixture and play
 * the main window's part with deliver and send, while f.main records the commands coming back.
 * Timed behaviour runs on f.clock, which moves only when a test advances it, so limits can be
 * checked to the millisecond. Queued window events are separate from that clock, which is why
 * settle often stands between an action and the next advance.
 */
#include "WidgetTestSupport.h"

#include "desktop/widget/WidgetWindowRules.h"
#include "ui/AppTheme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::WidgetWindowFixture;

// The arguments text is compared again later with what the host keeps for the window, so it has to
// stay identical character for character.
const QString kWidgetAArguments = QStringLiteral(R"({"window":"widgetA"})");
const QString kWidgetBArguments = QStringLiteral(R"({"window":"widgetB"})");

bool showsFailure(QWidget *window)
{
    return test::widgetVisibleTexts(window).contains(QStringLiteral("위젯을 불러오지 못했어요"));
}

// A spinner that exists but is hidden counts as not shown. Visibility is asked relative to the
// window, so the answer does not depend on whether the window itself is on screen.
bool showsSpinner(QWidget *window)
{
    QWidget *spinner = window->findChild<QWidget *>(QStringLiteral("widget-spinner"));
    return spinner && spinner->isVisibleTo(window);
}

TEST(DesktopWidgetWindow, AsksForASnapshotAndShowsTheFailureAfterEightSeconds)
{
    WidgetWindowFixture f;
    const auto id = f.open(kWidgetAArguments);
    ASSERT_TRUE(test::waitUntil([&] { return !f.main.commands.isEmpty(); }));
    const WidgetCommand first = f.main.commands.first();
    EXPECT_EQ(first.type, WidgetCommandType::requestSnapshot);
    // No snapshot has arrived yet, so the window has no epoch to name and the request goes out
    // without one.
    EXPECT_EQ(first.sessionEpoch, std::nullopt);
    EXPECT_EQ(first.payload, Json::object());
    EXPECT_TRUE(showsSpinner(f.window(id)));

    // 7999 ms and then 1 ms more meet the eight-second limit exactly, which catches a timer that
    // fires early as well as one that fires late.
    f.clock.advance(7999ms);
    EXPECT_FALSE(showsFailure(f.window(id)));
    f.clock.advance(1ms);
    ASSERT_TRUE(showsFailure(f.window(id)));
    EXPECT_TRUE(test::widgetVisibleTexts(f.window(id)).contains(QStringLiteral("노르바시를 연 뒤 다시 시도해 주세요.")));
    test::saveScreen(f.window(id), QStringLiteral("widget-failed"));

    // "다시 시도" asks again and waits.
    auto *retry = f.window(id)->findChild<QPushButton *>(QStringLiteral("d-state-button"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    f.settle();
    // Two requests in total: the one sent on opening and the one from the retry button.
    ASSERT_TRUE(test::waitUntil([&] { return f.main.ofType(WidgetCommandType::requestSnapshot).size() == 2; }));
    EXPECT_TRUE(showsSpinner(f.window(id)));

    // A snapshot that comes late still replaces the failure.
    f.clock.advance(9s);
    ASSERT_TRUE(showsFailure(f.window(id)));
    f.deliver(id, test::widgetTestSnapshot());
    EXPECT_FALSE(showsFailure(f.window(id)));
    EXPECT_EQ(f.shell(id)->knownEpoch(), QStringLiteral("epoch-1"));
    EXPECT_TRUE(test::widgetVisibleTexts(f.window(id)).contains(QStringLiteral("오늘 시간표")));
}

TEST(DesktopWidgetWindow, FailedRequestAndUnreadableSnapshotShowTheFailure)
{
    {
        WidgetWindowFixture f;
        // Has to be set before the window opens, because opening is what sends the request.
        f.main.failing = true;
        const auto id = f.open(kWidgetAArguments);
        // The clock is not advanced here, so the failure must come from the refused request and
        // not from the eight-second limit.
        EXPECT_TRUE(test::waitUntil([&] { return showsFailure(f.window(id)); }));
    }
    {
        WidgetWindowFixture f;
        const auto id = f.open(kWidgetBArguments);
        f.settle();
        // The epoch is a number where a string is expected, which makes the whole snapshot
        // unreadable. With nothing held before, the window has only the failure to show.
        f.send(id, QStringLiteral("snapshot"), Json{{"sessionEpoch", 12}});
        EXPECT_TRUE(showsFailure(f.window(id)));
        EXPECT_FALSE(f.shell(id)->snapshot().has_value());
        // Once one is held, an unreadable one leaves it on screen.
        f.deliver(id, test::widgetTestSnapshot());
        f.send(id, QStringLiteral("snapshot"), Json::array());
        EXPECT_TRUE(f.shell(id)->snapshot().has_value());
        EXPECT_FALSE(showsFailure(f.window(id)));
        // Other messages do nothing.
        f.send(id, QStringLiteral("reload"), Json::object());
        EXPECT_TRUE(f.shell(id)->snapshot().has_value());
    }
}

TEST(DesktopWidgetWindow, InvalidateReturnsToTheSpinnerAndKeepsOnlyItsEpoch)
{
    WidgetWindowFixture f;
    const auto id = f.open(kWidgetAArguments);
    f.settle();
    f.deliver(id, test::widgetTestSnapshot(QStringLiteral("epoch-1")));
    auto *memo = f.window(id)->findChild<QLineEdit *>(QStringLiteral("widget-memo-field"));
    ASSERT_NE(memo, nullptr);
    // Typed but not saved. The text belongs to the session that is about to be invalidated, so it
    // must not be carried into the next one.
    memo->setText(QStringLiteral("김하늘 발표 잘함"));

    f.send(id, QStringLiteral("invalidate"), Json{{"sessionEpoch", "epoch-2"}});
    EXPECT_TRUE(showsSpinner(f.window(id)));
    EXPECT_FALSE(showsFailure(f.window(id)));
    // Reads through the pointer taken before the message, so the field has to be emptied in place;
    // replacing the widget would leave this pointer dangling.
    EXPECT_TRUE(memo->text().isEmpty());
    EXPECT_EQ(f.shell(id)->knownEpoch(), QStringLiteral("epoch-2"));

    // A snapshot of the old account is dropped without a word.
    f.deliver(id, test::widgetTestSnapshot(QStringLiteral("epoch-1")));
    // The window now expects epoch-2, so a readable snapshot from epoch-1 is neither kept nor
    // treated as a failure: the spinner goes on until the matching one comes.
    EXPECT_FALSE(f.shell(id)->snapshot().has_value());
    EXPECT_TRUE(showsSpinner(f.window(id)));
    f.deliver(id, test::widgetTestSnapshot(QStringLiteral("epoch-2")));
    ASSERT_TRUE(f.shell(id)->snapshot().has_value());
    EXPECT_EQ(f.shell(id)->snapshot()->sessionEpoch, QStringLiteral("epoch-2"));
}

TEST(DesktopWidgetWindow, FitsItsHeightToTheSnapshot)
{
    WidgetWindowFixture f;
    const auto id = f.open(kWidgetAArguments);
    DesktopWidgetWindow *window = f.window(id);
    EXPECT_EQ(window->size(), QSize(404, 560));
    // Minimum and maximum are equal, so the window cannot be resized until a snapshot has set its
    // height.
    EXPECT_EQ(window->minimumSize(), QSize(404, 560));
    EXPECT_EQ(window->maximumSize(), QSize(404, 560));

    DesktopWidgetSnapshot bare = test::widgetTestSnapshot();
    bare.timetable.clear();
    bare.schedules.clear();
    bare.nextCounseling.reset();
    bare.todos.clear();
    f.settle();
    f.deliver(id, bare);
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    // On a lower screen the height would be cut to the screen and the checks below would no longer
    // test the height rule.
    ASSERT_GE(screenHeight, 498);
    // The height rule gives 498; the window takes that, or more when its
    // column needs more to show whole.
    ASSERT_TRUE(test::waitUntil([&] { return window->maximumSize() == QSize(404, screenHeight); }));
    EXPECT_GE(window->height(), 498);
    EXPECT_EQ(window->minimumSize(), QSize(404, window->height()));
    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("widget-scroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);

    // A full day asks for more than the screen has.
    f.deliver(id, test::widgetTestSnapshot());
    ASSERT_TRUE(test::waitUntil([&] { return window->height() == screenHeight; }));
    EXPECT_EQ(window->minimumSize(), QSize(404, screenHeight));
}

TEST(DesktopWidgetWindow, IsAFramelessToolWindowBelowTheOthersThatHidesOnClose)
{
    WidgetWindowFixture f;
    const auto a = f.open(kWidgetAArguments);
    const auto b = f.open(kWidgetBArguments);
    DesktopWidgetWindow *window = f.window(a);
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnBottomHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("노르바시 위젯 A"));
    EXPECT_EQ(f.window(b)->windowTitle(), QStringLiteral("노르바시 위젯 B"));
    EXPECT_EQ(f.host.windows().size(), 2);
    EXPECT_EQ(f.host.windows().at(1).arguments, kWidgetBArguments);

    // Without saved places A sits at the work area's top-right, B beside it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A's left edge is the area's right edge less its own width; B goes left by another 404 and a
    // gap of 16. With a 1280 wide area at 0 that gives 876 and 456. With 800 it gives 396 and -24,
    // which max lifts to 0 for B.
    EXPECT_EQ(window->pos(), QPoint(area.x() + area.width() - 404, area.y()));
    EXPECT_EQ(f.window(b)->pos(), QPoint(std::max(0, area.x() + area.width() - 404 - 404 - 16), area.y()));

    f.settle();
    f.deliver(a, test::widgetTestSnapshot());
    ASSERT_TRUE(window->isVisible());
    // close returns false because the window does not accept the close event; it only hides. The
    // snapshot therefore survives and show brings the same content back with no new delivery.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(f.shell(a)->snapshot().has_value());
    f.host.show(a);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(test::widgetVisibleTexts(window).contains(QStringLiteral("오늘 시간표")));

    // Arguments that name a window other than a widget are refused with an exception.
    EXPECT_THROW(f.host.createWindow(QStringLiteral(R"({"window":"primary"})")), ArgumentException);
}

TEST(DesktopWidgetWindow, ReportsMovesOnceTheyStop)
{
    WidgetWindowFixture f;
    const auto id = f.open(QStringLiteral(R"({"window":"widgetB","x":100.0,"y":80.0})"));
    DesktopWidgetWindow *window = f.window(id);
    EXPECT_EQ(window->pos(), QPoint(100, 80));
    f.settle();

    // Before the first snapshot the move carries no epoch.
    window->move(120, 90);
    // The move event has to reach the window before the clock advances, or the 250 ms would be
    // counted from too late a point.
    f.settle();
    f.clock.advance(250ms);
    ASSERT_TRUE(test::waitUntil([&] { return f.main.ofType(WidgetCommandType::widgetMoved).size() == 1; }));
    EXPECT_EQ(f.main.ofType(WidgetCommandType::widgetMoved).first().sessionEpoch, std::nullopt);

    f.deliver(id, test::widgetTestSnapshot());
    // Each move starts the 250 ms wait again. With moves at 0, 100 and 200 ms, nothing may be sent
    // at 449 ms, and one report follows at 450 ms with the last position, 150 and 99.
    window->move(130, 90);
    f.settle();
    f.clock.advance(100ms);
    window->move(140, 95);
    f.settle();
    f.clock.advance(100ms);
    window->move(150, 99);
    f.settle();
    f.clock.advance(249ms);
    f.settle();
    // The one command counted here is the report from before the snapshot.
    EXPECT_EQ(f.main.ofType(WidgetCommandType::widgetMoved).size(), 1);
    f.clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return f.main.ofType(WidgetCommandType::widgetMoved).size() == 2; }));
    f.settle();
    EXPECT_EQ(f.main.ofType(WidgetCommandType::widgetMoved).size(), 2);
    const WidgetCommand moved = f.main.ofType(WidgetCommandType::widgetMoved).last();
    EXPECT_EQ(moved.sessionEpoch, QStringLiteral("epoch-1"));
    EXPECT_EQ(moved.payload, (Json{{"widget", "widgetB"}, {"x", 150.0}, {"y", 99.0}}));

    // A move the main window refuses shows nothing.
    f.main.failing = true;
    window->move(160, 99);
    f.settle();
    f.clock.advance(250ms);
    f.settle();
    EXPECT_FALSE(test::widgetVisibleTexts(window).contains(QStringLiteral("다시 시도")));
}

TEST(DesktopWidgetWindow, TakesItsOwnTextSizeFromTheSnapshot)
{
    WidgetWindowFixture f;
    registerAppFonts();
    QWidget mainWindow;
    followAppFontSize(&mainWindow);
    // Taken before the widgets open, so the checks below can show that a widget's own size leaves
    // the main window and the shared notifier as they were.
    const AppFontSize mainStep = appFontSizeOf(&mainWindow);
    const auto a = f.open(kWidgetAArguments);
    const auto b = f.open(kWidgetBArguments);
    f.settle();
    DesktopWidgetSnapshot large = test::widgetTestSnapshot();
    large.fontSize = QStringLiteral("step5");
    f.deliver(a, large);
    f.deliver(b, test::widgetTestSnapshot());
    EXPECT_EQ(appFontSizeOf(f.window(a)), AppFontSize::step5);
    EXPECT_EQ(appFontSizeOf(f.window(b)), AppFontSize::step3);
    EXPECT_EQ(appFontSizeOf(&mainWindow), mainStep);
    EXPECT_EQ(AppFontSizeNotifier::instance().value(), mainStep);
    // Its texts are drawn in the step's sizes.
    auto *title = f.window(a)->findChild<QLabel *>(QStringLiteral("widget-clock"));
    ASSERT_NE(title, nullptr);
    // A font's pixel size is a whole number, so the theme's value is rounded before the two are
    // compared.
    EXPECT_EQ(title->font().pixelSize(),
              qRound(buildAppTheme(AppFontSize::step5).typography.caption().pixelSize));
}

TEST(DesktopWidgetWindow, HeaderClockFollowsTheMinute)
{
    WidgetWindowFixture f;
    // Set before the window opens, half a minute into 09:05. The first change is then due after 30
    // s and not after a full 60: 29 s reaches 09:05:59 and one more reaches 09:06:00.
    f.clock.setNow(QDateTime(QDate(2025, 3, 14), QTime(9, 5, 30)));
    const auto id = f.open(kWidgetAArguments);
    f.settle();
    f.deliver(id, test::widgetTestSnapshot());
    auto clockText = [&] {
        auto *label = f.window(id)->findChild<QLabel *>(QStringLiteral("widget-clock"));
        return label ? label->text() : QString();
    };
    EXPECT_EQ(clockText(), QStringLiteral("3월 14일 (금) 09:05"));
    f.clock.advance(29s);
    EXPECT_EQ(clockText(), QStringLiteral("3월 14일 (금) 09:05"));
    f.clock.advance(1s);
    EXPECT_EQ(clockText(), QStringLiteral("3월 14일 (금) 09:06"));
    // Past midnight the header moves on while the calendar keeps the snapshot's day.
    f.clock.advance(std::chrono::minutes(14 * 60 + 54));
    EXPECT_EQ(clockText(), QStringLiteral("3월 15일 (토) 00:00"));
    // After hundreds of minute changes a single timer may be active, so following the minute must
    // not leave old timers behind.
    EXPECT_EQ(f.clock.activeTimerCount(), 1);
}

TEST(DesktopWidgetWindow, DraggingTheHeaderMovesTheWindow)
{
    WidgetWindowFixture f;
    const auto id = f.open(QStringLiteral(R"({"window":"widgetA","x":200,"y":100})"));
    f.settle();
    f.deliver(id, test::widgetTestSnapshot());
    DesktopWidgetWindow *window = f.window(id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *header = window->findChild<QWidget *>(QStringLiteral("widget-header"));
    ASSERT_NE(header, nullptr);
    const QPoint start = window->pos();
    // Points are relative to the header. From (100, 10) to (140, 30) is a shift of (40, 20), which
    // the window has to follow.
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(100, 10));
    QTest::mouseMove(header, QPoint(140, 30));
    // If the window has already moved, this same header point lies another (40, 20) further on the
    // screen. Taking a position from the release too would double the shift.
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(140, 30));
    f.settle();
    EXPECT_EQ(window->pos(), start + QPoint(40, 20));
    f.clock.advance(250ms);
    ASSERT_TRUE(test::waitUntil([&] { return !f.main.ofType(WidgetCommandType::widgetMoved).isEmpty(); }));
    EXPECT_EQ(f.main.ofType(WidgetCommandType::widgetMoved).last().payload,
              (Json{{"widget", "widgetA"}, {"x", double(start.x() + 40)}, {"y", double(start.y() + 20)}}));
}

} // namespace
} // namespace norvash
