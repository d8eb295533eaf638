/*
 * Drives the assist cards and the attention strip of the Today page with real mouse clicks, and
 * checks the texts of its date badges by plain calls. The cards get callbacks that write their
 * name and id into a list of calls, so a test sees what a click asked for. Skip and undo also
 * return a task that stays suspended on a gate; a test presses, looks at the busy state, then
 * opens the gate and looks at the lists and the message. Messages run on a virtual clock, which
 * lets the tests step over their lifetime without waiting. Cards and strip are deleted before the
 * window and the fixture, because their callbacks point into the fixture.
 */
#include "core/Async.h"
#include "core/Clock.h"
#include "desktop/today/DesktopTodayFocusCard.h"
#include "desktop/today/TodayCounselAssistCards.h"
#include "desktop/today/TodayPage.h"
#include "support/CoroTest.h"
#include "ui/KitText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>

namespace norvash {
namespace {

using test::waitUntil;
using TodayCardsGate = std::shared_ptr<detail::Completion<std::monostate>>;

// Both parameters are copied into the coroutine's frame, so the wait goes on after the fixture has
// dropped its own hold on the gate. Whether it fails is settled when the action is called, not
// when the gate opens; the exception then reaches whoever awaits the task.
QCoro::Task<> todayCardsWait(TodayCardsGate gate, bool fails)
{
    detail::Completion<std::monostate>::Awaiter awaiter{gate};
    co_await awaiter;
    if (fails)
        throw std::runtime_error("write failed");
}

// The month is fixed, so tests name a day and an hour. The fixture's clock stands at 4 March
// 10:00, which makes day 3 yesterday.
QDateTime todayCardsAt(int day, int hour)
{
    return {QDate(2026, 3, day), QTime(hour, 0)};
}

// Each reservation has the same student and starts at 15:00, so the day alone decides the order by
// start. Without a title the optional stays empty, which is a different input from a title of
// spaces.
UnrecordedScheduleInput todayCardsReservation(const QString &id, int day, std::optional<QString> title = std::nullopt)
{
    return {id, QStringLiteral("s1"), QStringLiteral("김민준"), todayCardsAt(day, 15), std::move(title)};
}

QStringList todayCardsTexts(const QWidget *parent, const QString &name)
{
    QStringList texts;
    // Asks for visibility relative to the parent, so rows that exist but are folded away are left
    // out, even if the window itself is not on screen.
    for (const ElidedText *text : parent->findChildren<ElidedText *>(name))
        if (text->isVisibleTo(parent))
            texts << text->text();
    return texts;
}

// The assist cards with actions the test answers: each skip or undo waits
// until the test opens its gate, and may fail.
class TodayCounselAssistCardsTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        // Set before a test can cause a message, so that its lifetime is measured on the virtual
        // clock.
        SnackBarHost::setDefaultClock(&clock);
        (new QVBoxLayout(window.get()))->setContentsMargins(0, 0, 0, 0);
    }
    void TearDown() override
    {
        // A test may have deleted the cards already; the QPointer is null then and deleting null
        // does nothing.
        delete cards;
        // The clock is a member of this fixture, so the static pointer must not outlive it.
        SnackBarHost::setDefaultClock(nullptr);
        test::ModalFixture::TearDown();
    }

    // Doesn't delete earlier cards, it just overwrites the pointer. A test that calls this twice
    // has to delete the old cards first, or both sets would sit in the window.
    void make(TodayCounselAssistData data, int width = 760)
    {
        TodayCounselAssistActions actions;
        actions.onOpenRecord = [this](QString id) { calls << QStringLiteral("open ") + id; };
        actions.onWriteRecord = [this](UnrecordedScheduleInput input) { calls << QStringLiteral("write ") + input.id; };
        // Notes the call before it waits, so a test can see the request while the gate is still
        // shut. failNext is read here, which means a test must set it before the press.
        actions.onSkip = [this](QString id) {
            calls << QStringLiteral("skip ") + id;
            gates.push_back(std::make_shared<detail::Completion<std::monostate>>());
            return todayCardsWait(gates.back(), failNext);
        };
        actions.onUndoSkip = [this](QString id) {
            calls << QStringLiteral("undo ") + id;
            gates.push_back(std::make_shared<detail::Completion<std::monostate>>());
            return todayCardsWait(gates.back(), failNext);
        };
        // The cards share the data as const. It was passed to make by value, so the test's own
        // copy is still whole and can be changed for a later setData.
        cards = new TodayCounselAssistCards(std::make_shared<const TodayCounselAssistData>(std::move(data)),
                                            std::move(actions));
        // The cards are created without a parent; adding them to the layout makes them children of
        // the window.
        window->layout()->addWidget(cards);
        window->resize(width, 900);
        cards->show();
        QCoreApplication::processEvents();
    }
    // Opens the gate that has waited longest. It also serves as a check: if no action was started
    // the assertion fails the test.
    void openGate()
    {
        ASSERT_FALSE(gates.empty());
        // Keeps its own hold on the gate while it is taken off the queue, and the queue is in
        // order before succeed resumes code that could start another action.
        TodayCardsGate gate = gates.front();
        gates.pop_front();
        gate->succeed(std::monostate{});
        // Two rounds, so that work set off by the first is done too before the test looks.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QPushButton *button(const QString &name) const { return cards->findChild<QPushButton *>(name); }
    // Sends a real click, so a disabled button doesn't react. If the name isn't found, the
    // assertion leaves this helper but the test itself goes on.
    void press(const QString &name)
    {
        QPushButton *found = button(name);
        ASSERT_NE(found, nullptr) << name.toStdString();
        QTest::mouseClick(found, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QString snack() const
    {
        // Searched afresh each time, as the window may have no host yet. No host counts the same
        // as no message.
        SnackBarHost *host = window->findChild<SnackBarHost *>();
        return host ? host->currentMessage() : QString();
    }
    // Ids in the order the cards keep them, including rows that are folded away. todayCardsTexts
    // gives the visible ones.
    QStringList shownIds() const
    {
        QStringList ids;
        for (const UnrecordedScheduleInput &entry : cards->unrecorded())
            ids << entry.id;
        return ids;
    }

    VirtualClock clock{todayCardsAt(4, 10)};
    // Turns null when the cards are deleted, whether by a test or along with the window.
    QPointer<TodayCounselAssistCards> cards;
    QStringList calls;
    // One gate per skip or undo in the order of the presses, opened from the front.
    std::deque<TodayCardsGate> gates;
    // Holds for each action from then on, until a test sets it back.
    bool failNext = false;
};

TEST_F(TodayCounselAssistCardsTest, moreThanFiveReviewsFoldBehindAButton)
{
    // The two sides of the limit: 5 reviews show without a button, 6 show five rows and a button
    // for the one left over.
    for (int count : {5, 6}) {
        SCOPED_TRACE(count);
        TodayCounselAssistData data;
        for (int i = 0; i < count; ++i)
            data.pendingReviews.append({QStringLiteral("r%1").arg(i), QStringLiteral("김민준"),
                                        QStringLiteral("학생 상담"), QStringLiteral("녹음"), todayCardsAt(3, 9),
                                        todayCardsAt(3, 9 + i)});
        delete cards;
        make(data);
        EXPECT_EQ(todayCardsTexts(cards, QStringLiteral("desktop-pending-ai-title")).size(), 5);
        EXPECT_EQ(todayCardsTexts(cards, QStringLiteral("desktop-pending-ai-detail")).value(0),
                  QStringLiteral("녹음 · 3/3 09:00"));
        QPushButton *more = button(QStringLiteral("desktop-pending-ai-more"));
        if (count == 5) {
            EXPECT_EQ(more, nullptr);
            continue;
        }
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(more->text(), QStringLiteral("1건 더 보기"));
        press(QStringLiteral("desktop-pending-ai-more"));
        EXPECT_EQ(todayCardsTexts(cards, QStringLiteral("desktop-pending-ai-title")).size(), 6);
        // Looked up again by name, because the press may have rebuilt the rows and the earlier
        // pointer could be stale.
        EXPECT_EQ(button(QStringLiteral("desktop-pending-ai-more"))->text(), QStringLiteral("접기"));
    }
    // Works on the six reviews of the last turn, which stay up after the loop. The list of calls
    // also shows that folding and unfolding asked for nothing.
    QTest::mouseClick(cards->findChild<QWidget *>(QStringLiteral("desktop-pending-ai-r2")), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{QStringLiteral("open r2")});
}

TEST_F(TodayCounselAssistCardsTest, aBlankTitleNamesTheStudentAndWritingHandsTheReservationOn)
{
    TodayCounselAssistData data;
    // A title of three spaces counts as blank and falls back to the student's name. The other
    // title loses the spaces around it but keeps the one inside.
    data.unrecorded = {todayCardsReservation(QStringLiteral("a"), 3, QStringLiteral("   ")),
                       todayCardsReservation(QStringLiteral("b"), 2, QStringLiteral(" 진로 상담 "))};
    make(data);
    EXPECT_EQ(todayCardsTexts(cards, QStringLiteral("desktop-unrecorded-title")),
              (QStringList{QStringLiteral("김민준 학생 상담"), QStringLiteral("진로 상담")}));
    EXPECT_EQ(todayCardsTexts(cards, QStringLiteral("desktop-unrecorded-when")).value(0),
              QStringLiteral("3월 3일 (화) 15:00"));
    press(QStringLiteral("desktop-unrecorded-write-b"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("write b")});
}

TEST_F(TodayCounselAssistCardsTest, skippingShowsTheMessageWithUndoAndTheToggle)
{
    TodayCounselAssistData data;
    data.unrecorded = {todayCardsReservation(QStringLiteral("a"), 3)};
    make(data);
    press(QStringLiteral("desktop-unrecorded-skip-a"));
    // The gate is still shut, so this is the moment between the press and the answer.
    EXPECT_TRUE(cards->isBusy(QStringLiteral("a")));
    EXPECT_FALSE(button(QStringLiteral("desktop-unrecorded-skip-a"))->isEnabled()) << "disabled while busy";
    openGate();
    EXPECT_FALSE(cards->isBusy(QStringLiteral("a")));
    EXPECT_TRUE(cards->unrecorded().isEmpty());
    EXPECT_EQ(snack(), QStringLiteral("이 상담을 목록에서 뺐어요."));
    // The title stays over a card that holds only the toggle.
    EXPECT_NE(cards->findChild<QWidget *>(QStringLiteral("desktop-unrecorded-counsel-card")), nullptr);
    EXPECT_EQ(button(QStringLiteral("desktop-unrecorded-skipped-toggle"))->text(), QStringLiteral("뺀 상담 1건 보기"));

    // Still there after 9.9 seconds, gone at 10.
    clock.advance(std::chrono::milliseconds(9900));
    QCoreApplication::processEvents();
    EXPECT_EQ(snack(), QStringLiteral("이 상담을 목록에서 뺐어요."));
    // 9.9 + 0.2 = 10.1 seconds, just past the limit, so the check doesn't hang on the exact edge.
    clock.advance(std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
    EXPECT_EQ(snack(), QString());
}

TEST_F(TodayCounselAssistCardsTest, undoRestoresStartOrderAndNeverAddsASecondRow)
{
    TodayCounselAssistData data;
    // Listed by start with the latest first: c on the 3rd, b on the 2nd, a on the 1st. Restored
    // rows must find their way back into this order.
    data.unrecorded = {todayCardsReservation(QStringLiteral("c"), 3), todayCardsReservation(QStringLiteral("b"), 2),
                       todayCardsReservation(QStringLiteral("a"), 1)};
    make(data);
    // Skipped in the order b, c, the reverse of the start order, so putting rows back in the order
    // of skipping would be noticed.
    press(QStringLiteral("desktop-unrecorded-skip-b"));
    openGate();
    press(QStringLiteral("desktop-unrecorded-skip-c"));
    openGate();
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("a")});

    // "되돌리기" of the latest message, while "다시 보이기" restored it already.
    SnackBarHost *host = window->findChild<SnackBarHost *>();
    ASSERT_NE(host, nullptr);
    // The restore buttons belong to the skipped rows, which have to be unfolded first.
    press(QStringLiteral("desktop-unrecorded-skipped-toggle"));
    press(QStringLiteral("desktop-unrecorded-restore-c"));
    EXPECT_FALSE(button(QStringLiteral("desktop-unrecorded-restore-c"))->isEnabled());
    openGate();
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    // Found by its label. The message about c is still up because this test doesn't move the
    // clock.
    QPushButton *undo = nullptr;
    for (QPushButton *candidate : host->findChildren<QPushButton *>())
        if (candidate->text() == QStringLiteral("되돌리기"))
            undo = candidate;
    ASSERT_NE(undo, nullptr);
    QTest::mouseClick(undo, Qt::LeftButton);
    QCoreApplication::processEvents();
    // Opening a gate here requires that the undo did call the action, although c is back already.
    // The second answer must then leave the list as it was.
    openGate();
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("c"), QStringLiteral("a")})) << "no second row";

    // The row belongs between the two shown ones, so adding it at either end would fail.
    press(QStringLiteral("desktop-unrecorded-restore-b"));
    openGate();
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_TRUE(cards->skipped().isEmpty());
    // With nothing skipped any more the toggle itself is gone, not just relabelled.
    EXPECT_EQ(button(QStringLiteral("desktop-unrecorded-skipped-toggle")), nullptr);
}

TEST_F(TodayCounselAssistCardsTest, failuresLeaveTheListsAndSayWhatWentWrong)
{
    struct Case {
        const char *name;
        bool undo;
        const char *message;
    };
    // Both directions go through the same steps: the skip tries to take "a" off the list, the undo
    // tries to bring "z" back.
    for (const Case &c : {Case{"skip", false, "목록에서 빼지 못했어요. 다시 시도해 주세요."},
                          Case{"undo", true, "되돌리지 못했어요. 다시 시도해 주세요."}}) {
        SCOPED_TRACE(c.name);
        // Each turn starts clean. A gate or message left from the turn before would be opened or
        // read in place of the new one.
        delete cards;
        gates.clear();
        failNext = false;
        if (SnackBarHost *host = window->findChild<SnackBarHost *>())
            host->clearAll();
        TodayCounselAssistData data;
        data.unrecorded = {todayCardsReservation(QStringLiteral("a"), 3)};
        data.skippedUnrecorded = {todayCardsReservation(QStringLiteral("z"), 1)};
        make(data);
        // Must come before the press, since the action takes the value when it is called.
        failNext = true;
        if (c.undo) {
            press(QStringLiteral("desktop-unrecorded-skipped-toggle"));
            press(QStringLiteral("desktop-unrecorded-restore-z"));
        } else {
            press(QStringLiteral("desktop-unrecorded-skip-a"));
        }
        openGate();
        EXPECT_EQ(snack(), QString::fromUtf8(c.message));
        // Nothing moved: "a" is still listed and "z" is still the one skipped entry, whichever
        // action failed.
        EXPECT_EQ(shownIds(), QStringList{QStringLiteral("a")});
        ASSERT_EQ(cards->skipped().size(), 1);
        // A failure has to release the row as well, or its buttons would stay disabled and the
        // teacher couldn't try again.
        EXPECT_FALSE(cards->isBusy(QStringLiteral("a")) || cards->isBusy(QStringLiteral("z")));
        // 4.1 seconds, just past the 4 seconds of a failure. The message after a skip stays for
        // 10, to leave time for the undo.
        clock.advance(std::chrono::milliseconds(4100));
        QCoreApplication::processEvents();
        EXPECT_EQ(snack(), QString()) << "a failure's message stays 4 seconds";
    }
}

TEST_F(TodayCounselAssistCardsTest, newDataReplacesTheListsButKeepsTheFlags)
{
    TodayCounselAssistData data;
    // Prepending puts the latest day first, r6 down to r1. Six rows are one more than fit
    // unfolded, so the button to show more is there.
    for (int day = 1; day <= 6; ++day)
        data.unrecorded.prepend(todayCardsReservation(QStringLiteral("r%1").arg(day), day));
    make(data);
    press(QStringLiteral("desktop-unrecorded-more"));
    EXPECT_EQ(todayCardsTexts(cards, QStringLiteral("desktop-unrecorded-title")).size(), 6);

    TodayCounselAssistData next = data;
    // Starts at the same time as r1 and goes behind it. Seven visible rows mean that the unfolded
    // state outlived the new data; a reset would show five.
    next.unrecorded.append(todayCardsReservation(QStringLiteral("r0"), 1));
    cards->setData(std::make_shared<const TodayCounselAssistData>(next));
    QCoreApplication::processEvents();
    EXPECT_EQ(todayCardsTexts(cards, QStringLiteral("desktop-unrecorded-title")).size(), 7) << "still expanded";
    EXPECT_EQ(button(QStringLiteral("desktop-unrecorded-more"))->text(), QStringLiteral("접기"));

    // A skip answering after the cards are gone changes nothing.
    press(QStringLiteral("desktop-unrecorded-skip-r6"));
    // Deleted between the press and the answer. The gate then resumes the waiting task, which must
    // not touch the cards or bring up a message.
    delete cards;
    openGate();
    EXPECT_EQ(window->findChild<SnackBarHost *>() ? window->findChild<SnackBarHost *>()->currentMessage() : QString(),
              QString());
}

TEST_F(TodayCounselAssistCardsTest, narrowRowsPutTheirButtonsOnASecondLine)
{
    TodayCounselAssistData data;
    data.unrecorded = {todayCardsReservation(QStringLiteral("a"), 3)};
    // One width for each arrangement. The 500 below just tells these two apart; the widths between
    // 400 and 760 are not tested.
    for (int width : {760, 400}) {
        SCOPED_TRACE(width);
        delete cards;
        make(data, width);
        // Moving the buttons can call for another layout pass, so several rounds run before
        // anything is measured.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QWidget *row = cards->findChild<QWidget *>(QStringLiteral("desktop-unrecorded-a"));
        QWidget *buttons = row->findChild<QWidget *>(QStringLiteral("desktop-unrecorded-buttons"));
        QWidget *texts = row->findChild<QWidget *>(QStringLiteral("desktop-unrecorded-texts"));
        // Texts and buttons may sit in different parents, so both boxes are brought into the row's
        // coordinates before they are compared.
        const QRect textsBox(texts->mapTo(row, QPoint()), texts->size());
        const QRect buttonsBox(buttons->mapTo(row, QPoint()), buttons->size());
        if (width >= 500) {
            // Right of the texts and starting above their lower edge: together these mean side by
            // side, where the first alone would also hold for buttons further down.
            EXPECT_GE(buttonsBox.left(), textsBox.right()) << "one line";
            EXPECT_LT(buttonsBox.top(), textsBox.bottom());
        } else {
            EXPECT_GE(buttonsBox.top(), textsBox.bottom()) << "buttons below the texts";
        }
        // Holds for both widths: the right edge of the buttons lies at most 20 pixels from the
        // row's end, so on a line of their own they don't slide to the left.
        EXPECT_GE(buttons->mapTo(row, QPoint(buttons->width(), 0)).x(), row->width() - 20) << "at the end";
    }
}

// --- the attention strip ---------------------------------------------------------------

class DesktopTodayFocusCardTest : public test::ModalFixture {
protected:
    void TearDown() override
    {
        // The strip's callbacks write into this fixture, so it goes before the window and the
        // members do.
        delete card;
        test::ModalFixture::TearDown();
    }
    void make(QList<DesktopAttentionItem> items, std::optional<Schedule> next, int width)
    {
        // Unlike the assist cards' make, this removes the earlier strip itself. Pointers to its
        // children are invalid after the next call.
        delete card;
        card = new DesktopTodayFocusCard(std::move(items), std::move(next), [this] { calls << QStringLiteral("next"); },
                                         [this] { calls << QStringLiteral("direct"); }, window.get());
        // No layout manages the strip here, so it gets its size by hand. A widget whose height
        // doesn't depend on its width answers -1, and then 400 is used.
        card->resize(width, card->heightForWidth(width) > 0 ? card->heightForWidth(width) : 400);
        card->show();
        QCoreApplication::processEvents();
    }
    // Needs at least four counts, one for each label in this order. Each tile's callback keeps its
    // own i, so the calls tell which tile was pressed.
    QList<DesktopAttentionItem> items(QList<int> counts)
    {
        const QStringList labels{QStringLiteral("검토할 근거"), QStringLiteral("약속 · 기한 지남"),
                                 QStringLiteral("학생 미지정 기록"), QStringLiteral("강점 기록 오래 없음")};
        QList<DesktopAttentionItem> made;
        for (int i = 0; i < 4; ++i)
            made.append({labels[i], counts[i], [this, i] { calls << QStringLiteral("tile %1").arg(i); }});
        return made;
    }
    // Upper edges of the tiles by index; equal values mean the same row.
    QList<int> tileRows() const
    {
        QList<int> tops;
        for (int i = 0; i < 4; ++i)
            tops << card->findChild<QWidget *>(QStringLiteral("desktop-today-focus-tile-press-%1").arg(i))->y();
        return tops;
    }

    QPointer<DesktopTodayFocusCard> card;
    QStringList calls;
};

TEST_F(DesktopTodayFocusCardTest, countsShowTheTotalAndFourTilesWithTheirLook)
{
    // A single count above zero is enough for the tiles, and the three at zero are shown along
    // with it.
    make(items({2, 0, 0, 0}), std::nullopt, 900);
    ASSERT_TRUE(card->showsTiles());
    EXPECT_EQ(card->findChild<ElidedText *>(QStringLiteral("desktop-today-focus-total"))->text(), QStringLiteral("2"));
    EXPECT_EQ(card->findChild<ElidedText *>(QStringLiteral("desktop-today-focus-title"))->text(),
              QStringLiteral("확인할 것"));
    QStringList units;
    QStringList hints;
    for (ElidedText *unit : card->findChildren<ElidedText *>(QStringLiteral("desktop-today-tile-unit")))
        units << unit->text();
    for (ElidedText *hint : card->findChildren<ElidedText *>(QStringLiteral("desktop-today-tile-hint")))
        hints << hint->text();
    // The last tile counts students and not records, so its unit differs from the other three.
    EXPECT_EQ(units, (QStringList{QStringLiteral("건"), QStringLiteral("건"), QStringLiteral("건"), QStringLiteral("명")}));
    EXPECT_EQ(hints, (QStringList{QStringLiteral("지금 확인하기 ›"), QStringLiteral("약속 보기 ›"),
                                  QStringLiteral("학생 붙이기 ›"), QStringLiteral("누구인지 보기 ›")}));
    using Dot = DesktopAttentionTileLook::Dot;
    const QList<Dot> dots{Dot::apricot, Dot::red, Dot::grey, Dot::green};
    const QStringList labels{QStringLiteral("검토할 근거"), QStringLiteral("약속 · 기한 지남"),
                             QStringLiteral("학생 미지정 기록"), QStringLiteral("강점 기록 오래 없음")};
    // The look is chosen by the label's text. These strings must match those in items, or the
    // tiles tested above and the looks tested here would drift apart.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(DesktopAttentionTileLook::forLabel(labels[i]).dot, dots[i]) << i;

    QTest::mouseClick(card->findChild<QWidget *>(QStringLiteral("desktop-today-focus-tile-3")), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{QStringLiteral("tile 3")}) << "a tile with 0 still reacts";
    // The lower bound for the height applies to each tile, also to those with nothing to show.
    for (int i = 0; i < 4; ++i)
        EXPECT_GE(card->findChild<QWidget *>(QStringLiteral("desktop-today-focus-tile-press-%1").arg(i))->height(),
                  DesktopTodayFocusCard::tileMinHeight);
}

TEST_F(DesktopTodayFocusCardTest, fourTilesARowFrom700PixelsElseTwo)
{
    make(items({1, 1, 1, 1}), std::nullopt, 700);
    QList<int> tops = tileRows();
    EXPECT_EQ(tops[0], tops[3]) << "one row";
    const QWidget *first = card->findChild<QWidget *>(QStringLiteral("desktop-today-focus-tile-press-0"));
    // Three gaps of 14 leave 700 - 42 = 658 pixels, and 658 / 4 is 164 in whole numbers.
    EXPECT_EQ(first->width(), (700 - 3 * 14) / 4);
    // One pixel less than the limit, which is enough to move tiles 2 and 3 to a second row.
    make(items({1, 1, 1, 1}), std::nullopt, 699);
    tops = tileRows();
    EXPECT_EQ(tops[0], tops[1]);
    EXPECT_EQ(tops[2], tops[3]);
    EXPECT_GT(tops[2], tops[0]) << "two rows";
    // The tile is looked up again because the first strip and its children were deleted by the
    // second make. The rows are one tile height plus one gap apart.
    EXPECT_EQ(tops[2] - tops[0], card->findChild<QWidget *>(QStringLiteral("desktop-today-focus-tile-press-0"))->height()
                                     + DesktopTodayFocusCard::tileGap);
}

TEST_F(DesktopTodayFocusCardTest, nothingToLookAtOffersTheNextCounsellingOrADirectRecord)
{
    Schedule next;
    next.time = QStringLiteral("15:00");
    next.studentName = QStringLiteral("김민준");
    struct Case {
        const char *name;
        QList<DesktopAttentionItem> items;
        std::optional<Schedule> next;
        QString title;
        QString line;
        QString action;
        QString call;
    };
    // Four zeros and no items at all must look the same. The next counselling decides the rest:
    // with one, the button starts its record; without one, it offers a direct record.
    const QList<Case> cases{
        {"next", items({0, 0, 0, 0}), next, QStringLiteral("다음 상담"), QStringLiteral("15:00 · 김민준"),
         QStringLiteral("상담 기록 작성"), QStringLiteral("next")},
        {"none left", items({0, 0, 0, 0}), std::nullopt, QStringLiteral("오늘 확인할 것이 없어요"), QString(),
         QStringLiteral("직접 작성"), QStringLiteral("direct")},
        {"no items", {}, std::nullopt, QStringLiteral("오늘 확인할 것이 없어요"), QString(), QStringLiteral("직접 작성"),
         QStringLiteral("direct")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        make(c.items, c.next, 900);
        EXPECT_FALSE(card->showsTiles());
        EXPECT_EQ(card->findChild<ElidedText *>(QStringLiteral("desktop-today-focus-empty-title"))->text(), c.title);
        auto *line = card->findChild<ElidedText *>(QStringLiteral("desktop-today-focus-next"));
        // A missing line and an empty one both pass for the cases that expect no text.
        EXPECT_EQ(line ? line->text() : QString(), c.line);
        auto *action = card->findChild<QPushButton *>(QStringLiteral("desktop-today-focus-action"));
        EXPECT_EQ(action->text(), c.action);
        QTest::mouseClick(action, Qt::LeftButton);
        // One press makes exactly one call, so the other callback must stay untouched.
        EXPECT_EQ(calls, QStringList{c.call});
    }
}

TEST(TodayPageBadgeTest, promiseDueBadgesCountDaysFromToday)
{
    const QDate today(2026, 3, 4);
    struct Case {
        QDateTime due;
        QString label;
        desktop::DBadgeVariant variant;
    };
    // Days are compared, not hours: the 3rd at 23:00 is overdue on the 4th, the 4th at 00:00 is
    // still due today, and the 7th at 09:00 is 7 - 4 = 3 days away.
    for (const Case &c : {Case{todayCardsAt(3, 23), QStringLiteral("기한 지남 · 3월 3일"), desktop::DBadgeVariant::red},
                          Case{todayCardsAt(4, 0), QStringLiteral("오늘까지 · 3월 4일"), desktop::DBadgeVariant::orange},
                          Case{todayCardsAt(7, 9), QStringLiteral("3월 7일까지 · 3일 남음"),
                               desktop::DBadgeVariant::neutral}}) {
        const TodayPage::DueBadge badge = TodayPage::promiseDueBadge(c.due, today);
        EXPECT_EQ(badge.label, c.label);
        EXPECT_EQ(badge.variant, c.variant) << c.label.toStdString();
    }
}

TEST(TodayPageBadgeTest, strengthGapBadgesSayWhenTheLastStrengthWas)
{
    const QDate today(2026, 3, 4);
    // No date means that no strength was ever recorded. This gets the orange badge, while a known
    // date stays neutral even after 40 days.
    const TodayPage::DueBadge none = TodayPage::strengthGapBadge(std::nullopt, today);
    EXPECT_EQ(none.label, QStringLiteral("강점 기록 없음"));
    EXPECT_EQ(none.variant, desktop::DBadgeVariant::orange);
    // From 23 January: 8 days to the end of the month, 28 in February and 4 in March make 40. The
    // time of 18:30 doesn't shorten the count.
    const TodayPage::DueBadge last = TodayPage::strengthGapBadge(QDateTime(QDate(2026, 1, 23), QTime(18, 30)), today);
    EXPECT_EQ(last.label, QStringLiteral("마지막 강점 기록 1월 23일 · 40일 전"));
    EXPECT_EQ(last.variant, desktop::DBadgeVariant::neutral);
}

} // namespace
} // namespace norvash
