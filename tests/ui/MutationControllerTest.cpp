/*
 * Checks how MutationController::run guards, retries and reports an action, and what the student
 * deletion dialog answers. run() starts the action at once and answers true on success; on failure
 * it waits with a snack bar until retry is pressed or time runs out, which answers false. The busy
 * vector records each change the controller announces, so one true and one false mean a single
 * unbroken busy spell. Snack bar time comes from a virtual clock that the tests move by hand.
 */
#include "ModalTestSupport.h"

#include "api/ErrorMessages.h"
#include "api/ErrorReporter.h"
#include "core/Async.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/SnackBar.h"
#include "ui/StudentDeletionDialog.h"

#include <QCoreApplication>
#include <QPushButton>

#include <stdexcept>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::start;

class MutationControllerTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        // The base must run first: it creates the window that the page is parented to.
        test::ModalFixture::SetUp();
        SnackBarHost::setDefaultClock(&clock);
        page = new QWidget(window.get());
    }
    void TearDown() override
    {
        // The base destroys the window, and the snack bars in it, before the clock they use is
        // taken away.
        test::ModalFixture::TearDown();
        SnackBarHost::setDefaultClock(nullptr);
    }
    // Null when no snack bar host has been created in the window, which a test uses to show that
    // nothing was displayed.
    SnackBarHost *snacks() const { return window ? window->findChild<SnackBarHost *>() : nullptr; }

    VirtualClock clock;
    // A QPointer, because one test deletes the page while an action is still running.
    QPointer<QWidget> page;
    std::vector<bool> busy;
};

TEST_F(MutationControllerTest, twoQuickClicksRunTheActionOnce)
{
    MutationController controller([this](bool b) { busy.push_back(b); });
    // Keeps the first action suspended, so the second click arrives while the controller is busy.
    auto gate = std::make_shared<detail::Completion<std::monostate>>();
    int runs = 0;
    std::vector<std::shared_ptr<test::Started<bool>>> results;
    auto *save = new QPushButton(QStringLiteral("저장"), page);
    QObject::connect(save, &QPushButton::clicked, [&] {
        results.push_back(start(controller.run(page, [&, gate]() -> QCoro::Task<> {
            ++runs;
            detail::Completion<std::monostate>::Awaiter awaiter{gate};
            co_await awaiter;
        })));
    });
    save->show();
    QTest::mouseClick(save, Qt::LeftButton);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(results.size(), 2u);
    // The refused run ends at once with false, without waiting for the first one.
    ASSERT_TRUE(results[1]->done);
    EXPECT_FALSE(*results[1]->value);
    gate->succeed(std::monostate{});
    ASSERT_TRUE(results[0]->done);
    EXPECT_TRUE(*results[0]->value);
    // The refused click left no trace here: the one pair belongs to the first run.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

TEST_F(MutationControllerTest, retryRunsTheActionAgainWhileStayingBusy)
{
    MutationController controller([this](bool b) { busy.push_back(b); });
    int runs = 0;
    auto result = start(controller.run(page, [&]() -> QCoro::Task<> {
        ++runs;
        // Only the first attempt fails, so runs ending at 2 with a true answer shows that retry
        // called the same action again.
        if (runs == 1)
            throw std::runtime_error("disk full");
        co_return;
    }));
    // The run is still pending here: it waits for the user's choice in the snack bar.
    ASSERT_NE(snacks(), nullptr);
    EXPECT_EQ(snacks()->currentMessage(), friendlyErrorMessage(std::make_exception_ptr(std::runtime_error("disk full")),
                                                               QStringLiteral("저장하지 못했어요.")));
    test::saveScreen(window.get(), QStringLiteral("mutation-failure-snack"));
    QTest::mouseClick(snacks()->findChild<QPushButton *>(QStringLiteral("snack-retry")), Qt::LeftButton);
    ASSERT_TRUE(result->done);
    EXPECT_TRUE(*result->value);
    EXPECT_EQ(runs, 2);
    // One pair for two attempts: busy did not drop between the failure and the retry.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

TEST_F(MutationControllerTest, failureAfterThePageClosedIsReportedButNotShown)
{
    MutationController controller([this](bool b) { busy.push_back(b); });
    auto gate = std::make_shared<detail::Completion<std::monostate>>();
    auto result = start(controller.run(page, [gate]() -> QCoro::Task<> {
        detail::Completion<std::monostate>::Awaiter awaiter{gate};
        co_await awaiter;
        throw std::runtime_error("page gone failure");
    }));
    // The page goes while the action is suspended, so the failure that follows has nowhere to be
    // shown.
    delete page.data();
    gate->succeed(std::monostate{});
    ASSERT_TRUE(result->done);
    EXPECT_FALSE(*result->value);
    EXPECT_EQ(snacks(), nullptr);
    // The reporter is shared by the whole process and may hold entries from other tests, so the
    // last entry is the one examined.
    const auto recent = ErrorReporter::instance().recent();
    ASSERT_FALSE(recent.isEmpty());
    EXPECT_EQ(recent.last().screen(), QStringLiteral("Mutation"));
    EXPECT_TRUE(recent.last().message().contains(QStringLiteral("page gone failure")));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

TEST_F(MutationControllerTest, errorMessageGivingNoneFallsBackAndTimeOutAnswersFalse)
{
    MutationController controller;
    // The co_return is not reached, but it makes the lambda a coroutine. The error is then stored
    // in the task and not thrown by the call itself.
    auto result = start(controller.run(
        page, []() -> QCoro::Task<> { throw std::runtime_error("x"); co_return; },
        [](std::exception_ptr) -> std::optional<QString> { return std::nullopt; }));
    // An error message callback that returns no value leaves the choice to the default text.
    EXPECT_EQ(snacks()->currentMessage(),
              friendlyErrorMessage(std::make_exception_ptr(std::runtime_error("x")), QStringLiteral("저장하지 못했어요.")));
    // Moving the clock by 4000 ms lets the snack bar expire without a retry, and the run then
    // answers false.
    clock.advance(4000ms);
    ASSERT_TRUE(result->done);
    EXPECT_FALSE(*result->value);
    EXPECT_FALSE(controller.isBusy());

    auto custom = start(controller.run(
        page, []() -> QCoro::Task<> { throw std::runtime_error("x"); co_return; },
        [](std::exception_ptr) -> std::optional<QString> { return QStringLiteral("일정을 저장하지 못했어요."); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("일정을 저장하지 못했어요."));
    clock.advance(4000ms);
    ASSERT_TRUE(custom->done);
}

// Here the message callback itself throws. The caller must get that second error, not the first,
// and the controller must not stay busy.
TEST_F(MutationControllerTest, errorInsideTheFailureHandlingClearsBusyAndPropagates)
{
    MutationController controller([this](bool b) { busy.push_back(b); });
    auto run = controller.run(
        page, []() -> QCoro::Task<> { throw std::runtime_error("x"); co_return; },
        [](std::exception_ptr) -> std::optional<QString> { throw std::logic_error("message table broken"); });
    // The error waits inside the task until runCoro awaits it, so the call to run() above does not
    // throw.
    EXPECT_THROW(test::runCoro(std::move(run)), std::logic_error);
    EXPECT_FALSE(controller.isBusy());
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

class StudentDeletionDialogTest : public test::ModalFixture {};

TEST_F(StudentDeletionDialogTest, noteFollowsTheBoxAndRemoveAnswersItsState)
{
    // The 30 is the number of days the note quotes once the box is ticked.
    auto answer = start(showStudentDeletionDialog(window.get(), 30, QStringLiteral("민준")));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("민준 학생을 명부에서 뺄까요?"));
    EXPECT_EQ(find(QStringLiteral("d-modal-close")), nullptr);
    EXPECT_EQ(card()->width(), 400);
    auto *note = find<KoreanWordText>(QStringLiteral("student-deletion-note"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("기존 학생 기록은 그대로 남아요."));
    QWidget *row = find(QStringLiteral("student-deletion-linked-data"));
    // A click in the middle of the row toggles the box, so the whole row serves as the target, not
    // just the box.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    EXPECT_EQ(note->text(), QStringLiteral("휴지통으로 옮기고 30일이 지나면 영구 삭제돼요."));
    // The longer note wraps; the card grows so that none of it is cut off.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    // Layout requests travel as posted events, so the height is current only after they are
    // delivered. heightForWidth gives what the wrapped text needs at this width.
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    test::saveScreen(window.get(), QStringLiteral("student-deletion-ticked"));
    QTest::mouseClick(button(QStringLiteral("빼기")), Qt::LeftButton);
    ASSERT_TRUE(answer->done);
    ASSERT_TRUE(answer->value->has_value());
    EXPECT_TRUE((*answer->value)->deleteLinkedData);

    // Without a number of days the ticked note falls back to a wording that names none.
    auto keep = start(showStudentDeletionDialog(window.get(), std::nullopt, QStringLiteral("서연")));
    row = find(QStringLiteral("student-deletion-linked-data"));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("student-deletion-note"))->text(),
              QStringLiteral("휴지통 보관 기간이 지나면 영구 삭제돼요."));
    // A second click unticks the box, so the answer carries false.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    QTest::mouseClick(button(QStringLiteral("빼기")), Qt::LeftButton);
    ASSERT_TRUE(keep->done);
    EXPECT_FALSE((*keep->value)->deleteLinkedData);

    auto dismissed = start(showStudentDeletionDialog(window.get(), 30, QStringLiteral("하준")));
    clickBarrier();
    ASSERT_TRUE(dismissed->done);
    // Dismissing gives no answer at all, which callers must keep apart from an answer whose
    // deleteLinkedData is false.
    EXPECT_FALSE(dismissed->value->has_value());
}

} // namespace
} // namespace norvash
