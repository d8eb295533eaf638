/*
 * Drives the update surfaces with real widgets: an installation through the runtime, the banner,
 * the dialog for a new version and the gate over the main window. Tests put values into slots for
 * the update state, the install progress or the dialog requests and read what the widgets then
 * show. Clicks come back as counters, logged events, opened addresses, installer starts or exit
 * codes. The installation and gate tests share a fixture with a real runtime over a scripted local
 * service, while the banner and the dialog host run on bare slots. Helpers search for strips,
 * buttons and cards again on each call, because a new value can remove them.
 */
#include "RootTestSupport.h"
#include "RuntimeFakes.h"

#include "account/store/DemoStore.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/root/RootPages.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/updates/DesktopRequiredUpdateGate.h"
#include "desktop/updates/DesktopUpdateBanner.h"
#include "desktop/updates/DesktopUpdateDialogHost.h"
#include "desktop/updates/InstallerLauncher.h"
#include "desktop/updates/WindowsInstallerUpdater.h"
#include "platform/UrlLauncher.h"
#include "ui/AppTheme.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;

// The raw version, as it goes into the installer's file name and the seen mark. `kLabel` is the
// same release as people read it, so the two must be changed together.
const QString kScreensLatest = QStringLiteral("1.0.70+70");
const QString kLabel = QStringLiteral("1.0.70 (70)");

// Takes the place of starting a process: it notes the program and its arguments, or throws what
// the test has stored. A start that throws is not recorded, because the throw comes before the
// append.
class ScreensInstallerLauncher final : public InstallerLauncher {
public:
    void launchDetached(const QString &program, const QStringList &arguments) override
    {
        // Rethrowing a stored pointer keeps the exception's own type, on which the message shown
        // after a failure depends.
        if (failure)
            std::rethrow_exception(failure);
        starts.append({program, arguments});
    }
    // Null means that starts succeed. Once set, it applies to later starts too, until the test
    // clears it.
    std::exception_ptr failure;
    QList<QPair<QString, QStringList>> starts;
};

// The minimum lies below the running version that stateWith() sets, so whether an update is
// required follows from the result passed there and not from the versions.
DesktopUpdateInfo infoWith(QString downloadUrl, QString sha256, QString notes = QStringLiteral("  고쳤어요\n빨라졌어요  "))
{
    DesktopUpdateInfo info;
    info.latestVersion = kScreensLatest;
    info.minSupportedVersion = QStringLiteral("1.0.0");
    info.downloadUrl = std::move(downloadUrl);
    info.releaseNotes = std::move(notes);
    info.sha256 = std::move(sha256);
    return info;
}

// The running 1.0.64+64 is older than the latest 1.0.70+70. The notification setting, the
// dismissal and the seen version keep their defaults.
DesktopUpdateState stateWith(DesktopUpdateInfo info, DesktopUpdateResultType result = DesktopUpdateResultType::available)
{
    DesktopUpdateState state;
    state.currentVersion = QStringLiteral("1.0.64+64");
    state.info = std::move(info);
    state.result = result;
    return state;
}

QPushButton *buttonIn(const QWidget *root, const QString &key)
{
    QPushButton *button = root->findChild<QPushButton *>(key);
    // isVisibleTo() asks whether the button would show once its window does, so a button hidden
    // inside the strip counts as missing, while a window that isn't on screen doesn't matter.
    return button && button->isVisibleTo(root->window()) ? button : nullptr;
}

QPushButton *dialogButton(QWidget *window, const QString &key)
{
    // A dialog that is closing may still be in the tree with a button of the same name, so all
    // matches are searched for one that is on screen.
    for (QPushButton *button : window->findChildren<QPushButton *>(key))
        if (button->isVisible())
            return button;
    return nullptr;
}

// The card of the dialog on screen (one closed a moment ago may linger).
DModalCard *openCard(QWidget *window)
{
    for (DModalCard *card : window->findChildren<DModalCard *>())
        if (card->isVisible())
            return card;
    return nullptr;
}

QString textOf(const QWidget *root, const QString &key)
{
    const auto *text = root->findChild<KoreanWordText *>(key);
    // Line separators are turned into newlines so that expected texts can be written with \n. A
    // missing widget gives an empty string, the same as an empty text.
    return text ? QString(text->text()).replace(QChar::LineSeparator, QLatin1Char('\n')) : QString();
}

// Lists the buttons in tree order, hidden ones included, so a comparison checks their number and
// order as well as their words.
QStringList buttonLabels(const QWidget *strip)
{
    QStringList labels;
    for (QPushButton *button : strip->findChildren<QPushButton *>())
        labels << button->text();
    return labels;
}

// The runtime over the scripted service with recording launchers, a
// virtual clock and temporary folders; the installer is served under
// "/setup.exe".
class DesktopUpdateScreensTest : public testing::Test {
protected:
    // The service has to listen before its base address is handed to the session, and the session
    // has to exist before the runtime that refers to it.
    void SetUp() override
    {
        registerAppFonts();
        // Lets plain http on the loopback count as a usable address, which the scripted service's
        // own address depends on.
        UrlLauncher::setServiceLoopbackHttpAllowed(true);
        UrlLauncher::setCurrent(&urls);
        ASSERT_TRUE(dev.listen());
        ASSERT_TRUE(folders.isValid());
        installer = QByteArray(48 * 1024, 'N');
        // The handler reads `installer` when a request arrives, so a test can swap the bytes after
        // the digest has been published.
        dev.service.on("GET", QStringLiteral("/setup.exe"), [this](const fake::FakeRequest &) {
            fake::FakeResponse answer = fake::FakeResponse::text(200, {}, "application/octet-stream");
            // Sends the body in pieces of 8192 bytes: 48 × 1024 = 49152 bytes make six of them,
            // and a file of 1000 bytes makes a single short one.
            for (qsizetype at = 0; at < installer.size(); at += 8192)
                answer.chunks.append(fake::FakeChunk{at == 0 ? 0 : 5, installer.mid(at, 8192)});
            // The response was created with an empty body, so the total size is given separately.
            answer.streamedLength = installer.size();
            return answer;
        });
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        DesktopRuntimeDeps deps = test::fakeRuntimeDeps(log, clock, store);
        // Quitting is recorded with its exit code instead of ending the test process.
        deps.exitApplication = [this](int code) { exits.append(code); };
        deps.applicationSupportFolder = [this] { return QDir(folders.path()).filePath(QStringLiteral("support")); };
        deps.temporaryFolder = [this] { return QDir(folders.path()).filePath(QStringLiteral("temp")); };
        // A plain pointer to a member of the fixture, which has to outlive the runtime.
        deps.installerLauncher = &launcher;
        // `deps` is moved away here, so the replacements above have to be made before this line.
        runtime = std::make_unique<DesktopRuntime>(*instance->session, false, std::move(deps));
        runCoro(runtime->initialize());
        // Connected after initialize(), so `phases` holds just the changes that the test itself
        // brings about.
        connect();
    }

    // Takes things down in reverse: widgets first, then the runtime, then the session it refers
    // to. The launcher is unset because `urls` dies with the fixture while the current launcher is
    // process-wide.
    void TearDown() override
    {
        delete window.data();
        runtime.reset();
        instance.reset();
        UrlLauncher::setCurrent(nullptr);
        UrlLauncher::setServiceLoopbackHttpAllowed(false);
    }

    void connect()
    {
        // The slot is sender and context at once, so the connection ends with it. The handler
        // copies the value at the moment of the signal, which builds up the history the tests
        // read.
        QObject::connect(&runtime->installProgress(), &DesktopInstallProgressSlot::changed, &runtime->installProgress(),
                         [this] { phases.append(runtime->installProgress().value()); });
    }

    QString setupUrl() const { return dev.service.baseUrl() + QStringLiteral("/setup.exe"); }
    // Hashes the bytes as they are now and gives lower-case hex, the form canInstallInApp()
    // accepts. For a mismatch, take the digest first and change `installer` afterwards.
    QString digest() const
    {
        return QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    }
    void publish(DesktopUpdateState state) { runtime->updateState().set(std::move(state)); }
    // Counts the requests that reached the service, whether or not the installation went on from
    // there.
    int downloads() const { return int(dev.service.requestsTo(QStringLiteral("/setup.exe")).size()); }
    const DesktopInstallProgress &progress() const { return runtime->installProgress().value(); }

    // A themed window of 1000 × 640 that shows `content`.
    QWidget *show(QWidget *content)
    {
        window = new QWidget;
        window->resize(1000, 640);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        followAppFontSize(window);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return content;
    }

    // Members are destroyed from the last to the first, so what the runtime and the session use is
    // declared above them.
    VirtualClock clock;
    test::RootDevService dev;
    DemoStore store;
    QTemporaryDir folders;
    QByteArray installer;
    test::CallLog log = std::make_shared<QStringList>();
    ScreensInstallerLauncher launcher;
    RecordingUrlLauncher urls;
    std::unique_ptr<test::SessionInstance> instance;
    std::unique_ptr<DesktopRuntime> runtime;
    QList<int> exits;
    QList<DesktopInstallProgress> phases;
    // Becomes null if the window is deleted elsewhere, and deleting null does nothing, so tests
    // that show no window need no special case.
    QPointer<QWidget> window;
};

// --- installUpdate -----------------------------------------------------------------------------

TEST_F(DesktopUpdateScreensTest, InstallingDownloadsLaunchesTheInstallerSilentlyAndQuits)
{
    publish(stateWith(infoWith(setupUrl(), digest())));
    runCoro(runtime->installUpdate());

    // Guards the indexing below. How many steps lie between the first and the last depends on how
    // the data arrives, so only the two ends are fixed.
    ASSERT_GE(phases.size(), 3);
    EXPECT_EQ(phases.first().phase, DesktopInstallPhase::downloading);
    EXPECT_EQ(phases.first().progress, 0.0);
    EXPECT_EQ(phases.last().phase, DesktopInstallPhase::launching);
    // The entry just before launching must be the completed download.
    EXPECT_EQ(phases[phases.size() - 2].progress, 1.0);
    ASSERT_EQ(launcher.starts.size(), 1);
    // The file name carries the raw latest version, plus sign included, under the temporary folder
    // given in SetUp(), with the platform's own separators.
    EXPECT_EQ(launcher.starts[0].first,
              QDir::toNativeSeparators(QDir(folders.path()).filePath(QStringLiteral("temp/norvash-update/norvash-setup-1.0.70+70.exe"))));
    EXPECT_EQ(launcher.starts[0].second, WindowsInstallerUpdater::silentSwitches);
    // One quit with code 0, which follows a successful start; the failure test below expects none.
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(runtime->isQuitting());
}

TEST_F(DesktopUpdateScreensTest, TwoQuickCallsStartOneDownload)
{
    publish(stateWith(infoWith(setupUrl(), digest())));
    bool firstDone = false;
    // The first call runs detached and is still under way when the second begins. The pointers are
    // parameters because a coroutine keeps its parameters, whereas captures would vanish with the
    // temporary lambda.
    launchDetached([](DesktopRuntime *r, bool *done) -> QCoro::Task<> {
        auto installing = r->installUpdate();
        co_await installing;
        *done = true;
    }(runtime.get(), &firstDone), QStringLiteral("first"));
    runCoro(runtime->installUpdate());
    // The detached call writes to a local variable, so the test waits for it to finish before it
    // leaves.
    ASSERT_TRUE(test::waitUntil([&firstDone] { return firstDone; }));
    EXPECT_EQ(downloads(), 1);
    EXPECT_EQ(launcher.starts.size(), 1);
}

TEST_F(DesktopUpdateScreensTest, WithoutAUsableDigestOrAddressNothingIsDownloaded)
{
    // 63 digits: the browser opens the address instead.
    publish(stateWith(infoWith(setupUrl(), digest().left(63))));
    runCoro(runtime->installUpdate());
    EXPECT_EQ(urls.opened(), QList<QUrl>{QUrl(setupUrl())});

    // Plain http off the loopback: neither download nor browser.
    publish(stateWith(infoWith(QStringLiteral("http://downloads.example.com/setup.exe"), digest())));
    runCoro(runtime->installUpdate());
    // Asking for the browser directly is refused for this address as well, so the one opened
    // address remains that of the first half.
    runtime->openUpdateDownload();
    EXPECT_EQ(urls.opened().size(), 1);
    EXPECT_EQ(downloads(), 0);
    // No change of progress at all: an installation that can't start doesn't pass through
    // downloading or failed.
    EXPECT_TRUE(phases.isEmpty());
}

TEST_F(DesktopUpdateScreensTest, AFailedInstallationShowsItsMessageAndLeavesTheUpdateStateAlone)
{
    // The digest is taken here, while `installer` still holds the original bytes, so the file
    // swapped in by the last case can't match it.
    const DesktopUpdateState published = stateWith(infoWith(setupUrl(), digest()), DesktopUpdateResultType::required);
    struct Case {
        const char *name;
        std::exception_ptr launchFailure;
        // Empty means that the original installer is served.
        QByteArray served;
        QString message;
    };
    // The message of a DesktopInstallException reaches the user word for word. Another exception
    // is replaced by a general sentence, so "no such program" doesn't appear. In the third case
    // the launcher would succeed, and the digest of the 1000 bytes is what stops the installation.
    const QList<Case> cases{
        {"this system installs through its package manager",
         std::make_exception_ptr(DesktopInstallException(PackageManagedInstallerLauncher::message)), {},
         PackageManagedInstallerLauncher::message},
        {"the installer does not start", std::make_exception_ptr(std::runtime_error("no such program")), {},
         QStringLiteral("업데이트를 설치하지 못했어요. 잠시 후 다시 시도해 주세요.")},
        {"another file came", nullptr, QByteArray(1000, 'x'), WindowsInstallerUpdater::digestMessage},
    };
    // Kept because the loop overwrites `installer`, which the service reads from.
    const QByteArray original = installer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        launcher.failure = c.launchFailure;
        installer = c.served.isEmpty() ? original : c.served;
        publish(published);
        runCoro(runtime->installUpdate());
        EXPECT_EQ(progress().phase, DesktopInstallPhase::failed);
        EXPECT_EQ(progress().message, c.message);
        // Compares the whole state, so a failed installation shows in the progress slot alone and
        // the update stays required.
        EXPECT_EQ(runtime->updateState().value(), published);
        EXPECT_TRUE(exits.isEmpty());
    }
    // From failed a new attempt downloads anew.
    launcher.failure = nullptr;
    installer = original;
    // The loop has already fetched the file, so the new attempt is measured against the count so
    // far.
    const int before = downloads();
    runCoro(runtime->installUpdate());
    EXPECT_EQ(downloads(), before + 1);
    EXPECT_EQ(exits, QList<int>{0});
}

// --- banner ------------------------------------------------------------------------------------

struct BannerLog {
    int opens = 0;
    int dismissals = 0;
    int checks = 0;
    int installs = 0;

    // The actions capture this object, so it has to outlive the banner that keeps them; the
    // fixture does this by deleting the window in TearDown().
    DesktopUpdateBannerActions actions()
    {
        DesktopUpdateBannerActions out;
        out.openDownload = [this] { ++opens; };
        // The co_return without a co_await makes the lambda a coroutine that finishes at once, so
        // the banner has nothing to wait for.
        out.dismiss = [this]() -> QCoro::Task<> {
            ++dismissals;
            co_return;
        };
        out.checkAgain = [this]() -> QCoro::Task<> {
            ++checks;
            co_return;
        };
        out.install = [this]() -> QCoro::Task<> {
            ++installs;
            co_return;
        };
        return out;
    }
};

// Shows one banner over two slots and a log of its actions, without a runtime. The actions merely
// count, so the state changes when a test sets it and not because a button was pressed.
class DesktopUpdateBannerTest : public testing::Test {
protected:
    void SetUp() override
    {
        registerAppFonts();
        // Stated outright because the setting is process-wide and the other fixture turns it on.
        UrlLauncher::setServiceLoopbackHttpAllowed(false);
        window = new QWidget;
        window->resize(1000, 640);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        banner = new DesktopUpdateBanner(states, progress, log.actions());
        layout->addWidget(banner);
        // The stretch takes the remaining height, so the banner keeps its own height at the top of
        // the window.
        layout->addStretch(1);
        followAppFontSize(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override { delete window.data(); }

    QWidget *strip() const { return banner->strip(); }
    QString message() const { return strip() ? textOf(strip(), QStringLiteral("desktop-update-message")) : QString(); }
    void click(QPushButton *button)
    {
        // A failed assertion leaves this helper alone and the calling test goes on, but the null
        // button is not clicked.
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QColor backgroundOf(QWidget *widget) const
    {
        // Reads a pixel near the corner, where it meets the strip's fill rather than its text. The
        // callers process events first so that the layout is settled.
        return widget->grab().toImage().pixelColor(2, 2);
    }
    QString save(const QString &name) { return test::saveRootScreen(window, name); }
    bool dialogShown() const
    {
        // A window that has no dialog host counts as showing no dialog.
        DialogHost *host = DialogHost::of(window);
        return host && host->count() > 0;
    }

    const QString valid = QStringLiteral("https://downloads.example.com/norvash-setup.exe");
    // The form of a digest is enough here, since the fixture downloads nothing.
    const QString digest = QString(64, u'a');
    // The banner reads both slots, so they have to outlive it; TearDown() deletes the window
    // before the members go.
    DesktopUpdateStateSlot states;
    DesktopInstallProgressSlot progress;
    BannerLog log;
    QPointer<QWidget> window;
    DesktopUpdateBanner *banner = nullptr;
};

TEST_F(DesktopUpdateBannerTest, AnAvailableUpdateOffersTheUpdateAndTheDismissal)
{
    // Without an update the banner hides itself and takes no room in the layout.
    EXPECT_FALSE(banner->isVisible());

    states.set(stateWith(infoWith(valid, digest)));
    ASSERT_NE(strip(), nullptr);
    EXPECT_EQ(strip()->objectName(), QStringLiteral("desktop-update-available"));
    EXPECT_EQ(message(), QStringLiteral("새 버전 1.0.70 (70)이 나왔어요."));
    // With a valid digest and address the main button offers the installation. Without the digest,
    // further down, the same button reads as a download and opens the address without asking.
    EXPECT_EQ(buttonLabels(strip()), (QStringList{QStringLiteral("지금 업데이트"), QStringLiteral("닫기")}));
    QApplication::processEvents();
    EXPECT_EQ(backgroundOf(strip()), QColor::fromRgba(0xFFFEEFE1));
    save(QStringLiteral("update-banner-available"));

    click(buttonIn(strip(), QStringLiteral("desktop-update-dismiss")));
    // The action is called once. The strip isn't expected to vanish, because the log leaves the
    // state as it is.
    EXPECT_EQ(log.dismissals, 1);

    // Only an address: the browser.
    states.set(stateWith(infoWith(valid, QString())));
    EXPECT_EQ(buttonLabels(strip()), (QStringList{QStringLiteral("다운로드"), QStringLiteral("닫기")}));
    click(buttonIn(strip(), QStringLiteral("desktop-update-download")));
    EXPECT_EQ(log.opens, 1);
    EXPECT_EQ(log.installs, 0);

    // Notifications off or dismissed: nothing at all.
    DesktopUpdateState off = stateWith(infoWith(valid, digest));
    off.notificationsEnabled = false;
    states.set(off);
    EXPECT_EQ(strip(), nullptr);
    EXPECT_FALSE(banner->isVisible());
    DesktopUpdateState dismissed = stateWith(infoWith(valid, digest));
    dismissed.dismissed = true;
    states.set(dismissed);
    EXPECT_EQ(strip(), nullptr);
}

TEST_F(DesktopUpdateBannerTest, TheUpdateIsConfirmedFirst)
{
    states.set(stateWith(infoWith(valid, digest)));
    // Presses the main button and waits for the confirmation, which need not be on screen when the
    // click returns.
    const auto ask = [this] {
        click(buttonIn(strip(), QStringLiteral("desktop-update-download")));
        EXPECT_TRUE(test::waitUntil([this] { return dialogButton(window, QStringLiteral("desktop-update-install-confirm")); }));
    };
    ask();
    DModalCard *card = openCard(window);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->titleText()->text(), QStringLiteral("1.0.70 (70) 버전으로 업데이트할까요?"));
    // Without a close button the ways to refuse are the cancel button and Escape, and both are
    // tried below.
    EXPECT_EQ(card->closeButton(), nullptr);
    EXPECT_EQ(textOf(card, QStringLiteral("desktop-update-install-body")), DesktopUpdateBanner::confirmBody);
    save(QStringLiteral("update-banner-confirm"));

    click(dialogButton(window, QStringLiteral("desktop-update-install-cancel")));
    // Waits for the dialog to go; otherwise the next ask() could find the confirm button of the
    // old one.
    ASSERT_TRUE(test::waitUntil([this] { return !dialogShown(); }));
    ask();
    QTest::keyClick(openCard(window), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([this] { return !dialogShown(); }));
    EXPECT_EQ(log.installs, 0);

    ask();
    click(dialogButton(window, QStringLiteral("desktop-update-install-confirm")));
    ASSERT_TRUE(test::waitUntil([this] { return log.installs == 1; }));
}

TEST_F(DesktopUpdateBannerTest, AnInstallationShowsItsProgressWithoutButtons)
{
    states.set(stateWith(infoWith(valid, digest)));
    // The members are the phase, the fraction and the message. A fraction of 0.375 is 37.5 %,
    // shown rounded as 38 %, while the bar keeps the finer step of 375.
    progress.set({DesktopInstallPhase::downloading, 0.375, std::nullopt});
    ASSERT_NE(strip(), nullptr);
    EXPECT_EQ(strip()->objectName(), QStringLiteral("desktop-update-installing"));
    EXPECT_EQ(message(), QStringLiteral("새 버전 1.0.70 (70)을 받는 중 38%"));
    EXPECT_TRUE(buttonLabels(strip()).isEmpty());
    auto *bar = strip()->findChild<QProgressBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 375);
    save(QStringLiteral("update-banner-installing"));

    // Without a fraction the text drops the percentage, and the bar gets a maximum of 0, which
    // QProgressBar draws as a busy indicator.
    progress.set({DesktopInstallPhase::downloading, std::nullopt, std::nullopt});
    EXPECT_EQ(message(), QStringLiteral("새 버전 1.0.70 (70)을 받는 중"));
    EXPECT_EQ(strip()->findChild<QProgressBar *>()->maximum(), 0);

    progress.set({DesktopInstallPhase::launching, std::nullopt, std::nullopt});
    EXPECT_EQ(message(), QStringLiteral("설치를 시작해요. 노르바시가 잠깐 닫혔다가 다시 열려요."));
    EXPECT_EQ(strip()->findChild<QProgressBar *>()->maximum(), 0);
}

TEST_F(DesktopUpdateBannerTest, ARequiredUpdateCannotBeClosed)
{
    states.set(stateWith(infoWith(valid, digest), DesktopUpdateResultType::required));
    EXPECT_EQ(strip()->objectName(), QStringLiteral("desktop-update-required"));
    EXPECT_EQ(message(), QStringLiteral("현재 버전은 지원이 끝났어요. 안전한 사용을 위해 1.0.70 (70) 버전으로 업데이트해 주세요."));
    // The list has a single entry, so there is no button to dismiss a required update.
    EXPECT_EQ(buttonLabels(strip()), QStringList{QStringLiteral("지금 업데이트")});
    QApplication::processEvents();
    const QColor background = backgroundOf(strip());
    // Asks for a tint and not an exact colour: full red with green below 245 rules out a white
    // strip.
    EXPECT_EQ(background.red(), 255);
    EXPECT_LT(background.green(), 245);
    EXPECT_EQ(strip()->findChild<KoreanWordText *>(QStringLiteral("desktop-update-message"))->grab().toImage().width() > 0, true);
    save(QStringLiteral("update-banner-required"));

    // No valid address: only the check.
    states.set(stateWith(infoWith(QStringLiteral("http://downloads.example.com/setup.exe"), digest),
                         DesktopUpdateResultType::required));
    // Plain http to a host off the loopback is no usable address, so even with a valid digest
    // neither the installation nor the browser is offered.
    EXPECT_EQ(message(), QStringLiteral("현재 버전은 지원이 끝났지만 다운로드 주소를 확인하지 못했어요. 다시 확인하거나 "
                                        "노르바시 고객지원에 문의해 주세요."));
    EXPECT_EQ(buttonLabels(strip()), QStringList{QStringLiteral("다시 확인")});
    click(buttonIn(strip(), QStringLiteral("desktop-update-retry")));
    EXPECT_EQ(log.checks, 1);
}

TEST_F(DesktopUpdateBannerTest, AFailedInstallationOffersTheBrowserAndAnotherTry)
{
    states.set(stateWith(infoWith(valid, digest)));
    // The message of the failure takes the place of the announcement, while the strip keeps its
    // name for an available update.
    progress.set({DesktopInstallPhase::failed, std::nullopt, WindowsInstallerUpdater::digestMessage});
    EXPECT_EQ(strip()->objectName(), QStringLiteral("desktop-update-available"));
    EXPECT_EQ(message(), WindowsInstallerUpdater::digestMessage);
    EXPECT_EQ(buttonLabels(strip()),
              (QStringList{QStringLiteral("직접 받기"), QStringLiteral("다시 시도"), QStringLiteral("닫기")}));
    QApplication::processEvents();
    EXPECT_EQ(backgroundOf(strip()).red(), 255);
    save(QStringLiteral("update-banner-failed"));

    // The browser opens at once, whereas another try goes through the confirmation again.
    click(buttonIn(strip(), QStringLiteral("desktop-update-browser")));
    EXPECT_EQ(log.opens, 1);
    click(buttonIn(strip(), QStringLiteral("desktop-update-download")));
    ASSERT_TRUE(test::waitUntil([this] { return dialogButton(window, QStringLiteral("desktop-update-install-confirm")); }));
    click(dialogButton(window, QStringLiteral("desktop-update-install-confirm")));
    ASSERT_TRUE(test::waitUntil([this] { return log.installs == 1; }));

    // A failure that brings no message gets a general sentence instead of an empty strip.
    progress.set({DesktopInstallPhase::failed, std::nullopt, std::nullopt});
    EXPECT_EQ(message(), QStringLiteral("업데이트를 설치하지 못했어요."));
}

// --- dialog host -------------------------------------------------------------------------------

class DesktopUpdateDialogHostTest : public testing::Test {
protected:
    // The window and its layout come before makeHost(), which adds the host to that layout.
    void SetUp() override
    {
        registerAppFonts();
        window = new QWidget;
        window->resize(1000, 640);
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        makeHost();
        followAppFontSize(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override { delete window.data(); }

    // Replaces the host but leaves `requests` as it is, so a test can see what a host without a
    // history does with a request that is already there. On the first call the pointer is null and
    // the delete does nothing.
    void makeHost()
    {
        delete host.data();
        auto *child = new QWidget;
        child->setObjectName(QStringLiteral("host-child"));
        host = new DesktopUpdateDialogHost(
            &requests,
            [this](QString version) -> QCoro::Task<> {
                // Notes how many dialogs are open at this moment. A 0 at the end, as in "seen
                // 1.0.70+70 0", shows that the version was marked before its dialog appeared.
                events << QStringLiteral("seen %1 %2").arg(version).arg(dialogs());
                co_return;
            },
            [this]() -> QCoro::Task<> {
                events << QStringLiteral("update");
                co_return;
            },
            child);
        layout->addWidget(host);
        host->show();
    }
    int dialogs() const
    {
        DialogHost *dialogHost = DialogHost::of(window);
        return dialogHost ? dialogHost->count() : 0;
    }
    // The sequence number tells requests apart, since the version is the same in all of them. The
    // dialog shows the version and the notes, so address and digest stay empty.
    void post(int sequence, QString notes = QStringLiteral("고쳤어요"))
    {
        requests.set(DesktopUpdateDialogRequest{sequence, infoWith(QString(), QString(), std::move(notes))});
    }
    bool waitForDialog() { return test::waitUntil([this] { return dialogButton(window, QStringLiteral("desktop-update-dialog-now")); }); }
    // Both conditions are needed: the card has to be gone and the host has to have finished with
    // the request.
    bool waitClosed() { return test::waitUntil([this] { return dialogs() == 0 && !host->isShowing(); }); }
    void press(const QString &key)
    {
        QPushButton *button = dialogButton(window, key);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    DesktopUpdateDialogRequestSlot requests;
    QPointer<QWidget> window;
    QVBoxLayout *layout = nullptr;
    QPointer<DesktopUpdateDialogHost> host;
    // One list for both callbacks, so the order between marking as seen and updating is tested
    // too.
    QStringList events;
};

TEST_F(DesktopUpdateDialogHostTest, ShowsEachRequestOnceAfterMarkingItSeen)
{
    post(1, QStringLiteral("  고쳤어요\n빨라졌어요  "));
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(events, QStringList{QStringLiteral("seen 1.0.70+70 0")});
    DModalCard *card = openCard(window);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->titleText()->text(), QStringLiteral("새 버전이 나왔어요"));
    EXPECT_EQ(card->closeButton(), nullptr);
    // The notes lose their outer blanks but keep the line break inside, and an empty line parts
    // them from the version.
    EXPECT_EQ(textOf(card, QStringLiteral("desktop-update-dialog")),
              QStringLiteral("버전 1.0.70 (70)\n\n고쳤어요\n빨라졌어요"));
    test::saveRootScreen(window, QStringLiteral("update-dialog"));

    // A request that comes while it shows is shown next.
    post(2, QStringLiteral("   "));
    press(QStringLiteral("desktop-update-dialog-later"));
    // The number of events is checked too, because the button of the first dialog may still be
    // visible and would satisfy the wait on its own.
    ASSERT_TRUE(test::waitUntil([this] { return events.size() == 2 && dialogButton(window, QStringLiteral("desktop-update-dialog-now")); }));
    // Notes made of blanks count as none, so the version line stands alone.
    EXPECT_EQ(textOf(openCard(window), QStringLiteral("desktop-update-dialog")),
              QStringLiteral("버전 1.0.70 (70)"));
    press(QStringLiteral("desktop-update-dialog-now"));
    ASSERT_TRUE(waitClosed());
    // The same version is marked twice because there were two requests. Choosing later adds no
    // entry, and choosing now adds the update.
    EXPECT_EQ(events, (QStringList{QStringLiteral("seen 1.0.70+70 0"), QStringLiteral("seen 1.0.70+70 0"),
                                   QStringLiteral("update")}));

    // The same request again: nothing.
    requests.set(std::nullopt);
    // The slot was emptied first, so this is a real change of its value, and the host still
    // ignores it because number 2 has been shown.
    post(2);
    // Nothing signals that a dialog stays away, so a fixed time has to pass before the check.
    QTest::qWait(50);
    EXPECT_EQ(dialogs(), 0);

    // A host made anew shows the pending request once more.
    makeHost();
    ASSERT_TRUE(waitForDialog());
    press(QStringLiteral("desktop-update-dialog-later"));
    ASSERT_TRUE(waitClosed());
    // Four entries: three marks and the one update from before.
    EXPECT_EQ(events.size(), 4);
    EXPECT_EQ(events.count(QStringLiteral("update")), 1);
}

// --- required-update gate ----------------------------------------------------------------------

class DesktopRequiredUpdateGateTest : public DesktopUpdateScreensTest {
protected:
    // Each test calls this itself, after SetUp(). The session is initialised before the root page
    // is built on it, and gate() and action() need `root` to be set.
    void showRoot()
    {
        runCoro(instance->session->initialize());
        root = new NorvashApp(*instance->client, *instance->session, *runtime, RootPages::standard(),
                              gateStore.gateStore());
        runtime->showRoot(root);
        runtime->mainWindow()->resize(1000, 640);
        runtime->mainWindow()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(runtime->mainWindow()));
        (void)QTest::qWaitForWindowActive(runtime->mainWindow());
    }
    // Null stands for a missing gate widget as well as for one without an overlay, so both read as
    // not covered.
    ModalOverlay *gate() const
    {
        auto *holder = root->findChild<DesktopRequiredUpdateGate *>();
        return holder ? holder->overlay() : nullptr;
    }
    QPushButton *action() const
    {
        auto *holder = root->findChild<DesktopRequiredUpdateGate *>();
        return holder ? holder->actionButton() : nullptr;
    }

    test::ScriptedGateStore gateStore;
    QPointer<NorvashApp> root;
};

TEST_F(DesktopRequiredUpdateGateTest, CoversTheSignInPageAndLaterDialogsUntilTheUpdateIsNoLongerRequired)
{
    showRoot();
    QWidget *mainWindow = runtime->mainWindow();
    ASSERT_TRUE(test::waitUntil([this] { return root->findChild<QWidget *>(QStringLiteral("desktop-auth-page")) != nullptr; }))
        << "no sign-in page";
    EXPECT_EQ(gate(), nullptr);

    publish(stateWith(infoWith(setupUrl(), digest()), DesktopUpdateResultType::required));
    // Read straight after publishing without a wait, so the gate has to appear as part of the
    // change itself.
    ASSERT_NE(gate(), nullptr);
    EXPECT_EQ(gate()->objectName(), QStringLiteral("desktop-update-required-gate"));
    // The overlay must fill the whole main window; a gap would leave the page below within reach.
    EXPECT_EQ(gate()->geometry(), mainWindow->rect());
    EXPECT_EQ(textOf(gate(), QStringLiteral("desktop-update-required-title")), QStringLiteral("새 버전으로 업데이트해 주세요"));
    EXPECT_EQ(textOf(gate(), QStringLiteral("desktop-update-required-body")),
              QStringLiteral("이 버전은 더 이상 쓸 수 없어요.\n기록은 그대로 남아 있어요."));
    ASSERT_NE(action(), nullptr);
    EXPECT_EQ(action()->text(), QStringLiteral("지금 업데이트"));
    // Asks the window for its focus widget and not the application, so the test works even if the
    // system never makes the window active.
    ASSERT_TRUE(test::waitUntil([this] { return runtime->mainWindow()->focusWidget() == action(); }))
        << (runtime->mainWindow()->focusWidget() ? runtime->mainWindow()->focusWidget()->objectName().toStdString() + " "
                + runtime->mainWindow()->focusWidget()->metaObject()->className() : std::string("none"))
        << " active " << runtime->mainWindow()->isActiveWindow();
    QApplication::processEvents();
    test::saveRootScreen(mainWindow, QStringLiteral("update-gate"));

    // A dialog opened later stays beneath it and takes no press.
    bool pressed = false;
    // Opens an ordinary dialog in the background. `pressed` turns true only if its button's
    // callback runs.
    launchDetached([](QWidget *context, bool *out) -> QCoro::Task<> {
        auto asking = showDModal<bool>(context, QStringLiteral("다른 창"), [out](ModalOverlay &) {
            DModalParts parts;
            parts.body = new KoreanWordText(QStringLiteral("아래에 열린 창"), TextRole::body);
            QWidget *ok = dFilledButton(QStringLiteral("확인"), [out] { *out = true; });
            ok->findChild<QPushButton *>()->setObjectName(QStringLiteral("later-dialog-ok"));
            parts.actions = {ok};
            return parts;
        });
        co_await std::move(asking);
    }(root, &pressed), QStringLiteral("later dialog"));
    ASSERT_TRUE(test::waitUntil([mainWindow] { return dialogButton(mainWindow, QStringLiteral("later-dialog-ok")); }));
    // Gives the event loop time to settle which widget lies on top before the point is tested.
    QTest::qWait(20);
    QPushButton *below = dialogButton(mainWindow, QStringLiteral("later-dialog-ok"));
    const QPoint at = below->mapTo(mainWindow, below->rect().center());
    // childAt() returns the topmost widget at the point, so getting the dialog's button would mean
    // that it lies above the gate.
    EXPECT_EQ(mainWindow->childAt(at) == below, false);
    // Presses whatever lies on top, as a real pointer would, with the point mapped into that
    // widget. Sending the click to the dialog's button directly would bypass the stacking that is
    // under test.
    QTest::mouseClick(mainWindow->childAt(at) ? mainWindow->childAt(at) : mainWindow, Qt::LeftButton, {},
                      mainWindow->childAt(at) ? mainWindow->childAt(at)->mapFrom(mainWindow, at) : at);
    EXPECT_FALSE(pressed);
    // The new dialog must not keep the focus either, or its button could be reached from the
    // keyboard.
    EXPECT_TRUE(test::waitUntil([this] { return runtime->mainWindow()->focusWidget() == action(); }))
        << (runtime->mainWindow()->focusWidget() ? runtime->mainWindow()->focusWidget()->objectName().toStdString() + " "
                + runtime->mainWindow()->focusWidget()->metaObject()->className() : std::string("none"));

    // The button follows the installation and the feed.
    runtime->installProgress().set({DesktopInstallPhase::downloading, 0.5, std::nullopt});
    EXPECT_EQ(action()->text(), QStringLiteral("업데이트 준비 중…"));
    EXPECT_FALSE(action()->isEnabled());
    // A failure makes the button usable again for another try; its message doesn't appear on the
    // button.
    runtime->installProgress().set({DesktopInstallPhase::failed, std::nullopt, QStringLiteral("실패")});
    EXPECT_EQ(action()->text(), QStringLiteral("지금 업데이트"));
    publish(stateWith(infoWith(setupUrl(), QString()), DesktopUpdateResultType::required));
    // With an address but no digest the button leads to the browser. With neither, further down, a
    // new check is all that is left.
    EXPECT_EQ(action()->text(), QStringLiteral("업데이트 받기"));
    QTest::mouseClick(action(), Qt::LeftButton);
    EXPECT_EQ(urls.opened(), QList<QUrl>{QUrl(setupUrl())});
    publish(stateWith(infoWith(QString(), QString()), DesktopUpdateResultType::required));
    EXPECT_EQ(action()->text(), QStringLiteral("다시 확인"));

    // A check that no longer finds it required lifts it.
    publish(stateWith(infoWith(setupUrl(), digest()), DesktopUpdateResultType::available));
    // The info still names a newer version, so it is the result, no longer required, that removes
    // the gate.
    EXPECT_EQ(gate(), nullptr);
}

} // namespace
} // namespace norvash
