/*
 * Drives the today page through its real widgets and checks what it shows, where its actions lead
 * and when it loads again. A typical test seeds rows, calls reload() and openShell(), then
 * compares texts found by object name or clicks and reads the fixture's log. Later changes reach
 * the page through the store's and the session's changed signals, after which waitForLoads() has
 * to run before the next check. Derived fixtures alter one condition each: an account without a
 * class, a catalogue without competencies, failing statements, or a second account with a slow
 * database.
 */
#include "TodayPageFixture.h"

#include "SessionFixture.h"
#include "data/AppDatabase.h"
#include "desktop/today/DesktopTodayFocusCard.h"
#include "desktop/today/TodayCounselAssistCards.h"
#include "shared/imports/M4PendingImportsPanel.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// Every text shown under `widget`, in creation order.
QStringList todayPageTexts(const QWidget *widget)
{
    QStringList texts;
    if (!widget)
        return texts;
    for (const QWidget *child : widget->findChildren<QWidget *>()) {
        // Asks whether the widget would show if its window did, so a child of a hidden section is
        // left out even when it is not hidden itself.
        if (!child->isVisibleTo(widget->window()))
            continue;
        // Just these text widgets and buttons count; a plain QLabel adds nothing.
        if (auto *elided = qobject_cast<const ElidedText *>(child))
            texts << elided->text();
        else if (auto *wrapped = qobject_cast<const KoreanWordText *>(child))
            texts << wrapped->text();
        else if (auto *button = qobject_cast<const QAbstractButton *>(child))
            texts << button->text();
    }
    return texts;
}

// Takes texts by object name and, unlike todayPageTexts(), includes hidden widgets. A null parent
// gives an empty list, so a failed lookup shows up as a mismatch and not as a crash.
QStringList todayTextsOf(const QWidget *parent, const QString &name)
{
    QStringList texts;
    if (!parent)
        return texts;
    for (const QWidget *child : parent->findChildren<QWidget *>(name)) {
        if (auto *elided = qobject_cast<const ElidedText *>(child))
            texts << elided->text();
        else if (auto *wrapped = qobject_cast<const KoreanWordText *>(child))
            texts << wrapped->text();
    }
    return texts;
}

class TodayPageTest : public test::TodayPageFixture {
protected:
    // value(0) gives an empty string when the header has no such text.
    QString title() const { return todayTextsOf(todayPage->frame()->header(), QStringLiteral("d-page-title")).value(0); }
    QString subtitle() const
    {
        return todayTextsOf(todayPage->frame()->header(), QStringLiteral("d-page-subtitle")).value(0);
    }
    void click(QWidget *widget)
    {
        // A failure here leaves click() but not the calling test, which runs on.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
        settle();
    }
    QStringList take()
    {
        // Lets pending work reach the log before it is emptied, so each take() returns just what
        // happened since the one before.
        settle();
        return std::exchange(log, {});
    }
    void removeSchedules(const QStringList &ids)
    {
        for (const QString &id : ids)
            for (const SchedulePtr &schedule : store.schedules())
                if (schedule->id == id) {
                    // The loop is left right after the removal, because the removal changes the
                    // store's list. An id the store doesn't hold is skipped.
                    runCoro(store.removeSchedule(*schedule));
                    break;
                }
        settle();
    }
};

TEST_F(TodayPageTest, theFrameShowsTheDayTheClassAndTodaysCounselling)
{
    // Added out of time order on purpose, with one schedule on the next day that must neither be
    // listed nor counted.
    addSchedule(QStringLiteral("sc-a"), studentId(1), march(4, 9), QStringLiteral("진로 상담"),
                QStringLiteral("진로 고민 물어보기"));
    addSchedule(QStringLiteral("sc-b"), std::nullopt, march(4, 14, 30), QStringLiteral("학부모 면담"));
    addSchedule(QStringLiteral("sc-c"), studentId(2), march(4, 8, 15));
    addSchedule(QStringLiteral("sc-other-day"), studentId(3), march(5, 9));
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);

    EXPECT_EQ(title(), QStringLiteral("3월 4일 (수)"));
    EXPECT_EQ(subtitle(), QStringLiteral("2학년 3반 · 25명 · 오늘 상담 3건"));
    auto *card = inPage(QStringLiteral("desktop-today-counsel-card"));
    // Sorted by start time: sc-c at 08:15, sc-a at 09:00, sc-b at 14:30. sc-b has no student, so
    // its name part is empty and the text begins with a space.
    EXPECT_EQ(todayTextsOf(card, QStringLiteral("desktop-today-schedule-title")),
              (QStringList{QStringLiteral("이서연 (2-3) · 08:15"), QStringLiteral("김민준 (2-3) · 09:00"),
                           QStringLiteral(" (2-3) · 14:30")}));
    // One line, as sc-a is the only schedule of the day with a pre-memo.
    EXPECT_EQ(todayTextsOf(card, QStringLiteral("desktop-today-schedule-memo")),
              QStringList{QStringLiteral("사전 메모: 진로 고민 물어보기")});
    // The title badges; only schedules with a student can be prepared.
    EXPECT_NE(inPage(QStringLiteral("desktop-counsel-brief-sc-a")), nullptr);
    EXPECT_NE(inPage(QStringLiteral("desktop-counsel-brief-sc-c")), nullptr);
    EXPECT_EQ(inPage(QStringLiteral("desktop-counsel-brief-sc-b")), nullptr);
    // Each of the three rows has a badge, also sc-c, which has no title.
    EXPECT_EQ(card->findChildren<desktop::DBadge *>(QStringLiteral("desktop-today-schedule-badge")).size(), 3);

    // One schedule fewer, then none.
    removeSchedules({QStringLiteral("sc-c")});
    // The subtitle follows the store by itself; the page is not opened again. Three minus sc-c
    // leaves two.
    EXPECT_EQ(subtitle(), QStringLiteral("2학년 3반 · 25명 · 오늘 상담 2건"));
    removeSchedules({QStringLiteral("sc-a"), QStringLiteral("sc-b")});
    EXPECT_EQ(subtitle(), QStringLiteral("2학년 3반 · 25명 · 오늘 상담 없음"));
    const QStringList empty = todayPageTexts(inPage(QStringLiteral("desktop-today-counsel-card")));
    EXPECT_TRUE(empty.contains(QStringLiteral("오늘 예정된 상담이 없어요"))) << empty.join(u'|').toStdString();
    EXPECT_TRUE(empty.contains(QStringLiteral("오른쪽 위 상담 예약에서 일정을 잡을 수 있어요.")));
}

// A new account: no class and no student yet.
class TodayPageNewAccountTest : public TodayPageTest {
protected:
    void SetUp() override
    {
        TodayPageTest::SetUp();
        // Undoes what the base set-up seeded: the default 25 students and class c1. The reload
        // then brings the store to the same empty state.
        for (int number = 1; number <= 25; ++number)
            runCoro(repos().students().softDelete(studentId(number)));
        runCoro(repos().softDelete(QStringLiteral("classes"), QStringLiteral("c1")));
        reload();
    }
};

TEST_F(TodayPageNewAccountTest, theHeaderNamesNoClassBeforeThereIsOne)
{
    openShell();
    ASSERT_NE(todayPage, nullptr);
    // Precondition: with a class name left in the store the header check would prove nothing.
    ASSERT_TRUE(store.className().isEmpty());
    EXPECT_EQ(subtitle(), QStringLiteral("0명 · 오늘 상담 없음"));
    test::saveRootScreen(window.get(), QStringLiteral("today-new-account-header"));

    // The first student brings the class, and the header names it.
    runCoro(store.addStudent(QStringLiteral("김민준")));
    settle();
    // c1 stays deleted, so the header reads 우리 반 and not 2학년 3반.
    EXPECT_EQ(subtitle(), QStringLiteral("우리 반 · 1명 · 오늘 상담 없음"));
}

TEST_F(TodayPageTest, recentRecordsAreTheThreeNewestVisibleOnes)
{
    // Four visible sessions for three rows. se-old is an hour older than se-1 on the same day, so
    // it is the one left out, which also checks that the time counts and not just the date.
    addSession(QStringLiteral("se-1"), studentId(1), march(1, 9), CounselSessionStatus::confirmed,
               {CounselTopic::peer});
    addSession(QStringLiteral("se-2"), studentId(2), march(2, 9), CounselSessionStatus::draftReady, {},
               CounselSource::voice);
    addSession(QStringLiteral("se-3"), studentId(3), march(3, 9), CounselSessionStatus::confirmed,
               {CounselTopic::academic, CounselTopic::career});
    addSession(QStringLiteral("se-old"), studentId(4), march(1, 8), CounselSessionStatus::confirmed);
    // Still being recorded: not visible.
    addSession(QStringLiteral("se-busy"), studentId(5), march(4, 9), CounselSessionStatus::recording);
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);

    auto *card = inPage(QStringLiteral("desktop-today-recent-card"));
    // Newest first, with one topic per row: se-3 has academic and career and shows 학업. se-2 has no
    // topic and shows 기타.
    EXPECT_EQ(todayTextsOf(card, QStringLiteral("desktop-today-recent-title")),
              (QStringList{QStringLiteral("박도윤 · 학업"), QStringLiteral("이서연 · 기타"),
                           QStringLiteral("김민준 · 교우관계")}));
    // The second part comes from the source: text reads 직접 작성, voice reads 녹음.
    EXPECT_EQ(todayTextsOf(card, QStringLiteral("desktop-today-recent-detail")),
              (QStringList{QStringLiteral("3월 3일 (화) · 직접 작성"), QStringLiteral("3월 2일 (월) · 녹음"),
                           QStringLiteral("3월 1일 (일) · 직접 작성")}));
    // The draft waiting for review has no document yet.
    EXPECT_EQ(card->findChildren<QWidget *>(QStringLiteral("desktop-today-recent-pdf")).size(), 2);
    EXPECT_EQ(inPage(QStringLiteral("desktop-today-recent-se-2"))->findChild<QWidget *>(
                  QStringLiteral("desktop-today-recent-pdf")),
              nullptr);

    click(inPage(QStringLiteral("desktop-today-recent-se-2")));
    // The record opened carries the session's id, se-2, not the id of its underlying record,
    // r-se-2.
    EXPECT_EQ(take(), QStringList{QStringLiteral("record detail se-2")});
}

TEST_F(TodayPageTest, recentRowsStayWhileOtherRecordsChangeAndFollowTheirOwn)
{
    addSession(QStringLiteral("se-1"), studentId(1), march(1, 9), CounselSessionStatus::confirmed,
               {CounselTopic::peer});
    addSession(QStringLiteral("se-2"), studentId(2), march(2, 9), CounselSessionStatus::draftReady, {},
               CounselSource::voice);
    addSession(QStringLiteral("se-3"), studentId(3), march(3, 9), CounselSessionStatus::confirmed,
               {CounselTopic::academic});
    addSession(QStringLiteral("se-old"), studentId(4), march(1, 8), CounselSessionStatus::confirmed);
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);
    // Returns null for an id the store doesn't hold. The waits on se-old and se-2 use the result
    // unchecked, which works because both were loaded before the page opened.
    const auto recordOf = [this](const QString &id) {
        for (const CounselRecordPtr &record : store.records())
            if (record->id == id)
                return record;
        return CounselRecordPtr();
    };
    const auto titles = [this] {
        return todayTextsOf(inPage(QStringLiteral("desktop-today-recent-card")),
                            QStringLiteral("desktop-today-recent-title"));
    };
    // The card's identity is what gets compared below: a rebuilt card would be another widget. A
    // QPointer turns null when the old card is deleted, so a new one at the same address can't
    // pass for it.
    const QPointer<QWidget> card = inPage(QStringLiteral("desktop-today-recent-card"));
    ASSERT_NE(card, nullptr);

    // An older record changes (as a sync pass brings it): the rows stay.
    addSession(QStringLiteral("se-old"), studentId(4), march(1, 8), CounselSessionStatus::confirmed,
               {CounselTopic::career});
    // Waits until the store itself holds the change. Without this, "the card is the same" could
    // pass merely because nothing had arrived yet.
    ASSERT_TRUE(waitUntil([&] { return recordOf(QStringLiteral("se-old"))->type() == QStringLiteral("진로"); }));
    settle();
    EXPECT_EQ(inPage(QStringLiteral("desktop-today-recent-card")), card.data());

    // A shown record changes where its row shows nothing of it: the row stays,
    // and its tap opens the record as it is now.
    addSession(QStringLiteral("se-2"), studentId(2), march(2, 9), CounselSessionStatus::draftReady, {},
               CounselSource::voice, QStringLiteral("다시 정리한 초안"));
    // While the session is a draft, its final_text comes back as the record's aiDraft.
    ASSERT_TRUE(waitUntil([&] { return recordOf(QStringLiteral("se-2"))->aiDraft.has_value(); }));
    settle();
    EXPECT_EQ(inPage(QStringLiteral("desktop-today-recent-card")), card.data());
    click(inPage(QStringLiteral("desktop-today-recent-se-2")));
    ASSERT_EQ(openedRecords.size(), 1);
    // The row was built before the draft text existed, so it must look the record up when clicked
    // and not hand over the one it was built with.
    EXPECT_EQ(openedRecords.last().aiDraft, QStringLiteral("다시 정리한 초안"));

    // What the rows show changes: confirmed, then a newer record.
    addSession(QStringLiteral("se-2"), studentId(2), march(2, 9), CounselSessionStatus::confirmed, {},
               CounselSource::voice, QStringLiteral("다시 정리한 초안"));
    ASSERT_TRUE(waitUntil([&] { return recordOf(QStringLiteral("se-2"))->confirmed; }));
    settle();
    ASSERT_NE(inPage(QStringLiteral("desktop-today-recent-se-2")), nullptr);
    // Confirming gives se-2 the document button it lacked as a draft.
    EXPECT_NE(inPage(QStringLiteral("desktop-today-recent-se-2"))
                  ->findChild<QWidget *>(QStringLiteral("desktop-today-recent-pdf")),
              nullptr);
    addSession(QStringLiteral("se-new"), studentId(5), march(4, 9), CounselSessionStatus::confirmed,
               {CounselTopic::career});
    ASSERT_TRUE(waitUntil([&] { return recordOf(QStringLiteral("se-new")) != nullptr; }));
    settle();
    // The session of 4 March takes the first row and pushes se-1 of 1 March out.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("정시우 · 진로"), QStringLiteral("박도윤 · 학업"),
                                     QStringLiteral("이서연 · 기타")}));
}

TEST_F(TodayPageTest, theHeaderAndRowsLeadToTheirPagesAndDialogs)
{
    addSchedule(QStringLiteral("sc-a"), studentId(1), march(4, 9), QStringLiteral("진로 상담"),
                QStringLiteral("진로 고민"));
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);

    click(inPage(QStringLiteral("desktop-today-reserve")));
    // The day is handed over at midnight, not at the clock's 10:00.
    EXPECT_EQ(take(), QStringList{QStringLiteral("reservation 2026-03-04T00:00:00")});
    EXPECT_EQ(shell->selectedIndex(), int(DesktopShell::calendar));

    // Selecting today again builds a new page, so the pointer is taken again and its loads awaited
    // before the next click.
    runCoro(shell->select(DesktopShell::today));
    todayPage = qobject_cast<TodayPage *>(shell->rootPage());
    waitForLoads();
    click(inPage(QStringLiteral("desktop-today-write")));
    EXPECT_EQ(take(), QStringList{QStringLiteral("text entry")});
    ASSERT_EQ(drafts.size(), 1);
    // The header's write button belongs to no schedule, so the text entry starts without a
    // context.
    EXPECT_FALSE(drafts[0].has_value()) << "no draft context";
    // The text entry lies over the today page and has to go before the page's rows are clicked.
    shell->popPage(shell->topPage());
    settle();

    click(inPage(QStringLiteral("desktop-today-schedule-sc-a")));
    EXPECT_EQ(take(), QStringList{QStringLiteral("schedule detail sc-a")});
    click(inPage(QStringLiteral("desktop-counsel-brief-sc-a")));
    // The whole log is compared, so the brief button must not also open the schedule's detail.
    EXPECT_EQ(take(), QStringList{QStringLiteral("brief sc-a")});
}

TEST_F(TodayPageTest, anEmptyAccountShowsTheChecklistFirstAndTheEmptyStates)
{
    openShell();
    ASSERT_NE(todayPage, nullptr);
    EXPECT_TRUE(waitUntil([&] { return todayPage->checklist()->showsCard(); }));
    settle();
    QWidget *left = inPage(QStringLiteral("desktop-today-left-column"));
    ASSERT_NE(left, nullptr);
    // The pending imports (empty) and the checklist come first.
    EXPECT_LT(todayPage->checklist()->mapTo(left, QPoint()).y(),
              inPage(QStringLiteral("desktop-today-counsel"))->mapTo(left, QPoint()).y());
    // The panel may be hidden or be visible with no height; either way it takes no room.
    EXPECT_FALSE(todayPage->pendingImports()->isVisible() && todayPage->pendingImports()->height() > 0);

    const QStringList texts = todayPageTexts(todayPage);
    for (const char *expected : {"오늘 예정된 상담이 없어요", "최근 상담 기록이 없어요",
                                 "상담을 기록하면 최근 3건이 여기에 보여요.", "상담 기록 보기",
                                 "오늘 확인할 것이 없어요", "직접 작성"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    // The cards may be absent or just hidden, and both count as not shown.
    EXPECT_TRUE(!todayPage->assistCards() || !todayPage->assistCards()->isVisible()) << "nothing to assist with";
    test::saveRootScreen(window.get(), QStringLiteral("today-empty"));

    click(inPage(QStringLiteral("desktop-today-recent-open-records")));
    EXPECT_TRUE(waitUntil([&] { return shell->selectedIndex() == int(DesktopShell::records); }));
}

TEST_F(TodayPageTest, theFilledPageWithSchedulesAssistRowsAndTiles)
{
    // The clock stands at 4 March, 10:00. sc-a, sc-past and sc-past2 have started without a
    // record, while sc-b at 14:30 is still ahead.
    addSchedule(QStringLiteral("sc-a"), studentId(1), march(4, 9), QStringLiteral("진로 상담"),
                QStringLiteral("진로 고민 물어보기"));
    addSchedule(QStringLiteral("sc-b"), studentId(2), march(4, 14, 30), QStringLiteral("교우 관계"));
    addSchedule(QStringLiteral("sc-past"), studentId(3), march(3, 15), QStringLiteral("학습 상담"));
    addSchedule(QStringLiteral("sc-past2"), studentId(4), march(2, 16));
    addSession(QStringLiteral("se-1"), studentId(5), march(3, 11), CounselSessionStatus::draftReady,
               {CounselTopic::emotion});
    addSession(QStringLiteral("se-2"), studentId(6), march(2, 13), CounselSessionStatus::confirmed,
               {CounselTopic::academic});
    addPromise(QStringLiteral("p-1"), studentId(1), QStringLiteral("숙제 매일 확인하기"), march(3));
    addPromise(QStringLiteral("p-2"), studentId(2), QStringLiteral("아침에 일찍 오기"), march(2));
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);
    ASSERT_EQ(todayPage->attentionState(), TodayPage::LoadState::done);
    ASSERT_NE(todayPage->assistCards(), nullptr);
    // This morning's, yesterday's and the day before's.
    EXPECT_EQ(todayPage->assistCards()->unrecorded().size(), 3);
    EXPECT_NE(inPage(QStringLiteral("desktop-pending-ai-card")), nullptr);
    EXPECT_TRUE(todayPage->focusCard()->showsTiles());
    // The strip adds up what the sidebar does.
    ASSERT_TRUE(waitUntil([&] { return shell->shownCounts().has_value(); }));
    EXPECT_EQ(todayPage->focusCard()->total(), shell->shownCounts()->attentionCount);
    // Index 1 is the promise tile. Both due dates, 2 and 3 March, lie before 4 March.
    EXPECT_EQ(todayPage->attention()->counts()[1], 2) << "two overdue promises";
    test::saveRootScreen(window.get(), QStringLiteral("today"));

    // Writing the record of an unrecorded reservation carries its pre-memo
    // from the store.
    runCoro(repos().put(QStringLiteral("schedules"), {{QStringLiteral("pre_memo"), QStringLiteral("지각 이유")}},
                        QStringLiteral("sc-past")));
    reload();
    waitForLoads();
    click(inPage(QStringLiteral("desktop-unrecorded-write-sc-past")));
    EXPECT_EQ(take(), QStringList{QStringLiteral("text entry")});
    ASSERT_EQ(drafts.size(), 1);
    ASSERT_TRUE(drafts[0].has_value());
    // The context describes the reservation and not the moment of writing: student 3 and 3 March,
    // 15:00, though the clock says 4 March. The memo is the one put in after the page had opened.
    EXPECT_EQ(drafts[0]->scheduleId, QStringLiteral("sc-past"));
    EXPECT_EQ(drafts[0]->studentId, studentId(3));
    EXPECT_EQ(drafts[0]->studentName, QStringLiteral("박도윤"));
    EXPECT_EQ(drafts[0]->at, march(3, 15));
    EXPECT_EQ(drafts[0]->preMemo, QStringLiteral("지각 이유"));
    // Consuming empties the context, so a second call finds nothing.
    EXPECT_FALSE(store.consumeDraftContext().has_value()) << "the text entry consumed it";
}

TEST_F(TodayPageTest, withoutAShellWritingStillSetsTheDraftContext)
{
    addSchedule(QStringLiteral("sc-past"), studentId(3), march(3, 15), std::nullopt, QStringLiteral("메모"));
    reload();
    // Mounted straight in the window, with no shell above it to push pages on. TearDown deletes it
    // through the QPointer.
    todayPage = new TodayPage(pageData(), &store);
    window->layout()->addWidget(todayPage);
    todayPage->show();
    waitForLoads();
    ASSERT_NE(todayPage->assistCards(), nullptr);
    click(inPage(QStringLiteral("desktop-unrecorded-write-sc-past")));
    // No text entry opens here to consume the context, so the test takes it from the store itself.
    const std::optional<DraftContext> context = store.consumeDraftContext();
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->scheduleId, QStringLiteral("sc-past"));
    EXPECT_EQ(context->preMemo, QStringLiteral("메모"));
    // Nothing to navigate with: the other actions do nothing.
    click(inPage(QStringLiteral("desktop-today-write")));
    click(inPage(QStringLiteral("desktop-today-reserve")));
    EXPECT_TRUE(take().isEmpty());
}

// --- the attention strip ---------------------------------------------------------------

TEST_F(TodayPageTest, thePromiseTileListsEachPromiseOnceWithItsDueBadge)
{
    // Due yesterday (overdue and this week), today and on Saturday.
    addPromise(QStringLiteral("p-1"), studentId(1), QStringLiteral("숙제 매일 확인하기"), march(3));
    addPromise(QStringLiteral("p-2"), studentId(2), QStringLiteral("아침에 일찍 오기"), march(4));
    addPromise(QStringLiteral("p-3"), studentId(2), QStringLiteral("독서 기록 쓰기"), march(7));
    // Of a student since deleted, whom the store no longer holds.
    runCoro(repos().students().put(StudentEntity{QStringLiteral("s-gone"), QStringLiteral("c1"),
                                                 QStringLiteral("전학생"), 30}));
    addPromise(QStringLiteral("p-4"), QStringLiteral("s-gone"), QStringLiteral("사물함 정리"), march(8));
    // The student is put in and then deleted, so the promise names an id that did exist but can't
    // be found in the store any more.
    runCoro(repos().students().softDelete(QStringLiteral("s-gone")));
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);
    ASSERT_TRUE(todayPage->attention().has_value());
    // The tile counts overdue promises, here p-1 alone; one due today is not overdue yet. The
    // popup behind it lists all four.
    EXPECT_EQ(todayPage->attention()->counts()[1], 1);

    click(inPage(QStringLiteral("desktop-today-focus-tile-1")));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("학생과 한 약속"));
    // Ordered by due date. p-1 fits both overdue and this week but has one row, and the deleted
    // student's row gets a replacement text in place of a name.
    EXPECT_EQ(todayTextsOf(card(), QStringLiteral("desktop-today-popup-title")),
              (QStringList{QStringLiteral("김민준"), QStringLiteral("이서연"), QStringLiteral("이서연"),
                           QStringLiteral("학생 정보를 찾지 못했어요")}));
    QStringList badges;
    QList<desktop::DBadgeVariant> variants;
    // The badge's text is read through its accessible name.
    for (auto *badge : card()->findChildren<desktop::DBadge *>(QStringLiteral("desktop-today-popup-badge"))) {
        badges << badge->accessibleName();
        variants << badge->variant();
    }
    // Days left are counted from the clock's date: 7 - 4 = 3 and 8 - 4 = 4.
    EXPECT_EQ(badges, (QStringList{QStringLiteral("기한 지남 · 3월 3일"), QStringLiteral("오늘까지 · 3월 4일"),
                                   QStringLiteral("3월 7일까지 · 3일 남음"), QStringLiteral("3월 8일까지 · 4일 남음")}));
    // Red for overdue, orange for due today, neutral for later.
    EXPECT_EQ(variants, (QList<desktop::DBadgeVariant>{desktop::DBadgeVariant::red, desktop::DBadgeVariant::orange,
                                                       desktop::DBadgeVariant::neutral,
                                                       desktop::DBadgeVariant::neutral}));
    EXPECT_EQ(todayTextsOf(card(), QStringLiteral("desktop-today-popup-subtitle")),
              (QStringList{QStringLiteral("숙제 매일 확인하기"), QStringLiteral("아침에 일찍 오기"),
                           QStringLiteral("독서 기록 쓰기"), QStringLiteral("사물함 정리")}));

    // A tap closes the popup and opens the student.
    click(card()->findChildren<QWidget *>(QStringLiteral("desktop-today-popup-row")).value(1));
    // The popup closing and the section changing are awaited together, as neither has to be
    // finished when click() returns.
    EXPECT_TRUE(waitUntil([&] { return !top() && shell->selectedIndex() == int(DesktopShell::students); }));
    EXPECT_EQ(shell->studentToOpen(), studentId(2));
}

TEST_F(TodayPageTest, overduePromisesOfOneStudentOpenThatStudentDirectly)
{
    // Due on 1, 2 and 3 March, so each is overdue on the 4th, and they all belong to student 4.
    for (int i = 1; i <= 3; ++i)
        addPromise(QStringLiteral("p-%1").arg(i), studentId(4), QStringLiteral("약속 %1").arg(i), march(i));
    openShell();
    ASSERT_NE(todayPage, nullptr);
    EXPECT_EQ(todayPage->attention()->counts()[1], 3);
    click(inPage(QStringLiteral("desktop-today-focus-tile-1")));
    // With a single student behind the tile there is nothing to choose from, so the list is
    // skipped.
    EXPECT_EQ(top(), nullptr) << "no popup";
    EXPECT_TRUE(waitUntil([&] { return shell->selectedIndex() == int(DesktopShell::students); }));
    EXPECT_EQ(shell->studentToOpen(), studentId(4));
}

TEST_F(TodayPageTest, theRecordTilesOpenTheRecordsWithTheirFilter)
{
    // A record without a student: something to show the tiles.
    RecordEntity record;
    // With nothing to check the strip shows no tiles. This one unassigned record brings them up,
    // including those whose own count is zero.
    record.id = QStringLiteral("r-loose");
    record.kind = RecordKind::observation;
    record.occurredAt = march(4, 8);
    record.academicYear = 2026;
    record.body = QStringLiteral("관찰");
    runCoro(repos().records().put(record));
    openShell();
    ASSERT_NE(todayPage, nullptr);
    ASSERT_TRUE(todayPage->focusCard()->showsTiles());
    EXPECT_EQ(todayPage->attention()->unassignedRecordCount, 1);

    click(inPage(QStringLiteral("desktop-today-focus-tile-0")));
    EXPECT_TRUE(waitUntil([&] { return shell->selectedIndex() == int(DesktopShell::records); }));
    // No session was added, so nothing waits for review; the tile leads to its filter all the
    // same.
    EXPECT_EQ(shell->recordsFilter(), DesktopRecordsInitialFilter::pendingReview);
    runCoro(shell->select(DesktopShell::today));
    todayPage = qobject_cast<TodayPage *>(shell->rootPage());
    waitForLoads();
    click(inPage(QStringLiteral("desktop-today-focus-tile-2")));
    EXPECT_TRUE(waitUntil([&] { return shell->selectedIndex() == int(DesktopShell::records); }));
    EXPECT_EQ(shell->recordsFilter(), DesktopRecordsInitialFilter::unassigned);
}

TEST_F(TodayPageTest, nothingToCheckOffersTheNextCounsellingUntilItHasStarted)
{
    addSchedule(QStringLiteral("sc-15"), studentId(1), march(4, 15), QStringLiteral("진로 상담"),
                QStringLiteral("진로 고민"));
    // Set before the store and the page load, so both see 14:00, an hour before the counselling.
    now = march(4, 14);
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);
    ASSERT_FALSE(todayPage->focusCard()->showsTiles());
    EXPECT_EQ(todayTextsOf(todayPage->focusCard(), QStringLiteral("desktop-today-focus-empty-title")),
              QStringList{QStringLiteral("다음 상담")});
    EXPECT_EQ(todayTextsOf(todayPage->focusCard(), QStringLiteral("desktop-today-focus-next")),
              QStringList{QStringLiteral("15:00 · 김민준")});
    // While a counselling is ahead the button writes for it: the context carries sc-15 with its
    // student, time and memo, although it hasn't started.
    click(inPage(QStringLiteral("desktop-today-focus-action")));
    EXPECT_EQ(take(), QStringList{QStringLiteral("text entry")});
    ASSERT_EQ(drafts.size(), 1);
    ASSERT_TRUE(drafts[0].has_value());
    EXPECT_EQ(drafts[0]->scheduleId, QStringLiteral("sc-15"));
    EXPECT_EQ(drafts[0]->studentId, studentId(1));
    EXPECT_EQ(drafts[0]->at, march(4, 15));
    EXPECT_EQ(drafts[0]->preMemo, QStringLiteral("진로 고민"));
    shell->popPage(shell->topPage());

    // One minute past the start. Assigning `now` sends no signal, so the store's changed signal is
    // emitted to make the page look again.
    now = march(4, 15, 1);
    Q_EMIT store.changed();
    waitForLoads();
    EXPECT_EQ(todayTextsOf(todayPage->focusCard(), QStringLiteral("desktop-today-focus-empty-title")),
              QStringList{QStringLiteral("오늘 확인할 것이 없어요")});
    // The same button now offers a plain direct record.
    EXPECT_EQ(todayPage->focusCard()->findChild<QPushButton *>(QStringLiteral("desktop-today-focus-action"))->text(),
              QStringLiteral("직접 작성"));
}

TEST_F(TodayPageTest, withoutAnAccountTheStripIsEmptyAndTheStoreSectionsStay)
{
    addSchedule(QStringLiteral("sc-a"), studentId(1), march(4, 15));
    reload();
    TodayPageData data = pageData();
    // Stands for having no account: the page gets no repositories. The checklist is taken out as
    // well.
    data.repositories = [] { return nullptr; };
    data.checklist.reset();
    todayPage = new TodayPage(std::move(data), &store);
    window->layout()->addWidget(todayPage);
    todayPage->show();
    settle();
    // The state is none and not failed, and the load count of 0 shows that no load was even tried.
    EXPECT_EQ(todayPage->attentionState(), TodayPage::LoadState::none);
    EXPECT_EQ(todayPage->assistState(), TodayPage::LoadState::none);
    EXPECT_EQ(todayPage->attentionLoadCount(), 0);
    EXPECT_EQ(todayPage->assistCards(), nullptr);
    EXPECT_FALSE(todayPage->focusCard()->showsTiles());
    // Schedules come from the store and not from the account's repositories, so this section is
    // still filled.
    EXPECT_EQ(todayTextsOf(todayPage, QStringLiteral("desktop-today-schedule-title")),
              QStringList{QStringLiteral("김민준 (2-3) · 15:00")});
}

// The catalogue may lose its competency list; the strength gaps then fail.
class TodayPageStrengthTest : public TodayPageTest {
protected:
    void SetUp() override
    {
        TodayPageTest::SetUp();
        // The handler in place is copied first, since the next call replaces it; the new one
        // passes requests on to the copy.
        const fake::FakeHandler served = dev.service.handler("GET", QStringLiteral("/catalog/config"));
        dev.service.on("GET", QStringLiteral("/catalog/config"), [this, served](const fake::FakeRequest &request) {
            fake::FakeResponse response = served(request);
            // Errors, and answers given while the competencies are still wanted, go through
            // unchanged.
            if (response.status != 200 || withCompetencies)
                return response;
            Json catalog = json::parse(response.body);
            catalog["taxonomy"].erase("competencies");
            return fake::FakeResponse::json(200, catalog);
        });
    }
    void dropCompetencies()
    {
        withCompetencies = false;
        // The cached catalogue is changed along with the service's answer, so the list is gone
        // whichever of the two is read. The cache must already hold a catalogue, because the
        // result is dereferenced without a check.
        AppDatabase &database = instance->session->scope()->database();
        Json cached = *runCoro(database.readCache(QStringLiteral("m2.catalog_config")));
        cached["taxonomy"]["competencies"] = nullptr;
        runCoro(database.writeCache(QStringLiteral("m2.catalog_config"), cached));
    }
    bool withCompetencies = true;
};

TEST_F(TodayPageStrengthTest, theGapPopupNamesTheStudentsAndAFailingGapReadOnlyDropsItsCount)
{
    // A month-old record of no student: since then no strength is noted for anyone.
    RecordEntity record;
    record.id = QStringLiteral("r-old");
    record.kind = RecordKind::observation;
    // 40 days before 4 March is 23 January.
    record.occurredAt = march(4, 9).addDays(-40);
    record.academicYear = 2026;
    record.body = QStringLiteral("관찰");
    runCoro(repos().records().put(record));
    openShell();
    ASSERT_NE(todayPage, nullptr);
    ASSERT_TRUE(todayPage->attention().has_value());
    // In tile order: no review pending, no overdue promise, one record without a student, and all
    // 25 students without a strength.
    EXPECT_EQ(todayPage->attention()->counts(), (QList<int>{0, 0, 1, 25}));

    click(inPage(QStringLiteral("desktop-today-focus-tile-3")));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("강점 기록이 오래 없는 학생"));
    const QList<desktop::DBadge *> badges =
        card()->findChildren<desktop::DBadge *>(QStringLiteral("desktop-today-popup-badge"));
    // One badge for each student, so the popup doesn't cut the list short.
    ASSERT_EQ(badges.size(), 25);
    EXPECT_EQ(badges[0]->variant(), desktop::DBadgeVariant::orange);
    pressEscape();
    EXPECT_TRUE(waitUntil([&] { return !top(); }));

    dropCompetencies();
    // The open page still shows its earlier counts; the signal starts the load that meets the
    // missing list.
    Q_EMIT store.changed();
    waitForLoads();
    // The load as a whole still succeeds. The gap count falls from 25 to 0 while the unassigned
    // record stays at 1.
    EXPECT_EQ(todayPage->attentionState(), TodayPage::LoadState::done);
    EXPECT_EQ(todayPage->attention()->counts(), (QList<int>{0, 0, 1, 0}));
}

class TodayPageAttentionFaultTest : public TodayPageTest {
protected:
    void onStatement(const QString &sql) override
    {
        // Throwing from the hook makes the statement fail. Matching on the statement's text limits
        // this to counts over records, so other reads go on working.
        if (failing.load() && sql.contains(QStringLiteral("COUNT")) && sql.contains(QStringLiteral("records")))
            throw std::runtime_error("disk I/O error");
    }
    std::atomic<bool> failing{false};
};

TEST_F(TodayPageAttentionFaultTest, aFailedLoadOffersOnlyADirectRecord)
{
    addSchedule(QStringLiteral("sc-15"), studentId(1), march(4, 15));
    reload();
    // Switched on after reload(), so seeding and the store's own load succeed and the page's first
    // attention load is what fails.
    failing = true;
    openShell();
    ASSERT_NE(todayPage, nullptr);
    EXPECT_EQ(todayPage->attentionState(), TodayPage::LoadState::failed);
    // sc-15 is five hours ahead and would be offered as the next counselling if the load had
    // succeeded.
    EXPECT_EQ(todayTextsOf(todayPage->focusCard(), QStringLiteral("desktop-today-focus-empty-title")),
              QStringList{QStringLiteral("오늘 확인할 것이 없어요")})
        << "even with a counselling still ahead";
    EXPECT_EQ(todayPage->focusCard()->findChild<QPushButton *>(QStringLiteral("desktop-today-focus-action"))->text(),
              QStringLiteral("직접 작성"));
    // Off again before TearDown, whose own statements would otherwise hit the fault.
    failing = false;
}

// --- loads ------------------------------------------------------------------------------

TEST_F(TodayPageTest, aConfigurationChangeMakesANewAssistRepositoryAndASignalWithoutOneDoesNot)
{
    openShell();
    ASSERT_NE(todayPage, nullptr);
    EXPECT_EQ(todayPage->assistRepositoryCount(), 1);
    EXPECT_EQ(todayPage->assistLoadCount(), 1);
    const int attentionLoads = todayPage->attentionLoadCount();

    // The session signals with the same account and an unchanged configuration, so neither load
    // may start again.
    Q_EMIT instance->session->changed();
    waitForLoads();
    EXPECT_EQ(todayPage->assistRepositoryCount(), 1);
    EXPECT_EQ(todayPage->assistLoadCount(), 1);
    EXPECT_EQ(todayPage->attentionLoadCount(), attentionLoads) << "same account: no new attention load";

    (*config)["reminder.unrecorded_lookback_days"] = 14;
    // The edit to `config` goes unnoticed until the session signals. The page then finds a
    // different configuration and replaces its assist repository, which costs one more load.
    Q_EMIT instance->session->changed();
    waitForLoads();
    EXPECT_EQ(todayPage->assistRepositoryCount(), 2);
    EXPECT_EQ(todayPage->assistLoadCount(), 2);

    // A store notification starts one load of each.
    const int assistLoads = todayPage->assistLoadCount();
    const int attention = todayPage->attentionLoadCount();
    Q_EMIT store.changed();
    waitForLoads();
    EXPECT_EQ(todayPage->assistLoadCount(), assistLoads + 1);
    EXPECT_EQ(todayPage->attentionLoadCount(), attention + 1);
    // The store's signal loads again through the repository already there, so the count stays at
    // 2.
    EXPECT_EQ(todayPage->assistRepositoryCount(), 2);
}

TEST_F(TodayPageTest, aLongerLookbackBringsOlderReservationsBack)
{
    // Ten days before 4 March is 22 February: outside a lookback of 7 days, inside one of 14.
    addSchedule(QStringLiteral("sc-old"), studentId(1), march(4, 9).addDays(-10), QStringLiteral("오래된 상담"));
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);
    ASSERT_NE(todayPage->assistCards(), nullptr);
    EXPECT_TRUE(todayPage->assistCards()->unrecorded().isEmpty()) << "ten days ago is past the week's lookback";
    (*config)["reminder.unrecorded_lookback_days"] = 14;
    // No row has changed since the first load. The new setting alone brings the reservation in.
    Q_EMIT instance->session->changed();
    waitForLoads();
    ASSERT_NE(todayPage->assistCards(), nullptr);
    EXPECT_EQ(todayPage->assistCards()->unrecorded().size(), 1);
}

class TodayPageFaultTest : public TodayPageTest {
protected:
    void onStatement(const QString &sql) override
    {
        const QString fail = failing.load() ? QStringLiteral("record_extractions") : QString();
        // contains() is true for an empty search text, so without the isEmpty() check each
        // statement would fail while `failing` is off.
        if (!fail.isEmpty() && sql.contains(fail))
            throw std::runtime_error("disk I/O error");
    }
    std::atomic<bool> failing{false};
};

TEST_F(TodayPageFaultTest, aFailedAssistLoadHidesTheCardsQuietly)
{
    addSchedule(QStringLiteral("sc-past"), studentId(3), march(3, 15));
    reload();
    openShell();
    ASSERT_NE(todayPage, nullptr);
    // The past reservation makes the cards appear first; otherwise their absence after the failure
    // would prove nothing.
    ASSERT_NE(todayPage->assistCards(), nullptr);

    // Capturing starts after the first load, so just the lines from the failing one are looked at.
    test::LogCapture logs;
    failing = true;
    Q_EMIT store.changed();
    waitForLoads();
    EXPECT_EQ(todayPage->assistState(), TodayPage::LoadState::failed);
    EXPECT_EQ(todayPage->assistCards(), nullptr);
    for (const QString &line : logs.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("today assist failed"))) << line.toStdString();
    failing = false;
}

// Two accounts: the first one's database answers only after the second
// one's load has been shown.
class TodayPageSwitchTest : public TodayPageTest {
protected:
    void TearDown() override
    {
        // Released before anything else: the hook holds the other database's statements for as
        // long as this is true, and close() could wait for ever.
        held = false;
        if (otherDatabase) {
            // The repositories work on the database, so they go before it is closed.
            otherRepositories.reset();
            runCoro(otherDatabase->close());
        }
        TodayPageTest::TearDown();
    }
    void openOther()
    {
        AppDatabaseOptions options;
        options.supportDirectory = otherFolder.path();
        options.clock = &clock;
        // Holds back each statement of this database while `held` is true. The test's own thread
        // carries on meanwhile, which is what lets the second account's load overtake the first.
        options.statementHook = [this](const QString &) {
            while (held.load())
                QThread::msleep(5);
        };
        otherDatabase = runCoro(AppDatabase::openForUser(QStringLiteral("other-teacher"), options));
        otherRepositories = std::make_unique<RepositorySet>(otherDatabase, QStringLiteral("other-teacher"), clock);
        // A record without a student there.
        RecordEntity record;
        record.id = QStringLiteral("r-other");
        record.kind = RecordKind::observation;
        record.occurredAt = march(3, 9);
        record.academicYear = 2026;
        record.body = QStringLiteral("관찰");
        // This record tells the accounts apart: an answer from here counts 1 unassigned record,
        // one from the signed-in account 0. `held` must still be false, or this write would never
        // return.
        runCoro(otherRepositories->records().put(record));
    }

    // Declared before the database and so destroyed after it; the folder exists as long as the
    // files in it are in use.
    QTemporaryDir otherFolder;
    std::shared_ptr<AppDatabase> otherDatabase;
    std::unique_ptr<RepositorySet> otherRepositories;
    std::atomic<bool> held{false};
    bool useOther = true;
};

TEST_F(TodayPageSwitchTest, aSlowFirstLoadAnsweringAfterTheSecondIsIgnored)
{
    openOther();
    TodayPageData data = pageData();
    // Both lambdas read the same flag when called, so one assignment moves repositories and
    // database to the other account together.
    data.repositories = [this]() -> RepositorySet * {
        return useOther ? otherRepositories.get() : instance->session->repositories();
    };
    data.database = [this]() -> std::shared_ptr<AppDatabase> {
        return useOther ? otherDatabase : instance->session->scope()->sharedDatabase();
    };
    data.checklist.reset();
    // Set before the page is made, so that already its first load gets stuck.
    held = true;
    todayPage = new TodayPage(std::move(data), &store);
    window->layout()->addWidget(todayPage);
    todayPage->show();
    // Not waitForLoads(), which would wait in vain for a load that is being held.
    settle();
    ASSERT_EQ(todayPage->attentionState(), TodayPage::LoadState::pending);

    useOther = false;
    Q_EMIT instance->session->changed();
    // Reaching done while `held` is still true shows that the second load doesn't wait for the
    // first.
    ASSERT_TRUE(waitUntil([&] {
        return todayPage->attentionState() == TodayPage::LoadState::done
            && todayPage->assistState() == TodayPage::LoadState::done;
    }));
    EXPECT_EQ(todayPage->attention()->unassignedRecordCount, 0);

    held = false;
    // Gives the late answer time to come in. If the page took it, the count below would turn from
    // 0 to 1.
    QTest::qWait(300);
    settle();
    EXPECT_EQ(todayPage->attention()->unassignedRecordCount, 0) << "the first account's answer came too late";
    EXPECT_EQ(todayPage->attentionState(), TodayPage::LoadState::done);

    // Answers that arrive once the page is gone change nothing.
    useOther = true;
    held = true;
    // Starts one more held load on the other account, so an answer is still under way when the
    // page is deleted.
    Q_EMIT instance->session->changed();
    settle();
    delete todayPage;
    held = false;
    // The answer arrives with no page left to receive it; the test passes if nothing breaks. The
    // QPointer is null by now, so TearDown has no page to delete.
    QTest::qWait(300);
    settle();
}

} // namespace
} // namespace norvash
