// The phone edition end to end: the development service's own program, the
// phone's start with its own secrets and data folder, sign-up and sign-in,
// the consents, a recording of three seconds from a WAV file, the student,
// the processing screen with its options, the draft review and the saved
// record's detail.
#include "desktop/DevServiceProcess.h"
#include "mobile/RecorderAudio.h"
#include "ui/UiTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"
#include "desktop/consent/LegalConsentChecklist.h"
#include "desktop/root/DesktopAuthGate.h"
#include "domain/Entities.h"
#include "main/PhoneStart.h"
#include "mobile/home/PhoneHomeScreen.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/record/AiProcessingScreen.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/StudentFormatScreen.h"
#include "mobile/records/RecordDetailScreen.h"
#include "mobile/services/WavFileAudioInput.h"
#include "mobile/state/MobileStore.h"
#include "platform/InMemorySecureStore.h"
#include "platform/SingleInstance.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "ui/DPressable.h"
#include "ui/AppTheme.h"
#include "ui/PhoneKit.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

const QString kPhoneEmail = QStringLiteral("phone@school.kr");
const QString kPhonePassword = QStringLiteral("password-s3cr3t");
// The upper bound for waits that depend on the service answering or processing. Shorter steps on
// the page use waitUntil's own default.
constexpr std::chrono::seconds kPhoneFlowLimit{120};

// Clicks the widget itself if it is a Pressable, else the first Pressable below it, else the plain
// widget. A null widget records a fatal failure, but that leaves only this helper: the calling
// test runs on to its next check.
void pressIn(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    auto *pressable = qobject_cast<Pressable *>(widget);
    if (!pressable)
        pressable = widget->findChild<Pressable *>();
    // The cast gives both arms of the conditional one type, QWidget *.
    QTest::mouseClick(pressable ? static_cast<QWidget *>(pressable) : widget, Qt::LeftButton);
}

// Sends real key events, so the field's own input handling runs as it would for a user. The click
// comes first to put the focus there. Text already in the field is not cleared.
void typeInto(QWidget *window, const QString &field, const QString &text)
{
    auto *edit = window->findChild<QLineEdit *>(field);
    ASSERT_NE(edit, nullptr) << qPrintable(field);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, text);
}

TEST(PhoneEntryTest, ARecordingOnThePhoneBecomesASavedRecord)
{
    // Declared before the phone, as is the folder below, so that on an early return from a failed
    // ASSERT the phone is destroyed first, while its service and files still exist.
    test::DevServiceProcess process({QStringLiteral("--status-poll-seconds"), QStringLiteral("1")});
    const QString baseUrl = process.baseUrl();
    ASSERT_FALSE(baseUrl.isEmpty());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString wav = folder.filePath(QStringLiteral("counsel.wav"));
    // Four times the sample rate, against the three seconds the test waits for, so the recording
    // doesn't run out of file before it is stopped.
    ASSERT_TRUE(test::makeRecorderSpeechWav(wav, qint64(mobile::PhoneAudioInput::sampleRate) * 4));

    // The program's fonts, as its entry registers them.
    registerAppFonts();
    const QFont before = QApplication::font();
    QFont font;
    font.setFamilies({QStringLiteral("Pretendard")});
    QApplication::setFont(font);
    // The application font is shared by the whole test process. The guard also runs when an ASSERT
    // returns early, so later tests don't inherit this one.
    auto restoreFont = qScopeGuard([before] { QApplication::setFont(before); });

    auto secrets = std::make_shared<InMemorySecureStore>();
    // The steps are adjusted here, before they are moved into the start. Secrets stay in memory
    // and the data goes below the temporary folder, so the run leaves the user's own account
    // alone.
    StartSteps steps = phoneStartSteps(secrets, folder.filePath(QStringLiteral("support")));
    steps.apiBaseUrl = [baseUrl] { return baseUrl; };
    steps.installErrorReporting = [](ApiClient &) {};
    PhoneStartOptions options;
    // The file plays ten times faster than spoken.
    options.home.audioInput = [wav]() -> std::unique_ptr<mobile::PhoneAudioInput> {
        // A new input for each call; the path is captured by value, so the factory doesn't depend
        // on this scope.
        return std::make_unique<mobile::WavFileAudioInput>(wav, mobile::WavFileAudioInput::Options{3200, 10, false});
    };
    // Answers yes whatever the machine has, so the test also runs where there is no sound
    // hardware.
    options.home.hasMicrophone = [] { return true; };
    std::unique_ptr<StartedPhone> phone = runCoro(startPhoneWindow(std::move(steps), std::move(options)));
    ASSERT_TRUE(phone && phone->window);
    // Borrowed, like the coordinator and client below: phone owns them, and none may be used after
    // the reset at the end.
    PhoneWindow *window = phone->window.get();
    EXPECT_EQ(window->size(), mobile::PhoneNavigator::frameSize);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SessionCoordinator &coordinator = *phone->session->coordinator;
    ApiClient &client = *phone->session->client;

    // Signed up (the code from the service's console), out, and in again on the page.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget *>(QStringLiteral("desktop-login-email")); }));
    runCoro(client.startSignup(kPhoneEmail));
    // Sign-up goes through the client and coordinator directly, not the page. The code is read
    // from the service's output, after the label and this address.
    const QString code = process.valueAfter(QStringLiteral("sign-up code for"), kPhoneEmail);
    ASSERT_FALSE(code.isEmpty());
    runCoro(coordinator.signUp(kPhoneEmail, code, kPhonePassword));
    runCoro(coordinator.signOut());
    // Visibility is checked, not just presence, and the field is looked up afresh each time, since
    // signing in and out may have hidden or replaced the earlier one.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *email = window->findChild<QWidget *>(QStringLiteral("desktop-login-email"));
        return email && email->isVisible();
    }));
    typeInto(window, QStringLiteral("desktop-login-email"), kPhoneEmail);
    typeInto(window, QStringLiteral("desktop-login-password"), kPhonePassword);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("desktop-login-submit")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return coordinator.status() == SessionStatus::signedIn; }, kPhoneFlowLimit));

    // The consents, where the service asks for them.
    ASSERT_TRUE(waitUntil([&] {
        // Either outcome ends the wait: the consent page, or the navigator when no consent is
        // asked for. Waiting for the page alone would time out in the second case.
        auto *all = window->findChild<ConsentCheckLine *>(QStringLiteral("consent-all"));
        return (all && all->isVisible()) || window->navigator();
    }, kPhoneFlowLimit));
    if (auto *all = window->findChild<ConsentCheckLine *>(QStringLiteral("consent-all")); all && all->isVisible()) {
        QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(all->width() / 3, all->height() / 2));
        auto *agree = window->findChild<QPushButton *>(QStringLiteral("consent-agree"));
        // A click on a disabled button is ignored, so without this check a failed tick would only
        // show up as a timeout further on.
        ASSERT_TRUE(agree && agree->isEnabled());
        QTest::mouseClick(agree, Qt::LeftButton);
    }

    // A class with one student, as the desktop would have made it.
    RepositorySet &repositories = *coordinator.repositories();
    // The class year turns over in March: February 2025 gives 2024, March 2025 gives 2025.
    const int year = QDate::currentDate().month() >= 3 ? QDate::currentDate().year() : QDate::currentDate().year() - 1;
    // The class goes in before the student, who refers to it by "c1". The student's id "s1"
    // returns below in the chip's name.
    runCoro(repositories.classes().put(ClassEntity{QStringLiteral("c1"), year, 3, QStringLiteral("2반")}));
    runCoro(repositories.students().put(
        StudentEntity{QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김민준"), 1}));
    // The rows were written straight to the repositories, so the store is refreshed before the
    // screens are used.
    runCoro(phone->store->refresh());

    ASSERT_TRUE(waitUntil([&] { return window->navigator() != nullptr; }, kPhoneFlowLimit));
    mobile::PhoneNavigator *navigator = window->navigator();
    // Kept to the end of the test: home is the bottom page of the navigator, and the screens that
    // follow lie over it.
    auto *home = qobject_cast<mobile::PhoneHomeScreen *>(navigator->top());
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(waitUntil([&] { return home->findChild<QWidget *>(QStringLiteral("home-record-start")); }));
    test::saveScreen(window, QStringLiteral("phone-home"));

    // Three seconds recorded, then stopped: the student screen asks whose it is.
    pressIn(home->findChild<QWidget *>(QStringLiteral("home-record-start")));
    ASSERT_TRUE(waitUntil([&] {
        // Length is measured in recorded bytes, not by the clock: at ten times speed, three
        // seconds of sound take about 0.3 seconds to arrive. The recorder is null until recording
        // has begun.
        return home->recorder() && home->recorder()->dataBytes() >= 3 * mobile::PhoneAudioInput::bytesPerSecond;
    }));
    ASSERT_TRUE(waitUntil([&] { return home->findChild<QWidget *>(QStringLiteral("home-record-stop")); }));
    test::saveScreen(window, QStringLiteral("phone-home-recording"));
    pressIn(home->findChild<QWidget *>(QStringLiteral("home-record-stop")));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<mobile::StudentFormatScreen *>(navigator->top()); }));
    // The wait above has just proved the type with qobject_cast, so static_cast is enough. The
    // review and detail screens below follow the same pattern.
    auto *student = static_cast<mobile::StudentFormatScreen *>(navigator->top());
    ASSERT_TRUE(waitUntil([&] { return student->findChild<QWidget *>(QStringLiteral("student-chip-s1")); }));
    pressIn(student->findChild<QWidget *>(QStringLiteral("student-chip-s1")));
    test::saveScreen(window, QStringLiteral("phone-student"));
    // Choosing the student and the button becoming tappable are separate steps; a click in between
    // would be lost.
    ASSERT_TRUE(waitUntil([&] {
        auto *main = student->findChild<ui::phone::PrimaryButton *>(QStringLiteral("student-format-main"));
        return main && main->reactsToTaps();
    }));
    QTest::mouseClick(student->findChild<ui::phone::PrimaryButton *>(QStringLiteral("student-format-main"))->pressable(),
                      Qt::LeftButton);

    // The service takes the recording; the options come, then the draft.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<mobile::AiProcessingScreen *>(navigator->top()); }));
    QTest::qWait(300);
    test::saveScreen(window, QStringLiteral("phone-processing"));
    // Searched from the window, not the top screen, as the panel comes in a sheet. It can exist
    // before it is shown, hence the second wait.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<AiDraftOptionsPanel *>() != nullptr; }, kPhoneFlowLimit));
    AiDraftOptionsPanel *panel = window->findChild<AiDraftOptionsPanel *>();
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
    QTest::qWait(300); // the sheet's slide
    test::saveScreen(window, QStringLiteral("phone-options"));
    pressIn(panel->findChild<QWidget *>(QStringLiteral("ai-draft-options-submit")));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<mobile::DraftReviewScreen *>(navigator->top()); },
                          kPhoneFlowLimit));
    auto *review = static_cast<mobile::DraftReviewScreen *>(navigator->top());
    EXPECT_TRUE(review->isNewDraft());
    QTest::qWait(600); // the screen's arrival
    test::saveScreen(window, QStringLiteral("phone-draft"));

    // Saved: the record's detail takes the review's place.
    pressIn(review->findChild<QWidget *>(QStringLiteral("draft-save")));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<mobile::RecordDetailScreen *>(navigator->top()); },
                          kPhoneFlowLimit));
    auto *detail = static_cast<mobile::RecordDetailScreen *>(navigator->top());
    // The screen can arrive before its record does. Waiting for the saved badge comes first
    // because the checks below dereference shownRecord().
    ASSERT_TRUE(waitUntil([&] {
        QWidget *badge = detail->findChild<QWidget *>(QStringLiteral("record-detail-status"));
        return badge && badge->accessibleName() == u"저장됨 ✓";
    }));
    EXPECT_EQ(detail->shownRecord()->studentName(), u"김민준");
    EXPECT_EQ(detail->shownRecord()->sourceLabel(), u"녹음");
    QTest::qWait(600);
    test::saveScreen(window, QStringLiteral("phone-record-detail"));

    // Home again: the record is listed and nothing waits any more.
    const QString sessionId = detail->shownRecord()->id();
    // The id was copied beforehand because going home removes the detail screen; detail must not
    // be touched after this press.
    pressIn(detail->findChild<QWidget *>(QStringLiteral("record-detail-home")));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    // Both must hold: the saved record has its own row, named after its id, and the recording has
    // left the pending list.
    ASSERT_TRUE(waitUntil([&] {
        return home->findChild<QWidget *>(u"home-record-" + sessionId) != nullptr
            && home->pendingRecordings().isEmpty();
    }, kPhoneFlowLimit));
    test::saveScreen(window, QStringLiteral("phone-home-saved"));
    // Closes the phone while the service and folder are still there, then lets the event loop run
    // briefly for work left over from closing.
    phone.reset();
    QTest::qWait(50);
}

TEST(PhoneEntryTest, OnePhoneRunsPerDataFolder)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    // Set before the first instance is made, so that a phone already running on this machine can't
    // answer the claims.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    auto restore = qScopeGuard([previous] {
        // qgetenv gives an empty array for an unset variable too, so empty is restored as unset.
        if (previous.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", previous);
    });
    QTemporaryDir data;
    const QString first = data.filePath(QStringLiteral("NorvashPhone"));
    const QString other = data.filePath(QStringLiteral("AnotherPhone"));

    std::unique_ptr<SingleInstance> running = phoneSingleInstance(first);
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(running->claim(), SingleInstance::Claim::primary);
    int activations = 0;
    // Installed before any second start, so the handover below is counted.
    running->setActivationHandler([&activations] { ++activations; });

    // A later start over the same folder (written another way) hands over
    // from its own thread, as another process would; another folder runs.
    const auto claimElsewhere = [](const QString &folder) {
        std::atomic<bool> done = false;
        SingleInstance::Claim claim = SingleInstance::Claim::primary;
        std::thread start([&] {
            claim = phoneSingleInstance(folder)->claim();
            done = true;
        });
        // The wait keeps this thread's event loop turning, so the running instance can answer;
        // joining first would block it. EXPECT rather than ASSERT, since the lambda returns a
        // value and the thread must be joined in any case.
        EXPECT_TRUE(waitUntil([&done] { return done.load(); }));
        start.join();
        return claim;
    };
    // The added "/." names the same folder by a different string, so a comparison of the raw text
    // would wrongly give primary.
    EXPECT_EQ(claimElsewhere(first + QStringLiteral("/.")), SingleInstance::Claim::handedOver);
    ASSERT_TRUE(waitUntil([&activations] { return activations == 1; }));
    std::unique_ptr<SingleInstance> beside = phoneSingleInstance(other);
    // The first instance is still held here, so this shows two primaries side by side.
    EXPECT_EQ(beside->claim(), SingleInstance::Claim::primary);
}

} // namespace
} // namespace norvash
