// A teacher signed in to the development service in this process, with a
// real account database, a class of three students and the desktop store
// bound to it: the fixture of the text entry page and the counselling entry
// dialog, whose pages it drives with key and mouse events.
#pragma once

#include "support/TestPaths.h"
#include "SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/SyncEngine.h"
#include "core/Json.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/textentry/TextEntryPage.h"
#include "dev-service/DevServiceState.h"
#include "data/DatabaseException.h"
#include "domain/Entities.h"
#include "platform/PrintService.h"
#include "platform/SaveDialog.h"
#include "services/DesktopPdfService.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "support/CoroTest.h"
#include "ui/DesktopNavigationIntent.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DPressable.h"
#include "ui/PhoneKit.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>

namespace norvash::test {

using fake::FakeRequest;
using fake::FakeResponse;

// Both time sources of the fixture, `clock` and `now`, start here. Export names that carry today's
// date therefore read 20260305.
inline const QDateTime kNow(QDate(2026, 3, 5), QTime(10, 20));

// Shared state has to go in a fixed order: widgets first, then the store's scope, then the
// session. TearDown does this by hand, because the pages read the store and the store is bound to
// the session.
class CounselEntryFixture : public ModalFixture {
protected:
    // A failed ASSERT leaves just this method, so a derived SetUp that calls it must check
    // HasFatalFailure() before it uses the session or the store.
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        window->resize(1280, 800);
        SnackBarHost::setDefaultClock(&clock);
        // Intents are held statically, outside the fixture, so one left by an earlier test would
        // otherwise reach the first page opened here.
        DesktopNavigationIntent::clearAll();
        ASSERT_TRUE(service.listen());
        // The service hands over the mailed code through this callback. It is kept by address, so
        // that the sign-up below can read it back as a user would from the message.
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); });
        // The catalogue also turns the seal on, so documents print its rows.
        fake::FakeHandler catalogue = service.handler("GET", QStringLiteral("/catalog/config"));
        // The wrapper holds a copy of the handler taken before the replacement. Looking the
        // handler up inside the lambda would find the wrapper itself and recurse.
        service.on("GET", QStringLiteral("/catalog/config"), [catalogue](const FakeRequest &request) {
            FakeResponse response = catalogue(request);
            // Answers other than 200 pass through unchanged, so error replies keep their own body.
            if (response.status == 200) {
                Json body = json::parse(response.body);
                body["features"]["seal"] = true;
                response = FakeResponse::json(200, body);
            }
            return response;
        });
        DesktopPdfService::setFontFolderForTests(norvash::test::fontDir());
        // Both doubles are installed before any page exists, so saving and printing reach
        // `saveDialog` and `printer`, where tests set the answers and read the requests.
        SaveDialog::setCurrent(&saveDialog);
        PrintService::setCurrent(&printer);
        // Needs the service to be listening already, because the base address is taken from it
        // here.
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
        // The flag is read again for each statement, so a test can let sign-in and setup succeed
        // and make inserts into `sessions` fail from a later point on.
        instance->statementHook = [this](const QString &sql) {
            if (failSessionWrites && sql.contains(QStringLiteral("INSERT INTO sessions")))
                throw DatabaseException(QStringLiteral("Injected storage fault"));
        };
        // Must finish before signUp, because it is what makes the service mail the code that
        // signUp passes on.
        test::runCoro(instance->client->startSignup(QStringLiteral("teacher@example.com")));
        test::runCoro(instance->session->signUp(QStringLiteral("teacher@example.com"),
                                                mailed.value(QStringLiteral("teacher@example.com")),
                                                QStringLiteral("password-s3cr3t")));
        // repos() and scope() dereference what the signed-in session holds, so nothing below can
        // run without this.
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        // The store gets its time of day from `now` and a separate clock object. Setting `now` in
        // a test does not move `clock`, nor the other way round.
        store.setNow([this] { return now; });
        store.setClock(clock);
        // The class of the clock's school year.
        test::runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}));
        putStudent(QStringLiteral("st-1"), QStringLiteral("김하나"), 1);
        putStudent(QStringLiteral("st-2"), QStringLiteral("이두리"), 2);
        // Shares its name with st-1 and differs by id and number, so code that looks a student up
        // by name alone would mix up the two.
        putStudent(QStringLiteral("st-3"), QStringLiteral("김하나"), 7);
        store.bindSession(*instance->session);
        // The store fills from the database after binding, not at once. Without the wait a test
        // could start with an empty roster.
        ASSERT_TRUE(test::waitUntil([this] { return store.students().size() == 3; }));
    }

    void TearDown() override
    {
        // Both pointers are QPointers. A page that was destroyed along with the shell reads as
        // null by the next line, and deleting null does nothing.
        delete shell;
        delete page;
        // Lets events queued by the deleted widgets run while the store and the session still
        // exist.
        QCoreApplication::processEvents();
        // The store lets go of the account before the session instance it was bound to is
        // destroyed.
        store.clearScope();
        instance.reset();
        DesktopNavigationIntent::clearAll();
        // These calls clear pointers to members of this fixture. Left in place, they would dangle
        // once the test object is gone.
        SnackBarHost::setDefaultClock(nullptr);
        SaveDialog::setCurrent(nullptr);
        PrintService::setCurrent(nullptr);
        // Undoes what a test may have changed in the PDF service: the build hook, the cached fonts
        // and the font folder. They are static and would carry over into the next test.
        DesktopPdfService::setBuildStartHookForTests({});
        DesktopPdfService::clearFontCacheForTests();
        DesktopPdfService::setFontFolderForTests(QString());
        test::ModalFixture::TearDown();
    }

    // Writes to the repository, not to the store, which learns of the student later. Callers that
    // need the student in the roster wait for store.students() to grow.
    void putStudent(const QString &id, const QString &name, int number)
    {
        test::runCoro(repos().students().put(StudentEntity{id, QStringLiteral("c1"), name, number}));
    }

    RepositorySet &repos() { return *instance->session->repositories(); }
    const AccountScope &scope() { return *instance->session->scope(); }

    // Builds a new set on each call, with the session and store of this fixture and the virtual
    // clock in place of the default one.
    TextEntryPageDeps deps()
    {
        TextEntryPageDeps d = TextEntryPageDeps::forCoordinator(*instance->session, store);
        d.clock = &clock;
        return d;
    }

    // The window owns the page. A caller that passes `with` replaces the dependencies as a whole,
    // including the clock that deps() would have set.
    TextEntryPage *open(TextEntryPageOptions options = {}, std::optional<TextEntryPageDeps> with = std::nullopt)
    {
        page = new TextEntryPage(with.value_or(deps()), std::move(options), window.get());
        page->setGeometry(window->rect());
        page->show();
        QCoreApplication::processEvents();
        return page;
    }

    TextEntryPage *openPushed(DraftContext *context = nullptr)
    {
        // The context has to be in the store before the page is built, since the page is told
        // through consumeDraftContext to take it from there.
        if (context)
            store.setDraftContext(*context);
        TextEntryPageOptions options;
        options.backLabel = QStringLiteral("오늘");
        options.consumeDraftContext = context != nullptr;
        // Counts the close and defers the deletion, because the callback can run from inside one
        // of the page's own handlers.
        options.close = [this] {
            ++closes;
            page->deleteLater();
        };
        return open(std::move(options));
    }

    // The shell of the signed-in account, whose text entry page works over the fixture's store.
    // The shell inside `parent` (the window unless given), as the program's
    // root holds it.
    void makeShell(QWidget *parent = nullptr)
    {
        if (!parent)
            parent = window.get();
        DesktopPageRegistry registry = DesktopPageRegistry::standard();
        // Replaces the standard factory, so a page the shell opens is also recorded in `page` and
        // the helpers below work on it.
        registry.textEntryPage = [this](DesktopTextEntryArgs args) -> QWidget * {
            page = new TextEntryPage(deps(), TextEntryPageOptions::fromArgs(std::move(args)));
            return page;
        };
        shell = new DesktopShell(*instance->session, store, nullptr, registry, parent);
        shell->setGeometry(parent->rect());
        shell->show();
        QCoreApplication::processEvents();
    }

    SnackBarHost *snacks() { return SnackBarHost::of(window.get()); }
    QString snack() { return snacks()->currentMessage(); }

    QPushButton *pageButton(const QString &name) { return page->findChild<QPushButton *>(name); }
    // Takes a null widget as a test failure, so a lookup such as pageButton() can be passed in
    // directly. The ASSERT ends this helper, not the calling test.
    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // Keys for plain ASCII; Korean arrives as committed input, as from an IME.
    void type(QPlainTextEdit *field, const QString &text)
    {
        field->setFocus();
        // One character at or above 0x80 switches the whole text to insertion: "peer" is typed key
        // by key, while "peer 학업" is inserted in one go.
        const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii)
            QTest::keyClicks(field, text);
        else
            field->insertPlainText(text);
        QCoreApplication::processEvents();
    }

    // Null until the options dialog is open, which is why submitOptions waits on it first.
    AiDraftOptionsPanel *optionsPanel() { return find<AiDraftOptionsPanel>(QStringLiteral("ai-draft-options")); }
    // Picks the topic when none is chosen, then submits.
    void submitOptions(const QString &topic = QStringLiteral("peer"), const QString &format = QString())
    {
        ASSERT_TRUE(test::waitUntil([this] { return optionsPanel() != nullptr; }));
        AiDraftOptionsPanel *panel = optionsPanel();
        // The topic is toggled just when none is chosen, since toggling one that is already on
        // would take it away.
        if (panel->topics().isEmpty())
            panel->toggleTopic(topic);
        // An empty format leaves the panel's own choice in place.
        if (!format.isEmpty())
            panel->chooseFormat(format);
        panel->submit();
        QCoreApplication::processEvents();
    }

    // Runs the AI button's flow to its end.
    void summarizeWith(const QString &topic = QStringLiteral("peer"))
    {
        // The flow is started and not awaited, because it stops at the options dialog that
        // submitOptions answers from this same thread. The page goes in as a parameter: parameters
        // are kept in the coroutine frame, while captures would end with the temporary lambda.
        auto run = test::start(std::invoke([](TextEntryPage *p) -> QCoro::Task<bool> {
            co_await p->summarize();
            co_return true;
        }, page));
        submitOptions(topic);
        ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    }

    QList<Json> summarizeBodies() const
    {
        QList<Json> bodies;
        for (const FakeRequest &request : service.requestsTo(QStringLiteral("/ai/summarize")))
            bodies.append(request.json());
        return bodies;
    }

    // Holds the summary after its first pieces for a minute.
    void stallSummariesAfter(int pieces)
    {
        // Taken before the replacement, so that the new handler can still produce the normal
        // answer and then shorten it.
        fake::FakeHandler original = service.handler("POST", QStringLiteral("/ai/summarize"));
        service.on("POST", QStringLiteral("/ai/summarize"), [original, pieces](const FakeRequest &request) {
            FakeResponse response = original(request);
            // Drops pieces from the end: with five pieces and a limit of two, the first two
            // remain. An answer that is already short enough stays whole.
            while (response.chunks.size() > pieces)
                response.chunks.removeLast();
            response.holdOpenMs = 60'000;
            return response;
        });
    }

    // Replaces the handler until the test ends. The answer is marked retryable, so pages can be
    // checked for how they treat a passing outage.
    void failSummaries()
    {
        service.on("POST", QStringLiteral("/ai/summarize"), [](const FakeRequest &) {
            return FakeResponse::json(
                503, Json{{"code", "ai_unavailable"}, {"message", "AI 서비스가 잠시 쉬고 있어요."}, {"retryable", true}});
        });
    }

    // Members are destroyed in reverse order, so the service declared first outlasts the state,
    // the session instance and the store that were set up on top of it.
    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    VirtualClock clock{kNow};
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    QDateTime now = kNow;
    QPointer<TextEntryPage> page;
    QPointer<DesktopShell> shell;
    int closes = 0;
    // Atomic, so the statement hook can read it from a different thread than the one the test sets
    // it on.
    std::atomic<bool> failSessionWrites = false;
    ScriptedSaveDialog saveDialog;
    RecordingPrintService printer;
};

// Builds a confirmed, typed entry in memory and stores nothing. Its student fields match st-2 from
// SetUp, so the record fits the roster once a test adds it.
inline CounselRecord storedRecord(const QString &id, const QDateTime &at)
{
    CounselRecord record;
    record.id = id;
    record.occurredAt = at;
    record.confirmed = true;
    record.source = QStringLiteral("글 입력");
    record.studentName = QStringLiteral("이두리");
    record.studentId = QStringLiteral("st-2");
    record.studentNumber = 2;
    record.topics = {QStringLiteral("학업")};
    record.originalText = QStringLiteral("시험 준비 이야기");
    record.aiDraft = QStringLiteral("시험 준비를 함께 점검함.");
    record.formatKey = QStringLiteral("fmt_incident");
    return record;
}

} // namespace norvash::test
