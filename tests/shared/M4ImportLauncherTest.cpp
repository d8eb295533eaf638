// The import launcher over an account signed up to the development service
// in this process: routing by the service's import policy, failure messages,
// the import repository's polling and the text import.
#include "DevServiceAccount.h"

#include "account/outbox/AssetPolicyException.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "api/ApiException.h"
#include "data/AppDatabase.h"
#include "domain/Entities.h"
#include "domain/FileSha256.h"
#include "platform/OpenFileDialog.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/ChatImportRules.h"
#include "shared/imports/ImportPreviewControls.h"
#include "shared/imports/M4ImportLauncher.h"
#include "shared/records/ObservationMemoDialog.h"
#include "support/CoroTest.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// What a recording import path was handed.
struct LauncherRouted {
    // The kind the override was registered for, captured in recordPaths(), so it tells which path
    // ran rather than what the launcher said.
    M4ImportKind kind;
    // Names and types run in parallel: index i in both lists comes from the same shared item. Both
    // stay empty when the start carried no items.
    QStringList names;
    QStringList mimeTypes;
};

// A shown window with a child page standing in for the screen an import starts from. The
// launcher's paths and store, the file dialog and the snack bar clock are set through static calls
// and outlive a test, so whatever SetUp() or a test installs there has to be taken back in
// TearDown().
class M4ImportLauncherTest : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        test::DevServiceScreenTest::SetUp();
        // A fatal assertion in the base SetUp() ends that function alone. Without this check the
        // lines below would go on to use an instance that may not be there.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dir.isValid());
        SnackBarHost::setDefaultClock(&clock);
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        window->show();
        // The session is provided on the window while tests hand the launcher the page, so it has
        // to be reachable from a descendant widget.
        SharedSession::provide(window.get(), instance->session.get());
        // Owned by the window through Qt's parent link. A test may delete it early, which also
        // takes it off the window's list of children, so the window's own destruction stays
        // correct.
        page = new QWidget(window.get());
        OpenFileDialog::setCurrent(&openDialog);
    }
    void TearDown() override
    {
        // Drops the recording paths, which capture this fixture. Photos and documents then get the
        // launcher's vision path back and chat text its text path, while callFile is left empty.
        for (M4ImportKind kind : {M4ImportKind::callFile, M4ImportKind::photos, M4ImportKind::document})
            M4ImportLauncher::_setPath(kind, {});
        for (M4ImportKind kind : {M4ImportKind::photos, M4ImportKind::document})
            M4ImportLauncher::_setPath(kind, M4ImportLauncher::_visionPath(kind));
        M4ImportLauncher::_setPath(M4ImportKind::chatText, &M4ImportLauncher::_text);
        M4ImportLauncher::_setStore(nullptr);
        OpenFileDialog::setCurrent(nullptr);
        // The window goes first, taking the page and open dialogs with it while the session and
        // store still exist. Events queued by that are handled before the store lets go of its
        // scope and the base class tears down the service account.
        window.reset();
        QCoreApplication::processEvents();
        store.clearScope();
        SnackBarHost::setDefaultClock(nullptr);
        test::DevServiceScreenTest::TearDown();
    }

    // Every kind but "anything" ends in a path that records what it got.
    void recordPaths()
    {
        // "Anything" needs no entry because the launcher settles on one of these four before it
        // calls a path. The lambdas hold the fixture's address, so they must not outlive the test;
        // TearDown() replaces all four.
        for (M4ImportKind kind :
             {M4ImportKind::callFile, M4ImportKind::photos, M4ImportKind::chatText, M4ImportKind::document})
            M4ImportLauncher::_setPath(kind, [this, kind](QWidget *, M4ImportStart start) -> QCoro::Task<bool> {
                LauncherRouted entry{kind, {}, {}};
                // A start without shared items is still recorded, with empty lists, so the size of
                // routed counts calls to a path and not files.
                for (const SharedImportItem &item : start.sharedItems.value_or(QList<SharedImportItem>())) {
                    entry.names.append(item.name);
                    entry.mimeTypes.append(item.mimeType);
                }
                routed.append(entry);
                // This result travels back through the launcher and becomes what drop() returns,
                // which is how a test tells a routed drop from a refused one.
                co_return true;
            });
    }
    QString file(const QString &name, const QByteArray &bytes = "x")
    {
        const QString path = dir.filePath(name);
        // WriteOnly truncates, so a name used again, such as b.jpg in the routing cases, simply
        // gets fresh content. The file is closed when this local goes out of scope, so the bytes
        // are written out before the caller uses the path.
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    bool drop(const QStringList &paths)
    {
        // Runs the start as a coroutine and keeps the event loop turning until it ends. A start
        // that leaves no value, as one that ran out of time does, reads as false.
        auto started = test::start(M4ImportLauncher::startPaths(page, paths, std::nullopt));
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function returning bool.
        EXPECT_TRUE(waitUntil([started] { return started->done; }));
        return started->value.value_or(false);
    }
    QString snack() { return SnackBarHost::of(window.get())->currentMessage(); }
    void dismissSnacks() { SnackBarHost::of(window.get())->clearAll(); }
    QList<LocalMirrorRow> records()
    {
        return runCoro(instance->session->repositories()->all(QStringLiteral("records")));
    }
    qint64 outboxRows()
    {
        // Reads the table directly and without a filter, so zero means that no asset was queued,
        // whatever state a row might be in.
        const QList<SqlRow> rows = runCoro(
            instance->session->scope()->database().selectRows(QStringLiteral("SELECT id FROM asset_outbox_rows")));
        return rows.size();
    }

    QTemporaryDir dir;
    QWidget *page = nullptr;
    // Installed by address in SetUp(), so TearDown() has to unset it before this member is
    // destroyed.
    ScriptedOpenFileDialog openDialog;
    QList<LauncherRouted> routed;
    DemoStore store;
};

// --- routing ---------------------------------------------------------------------------

TEST_F(M4ImportLauncherTest, RoutesDroppedFilesByTheDevelopmentCataloguesPolicy)
{
    recordPaths();
    struct Case {
        const char *label;
        QStringList names;
        // Empty for a selection that must be refused. Then message is the expected snack bar text;
        // otherwise message goes unused and the snack bar must stay empty.
        std::optional<M4ImportKind> kind;
        QString message;
    };
    const QList<Case> cases{
        {"a PDF and two JPEG images are one document", {"a.pdf", "b.jpg", "c.jpeg"}, M4ImportKind::document, {}},
        {"two images are a chat capture", {"b.jpg", "c.png"}, M4ImportKind::photos, {}},
        {"a text with an image", {"a.txt", "b.jpg"}, std::nullopt,
         QStringLiteral("녹음·대화 파일은 하나씩, 사진·서류와 따로 골라 주세요.")},
        {"two audio files", {"a.m4a", "b.mp3"}, std::nullopt, QStringLiteral("녹음·대화 파일은 한 번에 하나씩 골라 주세요.")},
        {"one audio file", {"call.wav"}, M4ImportKind::callFile, {}},
        {"an unknown extension", {"a.xyz"}, std::nullopt,
         QStringLiteral("사진·녹음·카톡 대화(txt)·PDF·한글 파일만 넣을 수 있어요.")},
        {"a Hangul file is a document", {"plan.hwpx"}, M4ImportKind::document, {}},
        {"a HEIC photo passes", {"photo.heic"}, M4ImportKind::photos, {}},
        {"one text file", {"chat.txt"}, M4ImportKind::chatText, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Both are cleared for each case, since a path recorded or a message shown by the case
        // before would otherwise decide the checks below.
        routed.clear();
        dismissSnacks();
        QStringList paths;
        for (const QString &name : c.names)
            paths.append(file(name));
        const bool stored = drop(paths);
        if (c.kind) {
            EXPECT_TRUE(stored);
            ASSERT_EQ(routed.size(), 1);
            EXPECT_EQ(routed[0].kind, *c.kind);
            EXPECT_EQ(routed[0].names, c.names);
            EXPECT_TRUE(snack().isEmpty());
        } else {
            EXPECT_FALSE(stored);
            EXPECT_TRUE(routed.isEmpty());
            EXPECT_EQ(snack(), c.message);
        }
    }
    // The loop above has already written a.xyz. With no type reported and an extension that names
    // none, the source falls back to the generic binary type.
    EXPECT_EQ(M4ImportLauncher::_source(dir.filePath(QStringLiteral("a.xyz")), std::nullopt, {}).mimeType,
              QStringLiteral("application/octet-stream"));
}

TEST_F(M4ImportLauncherTest, ClassesFilesByTypeAndName)
{
    const auto kinds = [](std::initializer_list<std::pair<const char *, const char *>> items) {
        QList<ImportKindItem> list;
        for (const auto &[mime, name] : items)
            list.append({QString::fromLatin1(mime), QString::fromLatin1(name)});
        return importKindsFor(list);
    };
    // The answer when the items do not settle on one kind: no items, an unknown type, or a mix
    // such as audio with an image. QList compares by position, so the order here is part of the
    // expectation.
    const QList<M4ImportKind> all{M4ImportKind::callFile, M4ImportKind::photos, M4ImportKind::chatText,
                                  M4ImportKind::document};
    // The extension decides where the type is generic, and its case does not matter: chat.TXT is
    // chat text.
    EXPECT_EQ(kinds({{"application/octet-stream", "chat.TXT"}}), QList{M4ImportKind::chatText});
    // An image next to a document does not make the choice open again; the pair counts as one
    // document.
    EXPECT_EQ(kinds({{"application/hwp+zip", "plan.hwpx"}, {"image/png", "a.png"}}), QList{M4ImportKind::document});
    EXPECT_EQ(kinds({{"application/octet-stream", "a.xyz"}}), all);
    EXPECT_EQ(kinds({}), all);
    EXPECT_EQ(kinds({{"audio/mpeg", "a.mp3"}, {"image/png", "a.png"}}), all);
}

TEST_F(M4ImportLauncherTest, ChosenFilesTakeTheTypeTheDialogReportsWhenNoExtensionNamesOne)
{
    recordPaths();
    // The dialog reports a generic type for a file whose extension says more. The extension wins:
    // the item arrives as text/plain and so reaches the chat text path.
    openDialog.setAnswer({{file(QStringLiteral("chat.txt")), QStringLiteral("application/octet-stream")}});
    auto started = test::start(M4ImportLauncher::start(page, M4ImportKind::anything));
    ASSERT_TRUE(waitUntil([started] { return started->done; }));
    ASSERT_EQ(routed.size(), 1);
    EXPECT_EQ(routed[0].kind, M4ImportKind::chatText);
    EXPECT_EQ(routed[0].mimeTypes, QStringList{QStringLiteral("text/plain")});
    // One dialog serves all kinds: it allows several files and has a single filter group that
    // holds document and audio extensions together.
    ASSERT_EQ(openDialog.requests().size(), 1);
    EXPECT_TRUE(openDialog.requests()[0].multiple);
    ASSERT_EQ(openDialog.requests()[0].groups.size(), 1);
    EXPECT_EQ(openDialog.requests()[0].groups[0].label, QStringLiteral("사진·녹음·대화·서류"));
    EXPECT_TRUE(openDialog.requests()[0].groups[0].extensions.contains(QStringLiteral("hwpx")));
    EXPECT_TRUE(openDialog.requests()[0].groups[0].extensions.contains(QStringLiteral("m4a")));
}

TEST_F(M4ImportLauncherTest, ACatalogueWithoutPoliciesRefusesEveryDrop)
{
    recordPaths();
    // The development service's catalogue without "upload" and "import".
    const fake::FakeHandler real = service.handler("GET", QStringLiteral("/catalog/config"));
    // The original handler was fetched before this call replaces the route, and is captured by
    // value. The new one passes the request on to it and removes two keys, so the rest of the
    // catalogue stays as the service gives it.
    service.on("GET", QStringLiteral("/catalog/config"), [real](const fake::FakeRequest &request) {
        Json answer = json::parse(real(request).body);
        answer.erase("upload");
        answer.erase("import");
        return fake::FakeResponse::json(200, answer);
    });
    // The same a.pdf is accepted as a document when the policies are there, so this refusal comes
    // from the catalogue and not from the file.
    EXPECT_FALSE(drop({file(QStringLiteral("a.pdf"))}));
    EXPECT_EQ(snack(), QStringLiteral("가져오기 정책을 불러오지 못했어요."));
    EXPECT_TRUE(routed.isEmpty());
}

TEST_F(M4ImportLauncherTest, APageLeftWhileTheCatalogueLoadsEndsSilently)
{
    recordPaths();
    // The delay leaves a window in which the start is waiting for the catalogue. One round of
    // events lets it get going before the page is deleted under it.
    slowRoute("GET", QStringLiteral("/catalog/config"), 300);
    auto started = test::start(M4ImportLauncher::startPaths(page, {file(QStringLiteral("a.pdf"))}, std::nullopt));
    QCoreApplication::processEvents();
    delete page;
    page = nullptr;
    ASSERT_TRUE(waitUntil([started] { return started->done; }));
    // An empty optional does not equal false, so this also demands that the coroutine ran to its
    // end and returned a value instead of failing.
    EXPECT_EQ(started->value, false);
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_TRUE(snack().isEmpty());
}

// --- failures --------------------------------------------------------------------------

TEST(M4ImportErrorMessage, TellsEachFailureInItsOwnSentence)
{
    // A sentence stem. The generic message is this stem followed by the ending that asks to try
    // again later, which is why generic begins with the same words.
    const QString action = QStringLiteral("파일을 가져오지");
    const QString generic = QStringLiteral("파일을 가져오지 못했어요. 잠시 후 다시 시도해 주세요.");
    const auto api = [](const char *code) {
        // Message and status are the same for each code, so the code alone can account for the
        // different sentences.
        return std::make_exception_ptr(ApiException(QStringLiteral("x"), 400, QString::fromLatin1(code)));
    };
    // A flow exception's own message is shown unchanged, and known API codes have their own
    // sentences. An unlisted code, a network failure and an asset policy refusal all end in the
    // generic sentence built from the action.
    const QList<std::pair<std::exception_ptr, QString>> cases{
        {std::make_exception_ptr(M4FlowException(QStringLiteral("c"), QStringLiteral("흐름 메시지"))),
         QStringLiteral("흐름 메시지")},
        {std::make_exception_ptr(FormatException(QStringLiteral("bad"))), QStringLiteral("파일 형식을 확인해 주세요.")},
        {std::make_exception_ptr(FileReadException(QStringLiteral("gone"))),
         QStringLiteral("파일을 읽지 못했어요. 파일이 옮겨졌거나 열 수 없는 형식이에요.")},
        {api("vision_daily_limit"), QStringLiteral("오늘 가져오기 횟수를 모두 사용했어요. 내일 다시 시도해 주세요.")},
        {api("validation_error"), QStringLiteral("파일 내용을 확인해 주세요.")},
        {api("quota_exhausted"), QStringLiteral("남은 음성 정리 시간이 부족해요. 아직 사용 분수는 차감되지 않았어요.")},
        {api("server_error"), generic},
        {std::make_exception_ptr(ApiNetworkException(QStringLiteral("GET"), QStringLiteral("/x"), {}, QStringLiteral("r"))), generic},
        {std::make_exception_ptr(AssetPolicyException::fileTooLarge(20)), generic},
    };
    for (const auto &[error, message] : cases)
        EXPECT_EQ(m4ImportErrorMessage(error, action), message);
}

TEST_F(M4ImportLauncherTest, FailuresAreLoggedAndShown)
{
    QStringList lines;
    // The handler must be a plain function pointer, so its lambda cannot capture the local list
    // and reaches it through this static pointer instead.
    static QStringList *sink = nullptr;
    sink = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { sink->append(message); });
    M4ImportLauncher::_handleImportError(page, std::make_exception_ptr(FormatException(QStringLiteral("broken"))),
                                         QString(), QStringLiteral("파일을 가져오지"));
    // Put back before the first assertion: a failing ASSERT returns from the test, and the handler
    // would then keep writing to a list that no longer exists.
    qInstallMessageHandler(previous);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("M4 import failed: ")));
    EXPECT_EQ(snack(), QStringLiteral("파일 형식을 확인해 주세요."));
}

// --- repository ------------------------------------------------------------------------

TEST_F(M4ImportLauncherTest, TheRepositoryWaitsAsTheCatalogueSaysAndPollsEveryThreeSeconds)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const std::shared_ptr<M4Repository> shared = instance->session->scope()->resources()->imports;
    CatalogConfig catalog;
    // Zero and a missing value both mean the default of 120 seconds; 45 is taken as given.
    for (const auto &[timeout, expected] :
         QList<std::pair<std::optional<qint64>, qint64>>{{0, 120}, {std::nullopt, 120}, {45, 45}}) {
        catalog.visionPollTimeoutSeconds = timeout;
        const std::shared_ptr<M4Repository> repository = M4ImportLauncher::repository(page, catalog);
        // The account's own repository comes back, not a copy, so the timeout set for one import
        // stays on the shared object until the next call changes it.
        EXPECT_EQ(repository, shared);
        EXPECT_EQ(repository->pollTimeout(), milliseconds(seconds(expected)));
        EXPECT_EQ(repository->pollInterval(), milliseconds(seconds(3)));
    }
    // A call without a catalogue sets the shared repository back.
    M4ImportLauncher::repository(page, std::nullopt);
    // The loop's last pass left 45 seconds behind, so reading 120 here shows that the call above
    // really reset it.
    EXPECT_EQ(shared->pollTimeout(), milliseconds(seconds(120)));
}

TEST_F(M4ImportLauncherTest, ARepositoryItBuildsStopsOnceTheAccountChanges)
{
    AccountScopeResources &resources = *instance->session->scope()->resources();
    // Taking the shared repository out of the scope leaves the launcher none to reuse, so it has
    // to build one. It is put back before the assertions, because a failing ASSERT would otherwise
    // leave the scope without it.
    std::shared_ptr<M4Repository> scopes = std::exchange(resources.imports, nullptr);
    CatalogConfig catalog;
    catalog.visionPollTimeoutSeconds = 45;
    const std::shared_ptr<M4Repository> built = M4ImportLauncher::repository(page, catalog);
    resources.imports = scopes;
    ASSERT_NE(built, nullptr);
    EXPECT_NE(built, scopes);
    EXPECT_EQ(built->pollTimeout(), std::chrono::milliseconds(45'000));

    // Taken while the account is signed in and used again after the sign-out. The same object
    // passes first and throws later, so it looks at the session on each call and not just when it
    // is made.
    const M4ImportLauncher::ScopeChecks checks = M4ImportLauncher::_scopeChecks(*instance->session);
    EXPECT_NO_THROW(checks.ensureScopeCurrent());
    EXPECT_NO_THROW(checks.ensureVisionRequestAllowed());
    runCoro(instance->session->signOut());
    // The two checks fail differently: the polling check throws a cancellation, while the vision
    // check throws a flow exception whose message m4ImportErrorMessage() would show as it stands.
    EXPECT_THROW(checks.ensureScopeCurrent(), M4PollingCancelledException);
    try {
        checks.ensureVisionRequestAllowed();
        // Without this the test would pass quietly if nothing were thrown.
        ADD_FAILURE() << "no failure";
    } catch (const M4FlowException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("account_scope_changed"));
        EXPECT_EQ(e.message(), QStringLiteral("계정이 바뀌어 가져오기를 계속할 수 없어요."));
    }
}

TEST_F(M4ImportLauncherTest, TheProgressDialogClosesItselfOnlyAlsoWhenThePageIsGone)
{
    // Keeps the work unfinished, and with it the progress dialog open, until the test calls
    // succeed().
    auto gate = std::make_shared<detail::Completion<std::monostate>>();
    auto started = test::start(M4ImportLauncher::_withProgress<int>(page, [gate]() -> QCoro::Task<int> {
        detail::Completion<std::monostate>::Awaiter wait{gate};
        co_await wait;
        co_return 7;
    }));
    QCoreApplication::processEvents();
    // The host belongs to the window, not the page, so this pointer and the dialogs stay valid
    // after the page is deleted.
    DialogHost *host = DialogHost::of(window.get());
    ASSERT_EQ(host->count(), 1);
    EXPECT_NE(host->top()->findChild<QWidget *>(QStringLiteral("import-progress")), nullptr);
    // A dialog opened on top of it meanwhile, and the page gone.
    auto other = test::start(_confirmDeleteImport(window.get()));
    QCoreApplication::processEvents();
    ASSERT_EQ(host->count(), 2);
    delete page;
    page = nullptr;
    gate->succeed(std::monostate{});
    ASSERT_TRUE(waitUntil([started] { return started->done; }));
    // The result still reaches the caller although the page that started the work is gone.
    EXPECT_EQ(started->value, 7);
    // The count falls from two to one, and what remains must be the delete confirmation. Closing
    // whatever dialog is on top would have removed the wrong one.
    ASSERT_TRUE(waitUntil([host] { return host->count() == 1; }));
    EXPECT_NE(host->top()->findChild<QWidget *>(QStringLiteral("import-delete-keep")), nullptr);
    // Closes the confirmation so that its coroutine can finish before the window is destroyed.
    host->top()->pop();
    ASSERT_TRUE(waitUntil([other] { return other->done; }));
}

// --- text import -----------------------------------------------------------------------

TEST_F(M4ImportLauncherTest, TextThatIsNoChatOpensTheMemoDialog)
{
    store.bindSession(*instance->session);
    M4ImportLauncher::_setStore(&store);
    // One of the three text lines looks like a chat message, too few for a chat, so the text goes
    // to the memo dialog. The ChatImportRules tests below pin the same proportion.
    const QString path = file(QStringLiteral("memo.txt"),
                              QStringLiteral("  복도에서 넘어짐\n보건실 다녀옴\n2024년 3월 5일 오전 9:30, 학부모 : 네\n\n").toUtf8());
    auto started = test::start(M4ImportLauncher::startPaths(page, {path}, std::nullopt));
    DialogHost *host = DialogHost::of(window.get());
    // The file is read under the progress dialog, which gives way to the memo.
    const auto memoField = [host]() -> QPlainTextEdit * {
        // With no dialog there is no top to ask, and with two the progress dialog may still be
        // closing, so the field is looked up when exactly one is open.
        return host->count() == 1
            ? host->top()->findChild<QPlainTextEdit *>(QStringLiteral("desktop-observation-memo-field"))
            : nullptr;
    };
    ASSERT_TRUE(waitUntil([&memoField] { return memoField() != nullptr; }));
    auto *field = memoField();
    // Spaces and blank lines around the text are gone, while the line breaks inside it are kept.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("복도에서 넘어짐\n보건실 다녀옴\n2024년 3월 5일 오전 9:30, 학부모 : 네"));
    auto *save = host->top()->findChild<QPushButton *>(QStringLiteral("desktop-observation-save"));
    // The null check comes first, so a missing button fails the assertion instead of being
    // dereferenced. The button may become enabled only after a while, and a click on a disabled
    // one would do nothing.
    ASSERT_TRUE(save && waitUntil([save] { return save->isEnabled(); }));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([started] { return started->done; }));
    EXPECT_EQ(started->value, true);
    EXPECT_EQ(snack(), QStringLiteral("메모를 저장했어요."));
    const QList<LocalMirrorRow> rows = records();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].payload.value(QStringLiteral("kind")).text(), QStringLiteral("observation"));
    // The memo is saved as a record alone; the text file itself is not queued as an asset.
    EXPECT_EQ(outboxRows(), 0);

    // An empty file is a memo too.
    auto empty = test::start(M4ImportLauncher::startPaths(page, {file(QStringLiteral("empty.txt"), {})}, std::nullopt));
    ASSERT_TRUE(waitUntil([&memoField] { return memoField() != nullptr; }));
    field = memoField();
    EXPECT_TRUE(field->toPlainText().isEmpty());
    // Closing the dialog without saving makes the whole start return false, so false here does not
    // stand for an error.
    host->top()->pop();
    ASSERT_TRUE(waitUntil([empty] { return empty->done; }));
    EXPECT_EQ(empty->value, false);
}

TEST_F(M4ImportLauncherTest, ALegacyCodePageFileOrAnOversizedOneWritesNothing)
{
    // "안녕하세요" in code page 949.
    const QByteArray cp949("\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4");
    // These bytes are not valid UTF-8. The file is turned away with advice on saving it again,
    // rather than decoded by guesswork into garbled text.
    EXPECT_FALSE(drop({file(QStringLiteral("old.txt"), cp949)}));
    EXPECT_EQ(snack(), QStringLiteral("글자 형식(UTF-8)이 아닌 파일이에요. 메모장에서 UTF-8로 저장한 뒤 다시 골라 주세요."));
    dismissSnacks();

    // Larger than "max_file_mb" (20): refused by its size alone, so even a
    // file that cannot be read gets the outbox's refusal, not a read failure.
    const QString large = dir.filePath(QStringLiteral("large.txt"));
    QFile out(large);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Sets the length without writing content: 21 MB, one more than the limit.
    ASSERT_TRUE(out.resize(21 * 1024 * 1024));
    out.close();
    ASSERT_TRUE(QFile::setPermissions(large, QFileDevice::Permissions()));
    EXPECT_FALSE(drop({large}));
    EXPECT_EQ(snack(), QStringLiteral("대화 파일을 가져오지 못했어요. 잠시 후 다시 시도해 주세요."));
    dismissSnacks();

    // A folder that looks like a text file, and a file that is gone.
    QDir(dir.path()).mkdir(QStringLiteral("folder.txt"));
    // The name ends in .txt, yet a folder gets the unsupported kind message. The missing file
    // below passes that step by its name and fails on reading, hence its different message.
    EXPECT_FALSE(drop({dir.filePath(QStringLiteral("folder.txt"))}));
    EXPECT_EQ(snack(), QStringLiteral("사진·녹음·카톡 대화(txt)·PDF·한글 파일만 넣을 수 있어요."));
    dismissSnacks();
    EXPECT_FALSE(drop({dir.filePath(QStringLiteral("gone.txt"))}));
    EXPECT_EQ(snack(), QStringLiteral("파일을 읽지 못했어요. 파일이 옮겨졌거나 열 수 없는 형식이에요."));

    // Checked once at the end, so it covers all four refusals above.
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(outboxRows(), 0);
}

// --- rules -----------------------------------------------------------------------------

TEST(ChatImportRules, GuessesTheTeacherByTheFiveRules)
{
    const auto guess = [](QStringList names, std::optional<QString> hint) { return guessChatTeacherName(names, hint); };
    // The hint is trimmed before it is compared, and a name it matches wins over one that carries
    // a teacher's title.
    EXPECT_EQ(guess({QStringLiteral("김선생"), QStringLiteral("박지훈")}, QStringLiteral(" 박지훈 ")),
              QStringLiteral("박지훈"));
    EXPECT_EQ(guess({QStringLiteral("민서 엄마"), QStringLiteral("이쌤")}, std::nullopt), QStringLiteral("이쌤"));
    EXPECT_EQ(guess({QStringLiteral("민서 엄마"), QStringLiteral("홍길동")}, std::nullopt), QStringLiteral("홍길동"));
    // Both names read as a parent's and the hint is empty, so the first name in the list is taken.
    EXPECT_EQ(guess({QStringLiteral("민서 엄마"), QStringLiteral("지우맘")}, QString()), QStringLiteral("민서 엄마"));
    // A hint cannot supply a name that the chat does not contain: with no names there is no guess.
    EXPECT_EQ(guess({}, QStringLiteral("김")), std::nullopt);
}

// Set on the worker that reads the file, or by the review when the teacher's
// name changes: a named message's sender follows the name, an unnamed one
// keeps its own.
TEST(ChatImportRules, NamedSendersFollowTheTeachersName)
{
    const auto message = [](std::optional<QString> name, ChatSender sender) {
        return ImportedChatMessage(std::nullopt, std::nullopt, sender, std::move(name), QStringLiteral("말"), true);
    };
    const QString teacher = QStringLiteral("박지훈");
    const QString parent = QStringLiteral("민준 엄마");
    struct Case {
        std::optional<QString> name;
        ChatSender before;
        std::optional<QString> teacherName;
        ChatSender after;
    };
    // With a teacher's name given, a named message becomes teacher or parent by comparison,
    // whatever its sender was before. With none given, a named message becomes parent, even if it
    // was the teacher's. Messages without a name keep their sender in both situations.
    const Case cases[] = {
        {teacher, ChatSender::unknown, teacher, ChatSender::teacher},
        {parent, ChatSender::unknown, teacher, ChatSender::parent},
        {teacher, ChatSender::parent, teacher, ChatSender::teacher},
        {parent, ChatSender::teacher, teacher, ChatSender::parent},
        {teacher, ChatSender::teacher, std::nullopt, ChatSender::parent},
        {std::nullopt, ChatSender::other, teacher, ChatSender::other},
        {std::nullopt, ChatSender::unknown, std::nullopt, ChatSender::unknown},
    };
    QList<ImportedChatMessage> before;
    for (const Case &c : cases)
        before.append(message(c.name, c.before));
    for (const std::optional<QString> &teacherName : {std::optional<QString>(teacher), std::optional<QString>()}) {
        const QList<ImportedChatMessage> after = withChatTeacher(before, teacherName);
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            // Each pass converts the whole list with one teacher's name, so rows written for the
            // other name are skipped. Index i still lines up because the conversion keeps length
            // and order.
            if (cases[i].teacherName != teacherName)
                continue;
            EXPECT_EQ(after[i].sender(), cases[i].after) << i;
            EXPECT_EQ(after[i].senderName(), before[i].senderName()) << i;
            EXPECT_EQ(after[i].text(), before[i].text()) << i;
        }
        // Set once, the senders stay as they are.
        EXPECT_EQ(withChatTeacher(after, teacherName), after);
    }
}

TEST(ChatImportRules, ReadsExtractedMessages)
{
    // Four entries give three messages, since the bare 7 is skipped. The others are kept with
    // whatever can be read: a time is trimmed, while a date in another format, a blank time, a
    // time without digits and an unknown sender count as missing or unknown.
    const Json result = Json::parse(R"({"messages": [
        7,
        {"date": "2026-03-05", "time": " 14:05 ", "sender": "teacher", "sender_name": "김선생", "text": "안녕하세요"},
        {"date": "3월 5일", "time": "  ", "sender": "mom", "text": "<b>네</b>"},
        {"time": "오후", "sender": "parent"}
    ]})");
    const QList<ImportedChatMessage> messages = M4ExtractionLoadingScreenMessages::from(result);
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], ImportedChatMessage(QDateTime(QDate(2026, 3, 5), QTime(0, 0)), QStringLiteral("14:05"),
                                               ChatSender::teacher, QStringLiteral("김선생"),
                                               QStringLiteral("안녕하세요"), true));
    // The markup in the text comes through literally; reading neither strips nor interprets it.
    EXPECT_EQ(messages[1], ImportedChatMessage(std::nullopt, std::nullopt, ChatSender::unknown, std::nullopt,
                                               QStringLiteral("<b>네</b>"), true));
    EXPECT_EQ(messages[2].sender(), ChatSender::parent);
    EXPECT_EQ(messages[2].time(), std::nullopt);
    EXPECT_TRUE(M4ExtractionLoadingScreenMessages::from(Json::object()).isEmpty());
    // Two missing dates count as the same day, a missing and a known one do not, and the time of
    // day plays no part.
    EXPECT_TRUE(_sameDate(std::nullopt, std::nullopt));
    EXPECT_FALSE(_sameDate(QDateTime(QDate(2026, 3, 5), QTime(9, 0)), std::nullopt));
    EXPECT_TRUE(_sameDate(QDateTime(QDate(2026, 3, 5), QTime(9, 0)), QDateTime(QDate(2026, 3, 5), QTime(23, 0))));
}

TEST(ChatImportRules, TellsAChatFromAMemo)
{
    // One chat line out of one or out of two makes a chat, one out of three does not. Empty text
    // is a memo, in line with the empty file that opens the memo dialog above.
    EXPECT_TRUE(textIsChatExport(QStringLiteral("2024년 3월 5일 오전 9:30, 학부모 : 네")));
    EXPECT_FALSE(textIsChatExport(QStringLiteral("하나\n둘\n2024년 3월 5일 오전 9:30, 학부모 : 네")));
    EXPECT_TRUE(textIsChatExport(QStringLiteral("하나\n2024년 3월 5일 오전 9:30, 학부모 : 네")));
    EXPECT_FALSE(textIsChatExport(QString()));
}

// --- controls --------------------------------------------------------------------------

TEST(ImportPreviewControls, LabelsDatesAndMatchesNames)
{
    EXPECT_EQ(_dateLabel(std::nullopt), QStringLiteral("날짜 모름"));
    EXPECT_EQ(_dateLabel(QDate(2026, 3, 5)), QStringLiteral("2026년 3월 5일"));
    // The second student has number 0, which means no number: the label is then the name alone,
    // without the number part.
    const QList<mobile::Student> students{{QStringLiteral("s1"), 3, QStringLiteral("김민준"), {}},
                                          {QStringLiteral("s2"), 0, QStringLiteral("이서연"), {}}};
    // Two different students make the match ambiguous, so the flag is set and no id is given. The
    // same student named twice is still a single match and yields s1.
    EXPECT_EQ(_studentMatch(students, QStringLiteral("김민준이랑 이서연이 다퉜어요")), (StudentMatchResult{true, {}}));
    EXPECT_EQ(_studentMatch(students, QStringLiteral("김민준 어머니, 김민준이 오늘")),
              (StudentMatchResult{false, QStringLiteral("s1")}));
    EXPECT_EQ(students[1].label(), QStringLiteral("이서연"));
    EXPECT_EQ(students[0].label(), QStringLiteral("김민준 · 3번"));
}

TEST_F(M4ImportLauncherTest, TheStudentFieldOffersOnlyNoStudentUntilTheRosterArrives)
{
    RepositorySet &repositories = *instance->session->repositories();
    runCoro(repositories.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}));
    // Stored with number 7 before number 3, while the field is expected to list 3 first, so the
    // order of insertion does not carry through.
    runCoro(repositories.students().put(StudentEntity{QStringLiteral("st-7"), QStringLiteral("c1"), QStringLiteral("이서연"), 7}));
    runCoro(repositories.students().put(StudentEntity{QStringLiteral("st-3"), QStringLiteral("c1"), QStringLiteral("김민준"), 3}));
    auto *field = new _StudentDropdown(QStringLiteral("st-missing"), {}, page);
    // The page was created after its window was shown, and Qt does not show such a child by
    // itself. The field would stay hidden along with it.
    page->show();
    field->show();
    // Nothing has run the event loop since the field was made, so the roster cannot have arrived
    // yet; the wait below lets it load.
    EXPECT_FALSE(field->isLoaded());
    EXPECT_TRUE(field->students().isEmpty());
    ASSERT_TRUE(waitUntil([field] { return field->isLoaded(); }));
    ASSERT_EQ(field->students().size(), 2);
    EXPECT_EQ(field->students()[0].label(), QStringLiteral("김민준 · 3번"));
    EXPECT_EQ(field->students()[1].id, QStringLiteral("st-7"));
    // The preselected id is not on the list: the field names no choice.
    auto *shown = field->field()->findChild<DsDialogField *>();
    ASSERT_NE(shown, nullptr);
    // The label is followed by a comma and then the chosen value, which is empty here because
    // st-missing matches neither student.
    EXPECT_EQ(shown->box()->accessibleName(), QStringLiteral("학생, "));
}

} // namespace
} // namespace norvash
