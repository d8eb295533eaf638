// A PDF dropped on the shell of an account signed in to the development
// service in this process: stored at once, extracted in the background by
// the service's fixed rules, reviewed as a document and saved; and those
// rules themselves.
#include "RootTestSupport.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "dev-service/DevServiceState.h"
#include "desktop/today/TodayPage.h"
#include "desktop/shell/DesktopShell.h"
#include "fakeservice/FakeAttachmentService.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/DocumentImportPreviewScreen.h"
#include "shared/imports/M4ImportLauncher.h"
#include "shared/imports/M4ImportSavedScreen.h"
#include "shared/imports/M4PendingImportCard.h"
#include "shared/imports/M4PendingImportsPanel.h"
#include "support/TestFiles.h"
#include "support/TestPdf.h"
#include "support/VirtualDrive.h"
#include "ui/AppTheme.h"
#include "ui/DialogHost.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

// SetUp signs this address up and uses it again as the key under which the service's code is found
// in mailed.
const QString kVisionDropEmail = QStringLiteral("teacher@example.com");

// Runs the service inside the test process and signs an account up against it through the ordinary
// client, so the cases exercise the program's own upload, extraction and storing. The helpers
// split into those that go through the import repository (extract) and those that act on the
// window like a user (drop, click).
class VisionImportDropTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the window it owns is resized, laid out and given
        // the session below.
        test::ModalFixture::SetUp();
        registerAppFonts();
        ASSERT_TRUE(dir.isValid());
        // The default clock belongs to the class, not to this fixture, so it outlives the test
        // unless TearDown puts it back to null.
        SnackBarHost::setDefaultClock(&clock);
        window->resize(1280, 900);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The service's days follow the test's clock.
        fake::DevServiceOptions options;
        // The service asks for the time through this function, so when a test moves the clock, its
        // days and daily counts move too.
        options.now = [this] { return clock.now(); };
        // The code the service would mail is kept in mailed by address, where the sign-up below
        // picks it up.
        devState = std::make_unique<fake::DevServiceState>(
            devService, [this](const QString &email, const QString &code) { mailed.insert(email, code); }, options);
        attachments = std::make_unique<fake::FakeAttachmentService>(devService);
        // Joins the two halves of the service: a completed upload is handed to devState, whose
        // extraction rules then have the attachment to work on.
        attachments->onCompleted = [this](const fake::FakeRequest &request,
                                          const fake::FakeAttachmentService::Attachment &attachment) {
            devState->storeAttachment(request, attachment);
        };
        // Listening comes first, since the session's client is built with the service's base URL.
        ASSERT_TRUE(devService.listen());
        instance = std::make_unique<test::SessionInstance>(devService.baseUrl(), clock);
        // This request makes the service send its code. It has to finish before signUp reads
        // mailed, which would otherwise yield an empty string.
        runCoro(instance->client->startSignup(kVisionDropEmail));
        runCoro(session().signUp(kVisionDropEmail, mailed.value(kVisionDropEmail),
                                 QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
        // The session is provided on the window, which is also the widget imports() hands to the
        // launcher to find the repository.
        SharedSession::provide(window.get(), &session());
    }
    void TearDown() override
    {
        // The shell goes while the session it was built from still exists. If the test opened no
        // shell, or the window has already destroyed it, the pointer is null and the delete does
        // nothing.
        delete shell;
        QCoreApplication::processEvents();
        // An assertion that failed in SetUp leaves no instance, and without an open account there
        // is no scope, so both are checked. The creations are quiesced here because signing out
        // below ends the scope.
        if (instance && session().scope())
            runCoro(session().scope()->importRepository().quiesceCreations());
        test::ModalFixture::TearDown();
        if (instance)
            runCoro(session().signOut());
        instance.reset();
        // The clock is a member and ends with the fixture, so the host must not keep pointing to
        // it.
        SnackBarHost::setDefaultClock(nullptr);
    }

    SessionCoordinator &session() { return *instance->session; }
    RepositorySet &repositories() { return session().scope()->repositories(); }
    std::shared_ptr<M4Repository> imports() { return M4ImportLauncher::repository(window.get(), std::nullopt); }

    // Waits while moving the virtual clock along, for work that goes on by timers or polling.
    // waitUntil is given no clock and suits what the event loop finishes by itself.
    bool driveUntil(const std::function<bool()> &done, int steps = 300) { return test::driveUntil(clock, done, steps); }
    template<typename T>
    std::optional<T> drive(QCoro::Task<T> task)
    {
        return test::drive(clock, std::move(task));
    }
    // The extraction of the files, as the card would wait for it; the
    // failure's message when it fails.
    std::variant<Json, QString> extract(QList<ImportSourceFile> files, const QString &purpose)
    {
        // Stores the files as an import of kind document through the repository. An empty handle
        // means the storing did not finish, which is reported as a failure text instead of being
        // dereferenced.
        const std::optional<M4ImportHandle> handle = drive(imports()->saveVisionImport(
            RecordCaptureSource::fileImport, std::move(files), purpose, RecordKind::document, std::nullopt));
        if (!handle)
            return QStringLiteral("not stored");
        // Shared between this function and the detached coroutine, so the coroutine can still
        // write to it after the wait below has given up. The monostate at index 0 means that
        // nothing has been written yet.
        auto outcome = std::make_shared<std::variant<std::monostate, Json, QString>>();
        // The coroutine gets what it needs as parameters, which are copied into its frame.
        // Captures would live in the lambda object, which is gone at the end of this statement
        // while the coroutine is still suspended.
        launchDetached(
            [](std::shared_ptr<M4Repository> repository, M4ImportHandle pending,
               std::shared_ptr<std::variant<std::monostate, Json, QString>> into) -> QCoro::Task<> {
                try {
                    auto wait = repository->waitForExtraction(pending);
                    // A result that is missing or not an object becomes null JSON, which equals
                    // none of the objects the cases expect.
                    const ImportExtractionDto done = co_await std::move(wait);
                    *into = done.result.value_or(Json()).is_object() ? *done.result : Json();
                    // Comes after the result is stored and replaces it, so an extraction that lost
                    // its purpose counts as failed even with a good result.
                    if (done.purpose.isEmpty())
                        *into = QStringLiteral("no purpose");
                } catch (const M4FlowException &e) {
                    *into = e.message();
                } catch (...) {
                    *into = QStringLiteral("other failure");
                }
            }(imports(), *handle, outcome),
            QStringLiteral("test extraction"));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return one. After a timeout the text "unfinished" is returned.
        EXPECT_TRUE(driveUntil([outcome] { return outcome->index() != 0; }));
        if (const Json *result = std::get_if<Json>(&*outcome))
            return *result;
        return std::get_if<QString>(&*outcome) ? std::get<QString>(*outcome) : QStringLiteral("unfinished");
    }
    ImportSourceFile file(const QString &path, const QString &mime, const QString &kind)
    {
        // The third field is the file name without its folder; the picture case relies on it,
        // since its title is expected to be exactly that name.
        return {path, mime, QFileInfo(path).fileName(), kind};
    }
    QString pdf(const QString &name, const QStringList &pageTexts)
    {
        // Writes one page for each text into the temporary folder. The path comes back even if
        // writing failed, with the failure already recorded.
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeTextPdf(path, pageTexts));
        return path;
    }

    void openShellOnToday()
    {
        shell = new DesktopShell(DesktopShellData::forCoordinator(session(), store), store,
                                 DesktopPageRegistry::standard());
        // Adding the shell to the layout makes the window its parent and owner, which is why the
        // fixture holds it through a QPointer.
        window->layout()->addWidget(shell);
        shell->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Plays a drag and drop by sending both events straight to the window. Qt delivers a drop only
    // where the drag was accepted, so the enter event is sent and checked first. The data may live
    // on the stack because sendEvent returns after the event has been handled.
    void drop(const QString &path)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        EXPECT_TRUE(event.isAccepted());
    }
    void click(QWidget *widget)
    {
        // A null widget records a fatal failure but leaves just this helper; the calling test goes
        // on to its next line.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    // 6 March 2026 is the day the cases expect as the document's date. Declared before the service
    // and the session, the clock is destroyed after everything that reads it.
    VirtualClock clock{QDateTime(QDate(2026, 3, 6), QTime(10, 30))};
    // Declared before devState and attachments, which are built on it and so are destroyed
    // earlier.
    fake::FakeService devService;
    QHash<QString, QString> mailed;
    std::unique_ptr<fake::DevServiceState> devState;
    std::unique_ptr<fake::FakeAttachmentService> attachments;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    QPointer<DesktopShell> shell;
};

// Where the service has to make progress the case drives the clock; where just the interface has
// to catch up it uses waitUntil. That split lets it look at the card while the extraction is still
// under way.
TEST_F(VisionImportDropTest, ADroppedPdfIsStoredExtractedReviewedAndSaved)
{
    openShellOnToday();
    auto *today = shell->findChild<TodayPage *>();
    ASSERT_NE(today, nullptr);
    // No imports yet: no "가져온 자료" at all.
    QTest::qWait(50);
    EXPECT_FALSE(today->pendingImports()->isVisible());

    // The text starts with an empty line, so the title expected later is the first line with words
    // in it. The text names 20 March, yet the date expected is 6 March: it comes from the clock
    // and not from the document.
    const QString path = pdf(QStringLiteral("현장체험학습 안내.pdf"),
                             {QStringLiteral("\n현장체험학습 안내\n3월 20일 국립과천과학관"),
                              QStringLiteral("준비물: 도시락, 물")});
    // The counter is shared by the whole process and may not start at zero, so the test compares
    // it with its value before the drop.
    const int revision = M4ImportLauncher::pendingImportsRevision().value();
    bool sawProgress = false;
    drop(path);
    // The progress widget is gone again once the import is stored, so the condition looks for it
    // at each poll and remembers having seen it.
    ASSERT_TRUE(driveUntil([&] {
        if (auto *progress = window->findChild<QWidget *>(QStringLiteral("import-progress")); progress && progress->isVisible())
            sawProgress = true;
        return qobject_cast<M4ImportSavedScreen *>(shell->topPage()) != nullptr;
    }));
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(M4ImportLauncher::pendingImportsRevision().value(), revision + 1);
    auto *saved = qobject_cast<M4ImportSavedScreen *>(shell->topPage());
    // Becomes null when the page is destroyed, which is how the test later knows that saving
    // closed it.
    QPointer<M4ImportSavedScreen> savedPage(saved);
    M4PendingImportCard *card = saved->card();
    // Waits without driving the clock, so that the card is still seen in its working state before
    // the extraction moves on.
    ASSERT_TRUE(waitUntil([card] { return card->displayState() != M4PendingImportCard::DisplayState::hidden; }));
    EXPECT_EQ(card->headline(), QStringLiteral("정리 중"));
    test::saveRootScreen(window.get(), QStringLiteral("import-saved"));

    ASSERT_TRUE(driveUntil([card] { return card->displayState() == M4PendingImportCard::DisplayState::ready; }));
    EXPECT_EQ(card->headline(), QStringLiteral("정리 끝"));
    click(card->findChild<QPushButton *>(QStringLiteral("pending-import-review")));
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<DocumentImportPreviewScreen *>(shell->topPage()) != nullptr; }));
    auto *review = qobject_cast<DocumentImportPreviewScreen *>(shell->topPage());
    EXPECT_EQ(review->titleField()->text(), QStringLiteral("현장체험학습 안내"));
    EXPECT_EQ(review->dateField()->text(), QStringLiteral("2026년 3월 6일"));
    QTest::qWait(50);
    test::saveRootScreen(window.get(), QStringLiteral("document-import-preview"));
    // At 1280 × 800 the page scrolls, and at its end the AI feedback bar sits
    // whole above the save bar.
    window->resize(1280, 800);
    // The new size takes effect through the event loop, so the layout gets time to settle before
    // the scroll range is read.
    QTest::qWait(50);
    auto *feedback = review->findChild<QWidget *>(QStringLiteral("ai-feedback-bar"));
    auto *scroll = review->findChild<QScrollArea *>(QStringLiteral("d-page-scroll"));
    ASSERT_NE(feedback, nullptr);
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(feedback->isVisible());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QTest::qWait(50);
    // The bar's rectangle is moved into the viewport's coordinates, so that contains() is true
    // only if the whole bar is in sight.
    const QRect bar(feedback->mapTo(scroll->viewport(), QPoint(0, 0)), feedback->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(bar)) << bar.top() << "+" << bar.height() << " in "
                                                           << scroll->viewport()->height();
    test::saveRootScreen(window.get(), QStringLiteral("document-import-preview-scrolled"));
    window->resize(1280, 900);

    // Read now, because saving destroys the page that knows the id.
    const QString recordId = saved->recordId();
    click(shell->findChild<QPushButton *>(QStringLiteral("import-preview-save")));
    // Saving takes away both pages, the preview and the saved page beneath it, and leads back to
    // the page the drop began on.
    ASSERT_TRUE(waitUntil([&savedPage, this] { return !savedPage && shell->pushedPageCount() == 0; }));
    const std::optional<LocalMirrorRow> record = runCoro(repositories().get(QStringLiteral("records"), recordId));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->payload.value(QStringLiteral("review_state")).text(), QStringLiteral("reviewed"));
    EXPECT_EQ(record->payload.value(QStringLiteral("kind")).text(), QStringLiteral("document"));
    const Json fields = *record->payload.value(QStringLiteral("ai_fields")).get<Json>();
    // The whole object is compared, so the summary and the other extracted values must not have
    // been stored. The date is kept in ISO form although the field shows it in Korean.
    EXPECT_EQ(fields, Json::parse(R"({"document_title": "현장체험학습 안내", "document_date": "2026-03-06"})"));
    // Once saved, the record no longer counts as a pending import.
    EXPECT_FALSE(runCoro(imports()->pendingVisionImport(recordId)));
}

// The order of the parts matters: the last one uses up the day's extractions, after which the
// service would refuse those the earlier parts need.
TEST_F(VisionImportDropTest, TheDevelopmentServiceReadsDocumentsByFixedRules)
{
    QStringList longPages;
    for (int i = 0; i < 31; ++i)
        longPages.append(QStringLiteral("page %1").arg(i + 1));
    const QString hwp = dir.filePath(QStringLiteral("계획.hwp"));
    ASSERT_TRUE(test::writeFile(hwp, QByteArray("\xD0\xCF\x11\xE0 not really a Hangul file", 30)));
    // The picture is blank, so the title and the summary expected for it can come from nothing but
    // the file name.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QString photo = dir.filePath(QStringLiteral("알림장.png"));
    ASSERT_TRUE(picture.save(photo));
    // 14 syllables and a space, 30 times, make 450 characters, so the pages built from this text
    // go well past the 400 that the summary may hold.
    QString body;
    for (int i = 0; i < 30; ++i)
        body += QStringLiteral("가나다라마바사아자차카타파하 ");
    // The outcome holds JSON for a successful extraction and a text for the message of a failed
    // one, in the same form as extract() returns it.
    struct Case {
        const char *label;
        QList<ImportSourceFile> files;
        std::variant<Json, QString> outcome;
    };
    const QList<Case> cases{
        {"a two-page PDF",
         {file(pdf(QStringLiteral("a.pdf"), {QStringLiteral("\n  안내문\n본문"), QStringLiteral("둘째 쪽")}),
               QStringLiteral("application/pdf"), QStringLiteral("pdf"))},
         Json{{"title", "안내문"}, {"activity", ""}, {"summary", "안내문\n본문\n둘째 쪽"}, {"doc_date", "2026-03-06"},
              {"forbidden_suspects", Json::array()}}},
        {"a picture is named by its file name",
         {file(photo, QStringLiteral("image/png"), QStringLiteral("image"))},
         Json{{"title", "알림장.png"}, {"activity", ""}, {"summary", "알림장.png"}, {"doc_date", "2026-03-06"},
              {"forbidden_suspects", Json::array()}}},
        {"a Hangul file", {file(hwp, QStringLiteral("application/x-hwp"), QStringLiteral("hwp"))},
         QStringLiteral("한글 파일을 읽지 못했어요. 암호가 걸렸거나 배포용 문서면 일반 문서로 저장해서 다시 올려 주세요.")},
        {"a PDF above the page limit",
         {file(pdf(QStringLiteral("long.pdf"), longPages), QStringLiteral("application/pdf"), QStringLiteral("pdf"))},
         QStringLiteral("PDF 쪽수가 너무 많아요. 필요한 쪽만 따로 저장해서 올려 주세요.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::variant<Json, QString> outcome = extract(c.files, QStringLiteral("document"));
        // Text drawn into a PDF comes back with the reader's own line breaks.
        if (Json *result = std::get_if<Json>(&outcome); result && result->contains("summary"))
            (*result)["summary"] = json::toStd(QString::fromStdString((*result)["summary"].get<std::string>())
                                                   .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // Variants are equal only if they hold the same alternative, so a message in place of a
        // result fails here too.
        EXPECT_EQ(outcome, c.outcome);
    }
    // The summary is the text's first 400 characters.
    const std::variant<Json, QString> longText = extract(
        {file(pdf(QStringLiteral("body.pdf"), {QStringLiteral("제목\n") + body.left(100), body.mid(100, 100),
                                               body.mid(200), body}),
              QStringLiteral("application/pdf"), QStringLiteral("pdf"))},
        QStringLiteral("document"));
    ASSERT_TRUE(std::holds_alternative<Json>(longText));
    // Counted as a QString, in which each of these Hangul syllables is one unit. The UTF-8 string
    // would give three bytes for each.
    EXPECT_EQ(QString::fromStdString(std::get<Json>(longText)["summary"].get<std::string>()).size(), 400);

    // A job goes "queued", "running", then ends; the extraction echoes its purpose.
    const QString attachmentId = attachments->attachments().first().id;
    const QString recordId = attachments->attachments().first().recordId;
    // The purpose differs from the "document" the file was stored with, so the echo below can only
    // come from this call.
    const VisionExtractionStartDto started =
        runCoro(instance->client->visionExtract({attachmentId}, QStringLiteral("chat_capture"), recordId));
    QStringList statuses;
    // Fetching the job is what moves it on by a step; the fourth fetch shows that a finished job
    // stays finished.
    for (int i = 0; i < 4; ++i)
        statuses.append(runCoro(instance->client->fetchJob(started.jobId)).status);
    EXPECT_EQ(statuses, QStringList({QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("succeeded"),
                                     QStringLiteral("succeeded")}));
    const ImportExtractionDto chat = runCoro(instance->client->getImportExtraction(started.extractionId));
    EXPECT_EQ(chat.purpose, QStringLiteral("chat_capture"));
    EXPECT_EQ(chat.result->at("messages").size(), 2u);
    EXPECT_EQ(chat.result->at("warnings"), Json::array({"개발용 서비스는 사진 속 글자를 읽지 못해요."}));

    // The fifty-first extraction of the day is refused.
    int refusedAt = 0;
    // The extractions above have used part of the day's allowance, so the refusal comes before the
    // fifty-first round here. The bound of 60 ends the loop if it does not come, and refusedAt
    // then stays 0.
    for (int i = 0; i < 60 && !refusedAt; ++i) {
        try {
            runCoro(instance->client->visionExtract({attachmentId}, QStringLiteral("document"), recordId));
        } catch (const ApiException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("vision_daily_limit"));
            EXPECT_EQ(e.statusCode(), 429);
            refusedAt = i + 1;
        }
    }
    // The refused start is not counted, so the count stops exactly at the limit.
    EXPECT_EQ(devState->vision().startCount(), fake::DevVisionExtractions::maxJobsPerDay);
    EXPECT_GT(refusedAt, 0);
}

} // namespace
} // namespace norvash
