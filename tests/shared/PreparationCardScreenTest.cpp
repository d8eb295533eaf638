// The preparation card over a signed-up account database against the
// development service's catalogue.
#include "DevServiceAccount.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "core/Async.h"
#include "data/RecordQueries.h"
#include "domain/RecordLabels.h"
#include "shared/students/PreparationCardScreen.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// Shared by the overrides, the delay and the request check, which must all name the same route to
// act on the catalogue the card reads.
const QString kPrepCatalogPath = QStringLiteral("/catalog/config");

// Starts each test with one class and one student in a signed-in account. Tests add rows, call
// show() and loaded(), and then read the card through the lookup helpers below.
class PreparationCardScreenTest : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        DevServiceScreenTest::SetUp();
        // A fatal failure in the base set-up returns only from that function. Without this check
        // the lines below would use a service and an instance that may not be ready.
        if (HasFatalFailure())
            return;
        // Kept before a test replaces the route, so that serveCatalog() always starts from the
        // service's own answer and edits of earlier cases do not add up.
        devCatalog = service.handler("GET", kPrepCatalogPath);
        // Sees the statements of the account database and picks out the lookup of a single record
        // by its text. The fragment has to match the query word for word, or the counter stays at
        // 0 and the fault never fires. Throwing here makes that lookup fail.
        instance->statementHook = [this](const QString &sql) {
            if (sql.contains(QLatin1String("FROM records r WHERE r.deleted_at IS NULL AND r.id = ?"))) {
                ++lookups;
                if (failLookups.load())
                    throw std::runtime_error("record lookup fault");
            }
        };
        // The class comes first, because the student's row carries its id.
        classId = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                  {QStringLiteral("grade"), 3},
                                                  {QStringLiteral("name"), QStringLiteral("3학년 2반")}});
        student = addStudent("김하늘", 4);
        // Built before M3Repository, which is handed a reference to it.
        m2 = std::make_unique<M2Repository>(*instance->client, scope().sharedDatabase(), repositories(),
                                            &scope().syncEngine());
        m3 = std::make_unique<M3Repository>(*instance->client, repositories(), *m2, &scope().syncEngine());
        queries = std::make_unique<RecordQueries>(scope().sharedDatabase());
    }

    void TearDown() override
    {
        // The window goes first, since its screen holds bare pointers to the repository, the
        // queries and the clock. Pending events then run while those still exist. The hook is
        // cleared next because it points back into this fixture, and the rest goes in the reverse
        // order of its making.
        window.reset();
        QCoreApplication::processEvents();
        instance->statementHook = nullptr;
        queries.reset();
        m3.reset();
        m2.reset();
        DevServiceScreenTest::TearDown();
    }

    // Dereferences the session's scope without a check, so it may be used only while someone is
    // signed in.
    AccountScope scope() const { return *instance->session->scope(); }
    RepositorySet &repositories() const { return scope().repositories(); }
    // An empty id asks for a fresh one. A test passes its own id when it wants to find the row
    // again by name, such as "fight". The call runs the write to its end, so the row is there when
    // it returns.
    QString put(const QString &table, MirrorPayload payload, QString id = QString())
    {
        if (id.isEmpty())
            id = repositories().newUuid();
        return runCoro(repositories().put(table, std::move(payload), id, false));
    }
    QString addStudent(const char *name, int number)
    {
        return put(QStringLiteral("students"), {{QStringLiteral("class_id"), classId},
                                                {QStringLiteral("name"), QString::fromUtf8(name)},
                                                {QStringLiteral("number"), number}});
    }
    // A record of the student, `hoursAgo` before the clock, linked to them.
    QString addRecord(const QString &id, int hoursAgo, const QString &body, bool risk = false,
                      const QString &kind = QStringLiteral("observation"))
    {
        // The time counts back from the same clock the screen is given, so hoursAgo settles both
        // the order of the records and their time labels: 20 means 72,000 seconds earlier.
        put(QStringLiteral("records"), {{QStringLiteral("kind"), kind},
                                        {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                        {QStringLiteral("occurred_at"), clock.now().addSecs(-3600LL * hoursAgo)},
                                        {QStringLiteral("academic_year"), 2025},
                                        {QStringLiteral("body"), body},
                                        {QStringLiteral("primary_student_id"), student},
                                        {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                                        {QStringLiteral("ai_fields"), Json::object()},
                                        {QStringLiteral("sensitive"), false},
                                        {QStringLiteral("risk_flag"), risk}},
            id);
        // The link is a row of its own, beside the primary student id in the record. It gets a
        // fresh id, as no test looks it up.
        put(QStringLiteral("record_students"), {{QStringLiteral("record_id"), id},
                                                {QStringLiteral("student_id"), student},
                                                {QStringLiteral("role"), QStringLiteral("primary")},
                                                {QStringLiteral("link_source"), QStringLiteral("teacher")}});
        return id;
    }
    void addEvidence(const QString &id, const QString &recordId, const char *valence, const char *reviewState,
                     const QString &content)
    {
        // Written straight to the table, not through put(). The values follow the column list, so
        // the content is bound before the review state although the parameters of this method come
        // the other way round. All items get the time 0, so their own times cannot put them in
        // order.
        runCoro(scope().database().runStatement(
            QStringLiteral("INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence, "
                           "content, review_state, occurred_at, version) VALUES (?, 0, ?, ?, 'peer', ?, ?, ?, 0, 1)"),
            {id, recordId, student, QString::fromUtf8(valence), content, QString::fromUtf8(reviewState)}));
    }
    // The review state is always accepted, so the status alone decides whether a promise counts as
    // open. A due date is stored as the start of its day, and a missing one as an empty value.
    void addPromise(const QString &id, const QString &content, std::optional<QDate> due,
                    const QString &status = QStringLiteral("open"))
    {
        put(QStringLiteral("promises"),
            {{QStringLiteral("student_id"), student},
             {QStringLiteral("content"), content},
             {QStringLiteral("review_state"), QStringLiteral("accepted")},
             {QStringLiteral("status"), status},
             {QStringLiteral("due_on"), due ? MirrorValue(due->startOfDay()) : MirrorValue()}},
            id);
    }
    // The development service's catalogue, changed by `edit`.
    void serveCatalog(std::function<void(Json &)> edit)
    {
        // The handler holds its own copy of the original, so calling it cannot lead back to this
        // replacement. The edit is applied to a newly parsed body on each request, and the status
        // is passed on unchanged.
        service.on("GET", kPrepCatalogPath, [real = devCatalog, edit](const fake::FakeRequest &request) {
            const fake::FakeResponse answer = real(request);
            Json body = json::parse(answer.body);
            edit(body);
            return fake::FakeResponse::json(answer.status, body);
        });
    }

    // Replaces the window of an earlier call, and the old screen goes with it, so one test can
    // show the card several times. Call loaded() before reading any rows.
    PreparationCardScreen *show(const QString &studentId, const QString &name)
    {
        window = test::themedWindow(QSize(1100, 1420));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        PreparationCardScreenArgs args;
        args.repository = m3.get();
        args.queries = queries.get();
        args.studentId = studentId;
        args.studentName = name;
        // The two callbacks only take notes, which lets a test check what was opened and how often
        // the page was closed.
        args.openRecord = [this](QString id) { opened.append(id); };
        args.close = [this] { ++closed; };
        args.clock = &clock;
        screen = new PreparationCardScreen(std::move(args));
        layout->addWidget(screen);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(test::showAndWait(window.get()));
        return screen;
    }
    // Waits until loading has ended, whether well or badly, and then gives the event loop a little
    // longer to finish the rows. As a helper it can stop only itself: the calling test runs on
    // after a timeout.
    void loaded()
    {
        ASSERT_TRUE(waitUntil([this] { return screen && !screen->isLoading(); }));
        QTest::qWait(30);
    }

    // Gives null when the screen has no such section, which the failure test checks for. The
    // helpers built on it expect the section to be there.
    QWidget *section(const char *key) const { return screen->findChild<QWidget *>(QString::fromLatin1(key)); }
    // The record or strength rows of a section, by id, in order.
    QStringList rows(const char *key, const QString &prefix = QStringLiteral("preparation-record-")) const
    {
        QStringList ids;
        // Cuts the prefix off each matching name, so "preparation-record-fight" gives "fight". The
        // search follows the widget tree, so the ids come in the order of the rows.
        for (QWidget *widget : section(key)->findChildren<QWidget *>())
            if (widget->objectName().startsWith(prefix))
                ids.append(widget->objectName().mid(prefix.size()));
        return ids;
    }
    // The section is needed because one record can have a row in two of them, as "fight" does
    // under recent and concerns.
    QWidget *row(const char *key, const QString &id) const
    {
        return section(key)->findChild<QWidget *>(QStringLiteral("preparation-record-") + id);
    }
    QString titleOf(QWidget *row) const { return row->findChild<ElidedText *>(QStringLiteral("preparation-title"))->text(); }
    QString whenOf(QWidget *row) const { return row->findChild<ElidedText *>(QStringLiteral("preparation-when"))->text(); }
    // A row without a badge gives an empty string, the mark of a record that could not be found.
    QString kindOf(QWidget *row) const
    {
        auto *badge = row->findChild<ui::phone::DBadge *>(QStringLiteral("preparation-kind"));
        return badge ? badge->accessibleName() : QString();
    }
    bool hasNone(const char *key) const
    {
        auto *none = section(key)->findChild<KoreanWordText *>(QStringLiteral("preparation-none"));
        return none && none->text() == u"없음";
    }
    QStringList promiseTexts() const
    {
        QStringList texts;
        // The prefix ends in "p" on purpose. The inner labels are named
        // "preparation-promise-content" and "preparation-promise-due" and would match without it,
        // so promise ids in these tests must start with "p".
        for (QWidget *widget : section("preparation-checks")->findChildren<QWidget *>())
            if (widget->objectName().startsWith(u"preparation-promise-p"))
                texts.append(widget->findChild<KoreanWordText *>(QStringLiteral("preparation-promise-content"))->text()
                             + QStringLiteral(" / ")
                             + widget->findChild<ElidedText *>(QStringLiteral("preparation-promise-due"))->text());
        return texts;
    }
    // Drops the part before the first separator, which is the time, and joins the rest: "time · 위험
    // 표시 · 감수 전" gives "위험 표시 · 감수 전". It needs a concern row with the id "risky".
    QString riskSuffix() const { return whenOf(row("preparation-concerns", QStringLiteral("risky"))).section(QStringLiteral(" · "), 1); }

    fake::FakeHandler devCatalog;
    QString classId;
    QString student;
    std::unique_ptr<M2Repository> m2;
    std::unique_ptr<M3Repository> m3;
    std::unique_ptr<RecordQueries> queries;
    // Becomes null by itself when the window deletes the screen, and loaded() checks it before
    // use.
    QPointer<PreparationCardScreen> screen;
    QStringList opened;
    int closed = 0;
    // Atomic, like the flag after it, so that the hook and the test may touch them from different
    // threads.
    std::atomic<int> lookups{0};
    std::atomic<bool> failLookups{false};
};

TEST_F(PreparationCardScreenTest, FourSectionsFromTheStudentsRecordsEvidenceAndPromises)
{
    // No "recent_records": five; "open_promises" 2; reviewed risk guidance.
    serveCatalog([](Json &body) {
        body["briefing"] = Json{{"open_promises", 2}};
        body["risk"]["guidance"]["reviewed"] = true;
    });
    // Puts old1 to old4 at 201 to 204 hours ago, so old1 is the newest of them. With the three
    // records below that makes seven, of which the newest five are risky, fight, empty, old1 and
    // old2.
    for (int i = 1; i <= 4; ++i)
        addRecord(QStringLiteral("old%1").arg(i), 200 + i, QStringLiteral("평범한 하루 %1").arg(i));
    addRecord(QStringLiteral("empty"), 30, QString());
    addRecord(QStringLiteral("fight"), 20, QStringLiteral("쉬는 시간에 친구와 말다툼이 있었다."), false,
              QStringLiteral("counsel_student"));
    addRecord(QStringLiteral("risky"), 2, QStringLiteral("혼자 있고 싶다는 말을 여러 번 했다."), true);
    // The spaces around the note are there to be trimmed: the concern row must show it without
    // them.
    addEvidence(QStringLiteral("e-concern"), QStringLiteral("fight"), "concern", "reviewed",
                QStringLiteral("  친구와 다툼이 잦음  "));
    addEvidence(QStringLiteral("e-strong1"), QStringLiteral("old1"), "strength", "reviewed",
                QStringLiteral("모둠 활동에서 친구를 도와 발표를 이끌었다"));
    addEvidence(QStringLiteral("e-strong2"), QStringLiteral("fight"), "strength", "reviewed",
                QStringLiteral("갈등 뒤 먼저 사과했다"));
    // Not yet reviewed, so it must stay out of the strengths although its record is among the
    // recent ones.
    addEvidence(QStringLiteral("e-pending"), QStringLiteral("old2"), "strength", "pending", QStringLiteral("검토 전"));
    // Three open promises compete for two places. Dated ones go before undated ones, so p-none
    // falls out, and p-done is no candidate at all.
    addPromise(QStringLiteral("p-soon"), QStringLiteral("숙제 확인하기"), QDate(2025, 3, 20));
    addPromise(QStringLiteral("p-far"), QStringLiteral("독서 기록장 채우기"), QDate(2027, 3, 5));
    addPromise(QStringLiteral("p-none"), QStringLiteral("지각하지 않기"), std::nullopt);
    addPromise(QStringLiteral("p-done"), QStringLiteral("사물함 정리"), std::nullopt, QStringLiteral("done"));

    show(student, QStringLiteral("김하늘"));
    // Right after showing, the card is still being read, so the loading mark must be there.
    EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("preparation-loading")), nullptr);
    loaded();
    EXPECT_EQ(screen->frame()->header()->findChild<ElidedText *>(QStringLiteral("d-page-title"))->text(), QStringLiteral("김하늘 상담 준비"));

    // Newest first, five of seven; a record both recent and a concern is looked up once.
    EXPECT_EQ(rows("preparation-recent"), (QStringList{QStringLiteral("risky"), QStringLiteral("fight"),
                                                       QStringLiteral("empty"), QStringLiteral("old1"),
                                                       QStringLiteral("old2")}));
    // Both concerns, risky and fight, are also among the five recent records, so there are 5
    // lookups and not 7.
    EXPECT_EQ(lookups.load(), 5);
    QWidget *fight = row("preparation-recent", QStringLiteral("fight"));
    EXPECT_EQ(kindOf(fight), QStringLiteral("학생 상담"));
    EXPECT_EQ(titleOf(fight), QStringLiteral("쉬는 시간에 친구와 말다툼이 있었다."));
    // The expected label comes from the function that labels record times, with the same clock, so
    // the check does not depend on its exact wording.
    EXPECT_EQ(whenOf(fight), recordWhenLabel(clock.now().addSecs(-20 * 3600), std::nullopt, std::nullopt, clock));
    // A status headline is dimmed.
    QWidget *empty = row("preparation-recent", QStringLiteral("empty"));
    EXPECT_EQ(titleOf(empty), QStringLiteral("내용 없음"));
    EXPECT_EQ(empty->findChild<ElidedText *>(QStringLiteral("preparation-title"))->effectiveStyle().color, tokens::muted);
    EXPECT_NE(fight->findChild<ElidedText *>(QStringLiteral("preparation-title"))->effectiveStyle().color, tokens::muted);
    // Five rows have four dividers between them and none at the end.
    EXPECT_EQ(section("preparation-recent")->findChildren<QWidget *>(QStringLiteral("preparation-divider")).size(), 4);

    // Reviewed strengths only, newest first.
    EXPECT_EQ(rows("preparation-strengths", QStringLiteral("preparation-strength-")),
              (QStringList{QStringLiteral("e-strong2"), QStringLiteral("e-strong1")}));

    // The risk record: the sign, its own headline and the reviewed suffix; the
    // concern note replaces the other's headline.
    EXPECT_EQ(rows("preparation-concerns"), (QStringList{QStringLiteral("risky"), QStringLiteral("fight")}));
    QWidget *risky = row("preparation-concerns", QStringLiteral("risky"));
    EXPECT_NE(risky->findChild<QWidget *>(QStringLiteral("preparation-risk-sign")), nullptr);
    EXPECT_EQ(titleOf(risky), QStringLiteral("혼자 있고 싶다는 말을 여러 번 했다."));
    EXPECT_EQ(riskSuffix(), QStringLiteral("위험 표시"));
    QWidget *concern = row("preparation-concerns", QStringLiteral("fight"));
    // The same record keeps its own first words under recent; only the concern row shows the note
    // instead.
    EXPECT_EQ(titleOf(concern), QStringLiteral("친구와 다툼이 잦음"));
    EXPECT_EQ(concern->findChild<QWidget *>(QStringLiteral("preparation-risk-sign")), nullptr);
    EXPECT_FALSE(whenOf(concern).contains(QStringLiteral("위험")));

    // Two open promises, earliest due first, the year only outside this one.
    EXPECT_EQ(promiseTexts(), (QStringList{QStringLiteral("숙제 확인하기 / 3월 20일까지"),
                                           QStringLiteral("독서 기록장 채우기 / 2027년 3월 5일까지")}));
    EXPECT_TRUE(section("preparation-checks")->findChildren<QWidget *>(QStringLiteral("preparation-divider")).isEmpty());

    test::saveScreen(window.get(), QStringLiteral("preparation-card"));

    // A row click opens its record; "← 학생" closes the page.
    QTest::mouseClick(concern, Qt::LeftButton, {}, concern->rect().center());
    auto *strength = section("preparation-strengths")->findChild<QWidget *>(QStringLiteral("preparation-strength-e-strong1"));
    QTest::mouseClick(strength, Qt::LeftButton, {}, strength->rect().center());
    // Opening may follow the click with a delay, so the test waits for both.
    ASSERT_TRUE(waitUntil([this] { return opened.size() == 2; }));
    // The second id is old1, the record behind e-strong1: a strength row opens its record, not the
    // evidence item.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("fight"), QStringLiteral("old1")}));
    QPushButton *back = screen->frame()->header()->backLink();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), QStringLiteral("← 학생"));
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(closed, 1);
}

TEST_F(PreparationCardScreenTest, AnEmptyStudentTheRiskSuffixesAndARecordNoLongerFound)
{
    // A second student, so that the sections are empty without touching the one the helpers add
    // records to.
    const QString newcomer = addStudent("이도윤", 17);
    show(newcomer, QStringLiteral("이도윤"));
    loaded();
    for (const char *key : {"preparation-recent", "preparation-strengths", "preparation-concerns"})
        EXPECT_TRUE(hasNone(key)) << key;
    // This section has a sentence of its own for the empty state in place of the general "없음".
    EXPECT_FALSE(hasNone("preparation-checks"));
    auto *noPromise = section("preparation-checks")->findChild<KoreanWordText *>(QStringLiteral("preparation-no-promise"));
    ASSERT_NE(noPromise, nullptr);
    EXPECT_EQ(noPromise->text(), QStringLiteral("진행 중인 약속이 없어요."));

    // The suffix of a risk record by the risk guidance of the catalogue.
    addRecord(QStringLiteral("risky"), 1, QStringLiteral("등교를 힘들어한다."), true);
    addPromise(QStringLiteral("p-none"), QStringLiteral("아침밥 먹고 오기"), std::nullopt);
    struct Case {
        const char *name;
        std::function<void()> serve;
        const char *suffix;
    };
    // The order counts. The first case runs on the service's unchanged catalogue, and each later
    // one replaces the route again. Guidance that is absent and a catalogue that cannot be read
    // give the same suffix, which differs from guidance that is there but not reviewed.
    const Case cases[] = {
        {"not reviewed", [] {}, "위험 표시 · 감수 전"},
        {"reviewed", [this] { serveCatalog([](Json &body) { body["risk"]["guidance"]["reviewed"] = true; }); },
         "위험 표시"},
        {"no guidance", [this] { serveCatalog([](Json &body) { body["risk"] = Json::object(); }); },
         "위험 표시 · 안내를 불러오지 못함"},
        {"no catalogue",
         [this] {
             service.onJson("GET", kPrepCatalogPath, 404, Json{{"code", "config_missing"}});
             // The earlier cases have already read a catalogue. Emptying the cache table keeps a
             // stored one from standing in for the 404 answer.
             runCoro(scope().database().runStatement(QStringLiteral("DELETE FROM cache_rows")));
         },
         "위험 표시 · 안내를 불러오지 못함"},
    };
    for (const Case &c : cases) {
        c.serve();
        show(student, QStringLiteral("김하늘"));
        loaded();
        EXPECT_EQ(riskSuffix(), QString::fromUtf8(c.suffix)) << c.name;
    }
    // A promise without a date says so in place of the due day.
    EXPECT_EQ(promiseTexts(), QStringList{QStringLiteral("아침밥 먹고 오기 / 기한 없음")});

    // A record gone between the card and its lookup keeps its row, without kind.
    slowRoute("GET", kPrepCatalogPath, 400);
    show(student, QStringLiteral("김하늘"));
    ASSERT_TRUE(waitUntil([this] { return !service.requestsTo(kPrepCatalogPath).isEmpty(); }));
    QTest::qWait(50);
    // Deleted inside that gap: the card already lists the record, but the lookup no longer finds
    // it.
    runCoro(repositories().softDelete(QStringLiteral("records"), QStringLiteral("risky")));
    loaded();
    for (const char *key : {"preparation-recent", "preparation-concerns"}) {
        QWidget *gone = row(key, QStringLiteral("risky"));
        ASSERT_NE(gone, nullptr) << key;
        // Only what the lookup would have brought is lost. The title falls back to a request to
        // check and the badge is missing, while the time comes from the card itself and still
        // starts with today.
        EXPECT_EQ(titleOf(gone), QStringLiteral("내용을 확인해 주세요.")) << key;
        EXPECT_TRUE(kindOf(gone).isEmpty()) << key;
        EXPECT_TRUE(whenOf(gone).startsWith(QStringLiteral("오늘"))) << key;
    }
}

// A typed note and a call keep their words in their counselling sessions: the
// card shows those words, as the record list does, not "내용 없음" or a status.
TEST_F(PreparationCardScreenTest, ANoteAndACallShowTheTextOfTheirSessions)
{
    serveCatalog([](Json &) {});
    // Writes a session with the fields both records share and then adds the given texts, so each
    // caller names only what is special to it.
    const auto session = [this](const QString &recordId, MirrorPayload texts) {
        MirrorPayload payload{{QStringLiteral("record_id"), recordId},
                              {QStringLiteral("student_id"), student},
                              {QStringLiteral("topics"), QStringList()},
                              {QStringLiteral("occurred_at"), clock.now()},
                              {QStringLiteral("academic_year"), 2025}};
        for (const QString &key : texts.keys())
            payload.set(key, texts.value(key));
        put(QStringLiteral("sessions"), std::move(payload));
    };
    // The body is left empty, as for the call below, so the title can come only from the session.
    addRecord(QStringLiteral("note"), 2, QString(), false, QStringLiteral("counsel_unknown"));
    session(QStringLiteral("note"), {{QStringLiteral("source"), QStringLiteral("text")},
                                     {QStringLiteral("status"), QStringLiteral("confirmed")},
                                     {QStringLiteral("pipeline"), QStringLiteral("counsel")},
                                     {QStringLiteral("input_text"), QStringLiteral("진로 이야기를 나눔")},
                                     {QStringLiteral("final_text"), QStringLiteral("진로에 대해 상담함.")}});
    addRecord(QStringLiteral("call"), 1, QString(), false, QStringLiteral("parent_call"));
    session(QStringLiteral("call"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                     {QStringLiteral("status"), QStringLiteral("draft_ready")},
                                     {QStringLiteral("pipeline"), QStringLiteral("transcribe_only")},
                                     {QStringLiteral("transcript_text"), QStringLiteral("엄마: 안녕하세요\n교사: 네")}});

    show(student, QStringLiteral("김하늘"));
    loaded();
    // The session holds both an input text and a final text, and the final one is shown.
    EXPECT_EQ(titleOf(row("preparation-recent", QStringLiteral("note"))), QStringLiteral("진로에 대해 상담함."));
    // The line break of the transcript becomes a space, as the title is a single line.
    EXPECT_EQ(titleOf(row("preparation-recent", QStringLiteral("call"))), QStringLiteral("엄마: 안녕하세요 교사: 네"));
}

TEST_F(PreparationCardScreenTest, AFailedLookupShowsOnlyTheMessage)
{
    // There has to be a record to look up, or the fault would have nothing to act on.
    addRecord(QStringLiteral("r1"), 3, QStringLiteral("발표를 잘했다."));
    // Set before the screen is made, so the very first lookup fails.
    failLookups = true;
    show(student, QStringLiteral("김하늘"));
    loaded();
    auto *failed = screen->findChild<QWidget *>(QStringLiteral("preparation-failed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->findChild<KoreanWordText *>()->text(), QStringLiteral("준비 카드를 불러오지 못했어요."));
    // One failed lookup takes the whole card away. The promises section needs no record lookup,
    // yet it is not shown either, so no half-filled card can pass for a complete one.
    EXPECT_EQ(section("preparation-recent"), nullptr);
    EXPECT_EQ(section("preparation-checks"), nullptr);
}

} // namespace
} // namespace norvash
