/*
 * Drives the desktop settings page as a user would, over a real session signed up at a local
 * development service. The first tests check the text functions alone; the rest build the page
 * from adjustable dependencies, click its rows and switches, and read back labels, snack messages
 * and stored preferences. A hook on the database statements can delay or fail reads and writes,
 * which makes the page's optimistic updates and rollbacks visible. The last group puts the page
 * inside the desktop shell to test pushed sub-pages and restyling. Font size, snack clock and
 * similar process-wide state is set up and restored by the fixture.
 */
#include "RootTestSupport.h"

#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/ConflictStore.h"
#include "domain/SchoolYear.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/settings/DesktopStorageStatusPage.h"
#include "desktop/settings/FontSizeChoice.h"
#include "desktop/settings/SettingsPage.h"
#include "desktop/settings/SettingsTile.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/shell/DesktopSidebar.h"
#include "ui/MutationController.h"
#include "shared/support/ChangePasswordPage.h"
#include "ui/AppTheme.h"
#include "ui/DPressable.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

const QString kSettingsPageEmail = QStringLiteral("teacher@example.com");
const QString kSettingsPagePassword = QStringLiteral("password-s3cr3t");

// --- the pure texts ------------------------------------------------------------------

TEST(SettingsTexts, VersionLine)
{
    // One plus sign separates the build number, so "1.4.2+31" becomes 1.4.2 (31). With two plus
    // signs the split would be ambiguous and the text stays as it is. An empty version reads the
    // same as a missing one.
    const struct {
        std::optional<QString> version;
        const char *text;
    } cases[] = {
        {QStringLiteral("1.4.2+31"), "버전 1.4.2 (31)"},
        {QStringLiteral("2.0.0"), "버전 2.0.0"},
        {QStringLiteral("2.0.0+7+1"), "버전 2.0.0+7+1"},
        {QString(), "현재 버전 확인 중"},
        {std::nullopt, "현재 버전 확인 중"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(settingsVersionText(c.version), QString::fromUtf8(c.text)) << c.text;
}

TEST(SettingsTexts, WidgetSummaryFollowsWidgetsAAndB)
{
    EXPECT_EQ(settingsWidgetSummary(true, false), QStringLiteral("바탕화면에 2주 일정 보이기"));
    EXPECT_EQ(settingsWidgetSummary(false, true), QStringLiteral("바탕화면에 오늘 일정 보이기"));
    // With both widgets on, the two-week text comes first and a middle dot joins them; with none
    // on, the line asks the user to choose.
    EXPECT_EQ(settingsWidgetSummary(true, true), QStringLiteral("바탕화면에 2주 일정 보이기 · 바탕화면에 오늘 일정 보이기"));
    EXPECT_EQ(settingsWidgetSummary(false, false), QStringLiteral("표시할 위젯을 선택하세요"));
}

TEST(SettingsTexts, UpdateCheckMessages)
{
    SettingsUpdateState failed;
    failed.hasCheckError = true;
    // An error and a found update are set together on purpose: the error has to win, because the
    // finding cannot be relied on after a failed check.
    failed.updateFound = true;
    EXPECT_EQ(settingsUpdateCheckMessage(failed), QStringLiteral("업데이트 정보를 확인하지 못했어요. 잠시 후 다시 시도해 주세요."));
    EXPECT_EQ(settingsUpdateCheckMessage(SettingsUpdateState{}), QStringLiteral("최신 버전을 사용하고 있어요."));
    SettingsUpdateState found;
    found.updateFound = true;
    found.latestVersionLabel = QStringLiteral("1.5.0 (40)");
    EXPECT_EQ(settingsUpdateCheckMessage(found), QStringLiteral("새 버전 1.5.0 (40)을 확인했어요."));
}

TEST(SettingsTexts, DefaultFormatFallsBackToTheFirstFormat)
{
    const QList<AiFormat> formats{{QStringLiteral("a"), QStringLiteral("가"), QString()},
                                  {QStringLiteral("b"), QStringLiteral("나"), QString()}};
    EXPECT_EQ(settingsDefaultFormatKey(QStringLiteral("b"), formats), QStringLiteral("b"));
    // A key that is not in the list gives the first format, here "a", just as a missing key does.
    // With an empty list there is nothing to fall back to and the result is empty.
    EXPECT_EQ(settingsDefaultFormatKey(QStringLiteral("gone"), formats), QStringLiteral("a"));
    EXPECT_EQ(settingsDefaultFormatKey(std::nullopt, formats), QStringLiteral("a"));
    EXPECT_EQ(settingsDefaultFormatKey(QStringLiteral("a"), {}), std::nullopt);
}

// --- the page over a signed-in account of the development service --------------------------

// What the page asks of the resident runtime, scripted.
struct FakeRuntime {
    bool launchAtLogin = true;
    bool launchReadFails = false;
    // The answer given to a request to change start at login; false plays a system that refuses.
    // The fake never updates launchAtLogin itself, so a page that read the value again would see
    // the old one.
    bool setAnswer = true;
    // The requested values in order, refused ones included, so a test can tell a rollback on
    // screen from a second request.
    QList<bool> sets;
    SettingsUpdateState state;
    // Replaces state when a check succeeds. After a check that throws, state keeps what the
    // previous check left.
    SettingsUpdateState afterCheck;
    bool checkThrows = false;
    int checks = 0;

    // The callbacks capture this, so the fake has to outlive the page that holds the runtime. The
    // fixture ensures it by deleting the page in TearDown, while its members still exist.
    std::shared_ptr<SettingsRuntime> runtime()
    {
        auto r = std::make_shared<SettingsRuntime>();
        r->launchAtLoginEnabled = [this]() -> QCoro::Task<bool> {
            // The throw sits in a coroutine body, so the error reaches the page when it awaits the
            // task, not at the call itself.
            if (launchReadFails)
                throw std::runtime_error("registry unavailable");
            co_return launchAtLogin;
        };
        r->setLaunchAtLoginEnabled = [this](bool value) -> QCoro::Task<bool> {
            sets.append(value);
            co_return setAnswer;
        };
        r->checkForUpdates = [this](bool manual) -> QCoro::Task<bool> {
            // A check started from the settings row must be marked as manual.
            EXPECT_TRUE(manual);
            ++checks;
            // Thrown after counting but before state changes, so the attempt still shows in
            // checks.
            if (checkThrows)
                throw std::runtime_error("offline");
            state = afterCheck;
            co_return true;
        };
        r->updateState = [this] { return state; };
        return r;
    }
};

// Collects the texts of all Korean labels below the widget. A null widget gives an empty list, so
// a check for a text fails cleanly instead of crashing.
QStringList textsIn(const QWidget *widget)
{
    QStringList texts;
    if (!widget)
        return texts;
    for (const KoreanWordText *text : widget->findChildren<KoreanWordText *>())
        texts.append(text->text());
    return texts;
}

class SettingsPageTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        // The snack bars run on the fixture's clock. TearDown takes it back, because the clock
        // dies with the fixture while the default pointer is shared by later tests.
        SnackBarHost::setDefaultClock(&clock);
        window->resize(1280, 900);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The root's forwarding of the text-size step, as the main window has it.
        QObject::connect(&DesktopPreferences::fontSizeNotifier(), &DesktopFontSizeNotifier::changed, window.get(), [] {
            AppFontSizeNotifier::instance().setValue(appFontSizeFor(DesktopPreferences::fontSizeNotifier().value()));
        });
        // Together with the forwarding above, this lets a click on a text-size step restyle the
        // labels in this window, which bodyPixels() measures.
        followAppFontSize(window.get());
        // The service has to listen first, since the session instance is built with its base URL.
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        // Runs for the statements of the session's databases. Reads of the state table fail under
        // failReads; writes to it first wait under holdWrites and then may fail under failWrites.
        // Other tables are untouched, so classes and students can still be stored while
        // preferences fail.
        instance->statementHook = [this](const QString &sql) {
            if (failReads && sql.contains(QStringLiteral("sync_state_rows")) && !isStateWrite(sql))
                throw std::runtime_error("database disk image is malformed");
            if (!isStateWrite(sql))
                return;
            // Blocks the thread that runs the statement until the test releases a permit. The test
            // thread does the releasing, so this wait must happen on another thread.
            if (holdWrites)
                released.acquire();
            if (failWrites)
                throw std::runtime_error("disk I/O error");
        };
        signUp();
    }
    void TearDown() override
    {
        // The order matters. Writes are let through first, with permits to spare, or a blocked one
        // would keep the sign-out below waiting. The shell goes before the page because it may own
        // it; the QPointer is then null and the second delete does nothing. The instance goes
        // last, after the sign-out has finished.
        holdWrites = false;
        released.release(100);
        delete shell;
        delete page;
        test::ModalFixture::TearDown();
        // Transitions run one after another: this waits for a sign-out a test started.
        if (instance)
            runCoro(session().signOut());
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
        // Both notifiers are shared by the whole process, so a step chosen in one test would
        // otherwise be the starting size of the next.
        DesktopPreferences::fontSizeNotifier().setValue(DesktopFontSize::step3);
        AppFontSizeNotifier::instance().setValue(AppFontSize::step3);
    }

    // Counts a statement as a write when it names the state table and does not begin with SELECT.
    // Leading spaces and letter case are ignored, so " select value from sync_state_rows" is a
    // read, and an INSERT or DELETE on that table is a write.
    static bool isStateWrite(const QString &sql)
    {
        return sql.contains(QStringLiteral("sync_state_rows")) &&
               !sql.trimmed().startsWith(QStringLiteral("SELECT"), Qt::CaseInsensitive);
    }

    void signUp()
    {
        // The signup has to start first: it makes the service record the mailed code that the next
        // line looks up by address.
        runCoro(instance->client->startSignup(kSettingsPageEmail));
        runCoro(session().signUp(kSettingsPageEmail, dev.mailed.value(kSettingsPageEmail), kSettingsPagePassword));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
    }
    // Replaces the session's scope. References taken from the old scope must not be used
    // afterwards, which is why preferences() asks for the current scope on each call.
    void signInAgain()
    {
        runCoro(session().signOut());
        runCoro(session().signIn(kSettingsPageEmail, kSettingsPagePassword));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
    }

    SessionCoordinator &session() { return *instance->session; }
    DesktopPreferences preferences() { return DesktopPreferences(session().scope()->sharedDatabase()); }

    // Stores one class and its students numbered from 1. The ids are fixed, so a second call in
    // the same test would write to the same records instead of adding a class. With 0 students
    // just the class is stored.
    void addClass(int students)
    {
        RepositorySet &repositories = session().scope()->repositories();
        // The class of the store's school year.
        runCoro(repositories.put(QStringLiteral("classes"),
                                 {{QStringLiteral("academic_year"), academicYearFor(store.now())},
                                  {QStringLiteral("grade"), 3},
                                  {QStringLiteral("name"), QStringLiteral("2반")}},
                                 QStringLiteral("class-1"), false));
        for (int n = 1; n <= students; ++n)
            runCoro(repositories.put(QStringLiteral("students"),
                                     {{QStringLiteral("class_id"), QStringLiteral("class-1")},
                                      {QStringLiteral("name"), QStringLiteral("학생%1").arg(n)},
                                      {QStringLiteral("number"), n}},
                                     QStringLiteral("student-%1").arg(n), false));
    }
    // Binds the store to the signed-in session and waits for its data. Tests that need a class
    // call addClass() before this.
    void bindStore()
    {
        store.bindSession(session());
        ASSERT_TRUE(waitUntil([this] { return store.isHydrated(); }));
    }

    // Starts from the dependencies of the real session and replaces the runtime and the trash
    // action with recorded ones. The result is a fresh value, so a test can change or null single
    // parts before handing it to open().
    SettingsPageDeps deps()
    {
        SettingsPageDeps d = SettingsPageDeps::forCoordinator(session(), store);
        d.runtime = fake.runtime();
        d.actions.openTrash = [this](SettingsPage &) -> QCoro::Task<> {
            actionsRun.append(QStringLiteral("trash"));
            co_return;
        };
        return d;
    }
    SettingsPage *open(SettingsPageDeps d)
    {
        page = new SettingsPage(std::move(d));
        window->layout()->addWidget(page);
        page->show();
        // EXPECT is used because ASSERT cannot return from a function with a result. The wait
        // needs successful preference reads, so the test with failing reads builds the page by
        // hand.
        EXPECT_TRUE(waitUntil([this] { return page->preferencesLoaded(); }));
        // Gives work that is still queued after the preferences a chance to run before the test
        // looks at the page.
        QTest::qWait(20);
        return page;
    }
    SettingsPage *open() { return open(deps()); }

    _SettingsTile *tile(const QString &key) const { return page->findChild<_SettingsTile *>(key); }
    QString subtitle(const QString &key) const
    {
        _SettingsTile *t = tile(key);
        // The marker keeps a missing row or a row without a subtitle apart from a subtitle that is
        // empty.
        return t && t->subtitleText() ? t->subtitleText()->text() : QStringLiteral("<none>");
    }
    QString link(const QString &key) const
    {
        auto *text = page->findChild<KoreanWordText *>(key);
        return text ? text->text() : QStringLiteral("<none>");
    }
    QStringList sectionTitles() const
    {
        QStringList titles;
        for (auto *title : page->findChildren<KoreanWordText *>(QStringLiteral("desktop-settings-section-title")))
            titles.append(title->text());
        return titles;
    }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    QString snack() const { return snacks()->currentMessage(); }
    void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2)); }
    QPushButton *step(DesktopFontSize size) const { return page->fontSizeChoice()->button(size); }
    // Takes the title of the email row as the sample of body text. It is 20 pixels at step 3 and
    // 24 at step 5.
    double bodyPixels() const { return tile(QStringLiteral("desktop-settings-email"))->titleText()->effectiveStyle().pixelSize; }

    VirtualClock clock;
    test::RootDevService dev;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    FakeRuntime fake;
    QStringList actionsRun;
    // The layout or the shell may delete the page first, so this is a QPointer that turns null
    // instead of dangling. The same holds for the shell.
    QPointer<SettingsPage> page;
    QPointer<DesktopShell> shell;
    // The flags are atomic because the test sets them while the statement hook may be reading them
    // on another thread.
    std::atomic<bool> holdWrites{false};
    std::atomic<bool> failWrites{false};
    std::atomic<bool> failReads{false};
    // Starts without permits, so a held write stops at once and one permit lets one write
    // continue.
    QSemaphore released;
};

TEST_F(SettingsPageTest, DefaultsWithNothingStored)
{
    addClass(25);
    bindStore();
    open();
    EXPECT_EQ(sectionTitles(), (QStringList{QStringLiteral("계정"), QStringLiteral("화면"), QStringLiteral("알림"),
                                            QStringLiteral("데이터"), QStringLiteral("도움"), QStringLiteral("위험 작업"),
                                            QStringLiteral("계정 삭제")}));
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-email")), kSettingsPageEmail);
    EXPECT_TRUE(page->widgetSwitch()->value());
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-widget")), QStringLiteral("바탕화면에 2주 일정 보이기"));
    ASSERT_NE(page->launchAtLoginSwitch(), nullptr);
    // Start at login comes from the runtime, separately from the stored preferences, so it may
    // arrive after open() returns.
    EXPECT_TRUE(waitUntil([this] { return page->launchAtLoginSwitch()->value(); }));
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-roster")), QStringLiteral("3학년 2반 · 25명"));
    // Nothing stored: the account's first format.
    EXPECT_EQ(link(QStringLiteral("desktop-settings-default-format-link")), QStringLiteral("나이스 기록 ›"));
    EXPECT_EQ(link(QStringLiteral("desktop-settings-conflicts-link")), QStringLiteral("0건 ›"));
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-update")), QStringLiteral("현재 버전 확인 중"));

    EXPECT_EQ(page->fontSizeChoice()->current(), DesktopFontSize::step3);
    QPushButton *third = step(DesktopFontSize::step3);
    EXPECT_EQ(third->text(), QStringLiteral("3단계"));
    EXPECT_EQ(third->font().weight(), QFont::Bold);
    EXPECT_EQ(test::pixelAt(third, QPoint(3, third->height() / 2)), 0xFFFEEFE1u);
    EXPECT_EQ(step(DesktopFontSize::step1)->font().weight(), QFont::Normal);
    for (DesktopFontSize size : {DesktopFontSize::step1, DesktopFontSize::step5}) {
        // The smallest and the largest step must both stay wide and high enough to click.
        EXPECT_GE(step(size)->width(), 64);
        EXPECT_GE(step(size)->height(), 48);
    }
}

TEST_F(SettingsPageTest, StoredValuesReplaceTheStartValues)
{
    // The values differ from the ones shown with nothing stored, so a page that skipped reading
    // them would fail here.
    runCoro(preferences().setWidgetBEnabled(true));
    runCoro(preferences().setWidgetEnabled(false));
    runCoro(preferences().setDefaultAiFormat(QStringLiteral("fmt_summary5")));
    runCoro(preferences().setFontSize(DesktopFontSize::step2));
    fake.state.currentVersion = QStringLiteral("1.4.2+31");
    open();
    // The summary lists both widgets although the main widget switch is stored as off: it depends
    // on the choice of widgets, not on that switch.
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-widget")),
              QStringLiteral("바탕화면에 2주 일정 보이기 · 바탕화면에 오늘 일정 보이기"));
    EXPECT_FALSE(page->widgetSwitch()->value());
    EXPECT_EQ(link(QStringLiteral("desktop-settings-default-format-link")), QStringLiteral("5줄 요약 ›"));
    EXPECT_TRUE(waitUntil([this] { return page->fontSizeChoice()->current() == DesktopFontSize::step2; }));
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-update")), QStringLiteral("버전 1.4.2 (31)"));
    EXPECT_EQ(page->values().widgets.widgetB, true);
}

TEST_F(SettingsPageTest, UnknownStoredTextSizeReadsAsStepThree)
{
    runCoro(session().scope()->database().writeState(QStringLiteral("pref.font_size"), QStringLiteral("gigantic")));
    // Moves the shared notifier away from step 3 first. Otherwise it would already hold the
    // expected value and the test would pass without the page reading anything.
    DesktopPreferences::fontSizeNotifier().setValue(DesktopFontSize::step4);
    open();
    EXPECT_TRUE(waitUntil([this] { return DesktopPreferences::fontSizeNotifier().value() == DesktopFontSize::step3; }));
    EXPECT_EQ(page->fontSizeChoice()->current(), DesktopFontSize::step3);
}

TEST_F(SettingsPageTest, FailedPreferenceReadsKeepTheStartValues)
{
    // The opposite of the start values goes into the database before reads begin to fail, so any
    // value that slipped through would show.
    runCoro(preferences().setWidgetEnabled(false));
    runCoro(preferences().setWidgetBEnabled(true));
    test::LogCapture log;
    failReads = true;
    page = new SettingsPage(deps());
    window->layout()->addWidget(page);
    page->show();
    // The log line is the sign that the read was attempted and failed. Reads may work again only
    // after it, or the page could load normally.
    ASSERT_TRUE(waitUntil([&log] { return log.contains(QStringLiteral("settings preferences failed")); }));
    failReads = false;
    EXPECT_FALSE(page->preferencesLoaded());
    EXPECT_TRUE(page->widgetSwitch()->value());
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-widget")), QStringLiteral("바탕화면에 2주 일정 보이기"));
    // No field is taken over partly: the values stay equal to a default SettingsValues as a whole,
    // and the user gets no message.
    EXPECT_EQ(page->values(), SettingsValues{});
    EXPECT_EQ(page->fontSizeChoice()->current(), DesktopFontSize::step3);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

TEST_F(SettingsPageTest, StoredFormatNoLongerOfferedShowsTheFirstOne)
{
    runCoro(preferences().setDefaultAiFormat(QStringLiteral("fmt_retired")));
    open();
    EXPECT_EQ(link(QStringLiteral("desktop-settings-default-format-link")), QStringLiteral("나이스 기록 ›"));
    // The fallback also reaches the page's values, not just the label, so what is shown and what
    // is used agree.
    EXPECT_EQ(page->values().defaultAiFormat, QStringLiteral("fmt_neis"));
}

TEST_F(SettingsPageTest, WithoutFormatsTheLinkIsLoading)
{
    dev.service.onJson("GET", QStringLiteral("/formats"), 200, Json::array());
    // Signs in again after the answer of the service has changed, so that the session works with
    // the empty format list.
    signInAgain();
    open();
    EXPECT_EQ(link(QStringLiteral("desktop-settings-default-format-link")), QStringLiteral("불러오는 중 ›"));
}

TEST_F(SettingsPageTest, WithoutClientOrRuntimeTheirRowsAreAbsent)
{
    SettingsPageDeps d = deps();
    // Without a client the rows for password, problem report and account deletion go, along with
    // the deletion section. Without a runtime the start-at-login row goes, but the update row
    // stays with its placeholder version.
    d.client = nullptr;
    d.runtime = nullptr;
    open(std::move(d));
    EXPECT_EQ(tile(QStringLiteral("desktop-settings-password")), nullptr);
    EXPECT_EQ(tile(QStringLiteral("desktop-settings-report-problem")), nullptr);
    EXPECT_EQ(tile(QStringLiteral("desktop-settings-delete-account")), nullptr);
    EXPECT_EQ(tile(QStringLiteral("desktop-settings-launch-at-login")), nullptr);
    EXPECT_FALSE(sectionTitles().contains(QStringLiteral("계정 삭제")));
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-update")), QStringLiteral("현재 버전 확인 중"));
    // The legal links and the update check do nothing.
    auto *terms = page->findChild<QWidget *>(QStringLiteral("desktop-settings-legal-terms"));
    ASSERT_NE(terms, nullptr);
    click(terms);
    click(tile(QStringLiteral("desktop-settings-update")));
    // Nothing should happen, so there is no event to wait for; the pause gives a wrong reaction
    // time to show up.
    QTest::qWait(30);
    EXPECT_FALSE(snacks()->isShowingSnack());
    EXPECT_EQ(top(), nullptr);
}

TEST_F(SettingsPageTest, UpdateCheckTellsWhatItFound)
{
    fake.state.currentVersion = QStringLiteral("1.4.2+31");
    open();
    struct Case {
        const char *name;
        bool throws;
        SettingsUpdateState after;
        QString message;
    };
    SettingsUpdateState failed;
    failed.currentVersion = QStringLiteral("1.4.2+31");
    failed.hasCheckError = true;
    SettingsUpdateState none;
    none.currentVersion = QStringLiteral("1.4.3+32");
    SettingsUpdateState found = none;
    found.updateFound = true;
    found.latestVersionLabel = QStringLiteral("1.5.0 (40)");
    const QString failure = QStringLiteral("업데이트 정보를 확인하지 못했어요. 잠시 후 다시 시도해 주세요.");
    // The rows run in order on the same page and share the fake's state. In the last one the state
    // still holds the found update from the row before, without an error flag, so the failure
    // message has to come from the exception.
    const Case cases[] = {
        {"failed check", false, failed, failure},
        {"nothing new", false, none, QStringLiteral("최신 버전을 사용하고 있어요.")},
        {"new version", false, found, QStringLiteral("새 버전 1.5.0 (40)을 확인했어요.")},
        {"check threw", true, found, failure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.checkThrows = c.throws;
        fake.afterCheck = c.after;
        click(tile(QStringLiteral("desktop-settings-update")));
        ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
        EXPECT_EQ(snack(), c.message);
        // Without this the next round's wait would be met by the old snack and would compare the
        // wrong message.
        snacks()->dismissCurrent();
    }
    EXPECT_EQ(fake.checks, 4);
    // The version line follows the state read after the check.
    EXPECT_EQ(subtitle(QStringLiteral("desktop-settings-update")), QStringLiteral("버전 1.4.3 (32)"));
}

TEST_F(SettingsPageTest, SecondWidgetToggleDuringAWriteIsIgnored)
{
    open();
    const int before = DesktopPreferences::changes().value();
    // The counter is shared by the process, so the test compares the difference, not the absolute
    // value.
    holdWrites = true;
    click(page->widgetSwitch());
    EXPECT_FALSE(page->widgetSwitch()->value());
    // Waits until the first write is really under way; the second click must meet a busy
    // controller. The switch already shows the new value while the write is held.
    EXPECT_TRUE(waitUntil([this] { return page->settingsAction().isBusy(); }));
    click(page->widgetSwitch());
    EXPECT_FALSE(page->widgetSwitch()->value());
    // The flag is cleared before the permit is given, so the held write continues and later ones
    // do not wait at all.
    holdWrites = false;
    released.release();
    ASSERT_TRUE(waitUntil([this] { return !page->settingsAction().isBusy(); }));
    // Exactly one change proves that the second click was dropped, not queued: a queued toggle
    // would have written twice and left the widget enabled.
    EXPECT_EQ(DesktopPreferences::changes().value() - before, 1);
    EXPECT_FALSE(runCoro(preferences().widgetEnabled()));
    EXPECT_FALSE(page->widgetSwitch()->value());
}

TEST_F(SettingsPageTest, FailedWidgetWriteShowsTheOldValueOnceTheSnackCloses)
{
    open();
    failWrites = true;
    click(page->widgetSwitch());
    // The switch flips at once, before the write has failed, and keeps the new value for as long
    // as the message is open.
    EXPECT_FALSE(page->widgetSwitch()->value());
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_FALSE(snack().isEmpty());
    EXPECT_FALSE(page->widgetSwitch()->value());
    failWrites = false;
    // Closing the message is what brings the old value back, so the test dismisses it instead of
    // waiting for time to pass.
    snacks()->dismissCurrent();
    ASSERT_TRUE(waitUntil([this] { return page->widgetSwitch()->value(); }));
    EXPECT_FALSE(page->settingsAction().isBusy());
}

TEST_F(SettingsPageTest, FailedTextSizeWriteReturnsToTheOldStepAfterTheMessage)
{
    open();
    ASSERT_EQ(bodyPixels(), 20);
    failWrites = true;
    click(step(DesktopFontSize::step5));
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snack(), QStringLiteral("글자 크기를 저장하지 못했어요. 이전 설정으로 되돌렸어요."));
    // While the message is open the page still shows step 5 at 24 pixels. After it closes, the
    // choice, the text and the shared notifier all have to return to step 3, or the window would
    // keep a size that was not stored.
    EXPECT_EQ(page->fontSizeChoice()->current(), DesktopFontSize::step5);
    EXPECT_EQ(bodyPixels(), 24);
    failWrites = false;
    snacks()->dismissCurrent();
    ASSERT_TRUE(waitUntil([this] { return page->fontSizeChoice()->current() == DesktopFontSize::step3; }));
    EXPECT_TRUE(waitUntil([this] { return bodyPixels() == 20; }));
    EXPECT_EQ(DesktopPreferences::fontSizeNotifier().value(), DesktopFontSize::step3);
}

TEST_F(SettingsPageTest, StartAtLoginRefusedFlipsBack)
{
    open();
    ASSERT_TRUE(waitUntil([this] { return page->launchAtLoginSwitch()->value(); }));
    fake.setAnswer = false;
    click(page->launchAtLoginSwitch());
    EXPECT_FALSE(page->launchAtLoginSwitch()->value());
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snack(), QStringLiteral("자동 실행 설정을 바꾸지 못했어요."));
    snacks()->dismissCurrent();
    ASSERT_TRUE(waitUntil([this] { return page->launchAtLoginSwitch()->value(); }));
    // The rollback changes just the switch. A second entry here would mean that flipping back had
    // sent a request of its own.
    EXPECT_EQ(fake.sets, QList<bool>{false});

    fake.setAnswer = true;
    click(page->launchAtLoginSwitch());
    ASSERT_TRUE(waitUntil([this] { return !page->settingsAction().isBusy(); }));
    EXPECT_FALSE(page->launchAtLoginSwitch()->value());
    // The switch had returned to on, so the second click asks for off again and the list holds
    // false twice. This time the answer is accepted and the switch stays off.
    EXPECT_EQ(fake.sets, (QList<bool>{false, false}));
}

TEST_F(SettingsPageTest, FailedStartAtLoginReadKeepsTheValue)
{
    fake.launchReadFails = true;
    test::LogCapture log;
    open();
    ASSERT_TRUE(waitUntil([&log] { return log.contains(QStringLiteral("Reading start at login failed")); }));
    // The fake would have answered true, so off here is the page's own start value, kept after the
    // failed read.
    EXPECT_FALSE(page->launchAtLoginSwitch()->value());
}

TEST_F(SettingsPageTest, SignOutAsksFirst)
{
    open();
    click(tile(QStringLiteral("desktop-settings-logout")));
    ASSERT_TRUE(waitUntil([this] { return card() != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("로그아웃할까요?"));
    EXPECT_EQ(card()->closeButton(), nullptr);
    auto *message = find<KoreanWordText>(QStringLiteral("desktop-settings-logout-message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("이 기기에서 다시 로그인해야 해요."));
    test::saveScreen(window.get(), QStringLiteral("settings-sign-out"));
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    // Leaves time for a sign-out that cancelling might have started by mistake before checking
    // that the session is still signed in.
    QTest::qWait(20);
    EXPECT_EQ(session().status(), SessionStatus::signedIn);

    click(tile(QStringLiteral("desktop-settings-logout")));
    ASSERT_TRUE(waitUntil([this] { return card() != nullptr; }));
    click(button(QStringLiteral("로그아웃")));
    ASSERT_TRUE(waitUntil([this] { return session().status() == SessionStatus::signedOut; }));
}

TEST_F(SettingsPageTest, FailedSignOutSaysSo)
{
    SettingsPageDeps d = deps();
    d.signOut = []() -> QCoro::Task<> {
        // The co_return after it is never reached but makes the lambda a coroutine. Without it the
        // exception would leave the call directly instead of travelling through the task.
        throw std::runtime_error("token store unavailable");
        co_return;
    };
    open(std::move(d));
    click(tile(QStringLiteral("desktop-settings-logout")));
    ASSERT_TRUE(waitUntil([this] { return card() != nullptr; }));
    click(button(QStringLiteral("로그아웃")));
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snack(), QStringLiteral("로그아웃하지 못했어요. 다시 시도해 주세요."));
}

TEST_F(SettingsPageTest, RowsRunTheirActionsByMouseAndKeyboard)
{
    open();
    // A row without its real dialog yet says so.
    click(tile(QStringLiteral("desktop-settings-notifications")));
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snack(), QStringLiteral("준비 중입니다."));
    snacks()->dismissCurrent();

    _SettingsTile *trash = tile(QStringLiteral("desktop-settings-trash"));
    click(trash);
    ASSERT_TRUE(waitUntil([this] { return actionsRun.size() == 1; }));
    // Keys go to the focused row. Return and Space each run the action once, which takes the count
    // from 1 to 3.
    trash->setFocus();
    QTest::keyClick(trash, Qt::Key_Return);
    QTest::keyClick(trash, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([this] { return actionsRun.size() == 3; }));
    // Rows without an action take no focus; the switch row's switch does not open its dialog.
    EXPECT_EQ(tile(QStringLiteral("desktop-settings-email"))->focusPolicy(), Qt::NoFocus);
    // The switch lies inside a row that has an action of its own, so its click must not reach the
    // row; otherwise the placeholder snack would appear.
    click(page->widgetSwitch());
    QTest::qWait(20);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

TEST_F(SettingsPageTest, ConflictCountFollowsTheStore)
{
    dev.service.onJson("GET", QStringLiteral("/conflicts/count"), 200, Json{{"count", 3}});
    dev.service.onJson("GET", QStringLiteral("/conflicts"), 200, Json{{"page", 1}, {"items", Json::array()}});
    // Routes match in order: the detail route goes after the count again.
    dev.service.onJson("GET", QStringLiteral("/conflicts/{id}"), 404, Json{{"code", "not_found"}});
    ConflictStore conflicts(*instance->client, session());
    SettingsPageDeps d = deps();
    d.conflicts = &conflicts;
    open(std::move(d));
    // The service already answers 3, but the link shows the store's count and that stays 0 until
    // the store refreshes. After it, the open page updates without being rebuilt.
    EXPECT_EQ(link(QStringLiteral("desktop-settings-conflicts-link")), QStringLiteral("0건 ›"));
    runCoro(conflicts.refresh());
    EXPECT_EQ(link(QStringLiteral("desktop-settings-conflicts-link")), QStringLiteral("3건 ›"));
}

// The page in the shell: sub-pages push over it and the text size restyles the window.
class SettingsInShellTest : public SettingsPageTest {
protected:
    // Registers a factory that creates the page when the shell selects settings and keeps a
    // pointer to it for the helpers above. The lambda copies the dependencies, because it is
    // called after this argument has been handed on. The shell owns the page here, so tests delete
    // the shell, not the page.
    void openShell(SettingsPageDeps d)
    {
        DesktopPageRegistry registry = DesktopPageRegistry::standard();
        registry.settingsPage = [this, d] {
            page = new SettingsPage(d);
            return page;
        };
        shell = new DesktopShell(DesktopShellData::forCoordinator(session(), store), store, registry);
        window->layout()->addWidget(shell);
        shell->show();
        runCoro(shell->select(DesktopShell::settings));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitUntil([this] { return page->preferencesLoaded(); }));
        QTest::qWait(20);
    }
};

TEST_F(SettingsInShellTest, TextSizeStepFiveRestylesAtOnceAndIsKept)
{
    bindStore();
    openShell(deps());
    ASSERT_EQ(bodyPixels(), 20);
    click(step(DesktopFontSize::step5));
    // Checked right after the click with no wait: the restyling must not depend on the write being
    // finished.
    EXPECT_EQ(bodyPixels(), 24);
    EXPECT_EQ(page->fontSizeChoice()->current(), DesktopFontSize::step5);
    // The write has to be complete before the shell goes and the session is replaced, or the
    // stored step could not be checked.
    ASSERT_TRUE(waitUntil([this] { return !page->fontSizeChoice()->isBusy(); }));
    EXPECT_FALSE(snacks()->isShowingSnack());
    delete shell;
    // A new sign-in opens the account database again.
    signInAgain();
    EXPECT_EQ(runCoro(preferences().fontSize()), DesktopFontSize::step5);
}

TEST_F(SettingsInShellTest, SubPagesPushOverTheSettingsPage)
{
    bindStore();
    SettingsPageDeps d = deps();
    d.actions.openTrash = [](SettingsPage &settings) -> QCoro::Task<> {
        // The shell supplies the close callback and the page wires it to its back link, which is
        // how the click below removes the page again. Awaiting the push keeps the row's action
        // tied to the pushed page's task.
        auto push = pushSettingsSubPage(&settings, [](std::function<void()> close) -> QWidget * {
            DesktopPageFrameOptions options;
            options.backLabel = QStringLiteral("설정");
            options.onBack = std::move(close);
            auto *trash = new DesktopPageFrame(QStringLiteral("휴지통"), new QWidget, std::move(options));
            trash->setObjectName(QStringLiteral("test-trash-page"));
            return trash;
        });
        co_await std::move(push);
    };
    openShell(std::move(d));

    click(tile(QStringLiteral("desktop-settings-trash")));
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 1; }));
    EXPECT_EQ(shell->topPage()->objectName(), QStringLiteral("test-trash-page"));
    EXPECT_TRUE(shell->sidebar()->isVisible());
    auto *trash = qobject_cast<DesktopPageFrame *>(shell->topPage());
    click(trash->header()->backLink());
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 0; }));
    // The same settings page object must be on top again, not a newly built one, so its state
    // survives a visit to a sub-page.
    EXPECT_EQ(shell->topPage(), page);

    click(tile(QStringLiteral("desktop-settings-storage")));
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 1; }));
    auto *storage = qobject_cast<DesktopStorageStatusPage *>(shell->topPage());
    ASSERT_NE(storage, nullptr);
    // The storage page loads its status after it is pushed, so its texts are read only once it
    // reports the loaded state.
    ASSERT_TRUE(waitUntil([storage] { return storage->state() == DesktopStorageStatusPage::State::loaded; }));
    EXPECT_TRUE(textsIn(storage).contains(QStringLiteral("모두 서버에 올라갔어요")));
    test::saveScreen(window.get(), QStringLiteral("settings-storage"));
    click(storage->frame()->header()->backLink());
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 0; }));

    click(tile(QStringLiteral("desktop-settings-password")));
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 1; }));
    EXPECT_NE(qobject_cast<ChangePasswordPage *>(shell->topPage()), nullptr);
}

TEST_F(SettingsInShellTest, Screenshot)
{
    addClass(25);
    bindStore();
    fake.state.currentVersion = QStringLiteral("1.4.2+31");
    openShell(deps());
    window->resize(1280, 900);
    QTest::qWait(50);
    const QString path = test::saveScreen(window.get(), QStringLiteral("settings"));
    EXPECT_FALSE(path.isEmpty());
    // The page background and a white card behind the first row.
    EXPECT_EQ(test::pixelAt(page, QPoint(page->width() - 40, page->height() / 2)), 0xFFF7F7F8u);
    auto *logout = tile(QStringLiteral("desktop-settings-logout"));
    EXPECT_EQ(logout->titleText()->effectiveStyle().color, 0xFFE52222u);
    auto *scroll = page->frame()->scrollArea();
    // The content is taller than the window, so a second picture is taken from the lower end of
    // the scroll area.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QTest::qWait(30);
    test::saveScreen(window.get(), QStringLiteral("settings-bottom"));
}

} // namespace
} // namespace norvash
