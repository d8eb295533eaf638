// The sync conflicts page against a signed-up account whose conflict routes
// the test scripts: paging, keeping or writing back the losing content, and
// how that content is shown.
#include "DesktopGateFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/sync/ConflictStore.h"
#include "account/sync/SyncEngine.h"
#include "desktop/conflicts/ConflictsPage.h"
#include "ui/DModal.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"

#include <QSignalSpy>
#include <QToolButton>

namespace norvash::test {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;

// Drives the page with mouse clicks while route handlers answer from the fixture's members, which
// they read at each request, so a test can change the script between two clicks. A test fills the
// script, calls open(), which waits for the first load, and then goes through openDetail() and
// answer() for one conflict. Results are checked in what the page shows, in the requests the
// service recorded and in the memo row of the local database. The tests at the end call the
// parsing of the losing content directly, without a page.
const QString kMemos = QStringLiteral("memos");

// One list entry as the service sends it. Each entry points at the memo m1, the row addMemo()
// writes, and its creation time 00:30 UTC is shown as 09:30.
Json item(const QString &id, const QString &title = {})
{
    Json value{{"id", id.toStdString()},
               {"entity_table", "memos"},
               {"entity_id", "m1"},
               {"created_at", "2025-03-14T00:30:00Z"},
               {"display_description", "다른 기기에서 저장한 내용을 확인해 주세요."}};
    // The key is left out rather than sent empty, which makes the page fall back to its own title
    // for the table.
    if (!title.isEmpty())
        value["display_title"] = title.toStdString();
    return value;
}

// Holds the script the routes answer from and the helpers that click through the page. The
// defaults describe a working service with an empty list, so a test sets just what differs.
class ConflictsPageTest : public DesktopGateTest {
protected:
    void SetUp() override
    {
        DesktopGateTest::SetUp();
        signUp(QStringLiteral("conflicts@example.kr"));
        // The failure list is looked at first, so a page in both lists fails. A page nobody
        // scripted is answered as an empty one, and that is how a list ends here.
        service.on("GET", QStringLiteral("/conflicts"), [this](const FakeRequest &request) {
            const int page = request.query.queryItemValue(QStringLiteral("page")).toInt();
            if (failPages.contains(page))
                return FakeResponse::json(503, Json{{"code", "unavailable"}});
            Json items = Json::array();
            for (const Json &entry : pages.value(page))
                items.push_back(entry);
            return FakeResponse::json(200, Json{{"page", page}, {"items", items}});
        });
        // The id is echoed from the path, while the table and the losing content come from the
        // script, whichever conflict is asked for.
        service.on("GET", QStringLiteral("/conflicts/{id}"), [this](const FakeRequest &request) {
            if (failDetail)
                return FakeResponse::json(500, Json{{"code", "internal_error"}});
            return FakeResponse::json(200, Json{{"id", request.params.value(QStringLiteral("id")).toStdString()},
                                                {"entity_table", detailTable.toStdString()},
                                                {"entity_id", "m1"},
                                                {"losing_payload", losingPayload}});
        });
        service.on("POST", QStringLiteral("/conflicts/{id}/ack"), [](const FakeRequest &) {
            return FakeResponse::json(200, Json{{"status", "acknowledged"}});
        });
        // The count is fixed and does not follow the acknowledgements; tests look at whether and
        // when it is asked, not at its value.
        service.onJson("GET", QStringLiteral("/conflicts/count"), 200, Json{{"count", 0}});
        // The repositories are looked up through the session at each call instead of being kept,
        // and the result is null while no account scope is open.
        conflicts = std::make_unique<ConflictStore>(*instance->client, [this]() -> RepositorySet * {
            return instance->session->scope() ? &instance->session->scope()->repositories() : nullptr;
        });
    }

    void TearDown() override
    {
        // The order matters: the page in the window was given a raw pointer to the store, and the
        // store was built on the instance's client and session, which the base class still holds.
        // Each is destroyed before what it uses.
        window.reset();
        conflicts.reset();
        DesktopGateTest::TearDown();
    }

    // Makes a new page and returns once its first load has ended, well or badly. Without an
    // account the page gets a null session, although the account stays signed in and the store can
    // still reach it.
    ConflictsPage *open(bool withAccount = true)
    {
        page = new ConflictsPage(*instance->client, conflicts.get(), withAccount ? instance->session.get() : nullptr);
        show(page, QSize(900, 640));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

    // Needs an open account scope, which the sign-up in SetUp() provides; there is no null check.
    RepositorySet &repositories() const { return instance->session->scope()->repositories(); }
    // Writes the memo m1, the entity each scripted conflict names. Calling it again writes to the
    // same id, so a loop can use it to start each round afresh.
    void addMemo(const QString &content)
    {
        runCoro(repositories().put(kMemos, {{QStringLiteral("date"), QDateTime(QDate(2025, 3, 14), QTime(0, 0))},
                                            {QStringLiteral("content"), content}},
                                   QStringLiteral("m1"), false));
        // Marks the row as conflicting and as synced up to its present revision, so a later change
        // of the revision comes from the page's action. The statement has no WHERE and touches
        // each memo stored, here just m1.
        runCoro(instance->session->scope()->database().runStatement(
            QStringLiteral("UPDATE memos SET has_conflict = 1, synced_revision = mutation_revision"), {}));
    }
    // Reads the row anew at each call, so values before and after an action can be compared. The
    // row must exist, since the result is dereferenced unchecked.
    LocalMirrorRow memo() const { return *runCoro(repositories().get(kMemos, QStringLiteral("m1"))); }

    // The page numbers asked since the last clear, in order; failed requests and repeats count
    // too.
    QStringList requestedPages() const
    {
        QStringList asked;
        for (const FakeRequest &request : service.requestsTo(QStringLiteral("/conflicts")))
            asked.append(request.query.queryItemValue(QStringLiteral("page")));
        return asked;
    }
    // The paths asked since the last clear, in order, of the ones named.
    QStringList trail(const QStringList &paths) const
    {
        QStringList seen;
        // Requests are the outer loop, so the result follows the time they came in and not the
        // order in which the paths were named.
        for (const FakeRequest &request : service.requests())
            for (const QString &path : paths)
                if (request.path == path)
                    seen.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + path);
        return seen;
    }
    int acks(const QString &id) const
    {
        return int(service.requestsTo(QStringLiteral("/conflicts/") + id + QStringLiteral("/ack")).size());
    }
    // Null when the button is absent, which is how tests see that the list has ended.
    QPushButton *more() const { return find<QPushButton>(QStringLiteral("desktop-conflicts-more")); }
    QWidget *cell(const QString &id) const { return find(QStringLiteral("desktop-conflict-") + id); }
    ModalOverlay *dialog() const { return DialogHost::of(window.get())->top(); }
    // Finds a button by its visible text. It gives null both without a dialog and without such a
    // button, so it can be polled while the dialog is still on its way.
    QPushButton *dialogButton(const QString &text) const
    {
        if (!dialog())
            return nullptr;
        for (QPushButton *b : dialog()->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // The detail is fetched after the click, so the keep button is awaited as the sign that the
    // dialog is up. A failed assertion here ends this helper but not the test that called it.
    void openDetail(const QString &id)
    {
        QTest::mouseClick(cell(id), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("현재 내용 유지")) != nullptr; }));
    }
    // Needs an open dialog with that button. It returns when the dialog has closed, while the
    // page's requests may still be running; tests therefore wait for the page's busy state as
    // well.
    void answer(const QString &text)
    {
        QTest::mouseClick(dialogButton(text), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return DialogHost::of(window.get())->count() == 0; }));
    }

    // Entries by page number, counted from 1.
    QHash<int, QList<Json>> pages;
    QSet<int> failPages;
    bool failDetail = false;
    // The table named by the detail answer. List entries say memos regardless, so a test can let
    // the two differ.
    QString detailTable = kMemos;
    Json losingPayload = Json{{"content", "이전 메모"}};
    std::unique_ptr<ConflictStore> conflicts;
    // The page opened last; a further open() overwrites the pointer.
    ConflictsPage *page = nullptr;
};

TEST_F(ConflictsPageTest, PagesUntilTheServiceReturnsAnEmptyOne)
{
    // Page 3 is left unscripted and so comes back empty. The loads give 2 items, then 3, then
    // nothing new, and only that empty answer ends the list. c2 has no title, to show the
    // fallback.
    pages[1] = {item(QStringLiteral("c1"), QStringLiteral("메모 충돌")), item(QStringLiteral("c2"))};
    pages[2] = {item(QStringLiteral("c3"))};
    open();
    EXPECT_EQ(page->items().size(), 2);
    ASSERT_NE(more(), nullptr);
    QStringList titles;
    QStringList seconds;
    for (ElidedText *text : window->findChildren<ElidedText *>(QStringLiteral("d-list-cell-title")))
        titles.append(text->text());
    for (ElidedText *text : window->findChildren<ElidedText *>(QStringLiteral("d-list-cell-subtitle")))
        seconds.append(text->text());
    // The service's title, else ours for the table.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("메모 충돌"), QStringLiteral("동기화된 내용")}));
    EXPECT_EQ(seconds.first(), QStringLiteral("다른 기기에서 저장한 내용을 확인해 주세요. · 2025.3.14 09:30"));
    QTest::mouseClick(more(), Qt::LeftButton);
    // Waiting for the items alone would not be enough: loading must be over too before the button
    // is clicked again.
    ASSERT_TRUE(waitUntil([&] { return page->items().size() == 3 && !page->isLoading(); }));
    QTest::mouseClick(more(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->hasMore() && !page->isLoading(); }));
    EXPECT_EQ(requestedPages(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(more(), nullptr);
    auto *done = find<KoreanWordText>(QStringLiteral("desktop-conflicts-done"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), QStringLiteral("모두 불러왔어요."));
    test::saveScreen(window.get(), QStringLiteral("desktop-conflicts-list"));
    // Nothing more is asked once the list has ended.
    runCoro(page->next());
    EXPECT_EQ(requestedPages().size(), 3);
}

TEST_F(ConflictsPageTest, AnEmptyFirstPageShowsTheEmptyState)
{
    open();
    auto *empty = find(QStringLiteral("desktop-conflicts-empty"));
    ASSERT_NE(empty, nullptr);
    QStringList texts;
    for (KoreanWordText *text : empty->findChildren<KoreanWordText *>())
        texts.append(text->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("확인할 내용이 없어요"), QStringLiteral("기기 사이 변경 내용이 모두 같아요.")}));
    test::saveScreen(window.get(), QStringLiteral("desktop-conflicts-empty"));
    auto *back = page->frame()->header()->backLink();
    // The spy has to exist before the click, or the signal would go unrecorded.
    QSignalSpy popped(page, &ConflictsPage::popRequested);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(popped.size(), 1);
}

TEST_F(ConflictsPageTest, AFailedFirstPageShowsTheFailureWithRetry)
{
    failPages = {1};
    // The capture starts before the page opens, since the failure is logged during the first load.
    LogCapture logs;
    open();
    EXPECT_TRUE(page->hasFailed());
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("d-state-title"))->text(), QStringLiteral("동기화 확인 목록을 불러오지 못했어요"));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("동기화 확인 목록을 불러오지 못했어요."));
    EXPECT_TRUE(logs.contains(QStringLiteral("Conflict list load")));
    test::saveScreen(window.get(), QStringLiteral("desktop-conflicts-failed"));
    // The script is mended before the retry is clicked, because the handler reads it when the
    // request arrives.
    failPages.clear();
    pages[1] = {item(QStringLiteral("c1"))};
    QTest::mouseClick(find<QPushButton>(QStringLiteral("d-state-button")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->items().size() == 1 && !page->isLoading(); }));
    EXPECT_FALSE(page->hasFailed());
    snacks()->dismissCurrent();
}

// Unlike a failed first page, this leaves the failure state off. The retry asks for page 2 again
// instead of going on to 3, hence the pages 1, 2, 2.
TEST_F(ConflictsPageTest, AFailedLaterPageKeepsTheListAndOffersMoreAgain)
{
    pages[1] = {item(QStringLiteral("c1"))};
    pages[2] = {item(QStringLiteral("c2"))};
    failPages = {2};
    open();
    QTest::mouseClick(more(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snacks()->isShowingSnack() && !page->isLoading(); }));
    EXPECT_FALSE(page->hasFailed());
    EXPECT_EQ(page->items().size(), 1);
    ASSERT_NE(snackRetry(), nullptr);
    ASSERT_NE(more(), nullptr);
    failPages.clear();
    QTest::mouseClick(snackRetry(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->items().size() == 2 && !page->isLoading(); }));
    EXPECT_EQ(requestedPages(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("2")}));
}

TEST_F(ConflictsPageTest, KeepingTheCurrentContentOnlyAcknowledges)
{
    addMemo(QStringLiteral("지금 메모"));
    // Taken before the action, to prove later that keeping the content does not write a new
    // revision.
    const qint64 revision = memo().mutationRevision;
    pages[1] = {item(QStringLiteral("c1")), item(QStringLiteral("c2"))};
    open();
    openDetail(QStringLiteral("c1"));
    test::saveScreen(window.get(), QStringLiteral("desktop-conflicts-detail"));
    // Cleared once the dialog is open, so the trail below holds just what the answer causes.
    service.clearRequests();
    answer(QStringLiteral("현재 내용 유지"));
    ASSERT_TRUE(waitUntil([&] { return page->items().size() == 1 && !page->isActionBusy(); }));
    EXPECT_EQ(page->items().first().id, QStringLiteral("c2"));
    EXPECT_EQ(acks(QStringLiteral("c1")), 1);
    // The sync path is among those watched but missing from the expected list: nothing needs
    // sending when the current content stays.
    EXPECT_EQ(trail({QStringLiteral("/sync"), QStringLiteral("/conflicts/c1/ack"), QStringLiteral("/conflicts/count")}),
              (QStringList{QStringLiteral("POST /conflicts/c1/ack"), QStringLiteral("GET /conflicts/count")}));
    EXPECT_EQ(memo().mutationRevision, revision);
    EXPECT_EQ(memo().payload.value(QStringLiteral("content")).text(), QStringLiteral("지금 메모"));
    // The local conflict mark goes although the content and revision are untouched.
    EXPECT_FALSE(memo().hasConflict);
}

TEST_F(ConflictsPageTest, UsingThePreviousContentWritesSyncsAndThenAcknowledges)
{
    addMemo(QStringLiteral("지금 메모"));
    // The row is the conflict's entity whatever the payload's own "id" says;
    // keys that name no column are left out.
    losingPayload = Json{{"id", "m2"}, {"content", "이전 메모"}, {"owner; DROP TABLE memos", "x"}};
    pages[1] = {item(QStringLiteral("c1"))};
    open();
    openDetail(QStringLiteral("c1"));
    service.clearRequests();
    // A pass already under way when the content is written does not carry it.
    auto running = startTask(instance->session->scope()->syncEngine().syncNow());
    answer(QStringLiteral("이전 내용으로 바꾸기"));
    // The separately started pass must be finished too, so that the requests are complete when
    // they are read.
    ASSERT_TRUE(waitUntil([&] { return page->items().isEmpty() && !page->isActionBusy() && running->done; }));
    const QStringList order =
        trail({QStringLiteral("/sync"), QStringLiteral("/conflicts/c1/ack"), QStringLiteral("/conflicts/count")});
    // Only the last three entries are compared, because the pass started by the test may have put
    // a sync request of its own in front.
    EXPECT_EQ(order.mid(order.size() - 3), (QStringList{QStringLiteral("POST /sync"), QStringLiteral("POST /conflicts/c1/ack"),
                                                        QStringLiteral("GET /conflicts/count")}));
    // A pass before the acknowledgement sent the written content: the running
    // one when it read the outbox after the write, else the one after it.
    bool sentBeforeAck = false;
    for (const FakeRequest &request : service.requests()) {
        // Stops at the acknowledgement: content sent after it would not show that the write
        // reached the service first.
        if (request.path == QStringLiteral("/conflicts/c1/ack"))
            break;
        sentBeforeAck = sentBeforeAck || (request.path == QStringLiteral("/sync") && request.body.contains("이전 메모"));
    }
    EXPECT_TRUE(sentBeforeAck);
    EXPECT_EQ(memo().payload.value(QStringLiteral("content")).text(), QStringLiteral("이전 메모"));
    EXPECT_FALSE(memo().hasConflict);
    // The id inside the payload must not create a second row.
    EXPECT_FALSE(runCoro(repositories().get(kMemos, QStringLiteral("m2"))).has_value());
}

// Both cases must stop before anything changes: the conflict stays listed and marked, the memo
// keeps its revision, and neither a sync nor an acknowledgement is sent.
TEST_F(ConflictsPageTest, WritingBackFailsWithoutAnAccountOrForAnUnknownTable)
{
    struct Case {
        const char *name;
        bool withAccount;
        QString table;
    };
    const QList<Case> cases{
        {"no account", false, kMemos},
        {"unknown table", true, QStringLiteral("teachers")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        addMemo(QStringLiteral("지금 메모"));
        // Read after this round's addMemo(), which may itself have raised the revision.
        const qint64 revision = memo().mutationRevision;
        detailTable = c.table;
        pages[1] = {item(QStringLiteral("c1"))};
        open(c.withAccount);
        openDetail(QStringLiteral("c1"));
        service.clearRequests();
        answer(QStringLiteral("이전 내용으로 바꾸기"));
        ASSERT_TRUE(waitUntil([&] { return snacks()->isShowingSnack(); }));
        EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("확인 처리하지 못했어요."));
        EXPECT_EQ(page->items().size(), 1);
        EXPECT_EQ(acks(QStringLiteral("c1")), 0);
        EXPECT_TRUE(service.requestsTo(QStringLiteral("/sync")).isEmpty());
        EXPECT_EQ(memo().mutationRevision, revision);
        EXPECT_TRUE(memo().hasConflict);
        snacks()->dismissCurrent();
        // The page must be done with its action before the next round puts a new one in the
        // window.
        ASSERT_TRUE(waitUntil([&] { return !page->isActionBusy(); }));
    }
}

TEST_F(ConflictsPageTest, ClosingTheDialogSendsNothing)
{
    pages[1] = {item(QStringLiteral("c1"))};
    open();
    openDetail(QStringLiteral("c1"));
    auto *card = qobject_cast<DModalCard *>(dialog()->card());
    ASSERT_NE(card->closeButton(), nullptr);
    // Cleared once for both ways of closing, so the count at the end covers the two together.
    service.clearRequests();
    QTest::mouseClick(card->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return DialogHost::of(window.get())->count() == 0; }));
    // A click beside the dialog leaves it too.
    openDetail(QStringLiteral("c1"));
    // The point near the corner of the overlay lies outside the card, so the overlay itself gets
    // the click.
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return DialogHost::of(window.get())->count() == 0; }));
    // A request that should not come cannot be waited for, so a short pause gives a wrong one time
    // to arrive.
    QTest::qWait(100);
    EXPECT_EQ(acks(QStringLiteral("c1")), 0);
    EXPECT_EQ(page->items().size(), 1);
    EXPECT_FALSE(page->isActionBusy());
}

TEST_F(ConflictsPageTest, ADetailThatCannotBeFetchedOffersARetry)
{
    pages[1] = {item(QStringLiteral("c1"))};
    failDetail = true;
    LogCapture logs;
    open();
    QTest::mouseClick(cell(QStringLiteral("c1")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("변경 내용을 처리하지 못했어요."));
    EXPECT_TRUE(logs.contains(QStringLiteral("Conflict detail")));
    ASSERT_NE(snackRetry(), nullptr);
    failDetail = false;
    QTest::mouseClick(snackRetry(), Qt::LeftButton);
    // The retry fetches the detail again and leads straight to the dialog, without another click
    // on the cell.
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("현재 내용 유지")) != nullptr; }));
    answer(QStringLiteral("현재 내용 유지"));
    ASSERT_TRUE(waitUntil([&] { return page->items().isEmpty(); }));
}

TEST_F(ConflictsPageTest, AnswersAfterThePageIsGoneShowNothing)
{
    service.on("GET", QStringLiteral("/conflicts"), [](const FakeRequest &) {
        FakeResponse failed = FakeResponse::json(503, Json{{"code", "unavailable"}});
        failed.delayMs = 300;
        return failed;
    });
    page = new ConflictsPage(*instance->client, conflicts.get(), instance->session.get());
    // Shown directly instead of through open(), which would wait for the load to end, while this
    // test needs it pending.
    show(page);
    ASSERT_TRUE(page->isLoading());
    delete page;
    page = nullptr;
    // The answer is held for 300 ms, so 500 ms lets it arrive after the page has been deleted.
    QTest::qWait(500);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

TEST(ConflictPreviousContentTest, ShowsTheKnownFieldsInThePayloadsOrder)
{
    // Of nine keys six are shown. The blank summary, the null title and the unknown owner_id drop
    // out, while the empty list stays as a label without text. The keys are not in alphabetical
    // order, so a sorted result would fail. 09:30 UTC becomes 18:30, and a date without a time
    // becomes midnight.
    const Json payload = Json{{"summary", "  "},
                              {"topics", Json::array({"학업", "진로"})},
                              {"owner_id", "u1"},
                              {"occurred_at", "2025-03-14T09:30:00Z"},
                              {"pre_memo", Json::array()},
                              {"title", nullptr},
                              {"body", "본문"},
                              {"status", "confirmed"},
                              {"starts_at", "2025-03-14"}};
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("상담 주제"), QStringLiteral("학업, 진로")},
        {QStringLiteral("날짜"), QStringLiteral("2025.3.14 18:30")},
        {QStringLiteral("사전 메모"), QString()},
        {QStringLiteral("내용"), QStringLiteral("본문")},
        {QStringLiteral("상태"), QStringLiteral("confirmed")},
        {QStringLiteral("예약 시간"), QStringLiteral("2025.3.14 00:00")},
    };
    EXPECT_EQ(_ConflictPreviousContent::_entries(payload), expected);
}

TEST(ConflictPreviousContentTest, ReadsIsoDatesAndTimesLikeTheService)
{
    struct Case {
        const char *text;
        std::optional<QString> shown; // local "yyyy.M.d HH:mm", none when not a date
    };
    // A text without a zone is taken as local time, and one with an offset is converted: 00:30 at
    // -01:30 is 02:00 UTC, so 11:00 in Seoul. A month 13 or an hour 25 is refused, not carried
    // over into the next year or day, and trailing words spoil an otherwise good date.
    const QList<Case> cases{
        {"2025-03-14T09:30:00Z", QStringLiteral("2025.3.14 18:30")},
        {"2025-03-14 09:30", QStringLiteral("2025.3.14 09:30")},
        {"20250314T0930", QStringLiteral("2025.3.14 09:30")},
        {"2025-03-14T09:30:00.123+09:00", QStringLiteral("2025.3.14 09:30")},
        {"2025-03-14T00:30:00-0130", QStringLiteral("2025.3.14 11:00")},
        {"2025-03-14", QStringLiteral("2025.3.14 00:00")},
        {"+002025-03-14", QStringLiteral("2025.3.14 00:00")},
        {"2025-13-01", std::nullopt},
        {"2025-03-14T25:00", std::nullopt},
        {"3월 14일", std::nullopt},
        {"2025-03-14 오후", std::nullopt},
        {"12345", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto time = _ConflictPreviousContent::_readIsoDateTime(QString::fromUtf8(c.text));
        // Both sides are optional, so a refused text matches an expected none without a separate
        // branch. The conversion uses the zone of the process, which must be Seoul's for these
        // values.
        EXPECT_EQ(time ? std::optional(time->toLocalTime().toString(QStringLiteral("yyyy.M.d HH:mm"))) : std::nullopt,
                  c.shown);
    }
}

} // namespace
} // namespace norvash::test
