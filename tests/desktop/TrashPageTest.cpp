// The trash page over a real account database of an account signed up at
// the development service: the retention banner, the entry lines, restoring,
// deleting for good and the failed load.
#include "DesktopGateFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "desktop/trash/TrashPage.h"
#include "ui/DModal.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

namespace norvash::test {
namespace {

// These two names serve as repository table names and also as a part of the button object names
// that button() builds.
const QString kRecords = QStringLiteral("records");
const QString kTrashPageMemos = QStringLiteral("memos");

// Builds a time on the hour in the machine's own zone. The list texts expected below name calendar
// days such as 3월 20일, so the day is fixed in local time; the same hour given as UTC could land on
// a neighbouring day.
QDateTime trashPageLocal(int year, int month, int day, int hour = 9)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::LocalTime);
}

// Each test goes through the same order: signUpWith() makes the session, the add helpers write
// rows straight into its database, hookStatements() is set if needed, and open() loads the page.
// Rows added after open() stay unseen until the page reloads.
class TrashPageTest : public DesktopGateTest {
protected:
    // Signs a new account up while the service's configuration holds `retention`.
    void signUpWith(const Json &retention)
    {
        // The window goes before the instance because the page shown in it was built with a raw
        // pointer to the instance's session.
        window.reset();
        instance.reset();
        // The configuration answer is registered before the sign-up, so the new session finds it.
        // It is passed as raw Json so that a test can also send text, fractions or negative
        // numbers.
        service.onJson("GET", QStringLiteral("/config"), 200, Json{{"config", {{"trash_retention_days", retention}}}});
        // The counter gives each sign-up its own account name, which matters when one test signs
        // up several times.
        signUp(QStringLiteral("trash%1@example.kr").arg(++accounts));
    }

    // The reference belongs to the current session, so fetch it again after signUpWith() instead
    // of keeping it.
    RepositorySet &repositories() const { return instance->session->scope()->repositories(); }
    // Runs SQL past the repositories, for columns a test has to set by hand, such as
    // synced_revision.
    void exec(const QString &sql)
    {
        runCoro(instance->session->scope()->database().runStatement(sql, {}));
    }

    // Writes class c1 first, because both students point to it through class_id. The names come
    // out as 김민준 for s1 and 이서연 for s2, the order the entries test expects in the subtitle.
    void addStudents()
    {
        runCoro(repositories().put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                               {QStringLiteral("name"), QStringLiteral("3-2")}},
                                   QStringLiteral("c1"), false));
        int number = 0;
        for (const auto &[id, name] : {std::pair{"s1", "김민준"}, std::pair{"s2", "이서연"}})
            runCoro(repositories().put(QStringLiteral("students"),
                                       {{QStringLiteral("class_id"), QStringLiteral("c1")},
                                        {QStringLiteral("name"), QString::fromUtf8(name)},
                                        {QStringLiteral("number"), ++number}},
                                       QString::fromLatin1(id), false));
    }

    // A deleted student-counselling record with both students linked.
    void addDeletedRecord(const QString &id, const QDateTime &deletedAt)
    {
        // The record is first written live, then linked to its students, and only then marked
        // deleted.
        runCoro(repositories().put(kRecords,
                                   {{QStringLiteral("kind"), QStringLiteral("counsel_student")},
                                    {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                    {QStringLiteral("occurred_at"), trashPageLocal(2025, 3, 14)},
                                    {QStringLiteral("academic_year"), 2025},
                                    {QStringLiteral("primary_student_id"), QStringLiteral("s1")},
                                    {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                                    {QStringLiteral("summary"), QStringLiteral("진로 상담")},
                                    {QStringLiteral("ai_fields"), Json::object()},
                                    {QStringLiteral("sensitive"), false},
                                    {QStringLiteral("risk_flag"), false}},
                                   id, false));
        // Picks the role: 0 on the first pass makes s1 the primary student, and 1 on the second
        // makes s2 a mentioned one.
        int order = 0;
        for (const char *student : {"s1", "s2"})
            runCoro(repositories().put(QStringLiteral("record_students"),
                                       {{QStringLiteral("record_id"), id},
                                        {QStringLiteral("student_id"), QString::fromLatin1(student)},
                                        {QStringLiteral("role"), order++ ? QStringLiteral("mentioned") : QStringLiteral("primary")},
                                        {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                                       id + QString::number(order), false));
        // Passes only deleted_at. The other columns must keep their values, since the entries test
        // still reads the summary as the title.
        runCoro(repositories().put(kRecords, {{QStringLiteral("deleted_at"), deletedAt}}, id, false));
    }

    // Writes the memo already deleted in a single step, as it has no linked rows to add in
    // between.
    void addDeletedMemo(const QString &id, const QString &content, const QDateTime &deletedAt)
    {
        runCoro(repositories().put(kTrashPageMemos, {{QStringLiteral("date"), trashPageLocal(2025, 3, 20)},
                                            {QStringLiteral("content"), content},
                                            {QStringLiteral("deleted_at"), deletedAt}},
                                   id, false));
    }

    // Shows a new page and returns once its first load has ended, whether it succeeded or failed,
    // so a test of the failure checks hasFailed() itself. Tests that need to see the page while it
    // loads build it directly instead.
    TrashPage *open()
    {
        page = new TrashPage(instance->session.get());
        popSpy = std::make_unique<QSignalSpy>(page, &TrashPage::popRequested);
        show(page, QSize(900, 640));
        // An EXPECT rather than an ASSERT, because a fatal assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

    // Gives an empty string when there is no banner. A banner that exists must hold a
    // KoreanWordText, as its text is read without a check.
    QString bannerText() const
    {
        auto *banner = find(QStringLiteral("desktop-trash-banner"));
        return banner ? banner->findChild<KoreanWordText *>()->text() : QString();
    }
    // A hidden title counts as none, so an empty string means that no state message is on screen.
    QString stateTitle() const
    {
        auto *title = find<KoreanWordText>(QStringLiteral("d-state-title"));
        return title && title->isVisible() ? title->text() : QString();
    }
    // Collects the visible texts in widget tree order, which the entries test takes as the order
    // of the rows. Hidden cells are left out.
    QStringList lines(const QString &name) const
    {
        QStringList texts;
        for (ElidedText *text : window->findChildren<ElidedText *>(name))
            if (text->isVisible())
                texts.append(text->text());
        return texts;
    }
    // The name joins action, table and row id, for example desktop-trash-restore-memos-m1. The
    // result is null when that row has no such button, which the restore test uses to show that
    // the row has left the list.
    QPushButton *button(const QString &action, const QString &table, const QString &id) const
    {
        return find<QPushButton>(QStringLiteral("desktop-trash-") + action + QLatin1Char('-') + table + QLatin1Char('-') + id);
    }
    // Looks only in the topmost dialog and needs the exact label. It returns null while no dialog
    // is open, so tests can poll it in waitUntil() until the question appears.
    QPushButton *dialogButton(const QString &text) const
    {
        ModalOverlay *top = DialogHost::of(window.get())->top();
        if (!top)
            return nullptr;
        for (QPushButton *b : top->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Empty means the row is live. The row itself must exist, because the result of get() is
    // dereferenced unchecked; after a permanent deletion, test get() directly.
    std::optional<QDateTime> deletedAt(const QString &table, const QString &id)
    {
        return runCoro(repositories().get(table, id))->deletedAt;
    }

    // Set before the page opens; the database threads read the flags.
    void hookStatements()
    {
        // The hook belongs to the current instance, so a test that signs up again has to set it
        // again.
        instance->statementHook = [this](const QString &sql) {
            if (slowStatements)
                QThread::msleep(40);
            // Matches on the statement text, so writes to memos fail as well as reads. Seed the
            // memos before raising the flag.
            if (failMemoStatements && sql.contains(QStringLiteral("memos")))
                throw std::runtime_error("disk I/O error");
        };
    }

    // Both flags are atomic because the test thread sets them while the database threads read
    // them.
    std::atomic<bool> slowStatements = false;
    std::atomic<bool> failMemoStatements = false;
    int accounts = 0;
    TrashPage *page = nullptr;
    std::unique_ptr<QSignalSpy> popSpy;
};

// Runs five raw configuration values through a fresh account each. 30 and the text 14 are taken as
// they are, and 7.9 is cut to 7, not rounded to 8. The text abc and -1 give no period, and the
// page then reports itself unavailable instead of assuming a default.
TEST_F(TrashPageTest, TheRetentionPeriodComesFromTheServiceConfiguration)
{
    struct Case {
        const char *name;
        Json value;
        std::optional<int> days;
    };
    const QList<Case> cases{
        {"number", 30, 30},
        {"numeric text", "14", 14},
        {"fraction", 7.9, 7},
        {"text", "abc", std::nullopt},
        {"negative", -1, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signUpWith(c.value);
        open();
        EXPECT_EQ(page->retentionDays(), c.days);
        if (c.days) {
            const QString days = QString::number(*c.days);
            // The marker appears twice, and one arg() call fills both places.
            EXPECT_EQ(bannerText(), QStringLiteral("삭제 후 %1일 안에 복원할 수 있어요. %1일이 지나면 영구 삭제돼요.").arg(days));
        } else {
            EXPECT_EQ(stateTitle(), QStringLiteral("휴지통을 아직 사용할 수 없어요"));
            EXPECT_EQ(find<KoreanWordText>(QStringLiteral("d-state-message"))->text(),
                      QStringLiteral("서버의 보존 정책을 불러온 뒤 다시 확인해 주세요."));
            // No button here, unlike the failed load, where the same object name is the retry
            // button.
            EXPECT_EQ(find<QPushButton>(QStringLiteral("d-state-button")), nullptr);
        }
    }
    // Shows the state left by the last case, so the list has to end with a value that gives no
    // period.
    test::saveScreen(window.get(), QStringLiteral("desktop-trash-unavailable"));
}

TEST_F(TrashPageTest, EntriesShowTheirTypeStudentsAndDays)
{
    signUpWith(30);
    addStudents();
    // The memo is added first but deleted an hour before the record, so the expected order cannot
    // come from the order of insertion.
    addDeletedMemo(QStringLiteral("m1"), QStringLiteral("준비물 챙기기"), trashPageLocal(2025, 3, 20, 15));
    addDeletedRecord(QStringLiteral("r1"), trashPageLocal(2025, 3, 20, 16));
    open();
    EXPECT_EQ(bannerText(), QStringLiteral("삭제 후 30일 안에 복원할 수 있어요. 30일이 지나면 영구 삭제돼요."));
    // Latest deletion first.
    EXPECT_EQ(lines(QStringLiteral("d-list-cell-title")), (QStringList{QStringLiteral("진로 상담"), QStringLiteral("준비물 챙기기")}));
    // A record line joins its kind, its students, the day it occurred and the day it was deleted.
    // A memo line has only its type and deletion day.
    EXPECT_EQ(lines(QStringLiteral("d-list-cell-subtitle")),
              (QStringList{QStringLiteral("학생 상담 · 김민준, 이서연 · 3.14 (금) · 3월 20일에 지움"),
                           QStringLiteral("메모 · 3월 20일에 지움")}));
    EXPECT_NE(button(QStringLiteral("delete"), kTrashPageMemos, QStringLiteral("m1")), nullptr);
    EXPECT_NE(button(QStringLiteral("delete"), kRecords, QStringLiteral("r1")), nullptr);
    EXPECT_EQ(page->frame()->header()->backLink()->text().contains(QStringLiteral("설정")), true);
    test::saveScreen(window.get(), QStringLiteral("desktop-trash-entries"));
    QTest::mouseClick(page->frame()->header()->backLink(), Qt::LeftButton);
    // The spy was attached in open(), before the click, and the back link must emit the signal
    // exactly once.
    EXPECT_EQ(popSpy->size(), 1);
}

TEST_F(TrashPageTest, AnEmptyTrashSaysSo)
{
    signUpWith(30);
    open();
    auto *empty = find(QStringLiteral("desktop-trash-empty"));
    ASSERT_NE(empty, nullptr);
    QStringList texts;
    for (KoreanWordText *text : empty->findChildren<KoreanWordText *>())
        texts.append(text->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("휴지통이 비어 있어요"),
                                  QStringLiteral("삭제한 기록이 있으면 보관 기간 동안 여기에 보여요.")}));
    test::saveScreen(window.get(), QStringLiteral("desktop-trash-empty"));
}

TEST_F(TrashPageTest, RestoringWithinThePeriodBringsTheRowBack)
{
    signUpWith(30);
    // Counted back from now, so the memos are always one day into the 30 however late the test
    // runs.
    const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
    addDeletedMemo(QStringLiteral("m1"), QStringLiteral("첫 메모"), yesterday);
    // One minute newer than m1, so m2 is listed first and the restore acts on the second row, not
    // simply the top one.
    addDeletedMemo(QStringLiteral("m2"), QStringLiteral("둘째 메모"), yesterday.addSecs(60));
    open();
    ASSERT_EQ(page->entries().size(), 2);
    QTest::mouseClick(button(QStringLiteral("restore"), kTrashPageMemos, QStringLiteral("m1")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->entries().size() == 1; }));
    EXPECT_EQ(page->entries().first().id, QStringLiteral("m2"));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("복원했어요."));
    // The row must still exist with its deletion mark cleared.
    EXPECT_FALSE(deletedAt(kTrashPageMemos, QStringLiteral("m1")).has_value());
    EXPECT_EQ(button(QStringLiteral("restore"), kTrashPageMemos, QStringLiteral("m1")), nullptr);
}

TEST_F(TrashPageTest, AnExpiredRestoreReloadsTheListThenSaysSo)
{
    signUpWith(30);
    // With 30 days of retention, a memo deleted on 20 March 2025 could be restored until about 19
    // April 2025. The page still lists it after that, which lets the test click its restore
    // button.
    addDeletedMemo(QStringLiteral("old"), QStringLiteral("오래된 메모"), trashPageLocal(2025, 3, 20));
    open();
    ASSERT_EQ(page->entries().size(), 1);
    // Deleted elsewhere meanwhile: only a reload shows it.
    addDeletedMemo(QStringLiteral("new"), QStringLiteral("새 메모"), QDateTime::currentDateTimeUtc());
    QTest::mouseClick(button(QStringLiteral("restore"), kTrashPageMemos, QStringLiteral("old")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("복원할 수 있는 기간이 지났어요."));
    // Checked without another wait, so the reload must be finished by the time the message shows.
    // The two entries are the expired memo, which stays, and the one added after opening.
    EXPECT_EQ(page->entries().size(), 2);
    EXPECT_TRUE(deletedAt(kTrashPageMemos, QStringLiteral("old")).has_value());
    EXPECT_NE(snackRetry(), nullptr);
    snacks()->dismissCurrent();
}

// Goes through the deletion three times on the same memo: cancelled, refused because the deletion
// is not synced, and carried out once it is.
TEST_F(TrashPageTest, DeletingForGoodAsksAndWaitsForTheDeletionToSync)
{
    signUpWith(30);
    addDeletedMemo(QStringLiteral("m1"), QStringLiteral("지울 메모"), QDateTime::currentDateTimeUtc());
    open();

    // Dismissing the question deletes nothing.
    QTest::mouseClick(button(QStringLiteral("delete"), kTrashPageMemos, QStringLiteral("m1")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("취소")) != nullptr; }));
    auto *card = qobject_cast<DModalCard *>(DialogHost::of(window.get())->top()->card());
    EXPECT_EQ(card->titleText()->text(), QStringLiteral("영구 삭제할까요?"));
    EXPECT_EQ(card->closeButton(), nullptr);
    test::saveScreen(window.get(), QStringLiteral("desktop-trash-confirm"));
    QTest::mouseClick(dialogButton(QStringLiteral("취소")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return DialogHost::of(window.get())->count() == 0; }));
    EXPECT_EQ(page->entries().size(), 1);

    // The deletion has not reached the service yet.
    QTest::mouseClick(button(QStringLiteral("delete"), kTrashPageMemos, QStringLiteral("m1")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("영구 삭제")) != nullptr; }));
    QTest::mouseClick(dialogButton(QStringLiteral("영구 삭제")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("삭제 동기화가 끝난 뒤 영구 삭제할 수 있어요."));
    EXPECT_EQ(page->entries().size(), 1);
    // The refusal must leave the row in the database as well as in the list.
    EXPECT_TRUE(runCoro(repositories().get(kTrashPageMemos, QStringLiteral("m1"))).has_value());
    snacks()->dismissCurrent();
    // The message can show before the action has ended, and buttons are disabled while one runs,
    // so the next click has to wait for this.
    ASSERT_TRUE(waitUntil([&] { return !page->isActionBusy(); }));

    // Stands in for a finished sync by making the two revisions equal. The page is not told, so
    // the next attempt must read the current state from the database.
    exec(QStringLiteral("UPDATE memos SET synced_revision = mutation_revision"));
    QTest::mouseClick(button(QStringLiteral("delete"), kTrashPageMemos, QStringLiteral("m1")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("영구 삭제")) != nullptr; }));
    QTest::mouseClick(dialogButton(QStringLiteral("영구 삭제")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->entries().isEmpty(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("영구 삭제했어요."));
    // The row itself is gone, not merely marked as deleted.
    EXPECT_FALSE(runCoro(repositories().get(kTrashPageMemos, QStringLiteral("m1"))).has_value());
}

TEST_F(TrashPageTest, WhileOneActionRunsEveryButtonWaits)
{
    signUpWith(30);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    addDeletedMemo(QStringLiteral("m1"), QStringLiteral("첫 메모"), now);
    addDeletedMemo(QStringLiteral("m2"), QStringLiteral("둘째 메모"), now.addSecs(-60));
    hookStatements();
    open();
    // Raised only after open(), so the first load runs at full speed and only the restore is
    // slowed.
    slowStatements = true;
    QTest::mouseClick(button(QStringLiteral("restore"), kTrashPageMemos, QStringLiteral("m1")), Qt::LeftButton);
    // There is no wait here: the click itself must mark the page busy before it returns.
    ASSERT_TRUE(page->isActionBusy());
    // Both rows are checked, because m2 must show the running label and be locked too, though only
    // m1 is being restored.
    for (const QString id : {QStringLiteral("m1"), QStringLiteral("m2")}) {
        EXPECT_EQ(button(QStringLiteral("restore"), kTrashPageMemos, id)->text(), QStringLiteral("복원 중…"));
        EXPECT_FALSE(button(QStringLiteral("restore"), kTrashPageMemos, id)->isEnabled());
        EXPECT_FALSE(button(QStringLiteral("delete"), kTrashPageMemos, id)->isEnabled());
    }
    test::saveScreen(window.get(), QStringLiteral("desktop-trash-restoring"));
    slowStatements = false;
    ASSERT_TRUE(waitUntil([&] { return !page->isActionBusy(); }));
    EXPECT_EQ(button(QStringLiteral("restore"), kTrashPageMemos, QStringLiteral("m2"))->text(), QStringLiteral("복원"));
    EXPECT_TRUE(button(QStringLiteral("delete"), kTrashPageMemos, QStringLiteral("m2"))->isEnabled());
}

TEST_F(TrashPageTest, AFailedLoadIsLoggedAndOffersARetry)
{
    signUpWith(30);
    addDeletedMemo(QStringLiteral("m1"), QStringLiteral("메모"), QDateTime::currentDateTimeUtc());
    // Created before the page opens, so that it catches what the load logs.
    LogCapture logs;
    hookStatements();
    failMemoStatements = true;
    open();
    EXPECT_TRUE(page->hasFailed());
    EXPECT_EQ(stateTitle(), QStringLiteral("휴지통을 불러오지 못했어요"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Trash initial load")));
    test::saveScreen(window.get(), QStringLiteral("desktop-trash-failed"));
    failMemoStatements = false;
    QTest::mouseClick(find<QPushButton>(QStringLiteral("d-state-button")), Qt::LeftButton);
    // Also waits for entries, because the page may not be loading yet right after the click, and
    // checking isLoading() alone could then pass too early.
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading() && !page->entries().isEmpty(); }));
    EXPECT_FALSE(page->hasFailed());
}

TEST_F(TrashPageTest, ALoadThatEndsAfterThePageIsGoneShowsNothing)
{
    signUpWith(30);
    addDeletedMemo(QStringLiteral("m1"), QStringLiteral("메모"), QDateTime::currentDateTimeUtc());
    hookStatements();
    slowStatements = true;
    // Built by hand because open() would wait for the load to end, while this test needs it still
    // running when the page is deleted.
    page = new TrashPage(instance->session.get());
    show(page);
    ASSERT_TRUE(page->isLoading());
    delete page;
    page = nullptr;
    slowStatements = false;
    // Nothing is left to poll once the page is gone, so a fixed 300 ms gives the pending load time
    // to end. With the flag cleared, at most the statements already sleeping take their 40 ms.
    QTest::qWait(300);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

TEST_F(TrashPageTest, WithoutAnAccountTheTrashIsUnavailable)
{
    // open() always passes the instance's session, so the page is built here with none. It must
    // finish loading and show the same title as when the retention period is unknown.
    page = new TrashPage(nullptr);
    show(page);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(stateTitle(), QStringLiteral("휴지통을 아직 사용할 수 없어요"));
}

} // namespace
} // namespace norvash::test
