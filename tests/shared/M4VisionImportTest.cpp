// The photo and document path of the import launcher, the pending-import
// card and list and the document review, over an account signed up to the
// development service in this process, on virtual time.
#include "DevServiceAccount.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/sync/SyncEngine.h"
#include "data/AppDatabase.h"
#include "fakeservice/FakeAttachmentService.h"
#include "shared/session/SharedSession.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/imports/ChatImportPreviewScreen.h"
#include "shared/imports/DocumentImportPreviewScreen.h"
#include "shared/imports/M4ImportLauncher.h"
#include "shared/imports/M4ImportSavedScreen.h"
#include "shared/imports/M4PendingImportCard.h"
#include "shared/imports/M4PendingImportsPanel.h"
#include "support/CoroTest.h"
#include "support/TestFiles.h"
#include "support/TestPdf.h"
#include "support/VirtualDrive.h"
#include "ui/AppTheme.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PageNavigator.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

// The pages pushed over a root page, as the shell's content column does.
class VisionPageStack final : public QWidget, public PageNavigator {
public:
    VisionPageStack()
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_stack = new QStackedWidget;
        layout->addWidget(m_stack);
        // The root joins the stack but not the `pages` list, so popPage cannot remove it and
        // topPage returns null when nothing lies over it.
        root = new QWidget;
        root->setLayout(new QVBoxLayout);
        m_stack->addWidget(root);
    }
    // The page goes on top before the first suspension, and the task ends only when the page
    // object is destroyed. Callers that need to carry on meanwhile launch it detached or hold on
    // to the started run.
    QCoro::Task<> pushPage(QWidget *page) override
    {
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
        pages.append(page);
        co_await qCoro(page, &QObject::destroyed);
    }
    void popPage(QWidget *page) override
    {
        // Only a page still in the list is taken off, so popping the same page twice, or a widget
        // that was never pushed, does nothing.
        if (!pages.contains(page))
            return;
        pages.removeAll(page);
        m_stack->removeWidget(page);
        page->hide();
        // Deferred deletion lets a page ask for its own removal from one of its handlers. Its
        // destroyed signal comes later from the event loop and is what ends the matching pushPage.
        page->deleteLater();
        // The last index is the topmost remaining page. Taking a page from beneath another
        // therefore leaves the upper one showing, and removing the last pushed page shows the root
        // at index 0.
        m_stack->setCurrentIndex(m_stack->count() - 1);
    }
    // Besides the empty stack, this is null when the last page was deleted without popPage,
    // because its entry stays in the list as a cleared pointer.
    QWidget *topPage() const { return pages.isEmpty() ? nullptr : pages.last().data(); }

    QWidget *root = nullptr;
    // Guarded pointers, in push order. They do not own the pages.
    QList<QPointer<QWidget>> pages;

private:
    QStackedWidget *m_stack = nullptr;
};

// The fixture pairs a signed-up account with an attachment service and a page stack in a shown
// window. Two kinds of waiting are used: driveUntil steps the virtual clock, so polls and timeouts
// go forward, while waitUntil is given no clock and suits states that must be seen before such a
// step.
class M4VisionImportTest : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        test::DevServiceScreenTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before `service`, `instance` and `clock` are used.
        if (HasFatalFailure())
            return;
        registerAppFonts();
        ASSERT_TRUE(dir.isValid());
        attachments = std::make_unique<fake::FakeAttachmentService>(service);
        // A finished upload is handed to the development service's state. Without this link the
        // attachment would be known to the attachment service alone and an extraction could not
        // find it there.
        attachments->onCompleted = [this](const fake::FakeRequest &request,
                                          const fake::FakeAttachmentService::Attachment &attachment) {
            state->storeAttachment(request, attachment);
        };
        // Both kinds are pointed at the launcher's own vision path, so a test does not depend on
        // what was set for them earlier in the process.
        for (M4ImportKind kind : {M4ImportKind::photos, M4ImportKind::document})
            M4ImportLauncher::_setPath(kind, M4ImportLauncher::_visionPath(kind));
        // Set before the window is built, so that snack bars shown in it run on virtual time.
        // TearDown takes the pointer back before the fixture's clock goes away.
        SnackBarHost::setDefaultClock(&clock);
        auto stack = std::make_unique<VisionPageStack>();
        // The window owns the stack. `pages` is a second, typed pointer to the same object and
        // dangles once the window is reset.
        pages = stack.get();
        window = std::move(stack);
        window->resize(1100, 860);
        window->show();
        SharedSession::provide(window.get(), instance->session.get());
    }
    void TearDown() override
    {
        // The window goes first, while the session, the services and the clock still exist,
        // because destroying the cards and pages may still touch them. The events after it run the
        // deletions and resumptions this queued.
        window.reset();
        QCoreApplication::processEvents();
        // Work the cards started may wait on virtual time.
        if (instance && instance->session->scope()) {
            // The task is passed as a parameter so that it lives in the coroutine's own frame. A
            // capture would belong to the temporary lambda, which is gone before the coroutine
            // resumes. The scope is tested first because it is null after a sign-out, and
            // `instance` may be null when SetUp failed.
            auto quiet = test::start([](QCoro::Task<> quiesce) -> QCoro::Task<bool> {
                co_await std::move(quiesce);
                co_return true;
            }(instance->session->scope()->importRepository().quiesceCreations()));
            EXPECT_TRUE(driveUntil([quiet] { return quiet->done; }));
        }
        SnackBarHost::setDefaultClock(nullptr);
        test::DevServiceScreenTest::TearDown();
    }

    // Gives false when the condition has not come true within `steps` steps of the clock. Tests
    // also use that as evidence that something does not happen, with a small step count to keep it
    // short.
    bool driveUntil(const std::function<bool()> &done, int steps = 300) { return test::driveUntil(clock, done, steps); }
    template<typename T>
    std::optional<T> drive(QCoro::Task<T> task)
    {
        // The result is optional so that a task which did not finish can be told from one that
        // returned a value. Compare it with the expected value rather than testing it for truth.
        return test::drive(clock, std::move(task));
    }

    // Found through the launcher from the root page, by way of the session that SetUp provided on
    // the window, so it works only after that step.
    std::shared_ptr<M4Repository> repository() { return M4ImportLauncher::repository(pages->root, std::nullopt); }
    // Dereferences the scope unchecked, so it may be used only while the account is signed in. The
    // sign-out test stops calling it before it signs out.
    const AccountScope &scope() { return *instance->session->scope(); }

    // The extension in `name` chooses the image format that is written. A failed save is reported
    // with EXPECT because a fatal assertion cannot be used in a function that returns a value.
    QString photo(const QString &name, QSize size = QSize(800, 600), QColor colour = QColor(120, 170, 210))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    QString pdf(const QString &name, const QStringList &pageTexts)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeTextPdf(path, pageTexts));
        return path;
    }
    // Writes the bytes as given, whatever the extension says. This is how a test gets a ".png" or
    // ".heic" file that holds no picture.
    QString plain(const QString &name, const QByteArray &bytes = "x")
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }
    ImportSourceFile source(const QString &path, const QString &mime, const QString &kind)
    {
        return {path, mime, QFileInfo(path).fileName(), kind};
    }
    // A stored import whose extraction has not been asked for yet.
    M4ImportHandle store(QList<ImportSourceFile> files, const QString &purpose = QStringLiteral("document"))
    {
        // Goes straight to the repository instead of the launcher, so no saved page is pushed and
        // a card made afterwards is what follows the import. The "chat_capture" purpose makes a
        // parent chat record, and other purposes make a document record.
        const std::optional<M4ImportHandle> handle = drive(repository()->saveVisionImport(
            RecordCaptureSource::fileImport, std::move(files), purpose,
            purpose == u"chat_capture" ? RecordKind::parentChat : RecordKind::document, std::nullopt));
        // A failed store yields an empty handle, so the test goes on and fails at its own checks
        // on the record id instead of dereferencing nothing.
        return handle.value_or(M4ImportHandle{});
    }

    M4PendingImportCard *card(const QString &recordId, bool compact = false)
    {
        // The card belongs to the root page and its callback holds the fixture's `this`. That
        // holds because TearDown destroys the window, and the card with it, before the fixture's
        // members go.
        auto *made = new M4PendingImportCard(recordId, [this] { ++changes; }, compact, pages->root);
        pages->root->layout()->addWidget(made);
        return made;
    }
    QString snack() { return SnackBarHost::of(window.get())->currentMessage(); }
    QPushButton *named(QWidget *in, const QString &name) { return in->findChild<QPushButton *>(name); }
    QString textOf(QWidget *in, const QString &name)
    {
        // A missing widget and an empty text both give an empty string, so compare the result with
        // a text that is not empty.
        auto *text = in->findChild<KoreanWordText *>(name);
        return text ? text->text() : QString();
    }
    QList<LocalMirrorRow> records() { return runCoro(scope().repositories().all(QStringLiteral("records"))); }
    qint64 outboxRows()
    {
        // Counts rows in every state, finished ones included. A check that nothing is left to
        // upload has to filter on the state instead.
        return runCoro(scope().database().selectRows(QStringLiteral("SELECT id FROM asset_outbox_rows"))).size();
    }
    void press(QAbstractButton *button)
    {
        // The fatal assertion leaves only this helper. The test that called it carries on, so a
        // missing button shows up again at the test's next wait or check.
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QPushButton *dialogButton(const QString &text)
    {
        // Looks only in the topmost dialog, so a button with the same text in one beneath is not
        // found. Null while no dialog is open makes it usable as a waiting condition.
        ModalOverlay *top = DialogHost::of(window.get())->top();
        if (!top)
            return nullptr;
        for (QPushButton *b : top->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Holds the source files a test makes. They are deleted with the fixture, after TearDown has
    // waited for the imports that may still read them.
    QTemporaryDir dir;
    std::unique_ptr<fake::FakeAttachmentService> attachments;
    VisionPageStack *pages = nullptr;
    // Counts the change callbacks of the cards made in a test, whichever card they come from.
    int changes = 0;
};

// --- the launcher's checks --------------------------------------------------------------

TEST_F(M4VisionImportTest, BadFileSetsAreRefusedWithTheirSentenceAndStoreNothing)
{
    // One more than the ten the message names. The pictures are tiny because only their number
    // matters here.
    QStringList eleven;
    for (int i = 0; i < 11; ++i)
        eleven.append(photo(QStringLiteral("p%1.png").arg(i), QSize(20, 20)));
    struct Case {
        const char *label;
        QStringList paths;
        QStringList mimes;
        bool document;
        bool automatic;
        // Removes the image limit from the catalogue response, to show that a missing limit
        // refuses the import instead of allowing any number.
        bool dropVisionLimit;
        QString message;
    };
    const QString png = QStringLiteral("image/png");
    // The refusals depend on both the type and the mode. An unlisted type gets the general
    // sentence, while text/plain passes that check and is refused by the document's own rule. The
    // same PDF gets one sentence for a chat capture and a shorter one in automatic mode. The HEIC
    // file gets as far as the conversion, where its four bytes fail.
    const QList<Case> cases{
        {"eleven images with a limit of 10", eleven, QStringList(11, png), false, false, false,
         QStringLiteral("한 번에 사진을 10장까지 가져올 수 있어요.")},
        {"no image limit in the catalogue", {eleven[0]}, {png}, false, false, true,
         QStringLiteral("가져오기 정책을 불러오지 못했어요.")},
        {"a type no policy allows", {plain(QStringLiteral("notes.xyz"))}, {QStringLiteral("application/x-notes")}, true,
         false, false, QStringLiteral("허용되지 않는 파일 형식이 포함되어 있어요.")},
        {"a PDF in a chat capture", {pdf(QStringLiteral("a.pdf"), {QStringLiteral("x")})},
         {QStringLiteral("application/pdf")}, false, false, false, QStringLiteral("대화 캡처는 사진만 넣을 수 있어요.")},
        {"a text file in a document", {plain(QStringLiteral("memo.txt"))}, {QStringLiteral("text/plain")}, true, false,
         false, QStringLiteral("서류는 사진·PDF·한글 파일만 넣을 수 있어요.")},
        {"a PDF among automatic photos", {pdf(QStringLiteral("b.pdf"), {QStringLiteral("x")})},
         {QStringLiteral("application/pdf")}, false, true, false, QStringLiteral("사진만 넣을 수 있어요.")},
        {"a listed HEIC photo the desktop cannot convert", {plain(QStringLiteral("photo.heic"), "heic")},
         {QStringLiteral("image/heic")}, false, false, false,
         QStringLiteral("파일을 가져오지 못했어요. 잠시 후 다시 시도해 주세요.")},
    };
    // Kept before the handler is replaced, so that each case wraps the original response. Looking
    // it up inside the replacement would find the replacement itself.
    const fake::FakeHandler catalogue = service.handler("GET", QStringLiteral("/catalog/config"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the message of the case before, which could otherwise stand in for one that this
        // case failed to show.
        SnackBarHost::of(window.get())->clearAll();
        // The handler outlives this turn of the loop, so it copies the original handler and the
        // case instead of holding references.
        service.on("GET", QStringLiteral("/catalog/config"), [catalogue, c](const fake::FakeRequest &request) {
            fake::FakeResponse response = catalogue(request);
            if (c.dropVisionLimit) {
                Json body = json::parse(response.body);
                body["vision"].erase("max_images_per_job");
                response.body = QByteArray::fromStdString(body.dump());
            }
            return response;
        });
        QList<SharedImportItem> items;
        for (qsizetype i = 0; i < c.paths.size(); ++i)
            items.append({c.paths[i], c.mimes[i], QFileInfo(c.paths[i]).fileName()});
        M4VisionOptions options;
        options.automatic = c.automatic;
        options.sharedItems = items;
        const std::optional<bool> stored = drive(M4ImportLauncher::_vision(
            pages->root, RecordCaptureSource::fileImport, c.document, std::nullopt, {}, options));
        // Compares an optional: a launcher run that never finished has no value and fails here,
        // just as a stored import would.
        EXPECT_EQ(stored, false);
        EXPECT_EQ(snack(), c.message);
        // Each place an import could leave a trace is read: the draft record, the upload rows and
        // the pending marker.
        EXPECT_TRUE(records().isEmpty());
        EXPECT_EQ(outboxRows(), 0);
        EXPECT_TRUE(runCoro(repository()->pendingVisionImports()).isEmpty());
    }
}

TEST_F(M4VisionImportTest, StoredPhotosRaiseTheRevisionOnceAndPushTheSavedPage)
{
    // The revision belongs to the launcher and not to the fixture, so the test checks the step
    // from this value and not a fixed number.
    const int before = M4ImportLauncher::pendingImportsRevision().value();
    int started = 0;
    M4VisionOptions options;
    options.sharedItems = QList<SharedImportItem>{{photo(QStringLiteral("chat1.png")), QStringLiteral("image/png"),
                                                   QStringLiteral("chat1.png")}};
    // Started and kept instead of driven to its end, because the run stays suspended for as long
    // as the saved page is open.
    auto run = test::start(M4ImportLauncher::_vision(
        pages->root, RecordCaptureSource::fileImport, false, std::nullopt,
        [&started]() -> QCoro::Task<> {
            ++started;
            co_return;
        },
        options));
    ASSERT_TRUE(driveUntil([this] { return qobject_cast<M4ImportSavedScreen *>(pages->topPage()) != nullptr; }));
    EXPECT_EQ(M4ImportLauncher::pendingImportsRevision().value(), before + 1);
    // The callback has already run by the time the saved page shows, and ran a single time.
    EXPECT_EQ(started, 1);
    auto *saved = qobject_cast<M4ImportSavedScreen *>(pages->topPage());
    const std::optional<M4ImportHandle> handle = runCoro(repository()->pendingVisionImport(saved->recordId()));
    ASSERT_TRUE(handle);
    // Neither document nor automatic mode was asked for, which makes the stored purpose a chat
    // capture.
    EXPECT_EQ(handle->purpose, QStringLiteral("chat_capture"));
    // The background wait asks the service without the card's help.
    ASSERT_TRUE(driveUntil([this] { return state->vision().startCount() == 1; }));
    EXPECT_EQ(state->vision().extractions().first().purpose, QStringLiteral("chat_capture"));
    // The saved page is still on the stack, so the launcher's task has not returned even though
    // the extraction has been asked for.
    EXPECT_FALSE(run->done);
    // The chat capture is reviewed as a chat with the service's warning.
    M4PendingImportCard *full = saved->card();
    ASSERT_TRUE(driveUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::ready; }));
    press(named(full, QStringLiteral("pending-import-review")));
    // The review is a page of its own, pushed over the saved page. From here topPage is the chat
    // review, which is why the saved page's card was taken beforehand.
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<ChatImportPreviewScreen *>(pages->topPage()) != nullptr; }));
    auto *chat = qobject_cast<ChatImportPreviewScreen *>(pages->topPage());
    EXPECT_EQ(chat->messages().size(), 2);
    const auto *warnings = chat->findChild<QListWidget *>(QStringLiteral("chat-import-warnings"));
    ASSERT_NE(warnings, nullptr);
    ASSERT_EQ(warnings->count(), 1);
    EXPECT_EQ(warnings->item(0)->text(), QStringLiteral("확인 필요 · 개발용 서비스는 사진 속 글자를 읽지 못해요."));
}

// --- the card ---------------------------------------------------------------------------

TEST_F(M4VisionImportTest, TheCardFollowsTheExtractionFromWaitingToReady)
{
    const M4ImportHandle handle =
        store({source(pdf(QStringLiteral("notice.pdf"), {QStringLiteral("가정통신문\n현장체험학습 안내")}),
                      QStringLiteral("application/pdf"), QStringLiteral("pdf"))});
    M4PendingImportCard *full = card(handle.recordId);
    // Waits without stepping the virtual clock, so the waiting texts can be read before the
    // extraction has a chance to finish. The driven wait further down then carries the same card
    // on to ready.
    ASSERT_TRUE(waitUntil([full] { return full->displayState() != M4PendingImportCard::DisplayState::hidden; }));
    EXPECT_EQ(full->headline(), QStringLiteral("정리 중"));
    EXPECT_EQ(full->message(), QStringLiteral("앱을 나가도 원본과 진행 상태를 보관해요."));
    EXPECT_EQ(full->findChild<desktop::DBadge *>(QStringLiteral("pending-import-badge"))->variant(),
              desktop::DBadgeVariant::violet);
    EXPECT_EQ(textOf(full, QStringLiteral("pending-import-files")), QStringLiteral("notice.pdf"));
    ASSERT_TRUE(driveUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::ready; }));
    EXPECT_EQ(full->headline(), QStringLiteral("정리 끝"));
    EXPECT_EQ(full->findChild<desktop::DBadge *>(QStringLiteral("pending-import-badge"))->variant(),
              desktop::DBadgeVariant::green);
    EXPECT_NE(named(full, QStringLiteral("pending-import-review")), nullptr);
}

TEST_F(M4VisionImportTest, TheCardWaitsForTheInternetWhileSyncIsStoppedOrCannotReachTheService)
{
    // Clears the planner so that the scripted job statuses decide how the extraction goes. With
    // "running" as the only status it never finishes, and the card can leave the waiting states
    // only through the sync engine's status.
    state->vision().setPlanner({});
    state->vision().setJobStatuses({QStringLiteral("running")});
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    // A pass still running when the engine stops ends as "idle": let it end
    // first, then stop the engine for good.
    runCoro(scope().syncEngine().stopAndWait());
    scope().syncEngine().stop();
    M4PendingImportCard *full = card(handle.recordId);
    ASSERT_TRUE(waitUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::offline; }));
    EXPECT_EQ(full->headline(), QStringLiteral("인터넷 기다리는 중"));
    EXPECT_EQ(full->message(), QStringLiteral("인터넷이 연결되면 이어서 올려요. 원본은 기기에 있어요."));
    EXPECT_EQ(full->findChild<desktop::DBadge *>(QStringLiteral("pending-import-badge"))->variant(),
              desktop::DBadgeVariant::neutral);

    // The same when a pass cannot reach the service, and back to "정리 중"
    // once one can.
    scope().syncEngine().start(false);
    const fake::FakeHandler sync = service.handler("POST", QStringLiteral("/sync"));
    // Dropping the connection stands for an unreachable service, as opposed to one that answers
    // with an error. The saved handler is put back below.
    service.on("POST", QStringLiteral("/sync"), [](const fake::FakeRequest &) {
        fake::FakeResponse response;
        response.dropConnection = true;
        return response;
    });
    // The card has to be seen leaving the offline state first. Otherwise the offline state
    // expected below could be left over from the stopped engine instead of coming from the failed
    // pass.
    ASSERT_TRUE(waitUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::waiting; }));
    runCoro(scope().syncEngine().syncNow());
    ASSERT_TRUE(waitUntil([this] { return scope().syncEngine().status() == SyncStatus::offline; }));
    // Read without another wait: the card must have followed the engine by the time its offline
    // status can be seen.
    EXPECT_EQ(full->displayState(), M4PendingImportCard::DisplayState::offline);
    EXPECT_EQ(full->headline(), QStringLiteral("인터넷 기다리는 중"));
    service.on("POST", QStringLiteral("/sync"), sync);
    runCoro(scope().syncEngine().syncNow());
    ASSERT_TRUE(waitUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::waiting; }));
    EXPECT_EQ(full->headline(), QStringLiteral("정리 중"));
}

TEST_F(M4VisionImportTest, AFailedImportShowsWhyAndRestartsOnceForTwoQuickPresses)
{
    // A PDF the service refuses to take: the catalogue's page limit in the sentence.
    attachments->scriptAnswer(fake::FakeAttachmentService::Call::create, 1, 422, QStringLiteral("pdf_too_many_pages"));
    const M4ImportHandle refused = store({source(pdf(QStringLiteral("long.pdf"), {QStringLiteral("x")}),
                                                 QStringLiteral("application/pdf"), QStringLiteral("pdf"))});
    M4PendingImportCard *tooLong = card(refused.recordId);
    // Driven on virtual time, because the refusal comes only when the stored file is sent to the
    // attachment service.
    ASSERT_TRUE(driveUntil([tooLong] { return tooLong->displayState() == M4PendingImportCard::DisplayState::failed; }));
    EXPECT_EQ(tooLong->headline(), QStringLiteral("정리하지 못했어요"));
    EXPECT_EQ(tooLong->message(), QStringLiteral("PDF가 너무 깁니다. 최대 30쪽까지 올릴 수 있어요."));
    EXPECT_EQ(tooLong->findChild<desktop::DBadge *>(QStringLiteral("pending-import-badge"))->variant(),
              desktop::DBadgeVariant::red);
    // Taken away before the next import is stored, so that the photo's upload is not answered by
    // this script.
    attachments->clearScripts();

    // An extraction that failed on the service is asked for again, once.
    state->vision().setPlanner({});
    // The job itself reports the failure here, unlike the refusal above, which came before an
    // extraction existed.
    state->vision().setJobStatuses({QStringLiteral("failed")}, QStringLiteral("attachment_invalid"));
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    M4PendingImportCard *full = card(handle.recordId);
    ASSERT_TRUE(driveUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::failed; }));
    // A baseline, because the extraction that failed has already been counted. The check at the
    // end is for exactly one more.
    const int starts = state->vision().startCount();
    // Set before the retry so that the new job passes through "running" to "succeeded". With the
    // old script it would fail again.
    state->vision().setJobStatuses({QStringLiteral("running"), QStringLiteral("succeeded")});
    QPushButton *retry = named(full, QStringLiteral("pending-import-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));
    // No events are processed between the two calls. The first runs as far as its first suspension
    // and must already have marked the card as restarting by then, since that is what holds back
    // the second.
    launchDetached(full->_retry(), QStringLiteral("first retry"));
    launchDetached(full->_retry(), QStringLiteral("second retry"));
    // Looked up again instead of reusing `retry`, because the card may have rebuilt its buttons
    // when its state changed. Nothing is awaited in between, so the disabled button must be there
    // at once.
    QPushButton *restarting = named(full, QStringLiteral("pending-import-retry"));
    ASSERT_NE(restarting, nullptr);
    EXPECT_EQ(restarting->text(), QStringLiteral("다시 시작 중"));
    EXPECT_FALSE(restarting->isEnabled());
    ASSERT_TRUE(driveUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::ready; }))
        << int(full->displayState()) << " " << full->message().toStdString() << " " << state->vision().startCount();
    EXPECT_EQ(state->vision().startCount(), starts + 1);
}

TEST_F(M4VisionImportTest, ALongWaitCanBeContinuedAndAHandleWithoutPurposeFails)
{
    state->vision().setPlanner({});
    state->vision().setJobStatuses({QStringLiteral("running")});
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    M4PendingImportCard *full = card(handle.recordId);
    // The job stays "running", so only the card's own time limit can end the wait. Stepping the
    // virtual clock reaches it without waiting in real time.
    ASSERT_TRUE(driveUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::timedOut; }));
    EXPECT_EQ(full->headline(), QStringLiteral("정리가 길어지고 있어요"));
    EXPECT_EQ(full->message(), QStringLiteral("서버에서 아직 정리하고 있어요. 나중에 이어서 확인해요."));
    press(named(full, QStringLiteral("pending-import-continue")));
    // The press takes the card straight back to waiting, with no clock step in between.
    EXPECT_EQ(full->displayState(), M4PendingImportCard::DisplayState::waiting);

    // A marker that lost its job and purpose cannot be waited for.
    M4ImportHandle bare = handle;
    // A new id keeps the first import's marker intact. No record or upload is made under it, so
    // the card has only this marker to go by.
    bare.recordId = QStringLiteral("bare-record");
    bare.jobId.reset();
    bare.extractionId.reset();
    bare.purpose.reset();
    // Written directly under the repository's marker key, since saving an import the normal way
    // would give it a purpose.
    runCoro(scope().database().writeCache(M4Repository::_markerKey(bare.recordId), bare.toJson()));
    M4PendingImportCard *lost = card(bare.recordId);
    ASSERT_TRUE(waitUntil([lost] { return lost->displayState() == M4PendingImportCard::DisplayState::failed; }));
    EXPECT_EQ(lost->message(), QStringLiteral("원본으로 다시 정리를 시작할 수 있어요."));
}

TEST_F(M4VisionImportTest, DeletingAsksFirstAndARefusedDailyExtractionSaysSo)
{
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    M4PendingImportCard *full = card(handle.recordId);
    ASSERT_TRUE(driveUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::ready; }));
    press(named(full, QStringLiteral("pending-import-delete")));
    // The question appears some time after the press, so the button is waited for. Until then
    // dialogButton returns null.
    ASSERT_TRUE(waitUntil([this] { return dialogButton(QStringLiteral("계속하기")) != nullptr; }));
    // This is the answer that keeps the import. The checks below expect the same card state, a
    // marker that is still there and no callback.
    press(dialogButton(QStringLiteral("계속하기")));
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 0; }));
    EXPECT_EQ(full->displayState(), M4PendingImportCard::DisplayState::ready);
    EXPECT_TRUE(runCoro(repository()->pendingVisionImport(handle.recordId)));
    EXPECT_EQ(changes, 0);

    // "지우고 나가기" removes the marker, the draft record and its files, and
    // tells the list once.
    ASSERT_EQ(records().size(), 1);
    press(named(full, QStringLiteral("pending-import-delete")));
    ASSERT_TRUE(waitUntil([this] { return dialogButton(QStringLiteral("지우고 나가기")) != nullptr; }));
    press(dialogButton(QStringLiteral("지우고 나가기")));
    // The change callback marks the end of the deletion, so the stored data is read only after it.
    // A count of two would mean that the list was told twice.
    ASSERT_TRUE(waitUntil([this] { return changes == 1; }));
    EXPECT_FALSE(runCoro(repository()->pendingVisionImport(handle.recordId)));
    EXPECT_TRUE(records().isEmpty());
    // Leaves finished rows out of account: the photo was uploaded before the deletion, and what
    // matters is that no upload is still due. That is why outboxRows is not used here.
    EXPECT_TRUE(runCoro(scope().database().selectRows(
                            QStringLiteral("SELECT id FROM asset_outbox_rows WHERE state <> 'done'")))
                    .isEmpty());

    // The day's extractions used up: the service refuses the next one.
    const QString attachmentId = handle.attachmentIds.first();
    // Starts at 1 because the first import's extraction already counts for the day. With a limit
    // of 5, for example, the loop would make 4 more calls, and the next import's request would be
    // the sixth.
    for (int i = 1; i < fake::DevVisionExtractions::maxJobsPerDay; ++i)
        runCoro(instance->client->visionExtract({attachmentId}, QStringLiteral("document"), handle.recordId));
    const M4ImportHandle refused = store({source(photo(QStringLiteral("b.png")), QStringLiteral("image/png"),
                                                 QStringLiteral("image"))});
    M4PendingImportCard *late = card(refused.recordId);
    ASSERT_TRUE(driveUntil([late] { return late->displayState() == M4PendingImportCard::DisplayState::failed; }));
    EXPECT_EQ(late->message(), QStringLiteral("오늘 가져오기 횟수를 모두 사용했어요. 내일 다시 시도해 주세요."));
}

TEST_F(M4VisionImportTest, ASignOutDuringTheWaitStopsTheCardQuietly)
{
    state->vision().setPlanner({});
    state->vision().setJobStatuses({QStringLiteral("running")});
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    M4PendingImportCard *full = card(handle.recordId);
    // Signs out only once the service has a job, so that the wait being cut off is the one for the
    // result and not the upload before it.
    ASSERT_TRUE(driveUntil([this] { return state->vision().startCount() == 1; }));
    ASSERT_TRUE(waitUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::waiting; }));

    SyncEngine &sync = instance->session->scope()->syncEngine();
    // Lets a running sync pass finish first, which makes an overlap with the sign-out less likely.
    // A pass that starts afterwards is still allowed for in the states accepted below.
    ASSERT_TRUE(driveUntil([&sync] { return !sync.isSyncing(); }));
    runCoro(instance->session->signOut());
    ASSERT_EQ(instance->session->status(), SessionStatus::signedOut);
    // The wait ends without an outcome: nothing is asked again, no failure
    // or message shows and the list is not told of a change. The card reads
    // the stopped sync as waiting for the internet, unless a pass that was
    // already running when the engine stopped set its own status after it.
    const auto jobReads = [this] {
        int reads = 0;
        // Counts job reads over the whole request log, so one number says nothing alone. Two
        // counts taken at different times show whether the card is still polling.
        for (const fake::FakeRequest &request : service.requests())
            reads += request.method == "GET" && request.path.startsWith(QStringLiteral("/jobs/")) ? 1 : 0;
        return reads;
    };
    const int polls = jobReads();
    // Passes when the count stays the same for 20 clock steps, which gives a wait that is still
    // alive the time to ask again.
    EXPECT_FALSE(driveUntil([&jobReads, polls] { return jobReads() > polls; }, 20));
    // Read once, so that both comparisons and the failure text refer to the same moment.
    const M4PendingImportCard::DisplayState shown = full->displayState();
    EXPECT_TRUE(shown == M4PendingImportCard::DisplayState::offline
                || shown == M4PendingImportCard::DisplayState::waiting)
        << int(shown);
    EXPECT_TRUE(snack().isEmpty());
    EXPECT_EQ(changes, 0);
}

TEST_F(M4VisionImportTest, ACardRemovedWhileItLoadsOrRetriesStaysQuiet)
{
    state->vision().setPlanner({});
    state->vision().setJobStatuses({QStringLiteral("failed")}, QStringLiteral("attachment_invalid"));
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    // Gone before its first load has read anything.
    delete card(handle.recordId);
    // Runs whatever the deleted card's load had left in the event queue. A load that still used
    // the card would show itself here.
    QCoreApplication::processEvents();
    // Gone while its retry runs.
    M4PendingImportCard *full = card(handle.recordId);
    ASSERT_TRUE(driveUntil([full] { return full->displayState() == M4PendingImportCard::DisplayState::failed; }));
    // The retry runs up to its first suspension before the card is deleted, so the coroutine
    // outlives the card it belongs to and has to notice that when it resumes.
    launchDetached(full->_retry(), QStringLiteral("retry of a card about to go"));
    delete full;
    // It stops at its next step without asking the service again.
    EXPECT_FALSE(driveUntil([this] { return state->vision().startCount() > 1; }, 10));
    EXPECT_EQ(changes, 0);
}

// --- the compact row --------------------------------------------------------------------

TEST(M4PendingImportCardTitle, NamesTheFilesAndTheTime)
{
    // The title looks at the kind only, so the other columns of the row keep their defaults.
    const auto asset = [](const char *kind) {
        AssetOutboxRow row;
        row.kind = QString::fromLatin1(kind);
        return row;
    };
    const QDate today(2026, 3, 6);
    const QDateTime afternoon(today, QTime(14, 5));
    struct Case {
        QList<AssetOutboxRow> assets;
        std::optional<QDateTime> at;
        QString title;
    };
    // One kind gets its own word, with a count for photos, and mixed kinds are counted as files.
    // The date appears only for another day: 4 March seen from 6 March gives "3.4", while 14:05 on
    // the day itself gives just "오후 2:05". Without a time that part is left out, and no files at
    // all gives the general name.
    const QList<Case> cases{
        {{asset("image"), asset("image"), asset("image")}, afternoon, QStringLiteral("사진 3장 · 오후 2:05")},
        {{asset("pdf")}, afternoon, QStringLiteral("PDF 파일 · 오후 2:05")},
        {{asset("hwp")}, QDateTime(QDate(2026, 3, 4), QTime(14, 5)), QStringLiteral("한글 파일 · 3.4 · 오후 2:05")},
        {{asset("image"), asset("pdf")}, QDateTime(QDate(2026, 3, 6), QTime(9, 30)), QStringLiteral("파일 2개 · 오전 9:30")},
        {{}, std::nullopt, QStringLiteral("가져온 자료")},
        {{asset("text")}, std::nullopt, QStringLiteral("파일")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(M4PendingImportCard::_title(c.assets, c.at, today), c.title);
}

TEST_F(M4VisionImportTest, TheCompactRowOpensOnlyAReadyImport)
{
    state->vision().setPlanner({});
    state->vision().setJobStatuses({QStringLiteral("failed")}, QStringLiteral("attachment_invalid"));
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    M4PendingImportCard *row = card(handle.recordId, true);
    // The id is part of the compact row's object name, so rows for different imports can be told
    // apart in a list.
    EXPECT_EQ(row->objectName(), QStringLiteral("pending-import-") + handle.recordId);
    ASSERT_TRUE(driveUntil([row] { return row->displayState() == M4PendingImportCard::DisplayState::failed; }));
    // There is no date part, because the import was stored on the same day as the card's own
    // today.
    EXPECT_EQ(textOf(row, QStringLiteral("pending-import-title")), QStringLiteral("사진 1장 · 오후 3:30"));
    // Fetched as a widget instead of through textOf, so that a missing status line is reported as
    // such and not as an empty text.
    auto *status = row->findChild<KoreanWordText *>(QStringLiteral("pending-import-status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("파일을 읽지 못했어요. 파일을 확인해 주세요."));
    EXPECT_NE(row->findChild<QWidget *>(QStringLiteral("pending-import-thumbnail")), nullptr);
    // Clicks the row itself and not a button in it, since opening on a click is the row's own
    // behaviour. With a failed import nothing may be pushed, so the stack keeps only its root.
    QTest::mouseClick(row, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(pages->topPage(), nullptr);
}

// --- choosing and using the review -------------------------------------------------------

TEST(M4PendingImportReview, PicksTheReviewByBothPurposes)
{
    struct Case {
        const char *extraction;
        std::optional<QString> handle;
        bool document;
    };
    // The purpose the extraction settled on decides when it is definite, even against the handle.
    // Only "auto" falls back to the handle, and there just "document" opens the document review.
    // "auto" again, or no purpose, leads to the chat review.
    const QList<Case> cases{{"document", QStringLiteral("chat_capture"), true},
                            {"chat_capture", QStringLiteral("document"), false},
                            {"auto", QStringLiteral("document"), true},
                            {"auto", QStringLiteral("auto"), false},
                            {"auto", std::nullopt, false}};
    for (const Case &c : cases)
        EXPECT_EQ(M4PendingImportCard::_opensDocumentReview(QString::fromLatin1(c.extraction), c.handle), c.document)
            << c.extraction;
    // Entries that are not text are skipped instead of being converted: of the four here, the
    // number and the null drop out and the two strings keep their order.
    EXPECT_EQ(M4PendingImportCard::_warnings(Json::parse(R"({"warnings": ["흐려요", 3, null, "잘렸어요"]})")),
              QStringList({QStringLiteral("흐려요"), QStringLiteral("잘렸어요")}));
    // A result without a "warnings" entry gives an empty list, not an error.
    EXPECT_TRUE(M4PendingImportCard::_warnings(Json::object()).isEmpty());
}

TEST_F(M4VisionImportTest, TheDocumentReviewSavesWhatTheTeacherKept)
{
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    DocumentImportPreviewArgs args;
    args.repository = repository();
    args.recordId = handle.recordId;
    args.clock = &clock;
    // The result is uneven on purpose: spaces around the title, an empty activity, no date, and a
    // bare number among the suspects that the review has to pass over.
    args.result = Json::parse(R"({"title": "  진로 상담 신청서 ", "activity": "", "summary": "희망 진로를 적었어요.",
        "forbidden_suspects": [{"text": "부모 직업", "reason": "기재 금지"}, 7]})");
    auto *review = new DocumentImportPreviewScreen(args);
    launchDetached(pages->pushPage(review), QStringLiteral("document review"));
    // A successful save closes and deletes the page, so this guarded pointer is how the test sees
    // the outcome. `review` itself must not be used after the second save.
    QPointer<DocumentImportPreviewScreen> held(review);
    QCoreApplication::processEvents();
    EXPECT_EQ(review->dateField()->text(), QStringLiteral("날짜 모름"));
    const QList<QLabel *> chips = review->findChildren<QLabel *>(QStringLiteral("document-import-suspect"));
    // Two entries were given and one chip is shown, because the number 7 is not an object with a
    // text and a reason.
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips.first()->text(), QStringLiteral("기재 불가 의심 — 감수 전 · 부모 직업 (기재 금지)"));
    EXPECT_EQ(review->feedbackBar()->shownText(), QStringLiteral("이 정리 어땠나요?"));

    // A failing save keeps the edits. No sync pass runs meanwhile: the
    // blocking trigger would fail its merge as well.
    runCoro(scope().syncEngine().stopAndWait());
    review->titleField()->setText(QStringLiteral("진로 상담 신청서 (수정)"));
    // The trigger aborts updates of the records table while reads go on working. The review stays
    // usable and only its save fails.
    runCoro(scope().database().runStatement(QStringLiteral("CREATE TRIGGER vision_test_block BEFORE UPDATE ON records "
                                                      "BEGIN SELECT RAISE(ABORT, 'blocked'); END")));
    launchDetached(review->_save(), QStringLiteral("failing save"));
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), QStringLiteral("서류를 저장하지 못했어요. 잠시 후 다시 시도해 주세요."));
    // Checked before `review` is used again, since a page that had closed in spite of the failure
    // would leave that pointer dangling.
    ASSERT_TRUE(held);
    EXPECT_EQ(review->titleField()->text(), QStringLiteral("진로 상담 신청서 (수정)"));
    EXPECT_FALSE(review->isSaving());

    runCoro(scope().database().runStatement(QStringLiteral("DROP TRIGGER vision_test_block")));
    // Taken just before the save, to compare with the date that the record gets when the document
    // has none.
    const QDateTime savedAt = clock.now();
    launchDetached(review->_save(), QStringLiteral("save"));
    ASSERT_TRUE(waitUntil([&held] { return !held; }));
    const std::optional<LocalMirrorRow> record =
        runCoro(scope().repositories().get(QStringLiteral("records"), handle.recordId));
    ASSERT_TRUE(record);
    const Json fields = *record->payload.value(QStringLiteral("ai_fields")).get<Json>();
    // Only the title the teacher changed is stored. The summary and the empty activity of the
    // result do not appear among the fields.
    EXPECT_EQ(fields, Json::parse(R"j({"document_title": "진로 상담 신청서 (수정)"})j"));
    EXPECT_EQ(record->payload.value(QStringLiteral("review_state")).text(), QStringLiteral("reviewed"));
    const QDateTime occurredAt = *record->payload.value(QStringLiteral("occurred_at")).get<QDateTime>();
    // With the date unknown, the record takes the time of saving. Two seconds either way are
    // allowed for rounding and for the steps in between.
    EXPECT_LE(std::abs(occurredAt.secsTo(savedAt)), 2);
    // Saving settles the import: its marker is gone, so it no longer counts as pending.
    EXPECT_FALSE(runCoro(repository()->pendingVisionImport(handle.recordId)));
    // Starts the engine that was stopped for the failing save, so that the account is torn down in
    // its usual running state.
    scope().syncEngine().start(false);
}

TEST_F(M4VisionImportTest, TheDateSheetRunsFromTheYear2000ToAYearAhead)
{
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    DocumentImportPreviewArgs args;
    args.repository = repository();
    args.recordId = handle.recordId;
    args.clock = &clock;
    args.result = Json::parse(R"({"title": "오래된 안내문", "doc_date": "2000-01-05"})");
    auto *review = new DocumentImportPreviewScreen(args);
    launchDetached(pages->pushPage(review), QStringLiteral("document review"));
    QCoreApplication::processEvents();
    // Day cells are found by their ISO date. Null while no dialog is open, or while another month
    // is showing, lets the tests wait on it.
    const auto dayCell = [this](const QString &iso) {
        ModalOverlay *top = DialogHost::of(window.get())->top();
        return top ? top->findChild<QAbstractButton *>(iso) : nullptr;
    };
    const auto arrow = [this](const QString &name) {
        ModalOverlay *top = DialogHost::of(window.get())->top();
        return top ? top->findChild<QToolButton *>(name) : nullptr;
    };

    // It opens on the document's own month, the first one it offers.
    press(review->dateField());
    ASSERT_TRUE(waitUntil([&] { return dayCell(QStringLiteral("2000-01-01")) != nullptr; }));
    EXPECT_TRUE(dayCell(QStringLiteral("2000-01-01"))->isEnabled());
    // January 2000 is the first month on offer, so there is no earlier one to go to.
    EXPECT_FALSE(arrow(QStringLiteral("d-calendar-prev"))->isEnabled());
    press(dialogButton(QStringLiteral("취소")));
    // The first sheet has to be gone before the next one opens, because the helpers look in the
    // topmost dialog only.
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 0; }));

    // A year after today is the last day offered (today is 12 March 2025).
    review->setDocumentDate(QDate(2026, 3, 1));
    press(review->dateField());
    ASSERT_TRUE(waitUntil([&] { return dayCell(QStringLiteral("2026-03-12")) != nullptr; }));
    EXPECT_TRUE(dayCell(QStringLiteral("2026-03-12"))->isEnabled());
    // The limit falls inside the month: the 12th can be chosen and the 13th cannot, although both
    // are shown. The arrow to the next month is off for the same reason.
    EXPECT_FALSE(dayCell(QStringLiteral("2026-03-13"))->isEnabled());
    EXPECT_FALSE(arrow(QStringLiteral("d-calendar-next"))->isEnabled());
    press(dayCell(QStringLiteral("2026-03-12")));
    // Pressing a day only marks it. The date reaches the review when the sheet is confirmed with
    // this button.
    press(dialogButton(QStringLiteral("선택")));
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 0; }));
    EXPECT_EQ(review->dateField()->text(), QStringLiteral("2026년 3월 12일"));
}

// --- the list ---------------------------------------------------------------------------

TEST_F(M4VisionImportTest, TheListShowsImportsInIdOrderAndRebuildsOnlyOnChange)
{
    auto *panel = new M4PendingImportsPanel(pages->root);
    pages->root->layout()->addWidget(panel);
    QCoreApplication::processEvents();
    // The panel's first load has nothing to show and so gives no sign of having ended. A short
    // real wait gives it time before the checks that nothing was built.
    QTest::qWait(100);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->buildCount(), 0);

    M4ImportHandle b;
    b.recordId = QStringLiteral("rec-b");
    b.purpose = QStringLiteral("document");
    // Copied from `b`, so the two markers differ in their id alone.
    M4ImportHandle a = b;
    a.recordId = QStringLiteral("rec-a");
    // "rec-b" is written before "rec-a", so the order expected below cannot simply be the order of
    // writing.
    runCoro(scope().database().writeCache(M4Repository::_markerKey(b.recordId), b.toJson()));
    runCoro(scope().database().writeCache(M4Repository::_markerKey(a.recordId), a.toJson()));
    // Writing the markers directly does not raise the launcher's revision, so the change is
    // announced here. The panel reloads in response.
    M4ImportLauncher::_pendingImportsChanged();
    ASSERT_TRUE(waitUntil([panel] { return panel->recordIds().size() == 2; }));
    EXPECT_EQ(panel->recordIds(), QStringList({QStringLiteral("rec-a"), QStringLiteral("rec-b")}));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->buildCount(), 1);
    // Held to show later that the same card object survives a rebuild, not just that some card has
    // this id.
    QPointer<M4PendingImportCard> first = panel->card(QStringLiteral("rec-a"));

    // Reads the same two ids again. The build count stays at 1, so cards that are loading or
    // retrying are not thrown away by a reload without news.
    runCoro(panel->_reload());
    EXPECT_EQ(panel->buildCount(), 1);

    // A reload overtaken by a newer one changes nothing.
    auto older = test::start([](QCoro::Task<> reload) -> QCoro::Task<bool> {
        co_await std::move(reload);
        co_return true;
    }(panel->_reload()));
    // The third marker is written after the older reload has started and before the newer one, so
    // the two may read different lists.
    runCoro(scope().database().writeCache(M4Repository::_markerKey(QStringLiteral("rec-c")),
                                          M4ImportHandle{QStringLiteral("rec-c"), {}, {}, {}, QStringLiteral("document"), {}}.toJson()));
    runCoro(panel->_reload());
    // The older reload must have ended before the counts are read, or a late effect of it would be
    // missed.
    ASSERT_TRUE(waitUntil([older] { return older->done; }));
    EXPECT_EQ(panel->recordIds().size(), 3);
    // One more build than before, although two reloads ran: only the newer one was applied.
    EXPECT_EQ(panel->buildCount(), 2);
    // The card for "rec-a" was kept when "rec-c" came in. Had it been replaced, the guarded
    // pointer would be null here and the comparison would fail.
    EXPECT_EQ(panel->card(QStringLiteral("rec-a")), first.data());
}

TEST_F(M4VisionImportTest, ASettledSavedPageIsTakenFromBeneathAnotherPage)
{
    const M4ImportHandle handle = store({source(photo(QStringLiteral("a.png")), QStringLiteral("image/png"),
                                                QStringLiteral("image"))});
    auto *saved = new M4ImportSavedScreen(handle.recordId);
    QPointer<M4ImportSavedScreen> held(saved);
    launchDetached(pages->pushPage(saved), QStringLiteral("saved page"));
    auto *other = new QWidget;
    launchDetached(pages->pushPage(other), QStringLiteral("other page"));
    // Cancelling removes the pending import behind the page's back, and that is the settled state
    // the page is asked to look for next.
    runCoro(repository()->cancelImport(handle.recordId));
    runCoro(saved->_closeWhenSettled());
    ASSERT_TRUE(waitUntil([&held] { return !held; }));
    // The page on top is untouched: closing the saved page takes out that page, not whatever
    // happens to be showing.
    EXPECT_EQ(pages->topPage(), other);
}

// --- photos -----------------------------------------------------------------------------

TEST_F(M4VisionImportTest, PhotosShowAsOneFittedPictureOrAStrip)
{
    const M4ImportHandle one = store({source(photo(QStringLiteral("one.png")), QStringLiteral("image/png"),
                                             QStringLiteral("image"))});
    M4PendingImportCard *single = card(one.recordId);
    ASSERT_TRUE(waitUntil([single] { return single->displayState() != M4PendingImportCard::DisplayState::hidden; }));
    QWidget *alone = single->findChild<QWidget *>(QStringLiteral("pending-import-photos"));
    ASSERT_NE(alone, nullptr);
    auto *picture = alone->findChild<QAbstractButton *>(QStringLiteral("pending-import-photo"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->height(), 240);
    EXPECT_EQ(picture->accessibleName(), QStringLiteral("원본 사진 크게 보기"));
    press(picture);
    // Searched from the window and not from the card, because the viewer is laid over the whole
    // window.
    auto *viewer = window->findChild<QWidget *>(QStringLiteral("pending-import-photo-viewer"));
    ASSERT_NE(viewer, nullptr);
    auto *close = viewer->findChild<QToolButton *>(QStringLiteral("pending-import-photo-viewer-close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("닫기"));
    // Guards the viewer, since closing it deletes the widget and the raw pointer cannot be asked
    // about that.
    QPointer<QWidget> shown(viewer);
    press(close);
    ASSERT_TRUE(waitUntil([&shown] { return !shown; }));

    // Has a picture's name and declared type but no picture inside, so it is stored like the
    // others and fails only when it is decoded for display.
    const QString broken = plain(QStringLiteral("broken.png"), "not a picture");
    const M4ImportHandle three = store({source(photo(QStringLiteral("x.png")), QStringLiteral("image/png"), QStringLiteral("image")),
                                        source(broken, QStringLiteral("image/png"), QStringLiteral("image")),
                                        source(photo(QStringLiteral("z.png")), QStringLiteral("image/png"),
                                               QStringLiteral("image"))});
    M4PendingImportCard *strip = card(three.recordId);
    ASSERT_TRUE(waitUntil([strip] { return strip->displayState() != M4PendingImportCard::DisplayState::hidden; }));
    // The same object name as the single picture's container, but of another type: only several
    // photos come in a scroll area.
    auto *list = strip->findChild<QScrollArea *>(QStringLiteral("pending-import-photos"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height(), 180);
    const QList<QAbstractButton *> photos = list->findChildren<QAbstractButton *>();
    // The unreadable photo keeps a place of its own between the other two, so the positions still
    // match the order of the files.
    ASSERT_EQ(photos.size(), 3);
    EXPECT_EQ(photos[0]->size(), QSize(140, 180));
    EXPECT_EQ(photos[1]->objectName(), QStringLiteral("pending-import-photo-unreadable"));
    test::saveScreen(window.get(), QStringLiteral("pending-import-photos"));
}

TEST(M4ImportPhotoDecode, AHugePictureIsNeverDecodedAtFullSize)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("huge.jpg"));
    // A picture that says it is 20,000 × 20,000 pixels.
    QImage small(200, 200, QImage::Format_RGB32);
    // The real content is only 200 × 200 pixels. Just the size in the header is changed below,
    // which keeps the file small.
    small.fill(Qt::darkGreen);
    QByteArray bytes;
    {
        // The inner block ends the buffer before the bytes are edited, so nothing still writes to
        // the array.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "JPEG");
    }
    // JPEG keeps its size in the frame header (SOF0): height then width.
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    // The search has to find the marker, or the offsets below would change bytes near the start of
    // the file that have nothing to do with the size.
    ASSERT_GT(sof, 0);
    // Counted from the marker: two bytes of marker, two of segment length and one of precision put
    // the height at 5 and the width at 7, high byte first. 20000 is 0x4E20, so the bytes are 0x4E
    // and 0x20.
    bytes[sof + 5] = char(20000 >> 8);
    bytes[sof + 6] = char(20000 & 0xFF);
    bytes[sof + 7] = char(20000 >> 8);
    bytes[sof + 8] = char(20000 & 0xFF);
    ASSERT_TRUE(test::writeFile(path, bytes));
    // Makes sure the changed header is believed. Otherwise the decode below would only be tried on
    // a small picture.
    ASSERT_EQ(QImageReader(path).size(), QSize(20000, 20000));
    // At full size, four bytes a pixel would need 20000 × 20000 × 4, about 1.6 GB. The decoder may
    // give up, as the data covers far fewer pixels than announced, so a null image is accepted,
    // but a returned one must have the requested width.
    const QImage decoded = m4DecodeImportPhoto(path, 720);
    if (!decoded.isNull())
        EXPECT_EQ(decoded.width(), 720);
    // A file that cannot be opened gives a null image, which callers have to check for.
    EXPECT_TRUE(m4DecodeImportPhoto(folder.filePath(QStringLiteral("missing.png")), 144).isNull());
}

} // namespace
} // namespace norvash
