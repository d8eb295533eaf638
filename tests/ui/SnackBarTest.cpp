/*
 * Exercises the messages shown at the foot of a window: how long they stay, how they queue and
 * join, and how a retry reaches the caller, by callback or as an awaited answer. Time is a virtual
 * clock that the tests advance by hand, so four seconds pass without waiting. The host widget is
 * looked up in the window when needed, because it does not exist before the first message is
 * shown.
 */
#include "UiTestSupport.h"

#include "core/Clock.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"

#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace norvash {
namespace {

using namespace std::chrono_literals;

class SnackBarTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before any message creates a host, so that the host's timing runs on the virtual
        // clock.
        SnackBarHost::setDefaultClock(&clock);
        window = test::themedWindow(QSize(640, 400));
        page = new QWidget(window.get());
        ASSERT_TRUE(test::showAndWait(window.get()));
    }
    void TearDown() override
    {
        // The host dies with the window, before the clock it uses is taken away.
        window.reset();
        SnackBarHost::setDefaultClock(nullptr);
    }
    SnackBarHost *host() const { return window->findChild<SnackBarHost *>(); }

    VirtualClock clock;
    std::unique_ptr<QWidget> window;
    // A QPointer becomes null when the page is deleted, which is how a late message can tell that
    // its page has gone.
    QPointer<QWidget> page;
};

TEST_F(SnackBarTest, closesAfterFourSecondsEvenWithRetry)
{
    int retries = 0;
    showErrorSnack(page, QStringLiteral("저장하지 못했어요."), [&] { ++retries; });
    ASSERT_NE(host(), nullptr);
    EXPECT_TRUE(host()->isShowingSnack());
    EXPECT_TRUE(host()->findChild<QPushButton *>(QStringLiteral("snack-retry"))->isVisible());
    test::saveScreen(window.get(), QStringLiteral("snack-with-retry"));
    // 3999 ms plus 1 ms reaches the limit exactly, so closing too early and closing too late both
    // fail.
    clock.advance(3999ms);
    EXPECT_TRUE(host()->isShowingSnack());
    clock.advance(1ms);
    EXPECT_FALSE(host()->isShowingSnack());
    EXPECT_FALSE(host()->isVisible());
    // Running out of time must not count as a retry.
    EXPECT_EQ(retries, 0);
}

TEST_F(SnackBarTest, secondSnackWaitsBehindTheFirst)
{
    showErrorSnack(page, QStringLiteral("첫 번째"));
    showErrorSnack(page, QStringLiteral("두 번째"));
    EXPECT_EQ(host()->currentMessage(), QStringLiteral("첫 번째"));
    EXPECT_EQ(host()->queuedCount(), 1);
    // The button exists even for a message without a callback, but it is hidden, so the test asks
    // for visibility and not for null.
    EXPECT_FALSE(host()->findChild<QPushButton *>(QStringLiteral("snack-retry"))->isVisible());
    clock.advance(4000ms);
    EXPECT_EQ(host()->currentMessage(), QStringLiteral("두 번째"));
    // The second message gets a full four seconds of its own, counted from when it appears and not
    // from when it was queued.
    clock.advance(4000ms);
    EXPECT_FALSE(host()->isShowingSnack());
}

TEST_F(SnackBarTest, destroyedPageShowsNothingAndQueuedSnackOfAClosedPageIsDropped)
{
    delete page.data();
    showErrorSnack(page, QStringLiteral("보이면 안 돼요"));
    // With the page gone, not even a host is created.
    EXPECT_EQ(host(), nullptr);

    auto *first = new QWidget(window.get());
    QPointer<QWidget> second = new QWidget(window.get());
    showErrorSnack(first, QStringLiteral("첫 번째"));
    showErrorSnack(second, QStringLiteral("닫힌 페이지"));
    // The message is already in line when its page is deleted. When the first one closes, the host
    // must pass over it and end up showing nothing.
    delete second.data();
    clock.advance(4000ms);
    EXPECT_FALSE(host()->isShowingSnack());
}

TEST_F(SnackBarTest, awaitRetryAnswersFalseOnTimeOutAndTrueOnClick)
{
    std::optional<bool> answer;
    auto wait = [&]() -> QCoro::Task<> { answer = co_await showErrorSnackAwaitRetry(page, QStringLiteral("다시 해 볼까요?")); };
    auto first = wait();
    EXPECT_FALSE(answer.has_value());
    clock.advance(4000ms);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);

    answer.reset();
    auto second = wait();
    auto *retry = host()->findChild<QPushButton *>(QStringLiteral("snack-retry"));
    ASSERT_TRUE(retry->isVisible());
    // The answer is there right after the click, with no advance of the clock.
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    EXPECT_FALSE(host()->isShowingSnack());

    answer.reset();
    QPointer<QWidget> gone;
    // The page is null, so the coroutine finishes within this expression. That is why an unnamed
    // closure is enough here.
    auto third = [&]() -> QCoro::Task<> { answer = co_await showErrorSnackAwaitRetry(gone, QStringLiteral("x")); }();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
}

TEST_F(SnackBarTest, theSameNoticeAgainJoinsTheOneShowingOrLastInLine)
{
    showErrorSnack(page, QStringLiteral("맞지 않아요."));
    for (int i = 0; i < 9; ++i)
        showErrorSnack(page, QStringLiteral("맞지 않아요."));
    // Ten equal messages count as one: the nine repeats join the one on show and none is queued.
    EXPECT_EQ(host()->queuedCount(), 0);
    // The same words with an action are another notice.
    int retries = 0;
    showErrorSnack(page, QStringLiteral("맞지 않아요."), [&] { ++retries; });
    showErrorSnack(page, QStringLiteral("맞지 않아요."), [&] { retries += 10; });
    // The first message with an action waits in line, and the second joins it there because the
    // words are the same, so the queue holds one entry.
    EXPECT_EQ(host()->queuedCount(), 1);
    showErrorSnack(page, QStringLiteral("연결할 수 없어요."));
    EXPECT_EQ(host()->queuedCount(), 2);
    clock.advance(4000ms);
    EXPECT_EQ(host()->currentMessage(), QStringLiteral("맞지 않아요."));
    // The action runs the latest attempt's retry, once.
    QTest::mouseClick(host()->findChild<QPushButton *>(QStringLiteral("snack-retry")), Qt::LeftButton);
    // The result is 10, not 1 or 11: the joined message keeps only the later callback.
    EXPECT_EQ(retries, 10);
    // The click closes the message and brings up the next one without any advance of the clock.
    EXPECT_EQ(host()->currentMessage(), QStringLiteral("연결할 수 없어요."));
    clock.advance(4000ms);
    EXPECT_FALSE(host()->isShowingSnack());

    // Everyone who waits on a joined notice learns how it closed.
    std::optional<bool> first, second;
    auto wait = [&](std::optional<bool> &into) -> QCoro::Task<> {
        into = co_await showErrorSnackAwaitRetry(page, QStringLiteral("다시 해 볼까요?"));
    };
    auto a = wait(first);
    auto b = wait(second);
    // The second call joined the message on show, so one click below answers both coroutines.
    EXPECT_EQ(host()->queuedCount(), 0);
    QTest::mouseClick(host()->findChild<QPushButton *>(QStringLiteral("snack-retry")), Qt::LeftButton);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
}

TEST_F(SnackBarTest, showsMarkupAsPlainText)
{
    showErrorSnack(page, QStringLiteral("<b>굵게</b>"));
    auto *message = host()->findChild<KoreanWordText *>(QStringLiteral("snack-message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->lines(1000), QStringList{QStringLiteral("<b>굵게</b>")});
    // The snack sits at the foot, 24 px in from the sides and 20 px up.
    EXPECT_EQ(host()->geometry().left(), 24);
    // QRect's right() and bottom() are one less than left + width and top + height. In this 640 by
    // 400 window they must be 615 and 379.
    EXPECT_EQ(host()->geometry().right(), window->width() - 24 - 1);
    EXPECT_EQ(host()->geometry().bottom(), window->height() - 20 - 1);
    test::saveScreen(window.get(), QStringLiteral("snack-markup-as-text"));
}

} // namespace
} // namespace norvash
