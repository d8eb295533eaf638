// The phone screen host: the route stack with its results and back guards,
// the snacks that outlive a closing screen, and the stand-in screens of the
// routes still to come.
#include "ui/ModalTestSupport.h"

#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "ui/KitText.h"
#include "ui/PhoneKit.h"
#include "support/WaitAssert.h"

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using test::start;

// Made without a parent; the navigator takes it over and deletes it once its route has closed. The
// name is what stack() reads back.
QWidget *namedScreen(const QString &name)
{
    auto *screen = new QWidget;
    screen->setObjectName(name);
    return screen;
}

// Runs the navigator without a store or session, both null in its context, so screens pushed here
// can rely only on the routes and haptics.
class PhoneNavigatorTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        window->resize(PhoneNavigator::frameSize);
        navigator = new PhoneNavigator(PhoneContext{nullptr, nullptr, &routes, &haptics}, namedScreen("home"),
                                       window.get());
        navigator->setGeometry(QRect(QPoint(0, 0), PhoneNavigator::frameSize));
        navigator->show();
    }

    // Bottom first, so the first screen is at index 0: after home and a replaced route it reads
    // "home", "review".
    QStringList stack() const
    {
        QStringList names;
        for (int i = 0; i < navigator->depth(); ++i)
            names.append(navigator->screenAt(i)->objectName());
        return names;
    }

    PhoneRoutes routes = PhoneRoutes::standIns();
    NoopHaptics haptics;
    PhoneNavigator *navigator = nullptr;
};

TEST_F(PhoneNavigatorTest, PushCompletesWithThePoppedValueAndOtherClosingsWithNone)
{
    // start runs the push up to its first wait, so the screen is already on top in the next line.
    // pushFor<int> gives an optional int, while plain push gives an optional std::any.
    auto detail = start(navigator->pushFor<int>(namedScreen("detail")));
    EXPECT_EQ(navigator->top()->objectName(), u"detail");
    EXPECT_TRUE(navigator->top()->isVisible());
    // Closing has two stages: isClosed is true right after the pop, while the object itself may be
    // deleted only later. The QPointer shows when that has happened.
    QPointer<QWidget> detailScreen = navigator->top();
    navigator->pop(7);
    EXPECT_TRUE(PhoneNavigator::isClosed(detailScreen));
    NORVASH_ASSERT_EVENTUALLY(detail->done);
    EXPECT_EQ(detail->value->value_or(-1), 7);
    NORVASH_ASSERT_EVENTUALLY(detailScreen.isNull());

    // replace: the replaced route completes (with none) and leaves nothing behind.
    auto first = start(navigator->push(namedScreen("processing")));
    auto second = start(navigator->replace(namedScreen("review")));
    EXPECT_EQ(stack(), (QStringList{"home", "review"}));
    NORVASH_ASSERT_EVENTUALLY(first->done);
    EXPECT_FALSE(first->value->has_value());
    // replace completes the route it removes, but its own waits for a pop of its own.
    EXPECT_FALSE(second->done);
    navigator->pop(QStringLiteral("saved"));
    NORVASH_ASSERT_EVENTUALLY(second->done);
    // The first star opens the finished task's result, the second the std::any inside that
    // optional.
    EXPECT_EQ(std::any_cast<QString>(**second->value), u"saved");

    // popUntilFirst keeps only the first; the first never leaves.
    QList<std::shared_ptr<test::Started<PhoneNavigator::Result>>> pushed;
    // From home, a, b, c the stack goes back to home, and each of the three waiting pushes
    // completes with no value.
    for (const char *name : {"a", "b", "c"})
        pushed.append(start(navigator->push(namedScreen(name))));
    navigator->popUntilFirst();
    EXPECT_EQ(stack(), QStringList{"home"});
    for (const auto &route : pushed) {
        NORVASH_ASSERT_EVENTUALLY(route->done);
        EXPECT_FALSE(route->value->has_value());
    }
    // With only the first screen left, a pop changes nothing and maybePop answers false.
    navigator->pop(1);
    EXPECT_EQ(stack(), QStringList{"home"});
    EXPECT_FALSE(test::runCoro(navigator->maybePop()));
}

TEST_F(PhoneNavigatorTest, AGuardedRouteRefusesBackUntilItsGuardAgrees)
{
    auto guarded = start(navigator->push(namedScreen("editor")));
    bool allow = false;
    int asked = 0;
    // allow is read each time the guard is asked, so changing it later takes effect without
    // setting the guard again.
    navigator->setBackGuard(navigator->top(), [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return allow;
    });

    EXPECT_FALSE(test::runCoro(navigator->maybePop()));
    QTest::keyClick(navigator, Qt::Key_Escape);
    // One question from maybePop and one from Escape make 2. The wait is needed because the key
    // press does not wait for the guard's answer.
    NORVASH_ASSERT_EVENTUALLY_EQ(asked, 2);
    EXPECT_EQ(stack(), (QStringList{"home", "editor"}));
    EXPECT_FALSE(guarded->done);

    allow = true;
    QTest::keyClick(navigator, Qt::Key_Escape);
    NORVASH_ASSERT_EVENTUALLY(guarded->done);
    EXPECT_EQ(stack(), QStringList{"home"});
    // Going back closes the route without a value, even after its guard has agreed.
    EXPECT_FALSE(guarded->value->has_value());
}

TEST_F(PhoneNavigatorTest, ASnackShownWhileClosingAppearsOnTheScreenBelow)
{
    start(navigator->push(namedScreen("memo")));
    QPointer<QWidget> memo = navigator->top();
    // The closing screen asks through its host, as it would on its way out.
    PhoneNavigator *host = PhoneNavigator::of(memo);
    // The host is looked up before the pop and used after it, so the snack does not depend on
    // finding it from a closed screen.
    ASSERT_EQ(host, navigator);
    host->pop();
    host->showSnack({QStringLiteral("메모를 저장했어요.")});
    // Only once the memo screen is destroyed do the checks below prove that the snack did not go
    // with it.
    NORVASH_ASSERT_EVENTUALLY(memo.isNull());

    SnackBarHost *snacks = SnackBarHost::of(navigator);
    EXPECT_TRUE(snacks->isShowingSnack());
    EXPECT_EQ(snacks->currentMessage(), u"메모를 저장했어요.");
    EXPECT_EQ(navigator->top()->objectName(), u"home");
}

TEST_F(PhoneNavigatorTest, StandInRoutesShowTheirTitleAndGoBack)
{
    // The three screens are made together up front; each is handed to the navigator in its own
    // round.
    const struct {
        QWidget *screen;
        const char *title;
    } cases[] = {
        {routes.coreRecordDetail(QStringLiteral("record-1")), "기록"},
        {routes.processing(QStringLiteral("recording-1")), "AI 정리"},
        {routes.textEntry({}), "글로 상담 입력"},
    };
    for (const auto &route : cases) {
        SCOPED_TRACE(route.title);
        auto pushed = start(navigator->push(route.screen));
        auto *header = navigator->top()->findChild<ui::phone::ScreenHeader *>();
        ASSERT_NE(header, nullptr);
        auto *title = header->findChild<ElidedText *>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QString::fromUtf8(route.title));
        // Asked from a label deep inside the screen: the context is found through the parents, not
        // only from the screen itself.
        EXPECT_EQ(PhoneContext::of(title)->routes, &routes);
        if (QString::fromUtf8(route.title) == u"기록")
            test::saveScreen(window.get(), QStringLiteral("phone-route-stand-in"));
        // The header's leading button has to bring the stack back to home before the next round
        // pushes its screen.
        QTest::mouseClick(header->leading(), Qt::LeftButton);
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
        EXPECT_EQ(stack(), QStringList{"home"});
    }
}

} // namespace
} // namespace norvash::mobile
