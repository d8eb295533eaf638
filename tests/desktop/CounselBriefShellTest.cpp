/*
 * Drives the desktop shell's counsel brief from sign-up to a saved memo, using real key and mouse
 * events. SetUp starts the development service and signs an account up, seed() writes rows through
 * that account's repositories, and openBrief() builds the shell and opens the brief of schedule
 * "sc". The tests then compare what the page shows with the seeded rows, and look at the local row
 * or the snack bar after a memo save. The order matters: the repositories are reached through the
 * session's scope, so rows are seeded after sign-up and before any sign-out.
 */
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "desktop/brief/CounselBriefPage.h"
#include "desktop/shell/DesktopShell.h"
#include "ui/DesktopPageFrame.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

const QString kCounselBriefShellEmail = QStringLiteral("teacher@example.com");
const QString kCounselBriefShellPassword = QStringLiteral("password-s3cr3t");

// The shell of an account signed in to the development service.
class CounselBriefShellTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        // Snack bars run on the fixture's virtual clock. TearDown takes the pointer back before
        // the clock is destroyed.
        SnackBarHost::setDefaultClock(&clock);
        window->resize(1280, 1400);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The service has to be listening before its base URL is handed to the client below.
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        // Sign-up takes two steps: the first makes the service mail a code, which dev.mailed keeps
        // by address, and the second hands that code back with the password.
        runCoro(instance->client->startSignup(kCounselBriefShellEmail));
        runCoro(session().signUp(kCounselBriefShellEmail, dev.mailed.value(kCounselBriefShellEmail), kCounselBriefShellPassword));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
        // The store's present is 14:00 on 4 March, so the seeded schedule at 14:30 is half an hour
        // ahead, both records lie in the past and the promise is due in seven days.
        store.setNow([] { return QDateTime(QDate(2026, 3, 4), QTime(14, 0)); });
    }
    void TearDown() override
    {
        // The shell goes first, while the session and the store it was built on still exist. The
        // pointer is null when a test made no shell, and deleting null does nothing.
        delete shell;
        test::ModalFixture::TearDown();
        // instance is still null when SetUp stopped at the listen assertion.
        if (instance)
            runCoro(session().signOut());
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
    }

    SessionCoordinator &session() { return *instance->session; }
    // Looked up through the scope on each call, so it needs a signed-in session.
    RepositorySet &repositories() { return session().scope()->repositories(); }

    // Runs the write to its end, so the row is stored before the next one refers to it.
    void put(const char *table, MirrorPayload payload, const QString &id)
    {
        runCoro(repositories().put(QString::fromLatin1(table), std::move(payload), id));
    }
    // Records differ in id, kind, time and summary; the rest is fixed, so each one is a reviewed
    // record of student "st" in the class's year, 2025.
    void addRecord(const QString &id, const char *kind, const QDateTime &at, const QString &summary)
    {
        put("records",
            {{QStringLiteral("kind"), QString::fromLatin1(kind)},
             {QStringLiteral("capture_source"), QStringLiteral("typed")},
             {QStringLiteral("occurred_at"), at},
             {QStringLiteral("academic_year"), 2025},
             {QStringLiteral("primary_student_id"), QStringLiteral("st")},
             {QStringLiteral("review_state"), QStringLiteral("reviewed")},
             {QStringLiteral("summary"), summary},
             {QStringLiteral("ai_fields"), Json::object()},
             {QStringLiteral("sensitive"), false},
             {QStringLiteral("risk_flag"), false}},
            id);
    }
    // A student with every kind of row a brief shows.
    void seed()
    {
        // Rows go in before those that name them: class-1 before student st, and record r-counsel
        // before promise p-1.
        put("classes", {{QStringLiteral("academic_year"), 2025}, {QStringLiteral("grade"), 2}, {QStringLiteral("name"), QStringLiteral("3반")}},
            QStringLiteral("class-1"));
        put("students",
            {{QStringLiteral("class_id"), QStringLiteral("class-1")}, {QStringLiteral("name"), QStringLiteral("김하늘")},
             {QStringLiteral("number"), 5}},
            QStringLiteral("st"));
        ScheduleEntity schedule;
        schedule.id = QStringLiteral("sc");
        schedule.studentId = QStringLiteral("st");
        schedule.startsAt = QDateTime(QDate(2026, 3, 4), QTime(14, 30));
        schedule.title = QStringLiteral("진로 상담");
        // The memo field starts with this text, and the first test clears it.
        schedule.preMemo = QStringLiteral("성적표 챙기기");
        runCoro(repositories().schedules().put(schedule));
        addRecord(QStringLiteral("r-counsel"), "counsel_student", QDateTime(QDate(2026, 3, 2), QTime(15, 0)),
                  QStringLiteral("진로 고민을 나누고 관심 있는 학과를 함께 찾아봤다."));
        addRecord(QStringLiteral("r-note"), "observation", QDateTime(QDate(2026, 3, 3), QTime(11, 0)),
                  QStringLiteral("모둠 활동에서 발표를 맡아 차분하게 설명했다."));
        put("promises",
            {{QStringLiteral("record_id"), QStringLiteral("r-counsel")}, {QStringLiteral("student_id"), QStringLiteral("st")},
             {QStringLiteral("content"), QStringLiteral("관심 학과 세 곳 알아오기")},
             {QStringLiteral("review_state"), QStringLiteral("accepted")}, {QStringLiteral("status"), QStringLiteral("open")},
             {QStringLiteral("due_on"), QDateTime(QDate(2026, 3, 11), QTime(0, 0))}},
            QStringLiteral("p-1"));
        put("attendance",
            {{QStringLiteral("student_id"), QStringLiteral("st")},
             {QStringLiteral("date"), QDateTime(QDate(2026, 3, 3), QTime(0, 0))},
             {QStringLiteral("status"), QStringLiteral("late")}, {QStringLiteral("note"), QStringLiteral("버스 지연")}},
            QStringLiteral("at-1"));
    }

    // Gives the opened page, or null after a failed expectation, so callers assert on the result
    // before using it. The top page is read right after the launch, so the brief must already be
    // pushed when launchDetached returns.
    CounselBriefPage *openBrief()
    {
        shell = new DesktopShell(DesktopShellData::forCoordinator(session(), store), store,
                                 DesktopPageRegistry::standard());
        window->layout()->addWidget(shell);
        shell->show();
        QCoreApplication::processEvents();
        launchDetached(shell->openCounselBrief(QStringLiteral("sc")), QStringLiteral("brief"));
        auto *page = qobject_cast<CounselBriefPage *>(shell->topPage());
        // The null check comes first so that the wait never calls a missing page. EXPECT is used
        // because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(page && waitUntil([page] { return !page->isLoading(); }));
        QTest::qWait(50);
        return page;
    }

    VirtualClock clock;
    test::RootDevService dev;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    // Turns null by itself if the window's widget tree deletes the shell first.
    QPointer<DesktopShell> shell;
};

TEST_F(CounselBriefShellTest, OpenedFromTodayShowsTheBriefAndGoesBackThere)
{
    seed();
    CounselBriefPage *page = openBrief();
    ASSERT_NE(page, nullptr);
    // The brief is pushed over the page at index 0 and leaves the selection alone, which is why
    // the back link names that page.
    EXPECT_EQ(shell->selectedIndex(), 0);
    EXPECT_EQ(page->frame()->header()->backLink()->text(), QStringLiteral("← 오늘"));
    for (const char *section : {"counsel-brief-section-counsels", "counsel-brief-section-promises",
                                "counsel-brief-section-records", "counsel-brief-section-attendance"})
        EXPECT_NE(page->findChild<QWidget *>(QString::fromLatin1(section)), nullptr) << section;
    test::saveRootScreen(window.get(), QStringLiteral("counsel-brief"));

    // A blank memo clears the stored one through the shell.
    auto *memo = page->findChild<QPlainTextEdit *>(QStringLiteral("desktop-counsel-prep-note"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("성적표 챙기기"));
    memo->setFocus();
    // Delete empties the field and two spaces follow, so the text being saved is "  " and not an
    // empty string.
    memo->selectAll();
    QTest::keyClick(memo, Qt::Key_Delete);
    QTest::keyClicks(memo, QStringLiteral("  "));
    auto *save = page->findChild<QPushButton *>(QStringLiteral("desktop-counsel-prep-note-save"));
    QTest::mouseClick(save, Qt::LeftButton);
    // The button being enabled again is taken as the sign that the save has ended.
    ASSERT_TRUE(waitUntil([save] { return save->isEnabled(); }));
    // Read from the repository and not from the page: the two spaces must have become null, and
    // the row must be marked as changed.
    const std::optional<LocalMirrorRow> row = runCoro(repositories().get(QStringLiteral("schedules"), QStringLiteral("sc")));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->payload.value(QStringLiteral("pre_memo")).isNull());
    EXPECT_TRUE(row->isDirty());

    QTest::mouseClick(page->frame()->header()->backLink(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->pushedPageCount(), 0);
}

TEST_F(CounselBriefShellTest, WithoutAnAccountTheMemoSaveFails)
{
    seed();
    CounselBriefPage *page = openBrief();
    ASSERT_NE(page, nullptr);
    runCoro(session().signOut());
    QCoreApplication::processEvents();
    // Signing out must leave the same page on top; otherwise the button looked up next would
    // belong to a page that is gone.
    ASSERT_TRUE(shell && shell->topPage() == page);
    auto *save = page->findChild<QPushButton *>(QStringLiteral("desktop-counsel-prep-note-save"));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([save] { return save->isEnabled(); }));
    EXPECT_EQ(window->findChild<SnackBarHost *>()->currentMessage(), QStringLiteral("사전 메모를 저장하지 못했어요."));
}

} // namespace
} // namespace norvash
