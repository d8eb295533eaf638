// The attendance quick record of a widget window against a scripted main
// window: the modal, the optimistic mark, the saved message with its undo,
// and what the teacher sees when the main window refuses or fails.
#include "WidgetTestSupport.h"

#include "ui/SnackBar.h"

#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::WidgetWindowFixture;

// Each test starts with a widgetA window that has already received a snapshot. Commands leave
// through f.main, whose reply, delay and failing settings script the answer and which keeps the
// commands it was sent. The window's own copy of the data is read back through
// f.shell(id)->snapshot(). Replies with a delay and the lifetimes of messages run on f.clock, so
// they move on only when a test advances it.
class DesktopWidgetAttendance : public ::testing::Test {
protected:
    void SetUp() override { open("widgetA", test::widgetTestSnapshot()); }

    void open(const char *target, const DesktopWidgetSnapshot &snapshot)
    {
        // The target is pasted into the JSON without escaping, so it has to be a plain name.
        id = f.open(QStringLiteral(R"({"window":"%1"})").arg(QLatin1String(target)));
        // Settles once before the snapshot, so the window is ready to receive it, and again after
        // it is exposed, so the tests begin with the data in place.
        f.settle();
        f.deliver(id, snapshot);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window(id)));
        f.settle();
    }

    QWidget *window() const { return f.window(id); }
    QPushButton *button(const QString &name) const { return window()->findChild<QPushButton *>(name); }
    QPushButton *chip(const QString &student, const QString &status) const
    {
        // For student st1 and status late this gives widget-attendance-chip-st1-late. The result
        // is null while no such chip exists, so callers check before they use it.
        return button(QStringLiteral("widget-attendance-chip-") + student + QLatin1Char('-') + status);
    }
    // Opens the modal from the card's button and waits for its list.
    bool openModal()
    {
        QPushButton *opener = button(QStringLiteral("widget-attendance"));
        if (!opener)
            return false;
        // The click goes through the card's real button, so opening is tested along with the
        // modal.
        QTest::mouseClick(opener, Qt::LeftButton);
        return test::waitUntil([this] { return modalOpen(); }, 5s);
    }
    bool modalOpen() const
    {
        // The list may exist and yet be hidden, so finding it is not enough to call the modal
        // open.
        auto *list = window()->findChild<QWidget *>(QStringLiteral("widget-attendance-list"));
        return list && list->isVisible();
    }
    // Chooses a chip and waits until the modal has gone.
    bool choose(const QString &student, const QString &status)
    {
        QPushButton *found = chip(student, status);
        // A click on a disabled chip would do nothing and leave the wait below to run out, so this
        // fails at once instead.
        if (!found || !found->isEnabled())
            return false;
        QTest::mouseClick(found, Qt::LeftButton);
        return test::waitUntil([this] { return !modalOpen(); }, 5s);
    }
    QString statusShown(const QString &student) const
    {
        // Reads the window's own copy, which shows a mark before the main window confirms it. A
        // snapshot must be present, because the optional is dereferenced here. An unknown student
        // gives an empty string.
        for (const WidgetStudentItem &item : f.shell(id)->snapshot()->students)
            if (item.id == student)
                return item.attendance;
        return {};
    }
    SnackBarHost *messenger() const { return window()->findChild<SnackBarHost *>(); }
    // Empty when there is no host yet as well as when no message is showing, so tests can wait for
    // it to become empty.
    QString snack() const { return messenger() ? messenger()->currentMessage() : QString(); }
    // The snack's action, when it shows one.
    QPushButton *snackAction() const
    {
        // Looks for the host's button by type and not by label, because the same button offers
        // undo in one message and another try in the next. A hidden button counts as no action.
        auto *action = messenger() ? messenger()->findChild<QPushButton *>() : nullptr;
        return action && action->isVisible() ? action : nullptr;
    }
    QList<WidgetCommand> marks() const { return f.main.ofType(WidgetCommandType::attendanceMark); }
    QList<WidgetCommand> undos() const { return f.main.ofType(WidgetCommandType::attendanceUndo); }
    void replyToMarks(WidgetCommandResult result)
    {
        // The result is captured by value because the reply is called long after this method has
        // returned. Commands other than marks, such as an undo, succeed with an empty payload.
        f.main.reply = [result](const WidgetCommand &command) {
            return command.type == WidgetCommandType::attendanceMark ? result : WidgetCommandResult{true, Json::object()};
        };
    }

    WidgetWindowFixture f;
    QtWidgetWindowHost::WindowId id = 0;
};

TEST_F(DesktopWidgetAttendance, AChipShowsTheChangeAtOnceAndTheSavedMessageOffersUndoForFiveSeconds)
{
    ASSERT_TRUE(openModal());
    const QStringList texts = test::widgetVisibleTexts(window());
    EXPECT_TRUE(texts.contains(QStringLiteral("출결 빠른 기록 · 3월 14일 (금)")));
    EXPECT_TRUE(texts.contains(QStringLiteral("7. 김하늘")));
    // A name that looks like markup stays plain text.
    EXPECT_TRUE(texts.contains(QStringLiteral("9. <b>김</b>")));
    // Asserted first, since the lines below use the chips without checking for null.
    for (const QString status : {QStringLiteral("late"), QStringLiteral("absent"), QStringLiteral("early_leave")})
        ASSERT_NE(chip(QStringLiteral("st1"), status), nullptr) << status.toStdString();
    EXPECT_EQ(chip(QStringLiteral("st1"), QStringLiteral("late"))->text(), QStringLiteral("지각"));
    EXPECT_EQ(chip(QStringLiteral("st1"), QStringLiteral("absent"))->text(), QStringLiteral("결석"));
    EXPECT_EQ(chip(QStringLiteral("st1"), QStringLiteral("early_leave"))->text(), QStringLiteral("조퇴"));
    // The snapshot has st3 late from the start and st1 not, so the checked chip must come from the
    // data.
    EXPECT_TRUE(chip(QStringLiteral("st3"), QStringLiteral("late"))->isChecked());
    EXPECT_FALSE(chip(QStringLiteral("st1"), QStringLiteral("late"))->isChecked());
    test::saveScreen(window(), QStringLiteral("widget-attendance"));

    // Holds the reply until the clock moves by a second. In between, the command has been sent but
    // not answered, which is when the early change can be seen.
    f.main.delay = 1s;
    replyToMarks({true, Json{{"undoToken", "tok-1"}}});
    ASSERT_TRUE(choose(QStringLiteral("st1"), QStringLiteral("absent")));
    ASSERT_TRUE(test::waitUntil([this] { return marks().size() == 1; }));
    // Shown before the main window has answered.
    EXPECT_EQ(statusShown(QStringLiteral("st1")), QStringLiteral("absent"));
    // The command carries the epoch of the delivered snapshot, by which the main window can tell a
    // stale one.
    EXPECT_EQ(marks().first().sessionEpoch, QStringLiteral("epoch-1"));
    // The date is a full local timestamp with the time of day, not just the day shown in the
    // modal's title.
    EXPECT_EQ(marks().first().payload,
              (Json{{"studentId", "st1"}, {"date", "2025-03-14T09:05:00.000"}, {"status", "absent"}}));

    // Lets the held reply through, and only now may the message say that the mark is saved.
    f.clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("김하늘 출결을 저장했어요."); }));
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), QStringLiteral("되돌리기"));
    // 4900 ms plus 100 ms makes five seconds. The message must outlast the first part and be gone
    // after the second.
    f.clock.advance(4900ms);
    f.settle();
    EXPECT_EQ(snack(), QStringLiteral("김하늘 출결을 저장했어요."));
    f.clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([this] { return snack().isEmpty(); }));
    // The end of the undo offer only withdraws the offer, and the mark stays.
    EXPECT_EQ(statusShown(QStringLiteral("st1")), QStringLiteral("absent"));
}

TEST_F(DesktopWidgetAttendance, UndoPutsThePreviousStatusBackAndAFailedUndoKeepsTheMark)
{
    replyToMarks({true, Json{{"undoToken", "tok-1"}}});
    ASSERT_TRUE(openModal());
    ASSERT_TRUE(choose(QStringLiteral("st1"), QStringLiteral("late")));
    ASSERT_TRUE(test::waitUntil([this] { return snackAction() != nullptr; }));
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("출결 변경을 되돌렸어요."); }));
    ASSERT_EQ(undos().size(), 1);
    // The token from the reply to the mark is all the undo sends: neither the student nor the
    // earlier status is repeated.
    EXPECT_EQ(undos().first().payload, (Json{{"undoToken", "tok-1"}}));
    EXPECT_EQ(undos().first().sessionEpoch, QStringLiteral("epoch-1"));
    // The status of st1 before the mark, restored after the main window accepted the undo.
    EXPECT_EQ(statusShown(QStringLiteral("st1")), QStringLiteral("present"));

    // The main window no longer honours the token.
    messenger()->clearAll();
    // Marks still succeed, with a new token, but an undo is now refused.
    f.main.reply = [](const WidgetCommand &command) {
        return command.type == WidgetCommandType::attendanceMark
            ? WidgetCommandResult{true, Json{{"undoToken", "tok-2"}}}
            : WidgetCommandResult{false, Json{{"expired", true}}};
    };
    ASSERT_TRUE(openModal());
    ASSERT_TRUE(choose(QStringLiteral("st1"), QStringLiteral("early_leave")));
    ASSERT_TRUE(test::waitUntil([this] { return snackAction() != nullptr; }));
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    const QString failed = QStringLiteral("출결을 되돌리지 못했어요. 저장된 상태는 그대로예요.");
    ASSERT_TRUE(test::waitUntil([&] { return snack() == failed; }));
    // A refused undo must leave the mark on show, since the main window still has it saved.
    EXPECT_EQ(statusShown(QStringLiteral("st1")), QStringLiteral("early_leave"));
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    // Three undos in all: the accepted one from the first half, the refused one and its repeat.
    ASSERT_TRUE(test::waitUntil([this] { return undos().size() == 3; }));
    // The repeat must send the same token again and not the one from the first half.
    EXPECT_EQ(undos().last().payload, (Json{{"undoToken", "tok-2"}}));
}

TEST_F(DesktopWidgetAttendance, ARefusedOrFailedMarkPutsTheWholeSnapshotBackAndOffersToMarkAgain)
{
    // A copy of the whole snapshot, so the comparison below also catches leftovers outside the one
    // student's status.
    const DesktopWidgetSnapshot before = *f.shell(id)->snapshot();
    const QString refused = QStringLiteral("출결을 저장하지 못해 바꾼 것을 되돌렸어요.");
    // A mark can fail in two ways: the main window answers and refuses, or the channel itself
    // fails. The teacher must see the same message and the same rollback for both.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "channel failure" : "refused");
        // The counts below start from zero in each pass, and the message of the first pass must
        // not satisfy the wait in the second.
        f.main.commands.clear();
        messenger()->clearAll();
        f.main.failing = failing;
        replyToMarks({false, Json{{"error", "stale_session"}}});
        ASSERT_TRUE(openModal());
        ASSERT_TRUE(choose(QStringLiteral("st3"), QStringLiteral("absent")));
        ASSERT_TRUE(test::waitUntil([&] { return snack() == refused; }));
        EXPECT_EQ(*f.shell(id)->snapshot(), before);
        ASSERT_NE(snackAction(), nullptr);
        EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));

        // "다시 시도" marks again; this time the main window keeps it.
        f.main.failing = false;
        replyToMarks({true, Json{{"undoToken", "tok-3"}}});
        QTest::mouseClick(snackAction(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("<b>김</b> 출결을 저장했어요."); }));
        // The failed attempt and its repeat. An attempt over the failing channel is recorded too,
        // so both passes count two.
        ASSERT_EQ(marks().size(), 2);
        // Trying again repeats the first mark unchanged, with the same student, status and
        // timestamp.
        EXPECT_EQ(marks().last().payload, marks().first().payload);
        EXPECT_EQ(statusShown(QStringLiteral("st3")), QStringLiteral("absent"));
        // The next snapshot of the main window replaces the edited copy.
        f.deliver(id, before);
    }
}

TEST_F(DesktopWidgetAttendance, ABusyStudentsChipsAreDisabledAndAReplyWithoutTokenOffersNoUndo)
{
    // Keeps the first mark unanswered while the modal is opened a second time.
    f.main.delay = 2s;
    // The reply confirms the mark but holds no undoToken, so there is nothing an undo could refer
    // to.
    replyToMarks({true, Json::object()});
    ASSERT_TRUE(openModal());
    ASSERT_TRUE(choose(QStringLiteral("st1"), QStringLiteral("late")));
    ASSERT_TRUE(test::waitUntil([this] { return marks().size() == 1; }));
    ASSERT_TRUE(openModal());
    for (const QString status : {QStringLiteral("late"), QStringLiteral("absent"), QStringLiteral("early_leave")}) {
        // All three chips of the student are blocked, not only the chosen one, so a second mark
        // cannot overtake the first. Other students stay free.
        EXPECT_FALSE(chip(QStringLiteral("st1"), status)->isEnabled());
        EXPECT_TRUE(chip(QStringLiteral("st3"), status)->isEnabled());
    }
    // Sends the key where a real keyboard would, to the focused widget, or to the window when
    // nothing has focus.
    QTest::keyClick(window()->focusWidget() ? window()->focusWidget() : window(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([this] { return !modalOpen(); }, 5s));

    f.clock.advance(2s);
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("김하늘 출결을 저장했어요."); }));
    // The message still says the mark is saved, but without a token it offers no action.
    EXPECT_EQ(snackAction(), nullptr);
    EXPECT_EQ(marks().size(), 1);
    ASSERT_TRUE(openModal());
    // Once the reply is in, the chip is free again and shows the saved status as checked.
    EXPECT_TRUE(chip(QStringLiteral("st1"), QStringLiteral("late"))->isEnabled());
    EXPECT_TRUE(chip(QStringLiteral("st1"), QStringLiteral("late"))->isChecked());
}

TEST_F(DesktopWidgetAttendance, AModalLeftOpenAcrossAnInvalidationMarksWithTheOldEpoch)
{
    ASSERT_TRUE(openModal());
    // Moves the window on to epoch-2 while the modal still shows students of epoch-1.
    f.send(id, QStringLiteral("invalidate"), Json{{"sessionEpoch", "epoch-2"}});
    // Accepts the new epoch only. Had the mark picked up epoch-2, it would succeed and the wait
    // for the refusal message would fail.
    f.main.reply = [](const WidgetCommand &command) {
        return command.sessionEpoch == QStringLiteral("epoch-2") ? WidgetCommandResult{true, Json::object()}
                                                                 : WidgetCommandResult{false, Json{{"error", "stale_session"}}};
    };
    // The invalidation must not close a modal that is in use.
    ASSERT_TRUE(modalOpen());
    ASSERT_TRUE(choose(QStringLiteral("st1"), QStringLiteral("late")));
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("출결을 저장하지 못해 바꾼 것을 되돌렸어요."); }));
    ASSERT_EQ(marks().size(), 1);
    EXPECT_EQ(marks().first().sessionEpoch, QStringLiteral("epoch-1"));
    // The window shows no data of the old epoch afterwards.
    EXPECT_FALSE(f.shell(id)->snapshot().has_value());
}

// Stands outside the fixture because the snapshot has to be altered before it is delivered, and
// because the schedule buttons belong to a widgetB window.
TEST(DesktopWidgetAttendanceFromSchedule, AScheduleWhoseStudentIsMissingListsNoOne)
{
    WidgetWindowFixture f;
    DesktopWidgetSnapshot snapshot = test::widgetTestSnapshot();
    // The schedule now names a student that the snapshot's list does not contain.
    snapshot.schedules.first().studentId = QStringLiteral("gone");
    const auto id = f.open(QStringLiteral(R"({"window":"widgetB"})"));
    f.settle();
    f.deliver(id, snapshot);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window(id)));
    f.settle();
    QTest::mouseClick(f.window(id)->findChild<QPushButton *>(QStringLiteral("widget-schedule-attendance-s1")),
                      Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] {
        // Looked up anew in each round of the wait, since the list is created only when the modal
        // opens.
        auto *list = f.window(id)->findChild<QWidget *>(QStringLiteral("widget-attendance-list"));
        return list && list->isVisible();
    }, 5s));
    EXPECT_TRUE(test::widgetVisibleTexts(f.window(id)).contains(QStringLiteral("출결 빠른 기록 · 3월 14일 (금)")));
    // The search by name prefix covers the whole window. An unknown student must give an empty
    // list, not fall back to showing everyone.
    EXPECT_TRUE(f.window(id)->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^widget-attendance-row-"))).isEmpty());

    // From a schedule of a listed student, only that student.
    QTest::keyClick(f.window(id)->focusWidget() ? f.window(id)->focusWidget() : f.window(id), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] {
        auto *list = f.window(id)->findChild<QWidget *>(QStringLiteral("widget-attendance-list"));
        // A deleted list and a hidden one both count as closed.
        return !list || !list->isVisible();
    }, 5s));
    QTest::mouseClick(f.window(id)->findChild<QPushButton *>(QStringLiteral("widget-schedule-attendance-s3")),
                      Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] {
        auto *list = f.window(id)->findChild<QWidget *>(QStringLiteral("widget-attendance-list"));
        return list && list->isVisible();
    }, 5s));
    const auto rows = f.window(id)->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^widget-attendance-row-")));
    // Exactly one row, so the schedule narrows the list to its own student, st3.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->objectName(), QStringLiteral("widget-attendance-row-st3"));
}

} // namespace
} // namespace norvash
