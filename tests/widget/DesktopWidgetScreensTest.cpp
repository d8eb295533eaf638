/*
 * Checks what the two desktop widget windows show for a given snapshot and what they send when
 * someone clicks or types. A test opens its windows through openWithSnapshot, then either compares
 * the list of visible texts or finds children by object name, so those names are part of what is
 * tested. Input goes in through QTest, and what comes out is read back as commands recorded in
 * f.main, with waitUntil where a command or a message needs time to arrive. The memo tests share a
 * fixture class that opens widgetB and finds its field and button. They steer how and when a save
 * ends through the delay, failing and reply members of f.main.
 */
#include "WidgetTestSupport.h"

#include "desktop/widget/WidgetWindowRules.h"
#include "ui/DPressable.h"
#include "ui/SnackBar.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::WidgetWindowFixture;

// A shown widget window holding `snapshot`.
QtWidgetWindowHost::WindowId openWithSnapshot(WidgetWindowFixture &f, const char *target,
                                              const DesktopWidgetSnapshot &snapshot)
{
    // The target is pasted into the JSON as it is, so "widgetA" gives {"window":"widgetA"}. A
    // target holding a quote or backslash would break the JSON.
    const auto id = f.open(QStringLiteral(R"({"window":"%1"})").arg(QLatin1String(target)));
    f.settle();
    f.deliver(id, snapshot);
    QTest::qWaitForWindowExposed(f.window(id));
    f.settle();
    return id;
}

// True when the wanted texts occur in this order, with other texts allowed between them. Entries
// are compared whole, so "일" does not match "오늘의 일정". An empty wanted list gives true.
bool containsInOrder(const QStringList &texts, const QStringList &wanted)
{
    qsizetype at = 0;
    for (const QString &text : wanted) {
        at = texts.indexOf(text, at);
        if (at < 0)
            return false;
        // Stepping past the match makes a repeated entry need a second occurrence. With texts {x,
        // y, x} and wanted {x, x}, the first is found at 0, the search resumes at 1 and finds the
        // second at 2; with only one x it would fail.
        ++at;
    }
    return true;
}

TEST(DesktopWidgetScreens, WidgetAShowsTheDayAtAGlance)
{
    WidgetWindowFixture f;
    const auto id = openWithSnapshot(f, "widgetA", test::widgetTestSnapshot());
    DesktopWidgetWindow *window = f.window(id);
    test::saveScreen(window, QStringLiteral("widget-a"));
    const QStringList texts = test::widgetVisibleTexts(window);
    EXPECT_TRUE(containsInOrder(texts, {QStringLiteral("노르바시"), QStringLiteral("3월 14일 (금) 09:05"),
                                        QStringLiteral("숨기기"), QStringLiteral("일"), QStringLiteral("월"),
                                        QStringLiteral("화"), QStringLiteral("수"), QStringLiteral("목"),
                                        QStringLiteral("금"), QStringLiteral("토"), QStringLiteral("오늘 시간표"),
                                        QStringLiteral("3교시"), QStringLiteral("과학"), QStringLiteral("다음 상담"),
                                        QStringLiteral("10:30"), QStringLiteral("김하늘"), QStringLiteral("학생 상담"),
                                        QStringLiteral("지각·결석 기록"), QStringLiteral("오늘 할 일 3"),
                                        QStringLiteral("앱에서 확인할 것 2건 ›"), QStringLiteral("상담 기록 정리"),
                                        QStringLiteral("관찰 메모"), QStringLiteral("저장")}))
        << texts.join(u'|').toStdString();
    // The pattern is anchored at the start of the object name and the search covers all
    // descendants, hidden ones too. 14 cells are two full weeks under the seven weekday labels.
    EXPECT_EQ(window->findChildren<Pressable *>(QRegularExpression(QStringLiteral("^widget-day-"))).size(), 14);
    auto *memo = window->findChild<QLineEdit *>(QStringLiteral("widget-memo-field"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->placeholderText(), QStringLiteral("학생 이름과 함께 입력"));
    // Widget A has no agenda of its own.
    EXPECT_FALSE(texts.contains(QStringLiteral("오늘의 일정")));

    // Nothing to look at, no counselling ahead, nothing to do.
    DesktopWidgetSnapshot quiet = test::widgetTestSnapshot();
    // Only these three fields change, so whatever else differs on screen comes from the count, the
    // next counselling or the to-do list.
    quiet.attentionCount = 0;
    quiet.nextCounseling.reset();
    quiet.todos.clear();
    f.deliver(id, quiet);
    // The texts are read right after deliver with no settle between, so the new content has to be
    // in place by the time deliver returns.
    const QStringList quietTexts = test::widgetVisibleTexts(window);
    EXPECT_TRUE(quietTexts.contains(QStringLiteral("예정된 상담이 없어요")));
    EXPECT_TRUE(quietTexts.contains(QStringLiteral("오늘 할 일이 없어요")));
    EXPECT_TRUE(quietTexts.contains(QStringLiteral("오늘 할 일 0")));
    auto *attention = window->findChild<QWidget *>(QStringLiteral("widget-attention-count"));
    // Both ways of not showing the count pass: no such widget, or one that is hidden. The null
    // check has to come first because the second half dereferences the pointer.
    EXPECT_TRUE(attention == nullptr || !attention->isVisibleTo(window));
}

TEST(DesktopWidgetScreens, WidgetBShowsTodaysAgenda)
{
    WidgetWindowFixture f;
    const auto id = openWithSnapshot(f, "widgetB", test::widgetTestSnapshot());
    DesktopWidgetWindow *window = f.window(id);
    test::saveScreen(window, QStringLiteral("widget-b"));
    const QStringList texts = test::widgetVisibleTexts(window);
    // "학부모 상담" is listed twice on purpose: containsInOrder then needs two separate labels with
    // that text in the 13:00 entry. "<b>김</b>" must come out with its tags as plain characters.
    EXPECT_TRUE(containsInOrder(texts, {QStringLiteral("오늘의 일정"), QStringLiteral("10:30"), QStringLiteral("김하늘"),
                                        QStringLiteral("학생 상담"), QStringLiteral("출결"), QStringLiteral("13:00"),
                                        QStringLiteral("학부모 상담"), QStringLiteral("학부모 상담"),
                                        QStringLiteral("15:40"), QStringLiteral("<b>김</b>"), QStringLiteral("진로"),
                                        QStringLiteral("출결"), QStringLiteral("오늘 시간표")}))
        << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("다음 상담")));
    // This looks for a label that is exactly "일", the first weekday heading of widget A's
    // calendar. The agenda title also contains that syllable but does not count.
    EXPECT_FALSE(texts.contains(QStringLiteral("일")));
    // A schedule without a student has no attendance button.
    EXPECT_NE(window->findChild<QPushButton *>(QStringLiteral("widget-schedule-attendance-s1")), nullptr);
    // The ordered list above cannot prove this, since it allows extra texts between its entries.
    // Only the lookup by schedule id shows that s2 has no button.
    EXPECT_EQ(window->findChild<QPushButton *>(QStringLiteral("widget-schedule-attendance-s2")), nullptr);
    // Labels never read markup.
    for (QLabel *label : window->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    DesktopWidgetSnapshot empty = test::widgetTestSnapshot();
    empty.schedules.clear();
    f.deliver(id, empty);
    EXPECT_TRUE(test::widgetVisibleTexts(window).contains(QStringLiteral("오늘 남은 일정이 없어요")));
}

TEST(DesktopWidgetScreens, EachWindowIsFittedSoItsLastSectionShowsWhole)
{
    // Without the timetable both windows fit the test screen (800 high), so
    // the screen's height does not cut them instead.
    DesktopWidgetSnapshot snapshot = test::widgetTestSnapshot();
    snapshot.timetable.clear();
    for (const auto &[target, bootTarget] : {std::pair{"widgetA", DesktopBootTarget::widgetA},
                                            std::pair{"widgetB", DesktopBootTarget::widgetB}}) {
        // A new fixture for each target keeps the windows, clock and recorded commands of the
        // first round out of the second.
        WidgetWindowFixture f;
        const auto id = openWithSnapshot(f, target, snapshot);
        DesktopWidgetWindow *window = f.window(id);
        auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("widget-scroll"));
        auto *memo = window->findChild<QWidget *>(QStringLiteral("widget-memo"));
        ASSERT_TRUE(scroll && memo) << target;
        test::saveScreen(window, QStringLiteral("widget-fitted-") + QLatin1String(target));
        // Never below the height rule, and as tall as the column needs.
        EXPECT_GE(window->height(), widgetTargetHeight(bootTarget, snapshot)) << target;
        // A scroll bar maximum of 0 means the content is no taller than the viewport, so there is
        // nothing left to scroll to.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << target;
        // The memo's top-left corner is converted to viewport coordinates, which needs the
        // viewport to be an ancestor of the memo. QRect counts its bottom edge inclusively: a memo
        // at 500 with a height of 100 covers 500..599 and just fits a viewport 600 high.
        const QRect memoBox(memo->mapTo(scroll->viewport(), QPoint()), memo->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(memoBox))
            << target << ": memo " << memoBox.top() << ".." << memoBox.bottom() << " in a viewport of "
            << scroll->viewport()->height();
    }
}

TEST(DesktopWidgetScreens, SwitchesOffLeaveOnlyTheCoreSections)
{
    WidgetWindowFixture f;
    DesktopWidgetSnapshot bare = test::widgetTestSnapshot();
    // The four switches are given by position. All are false here, so their order does not matter,
    // but turning a single one on would depend on the member order of the struct.
    bare.settings = WidgetDisplaySettings{false, false, false, false};
    const auto a = openWithSnapshot(f, "widgetA", bare);
    const auto b = openWithSnapshot(f, "widgetB", bare);
    const QStringList textsA = test::widgetVisibleTexts(f.window(a));
    const QStringList textsB = test::widgetVisibleTexts(f.window(b));
    for (const QString &gone : {QStringLiteral("다음 상담"), QStringLiteral("지각·결석 기록"), QStringLiteral("오늘 할 일 3"),
                                QStringLiteral("관찰 메모"), QStringLiteral("출결")}) {
        EXPECT_FALSE(textsA.contains(gone)) << gone.toStdString();
        EXPECT_FALSE(textsB.contains(gone)) << gone.toStdString();
    }
    EXPECT_TRUE(textsA.contains(QStringLiteral("토")));
    EXPECT_TRUE(textsA.contains(QStringLiteral("오늘 시간표")));
    EXPECT_TRUE(containsInOrder(textsB, {QStringLiteral("오늘의 일정"), QStringLiteral("10:30"), QStringLiteral("오늘 시간표")}));

    // Without a timetable neither window has its section.
    bare.timetable.clear();
    // The snapshot still carries the switches set to false above, so this step changes nothing but
    // the timetable.
    f.deliver(a, bare);
    f.deliver(b, bare);
    EXPECT_FALSE(test::widgetVisibleTexts(f.window(a)).contains(QStringLiteral("오늘 시간표")));
    EXPECT_FALSE(test::widgetVisibleTexts(f.window(b)).contains(QStringLiteral("오늘 시간표")));
}

TEST(DesktopWidgetScreens, TapsOpenTheMainWindow)
{
    WidgetWindowFixture f;
    const auto a = openWithSnapshot(f, "widgetA", test::widgetTestSnapshot());
    const auto b = openWithSnapshot(f, "widgetB", test::widgetTestSnapshot());
    struct Case {
        QtWidgetWindowHost::WindowId window;
        const char *objectName;
        // A null value stands for a tap that names no schedule. The key is still expected in the
        // payload, so {"scheduleId": null} passes and an empty object does not.
        Json scheduleId;
    };
    const Case cases[] = {
        {a, "widget-day-2025-03-17", Json()},
        {a, "widget-todo-t2", Json()},
        {a, "widget-attention-count", Json()},
        {a, "widget-schedule-s1", Json("s1")},
        {b, "widget-schedule-s2", Json("s2")},
    };
    for (const Case &c : cases) {
        auto *target = f.window(c.window)->findChild<QWidget *>(QString::fromLatin1(c.objectName));
        ASSERT_NE(target, nullptr) << c.objectName;
        // Commands pile up in f.main over the whole loop, so each case counts from what was there
        // before its own click.
        const qsizetype before = f.main.ofType(WidgetCommandType::openMain).size();
        QTest::mouseClick(target, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return f.main.ofType(WidgetCommandType::openMain).size() == before + 1; }))
            << c.objectName;
        const WidgetCommand command = f.main.ofType(WidgetCommandType::openMain).last();
        EXPECT_EQ(command.sessionEpoch, QStringLiteral("epoch-1")) << c.objectName;
        // The parentheses around the Json value are needed: the preprocessor does not treat braces
        // as grouping, so the comma inside them would otherwise split the macro's arguments.
        EXPECT_EQ(command.payload, (Json{{"scheduleId", c.scheduleId}})) << c.objectName;
    }

    // "출결" opens the attendance record, not the main window.
    const qsizetype opened = f.main.ofType(WidgetCommandType::openMain).size();
    QTest::mouseClick(f.window(b)->findChild<QPushButton *>(QStringLiteral("widget-schedule-attendance-s1")),
                      Qt::LeftButton);
    // There is no event to wait for when nothing should happen, so settling gives a stray openMain
    // the chance to turn up before the count is compared.
    f.settle();
    EXPECT_EQ(f.main.ofType(WidgetCommandType::openMain).size(), opened);

    QTest::mouseClick(f.window(a)->findChild<QPushButton *>(QStringLiteral("widget-hide")), Qt::LeftButton);
    EXPECT_FALSE(f.window(a)->isVisible());
    EXPECT_TRUE(f.window(b)->isVisible());
}

// Gives each memo test its own widgetB window, already holding a snapshot. The asserts in SetUp
// are fatal, and googletest skips the test body after a fatal failure there, so the tests can use
// field and save without checking them.
class DesktopWidgetMemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        id = openWithSnapshot(f, "widgetB", test::widgetTestSnapshot());
        field = f.window(id)->findChild<QLineEdit *>(QStringLiteral("widget-memo-field"));
        save = f.window(id)->findChild<QPushButton *>(QStringLiteral("widget-memo-save"));
        ASSERT_NE(field, nullptr);
        ASSERT_NE(save, nullptr);
    }

    // Filtered anew from f.main at each call, so clearing f.main.commands also brings this count
    // back to zero.
    QList<WidgetCommand> memos() const { return f.main.ofType(WidgetCommandType::memoAdd); }
    // A window that has no SnackBarHost reads the same as one with an empty message, so the tests
    // can ask before anything was said.
    QString snack() const
    {
        auto *host = f.window(id)->findChild<SnackBarHost *>();
        return host ? host->currentMessage() : QString();
    }

    WidgetWindowFixture f;
    QtWidgetWindowHost::WindowId id = 0;
    // Both pointers are borrowed from the window's child tree and are valid only as long as f
    // keeps that window.
    QLineEdit *field = nullptr;
    QPushButton *save = nullptr;
};

TEST_F(DesktopWidgetMemo, SavesTheTrimmedTextOnceAndEmptiesTheField)
{
    // Only spaces: nothing is sent, nothing is said.
    QTest::keyClicks(field, QStringLiteral("   "));
    QTest::mouseClick(save, Qt::LeftButton);
    f.settle();
    EXPECT_TRUE(memos().isEmpty());
    EXPECT_TRUE(snack().isEmpty());

    field->clear();
    // The delay holds back the answer until the fixture's clock has moved on by a second. The
    // command itself is recorded before that, which leaves the saving state on screen long enough
    // to examine.
    f.main.delay = 1s;
    // Korean text arrives through the input method, not as key codes.
    field->insert(QStringLiteral(" 김하늘 발표 준비를 스스로 함 "));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return memos().size() == 1; }));
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(save->text().isEmpty());
    auto *spinner = f.window(id)->findChild<QWidget *>(QStringLiteral("widget-memo-spinner"));
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    // A second press while it saves does nothing.
    QTest::keyClick(field, Qt::Key_Return);
    f.settle();
    EXPECT_EQ(memos().size(), 1);

    const WidgetCommand memo = memos().first();
    EXPECT_EQ(memo.sessionEpoch, QStringLiteral("epoch-1"));
    // The content has lost the space at each end but kept those between the words. The date is
    // written to the millisecond and without a zone suffix.
    EXPECT_EQ(memo.payload, (Json{{"date", "2025-03-14T09:05:00.000"}, {"content", "김하늘 발표 준비를 스스로 함"}}));

    f.clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return snack() == QStringLiteral("메모를 저장했어요."); }));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(field->isReadOnly());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->text(), QStringLiteral("저장"));
    // Still one after the save has ended, so the second Return was dropped and not kept back to be
    // sent later.
    EXPECT_EQ(memos().size(), 1);
}

TEST_F(DesktopWidgetMemo, RefusedOrFailedSaveOffersToSendTheSameTextAgain)
{
    const QString refused = QStringLiteral("메모를 저장하지 못했어요. 다시 시도해 주세요.");
    struct Case {
        const char *name;
        bool failing;
        Json payload;
    };
    const Case cases[] = {
        {"stale session", false, Json{{"error", "stale_session"}}},
        {"refused", false, Json::object()},
        {"channel failure", true, Json::object()},
    };
    for (const Case &c : cases) {
        // Starting each case from an empty list lets the check for exactly two memos below mean
        // one refused attempt and one retry.
        f.main.commands.clear();
        f.main.failing = c.failing;
        const Json payload = c.payload;
        // The reply is stored in f.main and runs later, so it captures the payload by value and
        // does not depend on this round's variables.
        f.main.reply = [payload](const WidgetCommand &) { return WidgetCommandResult{false, payload}; };
        field->setText(QStringLiteral("발표 잘함"));
        QTest::mouseClick(save, Qt::LeftButton);
        // The three cases end in the same message: a stale session, a plain refusal and a failing
        // channel are not told apart on screen.
        ASSERT_TRUE(test::waitUntil([&] { return snack() == refused; })) << c.name;
        EXPECT_EQ(field->text(), QStringLiteral("발표 잘함")) << c.name;

        // "다시 시도" sends the same text; this time the main window keeps it.
        f.main.failing = false;
        f.main.reply = [](const WidgetCommand &) { return WidgetCommandResult{true, Json::object()}; };
        auto *retry = f.window(id)->findChild<QPushButton *>(QStringLiteral("snack-retry"));
        ASSERT_NE(retry, nullptr);
        QTest::mouseClick(retry, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return snack() == QStringLiteral("메모를 저장했어요."); })) << c.name;
        ASSERT_EQ(memos().size(), 2) << c.name;
        EXPECT_EQ(memos().at(1).payload, memos().at(0).payload) << c.name;
        EXPECT_TRUE(field->text().isEmpty()) << c.name;
        // Removes the success message so that the next case begins without a message left over
        // from this one.
        f.window(id)->findChild<SnackBarHost *>()->clearAll();
    }
}

} // namespace
} // namespace norvash
