/*
 * Checks the start checklist card against an account database opened in a temporary directory,
 * first alone in a window and then inside the desktop shell's today page. The fixture opens the
 * database, installs a virtual clock and a recording browser, and gives the card callbacks that
 * reach the fixture's current objects. Tests first store sessions, state values or a profile, then
 * build the card, wait for its background reads, and judge it by the titles, buttons and messages
 * it shows. Storage faults are injected by matching SQL text, under a mutex shared with the
 * database's thread. The shell tests swap in a today page built over the same data, to follow a
 * step's press through to the section it opens.
 */
#include "support/TestPaths.h"
#include "account/repositories/RepositorySet.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "domain/Entities.h"
#include "desktop/checklist/DesktopStartChecklist.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/today/TodayPage.h"
#include "platform/UrlLauncher.h"
#include "support/CoroTest.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <QMutex>

namespace norvash {
namespace {

using test::runCoro;

const QString kUser = QStringLiteral("teacher-1");

// The card over a real account database, with the browser replaced and
// storage faults at hand.
class DesktopStartChecklistTest : public test::ModalFixture {
protected:
    // The clock and the browser are installed globally as pointers to fixture members, so TearDown
    // has to take both back before the fixture dies. Intents are cleared at both ends because a
    // navigation lock is static and would otherwise carry over into another test.
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        SnackBarHost::setDefaultClock(&clock);
        UrlLauncher::setCurrent(&browser);
        DesktopNavigationIntent::clearAll();
        openDatabase();
    }
    // Widgets go before the database because the card's callbacks reach into the fixture's
    // repositories and database. Both pointers are QPointers, so a card already destroyed along
    // with its page reads as null and the delete does nothing. Runs even when SetUp stopped early,
    // with no database open.
    void TearDown() override
    {
        delete card;
        delete shell;
        closeDatabase();
        UrlLauncher::setCurrent(nullptr);
        DesktopNavigationIntent::clearAll();
        SnackBarHost::setDefaultClock(nullptr);
        test::ModalFixture::TearDown();
    }

    // Opening the same user again finds what was stored before, since the folder lives as long as
    // the fixture. Another user name gives a separate account in the same folder.
    void openDatabase(const QString &user = kUser)
    {
        AppDatabaseOptions options;
        options.supportDirectory = folder.path();
        options.clock = &clock;
        // The hook throws in place of running a matching statement, so the caller sees an ordinary
        // storage failure. An empty pattern has to be ruled out first, because every string
        // contains the empty string and all statements would fail.
        options.statementHook = [this](const QString &sql) {
            QMutexLocker locked(&faultMutex);
            if (!failWhere.isEmpty() && sql.contains(failWhere))
                throw std::runtime_error("disk I/O error");
        };
        database = runCoro(AppDatabase::openForUser(user, options));
        repositories = std::make_unique<RepositorySet>(database, user, clock);
    }
    // Repositories are dropped first because they were built on the database. The null check
    // covers a fixture whose database was never opened. Waiting for the close to finish lets a
    // test open the same account again right afterwards.
    void closeDatabase()
    {
        repositories.reset();
        if (database)
            runCoro(database->close());
        database.reset();
    }
    // Statements run on the database's thread.
    void failStatements(const QString &containing)
    {
        QMutexLocker locked(&faultMutex);
        failWhere = containing;
    }

    // The callbacks capture the fixture and not the present values, so each call returns whatever
    // database, repositories or profile the fixture holds at that moment.
    DesktopStartChecklistData data()
    {
        DesktopStartChecklistData d;
        d.repositories = [this] { return repositories.get(); };
        d.database = [this] { return database; };
        d.profile = [this] { return profile; };
        return d;
    }
    // Sessions, state values and the profile that the first reads should find must be in place
    // before this call, as it returns only after those reads are in. The window is the parent,
    // which is also where snack() looks for messages.
    DesktopStartChecklist *makeCard(bool rosterDone)
    {
        card = new DesktopStartChecklist(rosterDone, 0, data(), window.get());
        card->resize(760, 320);
        card->show();
        settle();
        return card;
    }
    // The card's first reads run on the database's thread; a loaded machine
    // may take seconds, and every test reads the card only once it is in.
    void settle()
    {
        // Both conditions are needed: the state read and the records test are separate and may
        // finish in either order.
        EXPECT_TRUE(test::waitUntil([&] { return card->isLoaded() && !card->isTestingRecords(); },
                                    std::chrono::seconds(30)))
            << "the card's reads never finished";
        QTest::qWait(30);
    }

    // A counselling session with its record; returns the record id.
    QString addSession(const QString &id, CounselSource source = CounselSource::text)
    {
        SessionEntity session;
        session.id = id;
        session.source = source;
        session.occurredAt = clock.now();
        session.academicYear = 2025;
        // The capture source follows the session's source: voice is stored as a recording,
        // anything else as typed. The year agrees with the fixture's clock, which stands in April
        // 2025.
        return runCoro(repositories->createCounselSession(
            session, source == CounselSource::voice ? RecordCaptureSource::recording : RecordCaptureSource::typed,
            false));
    }

    QString title() const
    {
        auto *text = card->findChild<KoreanWordText *>(QStringLiteral("desktop-start-title"));
        return text ? text->text() : QString();
    }
    // Titles of the steps still open, in the fixed order roster, record, phone. A step counts as
    // shown when its title widget exists, for example "desktop-start-roster-title"; visibility is
    // not looked at, so a hidden card has to be checked with showsCard().
    QStringList steps() const
    {
        QStringList shown;
        for (const char *key : {"desktop-start-roster", "desktop-start-record", "desktop-start-phone"}) {
            auto *text = card->findChild<KoreanWordText *>(QString::fromLatin1(key) + QStringLiteral("-title"));
            if (text)
                shown << text->text();
        }
        return shown;
    }
    QPushButton *button(const QString &key) const { return card->findChild<QPushButton *>(key); }
    // An empty result means either no message or no host yet, so it serves to check that nothing
    // was reported.
    QString snack() const
    {
        SnackBarHost *host = window->findChild<SnackBarHost *>();
        return host ? host->currentMessage() : QString();
    }

    QTemporaryDir folder;
    // Time stands still unless a test advances it, so messages expire only on demand.
    VirtualClock clock{QDateTime(QDate(2025, 4, 7), QTime(9, 0))};
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<RepositorySet> repositories;
    std::optional<MeProfile> profile;
    // Guards failWhere, which the test's thread writes and the statement hook reads on the
    // database's thread.
    QMutex faultMutex;
    QString failWhere;
    RecordingUrlLauncher browser;
    QPointer<DesktopStartChecklist> card;
    QPointer<DesktopShell> shell;
};

TEST_F(DesktopStartChecklistTest, aNewAccountShowsTheThreeSteps)
{
    makeCard(false);
    ASSERT_TRUE(card->showsCard());
    EXPECT_EQ(title(), QStringLiteral("시작하기 0/3"));
    EXPECT_EQ(card->findChild<KoreanWordText *>(QStringLiteral("desktop-start-subtitle"))->text(),
              QStringLiteral("세 가지만 하면 바로 쓸 수 있어요."));
    EXPECT_EQ(steps(), (QStringList{QStringLiteral("학생 명부 가져오기"), QStringLiteral("첫 기록 쓰기"),
                                    QStringLiteral("폰에도 노르바시 설치하기")}));
    EXPECT_EQ(button(QStringLiteral("desktop-start-guide"))->text(), QStringLiteral("시작 가이드"));
    EXPECT_EQ(button(QStringLiteral("desktop-start-hide"))->text(), QStringLiteral("숨기기"));
    EXPECT_EQ(button(QStringLiteral("desktop-start-roster"))->text(), QStringLiteral("학생 화면 열기"));
    EXPECT_EQ(button(QStringLiteral("desktop-start-record"))->text(), QStringLiteral("기록 쓰기"));
    EXPECT_EQ(button(QStringLiteral("desktop-start-phone"))->text(), QStringLiteral("설치 방법 보기"));

    const QString screens = norvash::test::screensDir();
    QDir().mkpath(screens);
    EXPECT_TRUE(card->grab().save(QDir(screens).filePath(QStringLiteral("start-checklist.png"))));
}

TEST_F(DesktopStartChecklistTest, thePhoneStepIsTheLastAndPressingItClosesTheCard)
{
    // A typed session does the record step but not the phone step. With the roster flag also set,
    // two of three are done and only the phone step is left.
    addSession(QStringLiteral("ses-1"));
    makeCard(true);
    ASSERT_TRUE(card->showsCard());
    EXPECT_EQ(title(), QStringLiteral("시작하기 2/3"));
    EXPECT_EQ(steps(), QStringList{QStringLiteral("폰에도 노르바시 설치하기")});

    QTest::mouseClick(button(QStringLiteral("desktop-start-phone")), Qt::LeftButton);
    EXPECT_FALSE(card->showsCard()) << "the card leaves at once";
    EXPECT_EQ(browser.opened(), QList<QUrl>{DesktopStartChecklist::guideUrl()});
    EXPECT_EQ(DesktopStartChecklist::guideUrl().toString(),
              QStringLiteral("https://") + QStringLiteral(NORVASH_WEB_HOST) + QStringLiteral("/start"));
    // The card closes before its write is stored, so the state value has to be waited for.
    EXPECT_TRUE(test::waitUntil([&] {
        return runCoro(database->readState(DesktopStartChecklist::phoneDoneKey)) == QStringLiteral("true");
    }));
}

TEST_F(DesktopStartChecklistTest, aPhoneOnTheProfileOrAVoiceSessionDoesThePhoneStep)
{
    // An empty session means that no session is written for the case.
    struct Case {
        const char *name;
        bool hasMobileDevice;
        std::optional<CounselSource> session;
    };
    const Case cases[] = {
        {"profile with a phone", true, std::nullopt},
        {"voice session", false, CounselSource::voice},
        {"typed session only", false, CounselSource::text},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on an account of its own.
        delete card;
        closeDatabase();
        openDatabase(QStringLiteral("teacher-case-%1").arg(++n));
        MeProfile me;
        me.hasMobileDevice = c.hasMobileDevice;
        profile = me;
        if (c.session)
            addSession(QStringLiteral("ses-1"), *c.session);
        makeCard(false);
        const bool phoneShown = steps().contains(QStringLiteral("폰에도 노르바시 설치하기"));
        // The phone step goes away if either sign is present. The typed case gives true and true,
        // so the step stays; the voice case fails the second half, and the profile case the first.
        EXPECT_EQ(phoneShown, !c.hasMobileDevice && c.session != CounselSource::voice);
    }
}

TEST_F(DesktopStartChecklistTest, aHiddenCardStaysHiddenAfterTheDatabaseIsOpenedAgain)
{
    makeCard(false);
    QTest::mouseClick(button(QStringLiteral("desktop-start-hide")), Qt::LeftButton);
    EXPECT_FALSE(card->showsCard());
    // The press hides the card at once but the flag is stored later; closing the database before
    // it is written would leave nothing for the second card to read.
    ASSERT_TRUE(test::waitUntil([&] {
        return runCoro(database->readState(DesktopStartChecklist::hiddenKey)) == QStringLiteral("true");
    }));
    delete card;
    closeDatabase();

    openDatabase();
    makeCard(false);
    // Being loaded shows that the card is away because of the stored flag and not because its
    // reads are still pending. Hiding does no step, so the count stays at zero.
    EXPECT_TRUE(card->isLoaded());
    EXPECT_FALSE(card->showsCard());
    EXPECT_EQ(card->doneCount(), 0);
}

TEST_F(DesktopStartChecklistTest, theRecordStepReturnsAtTheNextRefreshAfterTheOnlyRecordIsDeleted)
{
    addSession(QStringLiteral("ses-1"));
    makeCard(false);
    EXPECT_EQ(title(), QStringLiteral("시작하기 1/3"));
    EXPECT_FALSE(steps().contains(QStringLiteral("첫 기록 쓰기")));

    runCoro(repositories->softDelete(QStringLiteral("sessions"), QStringLiteral("ses-1"), false));
    // Gives the card time to react, so that an unchanged title means it really waits for the
    // refresh.
    QTest::qWait(30);
    EXPECT_EQ(title(), QStringLiteral("시작하기 1/3")) << "nothing changes before the page's refresh";
    card->setRefreshValue(1);
    ASSERT_TRUE(test::waitUntil([&] { return title() == QStringLiteral("시작하기 0/3"); }));
    EXPECT_TRUE(steps().contains(QStringLiteral("첫 기록 쓰기")));

    // The roster follows the page's flag at once.
    card->setRosterDone(true);
    // No wait here: the flag is applied within the call, taking the count from 0 to 1 without a
    // database read.
    EXPECT_EQ(title(), QStringLiteral("시작하기 1/3"));
}

TEST_F(DesktopStartChecklistTest, storageFaultsNeverSurfaceAndKeepTheirDefaults)
{
    // A failed read of the state values keeps the defaults: no phone yet.
    runCoro(database->writeState(DesktopStartChecklist::phoneDoneKey, QStringLiteral("true")));
    // The phone step was stored as done just before, so three steps on the card prove that it fell
    // back to its default and did not read the value.
    failStatements(QStringLiteral("sync_state_rows"));
    makeCard(false);
    EXPECT_TRUE(card->showsCard());
    EXPECT_EQ(steps().size(), 3);

    // A failed write: the step still leaves at once, and comes back when the
    // state is read again.
    QTest::mouseClick(button(QStringLiteral("desktop-start-phone")), Qt::LeftButton);
    EXPECT_EQ(steps().size(), 2);
    // Lets the failing write run its course before the refresh reads the state again.
    QTest::qWait(50);
    card->setRefreshValue(1);
    ASSERT_TRUE(test::waitUntil([&] { return steps().size() == 3; }));
    EXPECT_EQ(snack(), QString());

    // A failed records test keeps the card away until the next refresh.
    failStatements(QStringLiteral("FROM records"));
    card->setRefreshValue(2);
    ASSERT_TRUE(test::waitUntil([&] { return !card->showsCard(); }));
    QTest::qWait(50);
    EXPECT_FALSE(card->showsCard());
    failStatements(QString());
    card->setRefreshValue(3);
    // The records test and the state read finish in either order; once both
    // are in, the stored phone step is read.
    EXPECT_TRUE(test::waitUntil([&] { return card->showsCard() && steps().size() == 2; }))
        << "steps: " << steps().size();
}

TEST_F(DesktopStartChecklistTest, aBrowserThatCannotOpenLeavesTheAddressInAMessage)
{
    makeCard(false);
    browser.setSucceeds(false);
    QTest::mouseClick(button(QStringLiteral("desktop-start-guide")), Qt::LeftButton);
    EXPECT_EQ(snack(), QStringLiteral("브라우저에서 https://") + QStringLiteral(NORVASH_WEB_HOST)
                           + QStringLiteral("/start 을 열어 주세요."));
    // The message runs on the virtual clock, so moving it 4.1 seconds on is enough to expire it
    // without a real wait; the event loop then carries out the removal.
    clock.advance(std::chrono::milliseconds(4100));
    QCoreApplication::processEvents();
    EXPECT_EQ(snack(), QString());
}

// The shell's today page holds the card; its steps switch sections
// through the shell, which refuses while its navigation is locked.
class DesktopStartChecklistShellTest : public DesktopStartChecklistTest {
protected:
    // Replaces only the today page in the standard registry, so the other sections are the usual
    // ones. The shell itself gets no repositories, while the card still reads the fixture's
    // database through data(). The card belongs to the page and is only looked up here.
    void makeShellWithCard()
    {
        DesktopPageRegistry registry = DesktopPageRegistry::standard();
        registry.todayPage = [this] {
            TodayPageData today;
            today.checklist = data();
            return new TodayPage(std::move(today));
        };
        DesktopShellData shellData;
        shellData.repositories = [] { return nullptr; };
        shell = new DesktopShell(shellData, store, registry, nullptr, window.get());
        shell->resize(1280, 800);
        window->resize(1280, 800);
        shell->show();
        QCoreApplication::processEvents();
        auto *page = qobject_cast<TodayPage *>(shell->rootPage());
        ASSERT_TRUE(page);
        card = page->checklist();
        settle();
    }

    // Outlives the shell that is built on it, since TearDown deletes the shell before members are
    // destroyed.
    DemoStore store;
};

TEST_F(DesktopStartChecklistShellTest, stepsOpenTheirSectionsUnlessTheShellIsLocked)
{
    makeShellWithCard();
    ASSERT_TRUE(card->showsCard());
    EXPECT_EQ(steps().size(), 3) << "an empty store has no roster";
    const QString screens = norvash::test::screensDir();
    QDir().mkpath(screens);
    EXPECT_TRUE(shell->grab().save(QDir(screens).filePath(QStringLiteral("today-start-checklist.png"))));

    // With the lock set, the press must leave the today section selected and show the lock's own
    // text as the message. The same press is repeated after clearing, which shows that the lock
    // alone held it back.
    DesktopNavigationIntent::navigationLock().set(desktopAiDraftLockText);
    QTest::mouseClick(button(QStringLiteral("desktop-start-roster")), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->selectedIndex(), 0);
    EXPECT_EQ(snack(), desktopAiDraftLockText);
    DesktopNavigationIntent::navigationLock().clear();

    QTest::mouseClick(button(QStringLiteral("desktop-start-roster")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shell->selectedIndex() == 1; }));
    EXPECT_EQ(DesktopShell::sectionLabel(shell->selectedIndex()), QStringLiteral("학생"));

    // The roster step left the today page, so the page and its card are looked up afresh after
    // returning; the earlier card must not be relied on.
    runCoro(shell->select(DesktopShell::today));
    auto *page = qobject_cast<TodayPage *>(shell->rootPage());
    ASSERT_TRUE(page);
    card = page->checklist();
    settle();
    QTest::mouseClick(button(QStringLiteral("desktop-start-record")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shell->selectedIndex() == 2; }));
    EXPECT_EQ(DesktopShell::sectionLabel(shell->selectedIndex()), QStringLiteral("기록"));
}

} // namespace
} // namespace norvash
