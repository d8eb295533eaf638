// The program's own root, gates and shell against the development service
// running as its own process: a newcomer signs up, agrees to the documents
// and reaches the shell, then writes, imports and finds the first records;
// an administrator's temporary password leads through the required change;
// an announced update downloads and ends with this system's message.
#include "DevServiceProcess.h"
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "api/SecretLogGuard.h"
#include "desktop/consent/ConsentPage.h"
#include "desktop/consent/LegalConsentChecklist.h"
#include "desktop/records/AllRecordsList.h"
#include "desktop/records/AllRecordsPage.h"
#include "desktop/records/CoreRecordDetailDialog.h"
#include "desktop/root/GateStore.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/root/RootPages.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/textentry/TextEntryPage.h"
#include "desktop/updates/InstallerLauncher.h"
#include "desktop/updates/WindowsInstallerUpdater.h"
#include "domain/Entities.h"
#include "platform/UrlLauncher.h"
#include "shared/imports/CallImportDialog.h"
#include "shared/imports/ChatImportPreviewScreen.h"
#include "shared/imports/ImportPreviewControls.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "support/ImportFiles.h"
#include "support/RecordsListClicks.h"
#include "ui/DialogHost.h"
#include "ui/PhoneKit.h"
#include "ui/KoreanWordText.h"
#include "ui/AppTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

// Each test signs this address up anew in a service process of its own. The address is also what
// the process's printed lines are searched by, to find the code or temporary password meant for
// it.
const QString kDevServiceEndToEndEmail = QStringLiteral("newcomer@school.kr");
const QString kDevServiceEndToEndPassword = QStringLiteral("first-s3cr3t");
const QString kNewPassword = QStringLiteral("second-s3cr3t");

// A test creates the service process, calls `start`, and then drives the real window with mouse
// and keyboard events. Helpers with ASSERT checks return void, since such a check only leaves the
// function it stands in; helpers whose outcome the test itself must check return a value. Waiting
// is done by polling for what is visible, because pages follow the session's state with a delay.
class DevServiceEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { registerAppFonts(); }

    void TearDown() override
    {
        if (instance && instance->session->status() == SessionStatus::signedIn)
            runCoro(instance->session->signOut());
        // The runtime goes before the instance, because it and the root page were built with
        // references to the instance's session and client.
        runtime.reset();
        instance.reset();
        // The permission is static and `updateFeed` turns it on, so it is withdrawn here before
        // another test runs in the same process.
        UrlLauncher::setServiceLoopbackHttpAllowed(false);
    }

    // The program against the running service, in a 1280 × 800 window.
    void start(test::DevServiceProcess &process)
    {
        const QString baseUrl = process.baseUrl();
        ASSERT_FALSE(baseUrl.isEmpty());
        instance = std::make_unique<test::SessionInstance>(baseUrl, Clock::system());
        DesktopRuntimeDeps deps;
        // Downloads then land in the test's own folder, where the update tests look for the
        // installer, and disappear with it.
        if (temporary.isValid())
            deps.temporaryFolder = [this] { return temporary.path(); };
        runtime = std::make_unique<DesktopRuntime>(session(), false, std::move(deps));
        runCoro(runtime->initialize());
        // The root is handed to the runtime to show and is kept here only as a QPointer. It turns
        // null when the page is destroyed, which is why the lookups below check it first.
        root = new NorvashApp(*instance->client, session(), *runtime, RootPages::standard(), GateStore::standard());
        runtime->showRoot(root);
        runtime->mainWindow()->resize(1280, 800);
        // Simulated clicks need a window that is really on screen, so the exposure is awaited
        // before the session starts and the first page is looked for.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(runtime->mainWindow()));
        runCoro(session().initialize());
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-auth-page")); }, 20s));
    }

    SessionCoordinator &session() { return *instance->session; }

    // Searches below the root page only and gives the first match, visible or not. `shown` adds
    // the visibility check, and `inWindow` covers dialogs, which belong to the window.
    template<typename T = QWidget>
    T *named(const QString &name) const
    {
        return root ? root->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        QWidget *widget = named(name);
        return widget && widget->isVisible();
    }

    void type(const QString &name, const QString &text)
    {
        auto *edit = named<QLineEdit>(name);
        ASSERT_NE(edit, nullptr) << name.toStdString();
        QTest::mouseClick(edit, Qt::LeftButton);
        // Select all and delete, so that the typed text replaces what the field held, such as an
        // address left from an earlier sign-in.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    void click(const QString &name)
    {
        auto *target = named(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isEnabled()) << name.toStdString();
        // Clicks a third of the way across at half the height: a target of 300 × 40 is hit at
        // (100, 20). `press` aims at the centre instead.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(target->width() / 3, target->height() / 2));
    }
    void screen(const QString &name) { test::saveRootScreen(runtime->mainWindow(), QStringLiteral("e2e-") + name); }

    // The same submit button serves two steps: the first click asks for the code, the second sends
    // code and password. The code is read from the service's output, where a person would read it
    // in a mail.
    void signUpThroughPage(test::DevServiceProcess &process)
    {
        click(QStringLiteral("desktop-email-signup"));
        type(QStringLiteral("desktop-signup-email"), kDevServiceEndToEndEmail);
        click(QStringLiteral("desktop-email-signup-submit"));
        const QString code = process.valueAfter(QStringLiteral("sign-up code for"), kDevServiceEndToEndEmail);
        ASSERT_FALSE(code.isEmpty());
        // The code is known only at run time, so it is registered as a secret as soon as it is
        // read and before it is typed anywhere.
        test::addSecret(code);
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-signup-code")); }, 20s));
        type(QStringLiteral("desktop-signup-code"), code);
        type(QStringLiteral("desktop-signup-password"), kDevServiceEndToEndPassword);
        type(QStringLiteral("desktop-signup-confirmation"), kDevServiceEndToEndPassword);
        screen(QStringLiteral("sign-up"));
        click(QStringLiteral("desktop-email-signup-submit"));
        // Ends once the session is signed in. Which page comes next, consent or shell, is for the
        // caller to wait for.
        ASSERT_TRUE(waitUntil([this] { return session().status() == SessionStatus::signedIn; }, 20s));
    }

    // The consent page with its three rows; "모두 동의", then "동의하고 시작하기".
    void agreeThroughPage()
    {
        ASSERT_TRUE(waitUntil([this] { return consentShown(); }, 20s));
        QStringList rows;
        // Visible rows are collected by name and counted afterwards, so a missing row fails the
        // expectation without stopping the sign-up half way.
        for (const QString &wire : {QStringLiteral("terms"), QStringLiteral("privacy"), QStringLiteral("ai_notice")})
            if (shown(QStringLiteral("consent-row-") + wire))
                rows.append(wire);
        EXPECT_EQ(rows.size(), 3);
        // This notice is for documents that changed, which cannot be the case for an account that
        // has agreed to nothing yet.
        EXPECT_FALSE(shown(QStringLiteral("consent-changed-notice")));
        screen(QStringLiteral("consent"));
        click(QStringLiteral("consent-all"));
        click(QStringLiteral("consent-agree"));
    }

    // Looks the page up by type and requires it to be visible, so a page that was built but is
    // hidden does not count.
    bool consentShown() const
    {
        auto *page = root ? root->findChild<ConsentPage *>() : nullptr;
        return page && page->isVisible();
    }

    // The service's password checks and the account's first sync take many
    // seconds in a sanitizer build on a machine loaded beyond its cores.
    bool reachesShell()
    {
        return waitUntil([this] { return shown(QStringLiteral("desktop-nav-0")); }, 90s);
    }

    void signInThroughPage(const QString &password)
    {
        // The wait lets this follow directly on `signOut` or on a password reset, while the login
        // form may still be on its way.
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-login-email")); }, 20s));
        type(QStringLiteral("desktop-login-email"), kDevServiceEndToEndEmail);
        type(QStringLiteral("desktop-login-password"), password);
        click(QStringLiteral("desktop-login-submit"));
    }

    void signOut()
    {
        // Signs out through the session and not through a menu; the wait then shows that the root
        // followed the change back to the sign-in page.
        runCoro(session().signOut());
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-auth-page")); }, 20s));
    }

    // The announced update's installer and feed; `digest` replaces the SHA-256.
    QStringList updateFeed(const QString &digest = QString())
    {
        // The service's installer address is plain http on the loopback.
        UrlLauncher::setServiceLoopbackHttpAllowed(true);
        // The installer is 512 × 1024 = 524288 bytes of one letter. It is never run; it only has
        // to be downloaded and have its digest checked.
        QFile installer(QDir(temporary.path()).filePath(QStringLiteral("norvash-setup-99.0.0.exe")));
        if (installer.open(QIODevice::WriteOnly))
            installer.write(QByteArray(512 * 1024, 'N'));
        installer.close();
        QFile feed(QDir(temporary.path()).filePath(QStringLiteral("feed.json")));
        // `%1` sits just before the closing brace. It becomes either nothing, which leaves the
        // feed without a `sha256` key, or a comma followed by the key and the given digest.
        if (feed.open(QIODevice::WriteOnly))
            feed.write(QStringLiteral(R"({"latest_version": "99.0.0+1", "min_supported_version": "0.0.0",
                "release_notes": "새 버전", "installer": "norvash-setup-99.0.0.exe"%1})")
                           .arg(digest.isEmpty() ? QString() : QStringLiteral(R"(, "sha256": "%1")").arg(digest))
                           .toUtf8());
        feed.close();
        // These are arguments for the service process. Because they are evaluated before the
        // process is constructed, both files are complete and closed by the time it starts.
        return {QStringLiteral("--update-feed"), feed.fileName()};
    }

    // After sign-in: the dialog is put off, the banner's "지금 업데이트" and
    // "업데이트" start the download; gives the banner's last message.
    QString updateThroughBanner()
    {
        // Searches the whole window, since the dialogs are not below the root page, and skips
        // hidden buttons of the same name.
        const auto dialogButton = [this](const QString &key) -> QPushButton * {
            for (QPushButton *button : runtime->mainWindow()->findChildren<QPushButton *>(key))
                if (button->isVisible())
                    return button;
            return nullptr;
        };
        // Each step that does not happen returns its own short text. The caller compares the
        // result with the expected message, so a failed comparison names the step that was
        // missing.
        if (!waitUntil([&] { return dialogButton(QStringLiteral("desktop-update-dialog-later")); }, 20s))
            return QStringLiteral("no dialog");
        QTest::mouseClick(dialogButton(QStringLiteral("desktop-update-dialog-later")), Qt::LeftButton);
        if (!waitUntil([this] { return shown(QStringLiteral("desktop-update-available")); }, 20s))
            return QStringLiteral("no banner");
        screen(QStringLiteral("update-banner"));
        if (!waitUntil([&] { return dialogButton(QStringLiteral("desktop-update-download")); }))
            return QStringLiteral("no update button");
        QTest::mouseClick(dialogButton(QStringLiteral("desktop-update-download")), Qt::LeftButton);
        if (!waitUntil([&] { return dialogButton(QStringLiteral("desktop-update-install-confirm")); }))
            return QStringLiteral("no confirmation");
        QTest::mouseClick(dialogButton(QStringLiteral("desktop-update-install-confirm")), Qt::LeftButton);
        if (!waitUntil([this] { return shown(QStringLiteral("desktop-update-installing")); }, 20s))
            return QStringLiteral("no progress");
        screen(QStringLiteral("update-downloading"));
        // Both update tests end in the failed phase, the one with the right installer too, because
        // this system leaves installing to its package manager. What tells them apart is the
        // message.
        if (!waitUntil([this] { return runtime->installProgress().value().phase == DesktopInstallPhase::failed; }, 30s))
            return QStringLiteral("did not end");
        // Lets queued events run, so that the label has taken over the final message before it is
        // read.
        QApplication::processEvents();
        screen(QStringLiteral("update-ended"));
        auto *message = named<KoreanWordText>(QStringLiteral("desktop-update-message"));
        return message ? message->text() : QString();
    }

    // A shown widget of that name anywhere in the window, its dialogs included.
    template<typename T = QWidget>
    T *inWindow(const QString &name) const
    {
        QMainWindow *window = runtime ? runtime->mainWindow() : nullptr;
        if (!window)
            return nullptr;
        // Several widgets may carry the same name, for instance an old one that is still hidden,
        // so the first visible one is taken and not the first found.
        for (T *found : window->findChildren<T *>(name))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    // Reports a missing or disabled target as false, so that a lookup can be passed in directly
    // and the test asserts on the result.
    bool press(QWidget *target)
    {
        if (!target || !target->isEnabled())
            return false;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        return true;
    }
    int dialogs() const { return DialogHost::of(runtime->mainWindow())->count(); }

    DesktopShell *shell() const { return root ? root->findChild<DesktopShell *>() : nullptr; }
    AllRecordsPage *recordsPage() const
    {
        // Null also when the page exists but is not visible, so a non-null result means that the
        // records are on screen.
        auto *page = root ? root->findChild<AllRecordsPage *>() : nullptr;
        return page && page->isVisible() ? page : nullptr;
    }

    // Files dropped on the window, as from the file manager.
    void dropFile(const QString &path)
    {
        // The data may live on the stack because `sendEvent` delivers each event before it
        // returns. The enter event comes first and must be accepted, as in a real drag, where the
        // window would otherwise not be offered the drop.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QWidget *window = runtime->mainWindow();
        const QPoint at(window->width() / 2, window->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }

    // Declared first and so destroyed last, after the runtime that writes its downloads here.
    QTemporaryDir temporary;
    std::unique_ptr<test::SessionInstance> instance;
    std::unique_ptr<DesktopRuntime> runtime;
    QPointer<NorvashApp> root;
};

TEST_F(DevServiceEndToEndTest, ANewcomerAgreesOnceAndThenGoesStraightToTheShell)
{
    test::DevServiceProcess process({});
    start(process);
    screen(QStringLiteral("sign-in"));
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    screen(QStringLiteral("shell"));

    // The agreement is on record: the next sign-in shows no consent page.
    signOut();
    bool consentSeen = false;
    // Looks at the consent page on every change of the session, so a page that appears briefly and
    // gives way to the shell is noticed as well. The lambda holds a local by reference and is
    // disconnected before the test can leave.
    const auto watch = QObject::connect(&session(), &SessionCoordinator::changed, root,
                                        [&] { consentSeen = consentSeen || consentShown(); });
    signInThroughPage(kDevServiceEndToEndPassword);
    const bool reached = reachesShell();
    QObject::disconnect(watch);
    ASSERT_TRUE(reached);
    EXPECT_FALSE(consentSeen || consentShown());
    EXPECT_FALSE(session().passwordMustChange());
    screen(QStringLiteral("shell-again"));
}

// A PC chat export whose three messages were all sent at `at`.
QByteArray newcomerChatExport(const QDateTime &at)
{
    // All three messages share one time. Passing the current time makes the imported record belong
    // to today.
    return test::pcChatExport(QStringLiteral("김민준 엄마"), at,
                              {{QStringLiteral("김민준 엄마"), QStringLiteral("선생님 안녕하세요")},
                               {QStringLiteral("박지훈"), QStringLiteral("네 어머님 안녕하세요")},
                               {QStringLiteral("김민준 엄마"), QStringLiteral("민준이가 요즘 숙제를 힘들어해요")}});
}

// The first records of a new account: a run of its own.
class NewcomerRecordsEndToEndTest : public DevServiceEndToEndTest {};

TEST_F(NewcomerRecordsEndToEndTest, TheFirstThreeRecordsAreListedUnderTodayAndOpen)
{
    // The chat export and the recording are written to this folder, so nothing after this would
    // work without it.
    ASSERT_TRUE(temporary.isValid());
    // The draft streams in pieces far enough apart to be seen.
    test::DevServiceProcess process({QStringLiteral("--ai-delay-ms"), QStringLiteral("150")});
    start(process);
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    // The class list as the roster would have it.
    RepositorySet &repositories = *session().repositories();
    runCoro(repositories.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}));
    runCoro(repositories.students().put(
        StudentEntity{QStringLiteral("st-7"), QStringLiteral("c1"), QStringLiteral("김민준"), 7}));
    runCoro(repositories.students().put(
        StudentEntity{QStringLiteral("st-2"), QStringLiteral("c1"), QStringLiteral("이서연"), 2}));
    // The entities are put in through the repositories, but the pages read their class list from
    // this store. Going on before both have arrived could open a picker without the student.
    ASSERT_TRUE(waitUntil([] { return DemoStore::instance().students().size() == 2; }, 20s));

    // "기록": nothing yet.
    ASSERT_TRUE(press(named(QStringLiteral("desktop-nav-2"))));
    // Waits until loading is over, since a list that is still loading is empty too and would make
    // the next check meaningless.
    ASSERT_TRUE(waitUntil([this] { return recordsPage() && recordsPage()->listState() != u"loading"; }, 20s));
    EXPECT_TRUE(recordsPage()->shownItems().isEmpty());
    screen(QStringLiteral("records-empty"));

    // "쓰기" → "글로 상담 입력": a note for 김민준 with the AI's draft.
    QWidget *write = inWindow<QPushButton>(QStringLiteral("desktop-record-write"));
    // The page offers writing through either of two buttons; whichever is visible is pressed. When
    // neither is, `press` gets null and the assertion fails.
    ASSERT_TRUE(press(write ? write : inWindow<QPushButton>(QStringLiteral("desktop-record-write-button"))));
    ASSERT_TRUE(waitUntil([this] { return inWindow(QStringLiteral("desktop-write-counsel")) != nullptr; }));
    ASSERT_TRUE(press(inWindow(QStringLiteral("desktop-write-counsel"))));
    ASSERT_TRUE(waitUntil([this] { return inWindow<TextEntryPage>(QStringLiteral("desktop-text-entry-page")) != nullptr; }, 20s));
    // A QPointer, because the page may be destroyed when the note is saved. The wait after saving
    // accepts both a page that is gone and one that is hidden.
    QPointer<TextEntryPage> entry = inWindow<TextEntryPage>(QStringLiteral("desktop-text-entry-page"));
    // The menu just used has to be closed before the page behind it is clicked. The same wait
    // follows the student picker.
    ASSERT_TRUE(waitUntil([this] { return dialogs() == 0; }));
    ASSERT_TRUE(press(entry->findChild<QWidget *>(QStringLiteral("desktop-text-entry-student"))));
    ASSERT_TRUE(waitUntil([this] { return inWindow(QStringLiteral("김민준 · 7번")) != nullptr; }));
    ASSERT_TRUE(press(inWindow<QAbstractButton>(QStringLiteral("김민준 · 7번"))));
    ASSERT_TRUE(waitUntil([&entry] { return entry->studentLabel().startsWith(u"김민준 · 7번"); }));
    ASSERT_TRUE(waitUntil([this] { return dialogs() == 0; }));
    entry->rawField()->setFocus();
    // Korean arrives as committed input, as from an IME.
    entry->rawField()->insertPlainText(QStringLiteral("민준이와 숙제 이야기를 했다. 매일 조금씩 하기로 약속했다."));
    ASSERT_TRUE(press(entry->findChild<QWidget *>(QStringLiteral("desktop-text-entry-ai"))));
    // The service's suggestion is taken, or 학업 when it suggests none.
    ASSERT_TRUE(waitUntil([this] { return inWindow<AiDraftOptionsPanel>(QStringLiteral("ai-draft-options")) != nullptr; }));
    // A topic is chosen by hand only if none is preselected; pressing the chip without looking
    // could clear the service's own choice.
    if (inWindow<AiDraftOptionsPanel>(QStringLiteral("ai-draft-options"))->topics().isEmpty())
        ASSERT_TRUE(press(inWindow<ui::phone::PillChip>(QStringLiteral("ai-draft-topic-academic"))->pressable()));
    // The button shows by its look whether the options are complete, so that is polled before its
    // inner pressable part is clicked.
    ASSERT_TRUE(waitUntil([this] {
        auto *submit = inWindow<ui::phone::PrimaryButton>(QStringLiteral("ai-draft-options-submit"));
        return submit && submit->isActiveLook();
    }));
    ASSERT_TRUE(press(inWindow<ui::phone::PrimaryButton>(QStringLiteral("ai-draft-options-submit"))->pressable()));
    // Pieces show while the rest still comes.
    ASSERT_TRUE(waitUntil([&entry] {
        return entry && entry->stage() == _TextAiStage::summarizing && !entry->draftField()->toPlainText().isEmpty();
    }, 20s));
    screen(QStringLiteral("text-entry-streaming"));
    // Idle again means that the stream has ended, so the text read next is the whole draft and not
    // a part of it.
    ASSERT_TRUE(waitUntil([&entry] { return entry && entry->stage() == _TextAiStage::idle; }, 30s));
    const QString draft = entry->draftField()->toPlainText();
    EXPECT_FALSE(draft.trimmed().isEmpty());
    ASSERT_TRUE(press(entry->findChild<QPushButton *>(QStringLiteral("desktop-text-entry-save"))));
    ASSERT_TRUE(waitUntil([&entry] { return !entry || !entry->isVisible(); }, 20s));
    ASSERT_TRUE(waitUntil([this] { return recordsPage() && recordsPage()->shownItems().size() == 1; }, 20s));

    // A chat export dropped on the window, reviewed and saved.
    const QString chatPath = QDir(temporary.path()).filePath(QStringLiteral("KakaoTalk_Chat_김민준 엄마.txt"));
    {
        // The inner scope closes the file, and with that writes it out, before the drop makes the
        // program read it.
        QFile chat(chatPath);
        ASSERT_TRUE(chat.open(QIODevice::WriteOnly));
        chat.write(newcomerChatExport(QDateTime::currentDateTime()));
    }
    dropFile(chatPath);
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<ChatImportPreviewScreen *>(shell()->topPage()) != nullptr; }, 20s));
    QPointer<ChatImportPreviewScreen> review = qobject_cast<ChatImportPreviewScreen *>(shell()->topPage());
    // The student is filled in only after the field has loaded its list, so both are awaited. The
    // choice itself is checked on the next line: the chat partner's name has to lead to student
    // `st-7`, not `st-2`.
    ASSERT_TRUE(waitUntil([&review] { return review && review->studentField()->isLoaded() && review->studentId(); }, 20s));
    EXPECT_EQ(review->studentId(), QStringLiteral("st-7"));
    screen(QStringLiteral("chat-review"));
    ASSERT_TRUE(press(review->findChild<QPushButton *>(QStringLiteral("import-preview-save"))));
    // The review is a page pushed on top of the shell; none left means that it was saved and
    // closed.
    ASSERT_TRUE(waitUntil([this] { return shell()->pushedPageCount() == 0; }, 20s));

    // A call recording dropped likewise; its dialog is saved as it opens.
    const QString callPath = QDir(temporary.path())
                                 .filePath(QStringLiteral("엄마_%1.wav")
                                               .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_HHmmss"))));
    // The file name carries the current time as yyMMdd_HHmmss, so a call at 10:00:00 on 5 March
    // 2026 ends in `_260305_100000.wav`. With the current time the call belongs to today, like the
    // other two records.
    ASSERT_TRUE(test::writeToneCall(callPath)) << "sox is missing; run scripts/setup.sh";
    dropFile(callPath);
    // The dialog is looked up by its type, with no name given.
    ASSERT_TRUE(waitUntil([this] { return inWindow<CallImportDialog>(QString()) != nullptr; }, 20s));
    screen(QStringLiteral("call-dialog"));
    ASSERT_TRUE(press(inWindow<QPushButton>(QStringLiteral("call-import-save"))));
    ASSERT_TRUE(waitUntil([this] { return dialogs() == 0; }, 20s));

    // "기록" lists the three under "오늘".
    AllRecordsPage *page = recordsPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([page] { return page->shownItems().size() == 3; }, 30s));
    AllRecordsListModel *model = page->listModel();
    // One header row and three records, all under a single day. The records are therefore rows 1
    // to 3 in the loops below.
    ASSERT_EQ(model->rowCount(), 4);
    const QString header = model->index(0).data().toString();
    // Only the beginning and the end of the header are checked; what stands between them depends
    // on the day of the run.
    EXPECT_TRUE(header.startsWith(QStringLiteral("오늘 · "))) << header.toStdString();
    EXPECT_TRUE(header.endsWith(QStringLiteral(" · 3건"))) << header.toStdString();
    QList<RecordKind> kinds;
    // Four digits, a hyphen and four digits, as in 2026-0001.
    static const QRegularExpression numbered(QStringLiteral("^\\d{4}-\\d{4}$"));
    for (int row = 1; row < 4; ++row) {
        kinds.append(model->itemAt(row)->kind);
        // Numbered by the service as the card shows it.
        EXPECT_TRUE(waitUntil([model, row] {
            // The item is fetched again at each poll, and may be absent, because the number
            // arrives from the service later and the model can change meanwhile.
            const std::optional<QString> number = model->itemAt(row) ? model->itemAt(row)->recordNo : std::nullopt;
            return number && numbered.match(*number).hasMatch();
        }, 20s)) << row;
    }
    // Sorted, because the order within the day is not what is tested here. The expected list has
    // to follow the order of the enum's values, or the comparison fails for the right kinds too.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (QList<RecordKind>{RecordKind::counselUnknown, RecordKind::parentCall, RecordKind::parentChat}));
    screen(QStringLiteral("records"));

    // Each opens its detail.
    for (int row = 1; row < 4; ++row) {
        // Copied before the click, so that the opened detail can be compared with the row that was
        // meant even if the list changes.
        const QString id = model->itemAt(row)->id;
        SCOPED_TRACE(id.toStdString());
        ASSERT_TRUE(test::clickRecordsListRow(*page, row));
        // The dialog exists before its record is loaded. Waiting for the shown view and a visible
        // date makes sure that `record()` is read from a finished detail.
        ASSERT_TRUE(waitUntil([this] {
            auto *detail = inWindow<_CoreRecordDetailDialog>(QStringLiteral("desktop-record-detail"));
            return detail && detail->view() == _CoreRecordDetailDialog::View::shown
                   && inWindow(QStringLiteral("desktop-record-detail-date")) != nullptr;
        }, 20s));
        auto *detail = inWindow<_CoreRecordDetailDialog>(QStringLiteral("desktop-record-detail"));
        EXPECT_EQ(detail->record()->id, id);
        screen(QStringLiteral("record-detail-%1").arg(row));
        // Escape goes to the widget that has the focus, as a real key press would, and to the
        // dialog itself if nothing has it. The next row is clicked only after the dialog is gone.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : detail, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([this] { return dialogs() == 0; }, 20s));
    }
}

TEST_F(DevServiceEndToEndTest, WithMailOffTheTemporaryPasswordLeadsThroughTheRequiredChange)
{
    // With mail off the service prints a temporary password when a reset is asked for, and that is
    // the way into the required change.
    test::DevServiceProcess process({QStringLiteral("--mail"), QStringLiteral("off")});
    start(process);
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    signOut();

    // "비밀번호 찾기" without mail: the service prints a temporary password.
    const qsizetype before = process.lineCount();
    type(QStringLiteral("desktop-login-email"), kDevServiceEndToEndEmail);
    click(QStringLiteral("desktop-forgot-password"));
    // This local is the password and hides the fixture's folder of the same name for the rest of
    // the test.
    const QString temporary = process.valueAfter(QStringLiteral("temporary password for"), kDevServiceEndToEndEmail, before);
    ASSERT_FALSE(temporary.isEmpty());
    test::addSecret(temporary);
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-reset-success")); }, 20s));
    screen(QStringLiteral("temporary-password"));

    signInThroughPage(temporary);
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("required-password-new")); }, 20s));
    // The session is signed in, yet the root keeps the shell back until the password is changed.
    EXPECT_TRUE(session().passwordMustChange());
    // Right after a sign-in the held password stands for the temporary one.
    EXPECT_FALSE(shown(QStringLiteral("required-password-current")));
    EXPECT_TRUE(shown(QStringLiteral("required-password-confirm")));
    screen(QStringLiteral("required-change"));
    type(QStringLiteral("required-password-new"), kNewPassword);
    type(QStringLiteral("required-password-confirm"), kNewPassword);
    click(QStringLiteral("required-password-submit"));
    ASSERT_TRUE(reachesShell());
    EXPECT_FALSE(session().passwordMustChange());
    screen(QStringLiteral("shell-after-change"));

    // The new password is the account's now.
    signOut();
    // The session that made the change was signed out, so this sign-in succeeds only if the
    // service itself has stored the new password.
    signInThroughPage(kNewPassword);
    ASSERT_TRUE(reachesShell());
}

TEST_F(DevServiceEndToEndTest, AnAnnouncedUpdateIsDownloadedAndVerifiedButInstalledByThePackageManager)
{
    ASSERT_TRUE(temporary.isValid());
    // No digest is given, so the feed has no `sha256` key of its own.
    test::DevServiceProcess process(updateFeed());
    start(process);
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    // The launcher's message is reached only at the end of the download, so it also shows that the
    // check before it passed. The saved file is named after the announced version, 99.0.0+1, not
    // after the served file's name.
    EXPECT_EQ(updateThroughBanner(), PackageManagedInstallerLauncher::message);
    // Verified and left where an installer would start from.
    EXPECT_TRUE(QFile::exists(QDir(temporary.path()).filePath(QStringLiteral("norvash-update/norvash-setup-99.0.0+1.exe"))));
}

TEST_F(DevServiceEndToEndTest, AnInstallerWithAnotherDigestIsRefused)
{
    ASSERT_TRUE(temporary.isValid());
    // Sixty-four characters are the length of a SHA-256 in hex, so the digest is well formed and
    // it is the mismatch with the file that is refused.
    test::DevServiceProcess process(updateFeed(QString(64, u'0')));
    start(process);
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    EXPECT_EQ(updateThroughBanner(), WindowsInstallerUpdater::digestMessage);
    // Holds both when the folder was emptied and when it does not exist. Either way the refused
    // installer is not left behind.
    EXPECT_TRUE(QDir(QDir(temporary.path()).filePath(QStringLiteral("norvash-update"))).isEmpty());
}

} // namespace
} // namespace norvash
