// The phone's home against the development service in this process: the
// sign-out asked first, a recording on its way shown once with its student,
// a memo saved from the home confirmed and listed there, and a recording
// whose sound source ends carried on as if stopped.
#include "PhoneDevServiceFixture.h"
#include "RecorderAudio.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "mobile/home/PhoneHomeScreen.h"
#include "mobile/record/ObservationMemoScreen.h"
#include "mobile/record/StudentFormatScreen.h"
#include "mobile/services/WavFileAudioInput.h"
#include "support/WaitAssert.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::waitUntil;

// Swaps the base fixture's empty first screen for the real home, with a microphone reported
// present and a WAV file as its sound, so that no test depends on the machine's audio devices.
class PhoneHomeScreenTest : public test::PhoneDevServiceTest {
protected:
    void SetUp() override
    {
        test::PhoneDevServiceTest::SetUp();
        // The base's ASSERTs return only from its own SetUp. Without this check a failed one would
        // go on here with a window or session that was never made.
        if (HasFatalFailure())
            return;
        // The home as the phone's entry shows it first.
        delete navigator;
        PhoneHomeScreen::Options options;
        options.hasMicrophone = [] { return true; };
        // Each call makes a new input and reads wav at that moment, so a test can write the file
        // after SetUp, as long as it does so before it starts recording.
        options.audioInput = [this]() -> std::unique_ptr<PhoneAudioInput> {
            return std::make_unique<WavFileAudioInput>(wav, WavFileAudioInput::Options{3200, 5, true});
        };
        home = new PhoneHomeScreen(options);
        navigator = new PhoneNavigator(PhoneContext{store.get(), instance->session.get(), &routes, &haptics}, home,
                                       window.get());
        navigator->setGeometry(QRect(QPoint(0, 0), PhoneNavigator::frameSize));
        navigator->show();
        settle();
    }

    // Searches below the top screen only, by object name. The same name gives null while another
    // screen covers the home, which lets the waits poll it.
    QWidget *find(const QString &name) const { return navigator->top()->findChild<QWidget *>(name); }
    // A missing row gives an empty string, so a comparison fails with a message instead of
    // crashing.
    QString title(const QString &rowName) const
    {
        QWidget *row = find(rowName);
        return row ? row->accessibleName() : QString();
    }
    ModalOverlay *topOverlay() const { return DialogHost::of(window.get())->top(); }
    // Null while no dialog is open, so it can be polled until the dialog appears. The label has to
    // match exactly.
    QPushButton *dialogButton(const QString &label) const
    {
        ModalOverlay *top = topOverlay();
        if (!top || !top->card())
            return nullptr;
        for (QPushButton *button : top->card()->findChildren<QPushButton *>())
            if (button->text() == label)
                return button;
        return nullptr;
    }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    // Layout requests are sent by hand between two rounds of events, the second for whatever the
    // new layout has queued.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    // Has to stay above wav, whose initializer asks it for a path. No file exists there until a
    // test writes one.
    QTemporaryDir folder;
    QString wav = folder.filePath(QStringLiteral("speech.wav"));
    PhoneHomeScreen *home = nullptr;
};

TEST_F(PhoneHomeScreenTest, SigningOutIsAskedFirstAsOnTheDesktop)
{
    // Cancel has to come first: the second round needs the session still signed in, and its answer
    // ends it.
    for (const char *answer : {"취소", "로그아웃"}) {
        SCOPED_TRACE(answer);
        pressIn(find(QStringLiteral("home-sign-out")));
        ASSERT_TRUE(waitUntil([this] { return dialogButton(QStringLiteral("로그아웃")) != nullptr; }));
        if (QString::fromUtf8(answer) == u"취소")
            test::saveScreen(window.get(), QStringLiteral("phone-home-sign-out-asked"));
        QTest::mouseClick(dialogButton(QString::fromUtf8(answer)), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([this] { return topOverlay() == nullptr; }));
        if (QString::fromUtf8(answer) == u"취소") {
            // A sign-out started by mistake would finish later, so it gets 50 ms to show before
            // the status is read.
            QTest::qWait(50);
            EXPECT_EQ(instance->session->status(), SessionStatus::signedIn) << "a cancelled sign-out signs nobody out";
        }
    }
    ASSERT_TRUE(waitUntil([this] { return instance->session->status() == SessionStatus::signedOut; }));
}

TEST_F(PhoneHomeScreenTest, ARecordingOnItsWayShowsOnceWithItsStudent)
{
    RecordingPipelineCoordinator &pipeline = instance->session->scope()->recordingPipeline();
    const QString path = folder.filePath(QStringLiteral("counsel.m4a"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Filler, not sound: 8192 letters "a". This test looks only at how the recording is listed.
    file.write(QByteArray(8192, 'a'));
    file.close();
    // Two ids are in play: this one names the pending row, home-pending- plus id, and the one
    // attachSession returns would name a record row, home-record- plus sessionId.
    const QString id = runCoro(pipeline.outbox().beginCapture(path, QStringLiteral("audio/mp4")));
    runCoro(pipeline.outbox().completeCapture(id, 75));
    const QString sessionId = runCoro(pipeline.attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1")));

    // The store has to know the session first. Otherwise the check that no record row exists could
    // pass merely because the record had not arrived yet.
    ASSERT_TRUE(waitUntil([this, &sessionId] { return store->recordForId(sessionId) != nullptr; }));
    ASSERT_TRUE(waitUntil([this, &id] {
        QWidget *row = find(QStringLiteral("home-pending-") + id);
        return row && row->isVisible();
    }));
    for (int i = 0; i < 3; ++i)
        settle();
    // The name belongs to s1, the student given to attachSession and seeded by the base fixture.
    EXPECT_EQ(title(QStringLiteral("home-pending-") + id), u"김민준 · 녹음");
    // Its session is that recording: not listed again under the records.
    EXPECT_EQ(find(QStringLiteral("home-record-") + sessionId), nullptr);
    test::saveScreen(window.get(), QStringLiteral("phone-home-recording-on-its-way"));
}

TEST_F(PhoneHomeScreenTest, AMemoSavedFromTheHomeIsConfirmedAndListedThere)
{
    pressIn(find(QStringLiteral("home-memo")));
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<ObservationMemoScreen *>(navigator->top()) != nullptr; }));
    auto *memo = static_cast<ObservationMemoScreen *>(navigator->top());
    auto *field = memo->findChild<QPlainTextEdit *>();
    ASSERT_NE(field, nullptr);
    field->setPlainText(QStringLiteral("김민준이 모둠 활동에서 친구를 도와줌."));
    // The text is set from code, so the button is polled until it is enabled before it is pressed.
    ASSERT_TRUE(waitUntil([this] {
        QWidget *save = find(QStringLiteral("observation-memo-save"));
        auto *pressable = save ? save->findChild<Pressable *>() : nullptr;
        return pressable && pressable->isEffectivelyEnabled();
    }));
    pressIn(find(QStringLiteral("observation-memo-save")));

    // Waits for both the return to the home and the snack, without assuming which comes first.
    ASSERT_TRUE(waitUntil([this] { return navigator->top() == home && snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), u"메모를 저장했어요.");
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("home-memos")) && find(QStringLiteral("home-memos"))->isVisible(); }));
    QStringList rows;
    // Other pressables in the section are left out by the name prefix. Comparing the whole list
    // also catches a memo listed twice.
    for (QWidget *row : find(QStringLiteral("home-memos"))->findChildren<Pressable *>())
        if (row->objectName().startsWith(u"home-memo-"))
            rows.append(row->accessibleName());
    EXPECT_EQ(rows, QStringList{QStringLiteral("김민준이 모둠 활동에서 친구를 도와줌.")});
    for (int i = 0; i < 3; ++i)
        settle();
    test::saveScreen(window.get(), QStringLiteral("phone-home-memo-saved"));
}

TEST_F(PhoneHomeScreenTest, ARecordingWhoseSoundEndsIsCarriedOnAsIfStopped)
{
    // Two seconds' worth of samples at the input's rate, written before the press below because
    // the recorder's input reads this path.
    ASSERT_TRUE(test::makeRecorderSpeechWav(wav, 2 * PhoneAudioInput::sampleRate))
        << "espeak-ng or sox is missing; run scripts/setup.sh";
    pressIn(find(QStringLiteral("home-record-start")));
    // Seeing it run first proves that the false below means an end and not a recording that never
    // began. Nothing in this test presses stop; the end of the file leads to the next screen.
    ASSERT_TRUE(waitUntil([this] { return home->recorder() && home->recorder()->isRecording(); }));
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<StudentFormatScreen *>(navigator->top()) != nullptr; }));
    EXPECT_FALSE(home->recorder()->isRecording());
    EXPECT_EQ(snacks()->currentMessage(), u"소리가 끊겨 녹음을 마쳤어요.");
}

} // namespace
} // namespace norvash::mobile
