// A phone recording end to end against the development service in this
// process: attached to a counselling session, uploaded, transcribed, its
// topics suggested, the options chosen in the sheet, the draft written while
// the teacher watches, and the draft review in the end.
#include "PhoneDevServiceFixture.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "core/Async.h"
#include "fakeservice/FakeRecordingService.h"
#include "mobile/record/AiProcessingScreen.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/StreamedTextField.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "shared/speakers/TranscriptText.h"
#include "support/WaitAssert.h"
#include "ui/LiveDraftPreview.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::waitUntil;

class AiProcessingDevServiceTest : public test::PhoneDevServiceTest {
protected:
    void SetUp() override
    {
        test::PhoneDevServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        recordings = std::make_unique<fake::FakeRecordingService>(service);
        state->serveRecordings(*recordings);
        ASSERT_TRUE(audioDir.isValid());
    }
    void TearDown() override
    {
        test::PhoneDevServiceTest::TearDown();
        recordings.reset();
    }

    RecordingPipelineCoordinator &pipeline() { return instance->session->scope()->recordingPipeline(); }
    // A finished recording on the phone, not yet attached.
    QString capture(const QString &name)
    {
        const QString path = audioDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes("\0\0\0\x18" "ftypM4A ", 12);
        while (bytes.size() < 8192)
            bytes.append(char('a' + bytes.size() % 26));
        file.write(bytes);
        file.close();
        const QString id = runCoro(pipeline().outbox().beginCapture(path, QStringLiteral("audio/mp4")));
        runCoro(pipeline().outbox().completeCapture(id, 75));
        return id;
    }
    QString stateOf(const QString &id) { return runCoro(pipeline().get(id))->state; }
    // One more status poll of the session, by a reconcile of its recording
    // (or by the one already on its way).
    bool pollOnce(const QString &id, const QString &sessionId)
    {
        const int before = recordings->statusPolls(sessionId);
        return test::waitUntil([&] {
            if (recordings->statusPolls(sessionId) == before)
                runCoro(pipeline().reconcile(id));
            return recordings->statusPolls(sessionId) > before;
        });
    }
    // Lets the screen's queued rebuild and layout run.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    std::unique_ptr<fake::FakeRecordingService> recordings;
    QTemporaryDir audioDir;
};

TEST_F(AiProcessingDevServiceTest, ARecordingWalksThroughTheOptionsToTheDraftReview)
{
    const QString id = capture(QStringLiteral("counsel.m4a"));
    const QString sessionId =
        runCoro(pipeline().attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1")));
    auto *screen = static_cast<AiProcessingScreen *>(routes.processing(id));
    auto pushed = test::start(navigator->push(screen));

    // Uploaded and announced; the service then transcribes it.
    ASSERT_TRUE(test::waitUntil([&] {
        return screen->row() && screen->row()->state == u"processing" && recordings->statusPolls(sessionId) == 1;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return screen->tickerRunning(); }));
    clock.advance(std::chrono::seconds(20));
    settle();
    EXPECT_EQ(screen->view().subtitle, u"받아쓰는 중이에요");
    EXPECT_EQ(screen->view().steps.at(1).title, u"파일 올렸어요");
    EXPECT_GT(screen->sttProgress().value_or(0), 0.2);
    test::saveScreen(window.get(), QStringLiteral("phone-processing-transcribing"));

    // Transcribed, then the topics are suggested and the options asked for.
    ASSERT_TRUE(pollOnce(id, sessionId));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->tickerRunning(); }));
    EXPECT_EQ(screen->view().steps.at(3).title, u"주제 제안 중");
    ASSERT_TRUE(pollOnce(id, sessionId));
    ASSERT_TRUE(test::waitUntil([this] { return window->findChild<AiDraftOptionsPanel *>() != nullptr; }));
    AiDraftOptionsPanel *panel = window->findChild<AiDraftOptionsPanel *>();
    EXPECT_EQ(stateOf(id), u"options_pending");
    // The transcript speaks of a quarrel with a friend and of exam worries.
    EXPECT_EQ(panel->topics(), (QStringList{QStringLiteral("academic"), QStringLiteral("peer"), QStringLiteral("emotion")}));
    EXPECT_EQ(panel->counselKind(), CounselKind::student);
    pressIn(panel->findChild<QWidget *>(QStringLiteral("ai-draft-format-fmt_summary5")));
    ASSERT_TRUE(test::waitUntil([&] { return panel->formatKey() == u"fmt_summary5"; }));
    pressIn(panel->findChild<QWidget *>(QStringLiteral("ai-draft-options-submit")));
    ASSERT_TRUE(test::waitUntil([this] { return window->findChild<AiDraftOptionsPanel *>() == nullptr; }));
    EXPECT_EQ(recordings->callCount(fake::FakeRecordingService::Call::options), 1);

    // The draft grows on the screen while the service writes it.
    const QString draft = fake::FakeRecordingService::optionsStepDraft(QStringLiteral("fmt_summary5"));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->draftPreview().isEmpty(); }));
    ASSERT_TRUE(pollOnce(id, sessionId));
    ASSERT_TRUE(test::waitUntil([&] { return screen->draftPreview().size() > draft.size() / 3; }));
    settle();
    EXPECT_TRUE(draft.startsWith(screen->draftPreview()));
    EXPECT_TRUE(screen->view().liveDraft);
    EXPECT_EQ(screen->view().title, u"초안 확인");
    auto *preview = screen->findChild<LiveDraftPreview *>(QStringLiteral("processing-draft-preview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisibleTo(screen));
    auto *banner = screen->findChild<QWidget *>(QStringLiteral("processing-draft-banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisibleTo(screen));
    test::saveScreen(window.get(), QStringLiteral("phone-processing-draft"));

    // Ready: the draft review takes the screen's place.
    ASSERT_TRUE(pollOnce(id, sessionId));
    ASSERT_TRUE(pollOnce(id, sessionId));
    ASSERT_TRUE(test::waitUntil([this] { return qobject_cast<DraftReviewScreen *>(navigator->top()) != nullptr; }));
    auto *review = static_cast<DraftReviewScreen *>(navigator->top());
    EXPECT_TRUE(review->isNewDraft());
    EXPECT_EQ(review->record()->id(), sessionId);
    EXPECT_EQ(review->record()->formatKey(), u"fmt_summary5");
    EXPECT_EQ(review->body()->text(), draft);
    // The topics chosen in the sheet came back with the session.
    EXPECT_EQ(review->record()->topics(),
              (QStringList{QStringLiteral("학업"), QStringLiteral("교우관계"), QStringLiteral("정서·심리")}));
    EXPECT_EQ(stateOf(id), u"done");
    EXPECT_EQ(navigator->depth(), 2);

    // "원문 보기" shows what was said: the service wrote the transcript to the
    // session, and the phone's pull brought it.
    ASSERT_TRUE(waitUntil([&] {
        const CounselRecordPtr stored = store->recordForId(sessionId);
        return stored && stored->originalText() == fake::FakeRecordingService::optionsStepTranscript();
    }));
    pressIn(review->findChild<QWidget *>(QStringLiteral("draft-original-toggle")));
    settle();
    auto *original = review->findChild<TranscriptText *>(QStringLiteral("draft-original-text"));
    ASSERT_NE(original, nullptr);
    EXPECT_TRUE(original->isVisibleTo(review));
    EXPECT_EQ(original->text(), fake::FakeRecordingService::optionsStepTranscript());
    test::saveScreen(window.get(), QStringLiteral("phone-draft-recording-original"));

    // The kind chosen in the sheet is the record's on the desktop as well.
    test::SessionInstance desktop(service.baseUrl(), clock);
    runCoro(desktop.session->signIn(QStringLiteral("teacher@example.com"), QStringLiteral("password-s3cr3t")));
    runCoro(desktop.session->scope()->syncEngine().idle());
    const std::optional<QString> recordId = store->recordForId(sessionId)->recordId();
    ASSERT_TRUE(recordId.has_value());
    const std::optional<LocalMirrorRow> record =
        runCoro(desktop.session->repositories()->get(QStringLiteral("records"), *recordId));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->payload.value(QStringLiteral("kind")).text(), std::optional<QString>(QStringLiteral("counsel_student")));
    EXPECT_EQ(record->payload.value(QStringLiteral("capture_source")).text(), std::optional<QString>(QStringLiteral("recording")));
}

TEST_F(AiProcessingDevServiceTest, AFailedTranscriptionOffersToTranscribeAgain)
{
    const QString id = capture(QStringLiteral("failed.m4a"));
    const QString sessionId =
        runCoro(pipeline().attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1")));
    ASSERT_TRUE(test::waitUntil([&] { return recordings->statusPolls(sessionId) == 1; }));
    QCoreApplication::processEvents();
    RecordingOutboxRowsCompanion failure;
    failure.lastError = std::optional<QString>(QStringLiteral("server_stt_failed"));
    runCoro(pipeline().outbox().patch(id, RecordingOutboxState::failed, failure));

    auto *screen = static_cast<AiProcessingScreen *>(routes.processing(id));
    auto pushed = test::start(navigator->push(screen));
    ASSERT_TRUE(test::waitUntil([&] { return screen->row().has_value(); }));
    settle();
    const AiProcessingView view = screen->view();
    EXPECT_EQ(view.title, u"처리를 마치지 못했어요");
    EXPECT_EQ(view.subtitle, u"받아쓰기에 실패했어요. 다시 시도해 주세요.");
    ASSERT_EQ(view.actions.size(), 1);
    EXPECT_EQ(view.actions.first().label, u"다시 받아쓰기");
    test::saveScreen(window.get(), QStringLiteral("phone-processing-failed"));

    // Transcribed again by the service: back on its way.
    pressIn(screen->findChild<QWidget *>(QStringLiteral("processing-primary")));
    ASSERT_TRUE(test::waitUntil([&] { return stateOf(id) != u"failed"; }));
    EXPECT_EQ(recordings->callCount(fake::FakeRecordingService::Call::retry), 1);
}

TEST_F(AiProcessingDevServiceTest, ARecordingAttachedWhileASyncPassRunsStillReachesTheService)
{
    // The service answers passes slowly, so the one started here still runs
    // when the recording's session is written.
    SyncEngine &sync = instance->session->scope()->syncEngine();
    runCoro(sync.idle());
    const fake::FakeHandler answer = service.handler("POST", QStringLiteral("/sync"));
    service.on("POST", QStringLiteral("/sync"), [answer](const fake::FakeRequest &request) {
        fake::FakeResponse response = answer(request);
        response.delayMs = 300;
        return response;
    });
    launchDetached(sync.syncNow(), QStringLiteral("test sync pass"));
    ASSERT_TRUE(sync.isSyncing());

    const QString id = capture(QStringLiteral("during-sync.m4a"));
    const QString sessionId =
        runCoro(pipeline().attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1")));
    NORVASH_ASSERT_EVENTUALLY(recordings->statusPolls(sessionId) >= 1);
    NORVASH_ASSERT_EVENTUALLY_EQ(stateOf(id), QStringLiteral("processing"));
}

} // namespace
} // namespace norvash::mobile
