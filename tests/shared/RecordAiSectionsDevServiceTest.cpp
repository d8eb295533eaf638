// The AI extraction of a record by the development service, and the record's
// AI sections over a signed-in account database against it: the extraction
// request, the rows the next sync brings, and the teacher's flow from a
// failed extraction to an adopted summary.
#include "DevServiceAccount.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "api/EvidenceVersionConflict.h"
#include "api/JobDto.h"
#include "data/RecordQueries.h"
#include "domain/followup/AcademicTerm.h"
#include "platform/PlatformUi.h"
#include "shared/session/SharedSession.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/ai/M2RecordSections.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using fake::DevRecordExtractions;
using test::runCoro;
using test::waitUntil;

// Four sentences on which the counts below depend. The first names both students in full, the
// second names nobody, the third names 도윤 by given name and the fourth names both by given name,
// so evidence comes to 2 + 0 + 1 + 2 = 5 items. The first two sentences make the expected summary
// and the fourth is the one promise. Changing the wording changes those numbers and the quoted
// prefixes.
const QString kCounselBody = QStringLiteral(
    "김하늘이 쉬는 시간마다 이도윤과 다툰다고 먼저 이야기를 꺼냄. 장난으로 시작했지만 말이 거칠어져 속상했다고 함. "
    "도윤이도 같은 자리에서 먼저 사과하며 잘 풀고 싶다고 했음. 다음 주 월요일에 하늘이와 도윤이가 함께 이야기해 보기로 약속함.");

// A stop ends a sentence where white space or the end of the text follows it, so the point in
// "3.5점" splits nothing, and neither does the full-width stop with a letter right after it. Line
// breaks split even without a stop; the pieces come back trimmed, and blank ones, such as the gap
// between two line breaks, are dropped.
TEST(DevRecordExtractionRules, SentencesEndAtStopsAndLineBreaks)
{
    const struct {
        const char *body;
        QStringList sentences;
    } cases[] = {
        {"하나. 둘! 셋? 넷", {"하나.", "둘!", "셋?", "넷"}},
        {"3.5점을 받음. 끝", {"3.5점을 받음.", "끝"}},
        {"첫 줄\n\n 둘째 줄 \r\n", {"첫 줄", "둘째 줄"}},
        {"  \n ", {}},
        {"끝났다。다음", {"끝났다。다음"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(DevRecordExtractions::sentences(QString::fromUtf8(c.body)), c.sentences);
    }
}

// Puts records in through the signed-in account's own repositories, lets sync() carry them to the
// development service, and reads the results back from the local database or from the record
// sections shown in a window. The ids in sky and doyun are set by addCounselling(), so it comes
// before whatever uses them.
class RecordAiSectionsDevServiceTest : public test::DevServiceAccountTest {
protected:
    void TearDown() override
    {
        // The window owns the sections, which work on the account's session, database and sync
        // engine, so it has to go before the base class takes the account down.
        window.reset();
        DevServiceAccountTest::TearDown();
    }

    // Dereferences the session's scope unchecked, so an account must be signed in. The scope is
    // fetched anew on each call and returned by value, while repositories() hands on a reference
    // obtained through such a temporary copy.
    AccountScope scope() const { return *instance->session->scope(); }
    RepositorySet &repositories() const { return scope().repositories(); }
    // Runs one pass of the account's sync engine to its end. A pass both sends local writes and
    // brings the service's rows, which is why a result made on the service after one pass needs
    // another before local() can see it.
    void sync() { runCoro(scope().syncEngine().syncForRemoteSignal()); }

    QString put(const QString &table, MirrorPayload payload)
    {
        // The row gets a fresh id, which is returned so that later rows can refer to it. Callers
        // follow with sync() when the service has to know the row.
        return runCoro(repositories().put(table, std::move(payload), repositories().newUuid(), false));
    }

    // The typed counselling session of a record whose words live in it (the
    // record's own body left empty).
    void putTypedSession(const QString &recordId)
    {
        // The student is sky, so addCounselling() must have run before. The counselling text is in
        // final_text while input_text holds just a short note, which lets a test tell from the
        // summary which of the two was read. Nothing is synced here; the caller does that.
        put(QStringLiteral("sessions"), {{QStringLiteral("record_id"), recordId},
                                         {QStringLiteral("student_id"), sky},
                                         {QStringLiteral("topics"), QStringList{QStringLiteral("peer")}},
                                         {QStringLiteral("source"), QStringLiteral("text")},
                                         {QStringLiteral("status"), QStringLiteral("confirmed")},
                                         {QStringLiteral("pipeline"), QStringLiteral("counsel")},
                                         {QStringLiteral("input_text"), QStringLiteral("메모")},
                                         {QStringLiteral("final_text"), kCounselBody},
                                         {QStringLiteral("occurred_at"), clock.now()},
                                         {QStringLiteral("academic_year"), 2025}});
    }

    // A class with 김하늘 and 이도윤, and a typed counselling record that links
    // both, sent to the service.
    QString addCounselling(const QString &body = kCounselBody)
    {
        // Rows are written in the order in which they need one another's ids: class, students,
        // record, links. A second call in the same test makes a new class and new students and
        // overwrites sky and doyun, so tests that loop look rows up by record id.
        const QString classId = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                                {QStringLiteral("grade"), 3},
                                                                {QStringLiteral("name"), QStringLiteral("3학년 2반")}});
        const auto student = [&](const char *name, int number) {
            return put(QStringLiteral("students"), {{QStringLiteral("class_id"), classId},
                                                    {QStringLiteral("name"), QString::fromUtf8(name)},
                                                    {QStringLiteral("number"), number}});
        };
        sky = student("김하늘", 4);
        doyun = student("이도윤", 17);
        const QString record = put(QStringLiteral("records"), {{QStringLiteral("kind"), QStringLiteral("counsel_student")},
                                                               {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                                               {QStringLiteral("occurred_at"), clock.now()},
                                                               {QStringLiteral("academic_year"), 2025},
                                                               {QStringLiteral("body"), body},
                                                               {QStringLiteral("primary_student_id"), sky},
                                                               {QStringLiteral("review_state"), QStringLiteral("draft")},
                                                               {QStringLiteral("ai_fields"), Json::object()},
                                                               {QStringLiteral("sensitive"), false},
                                                               {QStringLiteral("risk_flag"), false}});
        // Evidence is made for linked students, so both links are written before the sync below.
        // The service then has the record together with its students by the time it extracts.
        const auto link = [&](const QString &studentId, const char *role) {
            put(QStringLiteral("record_students"), {{QStringLiteral("record_id"), record},
                                                    {QStringLiteral("student_id"), studentId},
                                                    {QStringLiteral("role"), QString::fromUtf8(role)},
                                                    {QStringLiteral("link_source"), QStringLiteral("teacher")}});
        };
        link(sky, "primary");
        link(doyun, "mentioned");
        sync();
        return record;
    }

    QList<SqlRow> local(const QString &sql, const QVariantList &values = {})
    {
        // Reads the account's local database without asking the service, so it shows what the last
        // sync or local write left there. The values are bound to the question marks in order.
        return runCoro(scope().database().selectRows(sql, values));
    }
    RecordQueryItem record(const QString &id)
    {
        const std::optional<RecordQueryItem> item = runCoro(RecordQueries(scope().sharedDatabase()).recordById(id));
        // A missing record fails the test but does not end it, as the fatal assertions of
        // GoogleTest cannot be used in a function that returns a value. The caller goes on with an
        // empty item.
        EXPECT_TRUE(item.has_value());
        return item.value_or(RecordQueryItem{});
    }

    // The record's sections as a record page shows them, in a window.
    M2RecordSections *showSections(const QString &id)
    {
        // Assigning the new window destroys an earlier one together with its sections, before the
        // repository and the queries below are replaced.
        window = test::themedWindow(QSize(560, 760));
        SharedSession::provide(window.get(), instance->session.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(20, 20, 20, 20);
        repository = std::make_unique<M2Repository>(*instance->client, scope().sharedDatabase(), repositories(),
                                                    &scope().syncEngine());
        queries = std::make_unique<RecordQueries>(scope().sharedDatabase());
        // The callback counts how often the sections report a change, which the retry and adopt
        // steps check. The sections get the test clock, so a test moves their timing on with
        // clock.advance().
        sections = new M2RecordSections(record(id), *repository, *queries, repositories(), [this] { ++changes; }, true,
                                        clock);
        // Adding the widget to the layout makes the window its parent. From here on window.reset()
        // deletes the sections and clears the QPointer to them.
        layout->addWidget(sections);
        layout->addStretch(1);
        EXPECT_TRUE(test::showAndWait(window.get()));
        return sections;
    }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        // Gives null both when no child has the name and when the sections are already gone, so a
        // waiting condition can call it while widgets come and go.
        return sections ? sections->findChild<T *>(name) : nullptr;
    }
    QString textOf(const QString &name) const
    {
        // A missing label reads as an empty string, so a wait for a certain text just goes on
        // until the label turns up.
        auto *text = find<KoreanWordText>(name);
        return text ? text->text() : QString();
    }
    QStringList accessibleNames(const QString &name) const
    {
        // Unlike find(), this needs the sections to be open. The names come in the order in which
        // findChildren() walks the widgets, and the check of the domains relies on that order.
        QStringList names;
        for (QWidget *widget : sections->findChildren<QWidget *>(name))
            names.append(widget->accessibleName());
        return names;
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<M2Repository> repository;
    std::unique_ptr<RecordQueries> queries;
    // Does not own the sections; the window does. It turns null when they are deleted, whether
    // through the window or directly.
    QPointer<M2RecordSections> sections;
    // Counts the change callbacks since the start of the test. showSections() does not set it back
    // to zero.
    int changes = 0;
    QString sky;
    QString doyun;
};

TEST_F(RecordAiSectionsDevServiceTest, TheServiceExtractsASyncedRecordByItselfAndTheNextSyncBringsTheRows)
{
    // With no delay the extraction starts right after the sync's answer, so the wait below stays
    // short.
    state->recordExtractions().setArrivalDelayMs(0);
    const QString id = addCounselling();
    // Nobody asks: the service starts the extraction once the sync that
    // brought the record has been answered.
    ASSERT_TRUE(waitUntil([this] { return !state->recordExtractions().automatic().isEmpty(); }));
    // Shows that the client sent no extraction request, so the job found here was started by the
    // service alone.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/records/") + id + QStringLiteral("/extract")).isEmpty());
    const DevRecordExtractions::Automatic started = state->recordExtractions().automatic().constFirst();
    EXPECT_EQ(started.recordId, id);
    EXPECT_EQ(started.errorCode, std::nullopt);
    const QString jobId = started.jobId;
    // The job is in the one registry behind "/jobs/{id}", already done.
    const JobDto job = runCoro(instance->client->fetchJob(jobId));
    EXPECT_EQ(job.status, QStringLiteral("succeeded"));
    EXPECT_EQ(job.targetType, QStringLiteral("record"));
    EXPECT_EQ(job.targetId, id);
    // The answer to the sync that brought the record says an extraction is
    // coming; the rows themselves come in the next sync.
    const QList<SqlRow> announced = local(QStringLiteral("SELECT record_id, status FROM record_extractions"));
    // The job has already succeeded on the service, yet the local row still says pending, because
    // nothing has synced since addCounselling(). This is the state in which an opened record shows
    // that the AI is at work.
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].text(QStringLiteral("record_id")), id);
    EXPECT_EQ(announced[0].text(QStringLiteral("status")), QStringLiteral("pending"));
    EXPECT_TRUE(local(QStringLiteral("SELECT id FROM evidence_items")).isEmpty());

    sync();
    const QList<SqlRow> extractions =
        local(QStringLiteral("SELECT status, summary, domains, job_id FROM record_extractions WHERE record_id = ?"), {id});
    ASSERT_EQ(extractions.size(), 1);
    EXPECT_EQ(extractions[0].text(QStringLiteral("status")), QStringLiteral("done"));
    EXPECT_EQ(extractions[0].text(QStringLiteral("summary")),
              QStringLiteral("김하늘이 쉬는 시간마다 이도윤과 다툰다고 먼저 이야기를 꺼냄. "
                             "장난으로 시작했지만 말이 거칠어져 속상했다고 함."));
    // Compared as parsed JSON, so spacing in the stored text does not matter, while the order of
    // the domains does.
    EXPECT_EQ(Json::parse(extractions[0].text(QStringLiteral("domains")).toStdString()),
              Json::array({"peer", "emotion", "behavior"}));
    EXPECT_EQ(extractions[0].text(QStringLiteral("job_id")), jobId);

    // One item per linked student per sentence that names the student: the
    // full name or the given name.
    // Only a strength names a competency.
    const QList<SqlRow> evidence =
        local(QStringLiteral("SELECT student_id, quote, valence, competency, review_state, version "
                             "FROM evidence_items WHERE record_id = ? ORDER BY quote, student_id"),
              {id});
    // The ids are new in every run, so each row is reduced to the student's given name, the first
    // six characters of the quote, the valence and the competency. Six characters, as in "다음 주 월",
    // are enough to tell the quoted sentences apart.
    QList<std::tuple<QString, QString, QString, QString>> items;
    for (const SqlRow &row : evidence) {
        items.append({row.text(QStringLiteral("student_id")) == sky ? QStringLiteral("하늘") : QStringLiteral("도윤"),
                      row.text(QStringLiteral("quote")).left(6), row.text(QStringLiteral("valence")),
                      row.optionalText(QStringLiteral("competency")).value_or(QStringLiteral("-"))});
        EXPECT_EQ(row.text(QStringLiteral("review_state")), QStringLiteral("pending"));
        EXPECT_EQ(row.integer(QStringLiteral("version")), 1);
    }
    // The query orders equal quotes by student id, which is random, so the tuples are sorted again
    // to give an order that can be compared. 도윤 comes before 하늘, and within a student the quotes
    // go by their first letters.
    std::sort(items.begin(), items.end());
    const QList<std::tuple<QString, QString, QString, QString>> expected{
        {"도윤", "김하늘이 쉬", "concern", "-"},
        {"도윤", "다음 주 월", "neutral", "-"},
        {"도윤", "도윤이도 같", "strength", "communication"},
        {"하늘", "김하늘이 쉬", "concern", "-"},
        {"하늘", "다음 주 월", "neutral", "-"},
    };
    // The sentence that names nobody gives no row, and the third gives one for 도윤 alone. The first
    // and last sentences appear twice, once for each student, with the same valence for both.
    EXPECT_EQ(items, expected);

    const QList<SqlRow> promises =
        local(QStringLiteral("SELECT id, content, review_state, status, student_id FROM promises WHERE record_id = ?"), {id});
    // Of the four sentences just the last, the one with an agreement in it, becomes a promise
    // candidate, and its full text is the content. It starts as a suggestion that the teacher has
    // yet to accept.
    ASSERT_EQ(promises.size(), 1);
    EXPECT_EQ(promises[0].text(QStringLiteral("content")),
              QStringLiteral("다음 주 월요일에 하늘이와 도윤이가 함께 이야기해 보기로 약속함."));
    EXPECT_EQ(promises[0].text(QStringLiteral("review_state")), QStringLiteral("suggested"));
    EXPECT_EQ(promises[0].text(QStringLiteral("status")), QStringLiteral("open"));
    EXPECT_EQ(promises[0].text(QStringLiteral("student_id")), sky);

    // The record's pushes after that start nothing more by themselves.
    sync();
    // The list still holds the one entry from the start, so syncing a record again does not start
    // another automatic extraction.
    EXPECT_EQ(state->recordExtractions().automatic().size(), 1);

    // An extraction asked for again rewrites the same rows instead of adding
    // copies, and keeps the teacher's decision on the promise.
    runCoro(repositories().put(QStringLiteral("promises"), {{QStringLiteral("review_state"), QStringLiteral("accepted")}},
                               promises[0].text(QStringLiteral("id")), false));
    sync();
    EXPECT_EQ(runCoro(instance->client->requestRecordExtraction(id)).isEmpty(), false);
    sync();
    EXPECT_EQ(local(QStringLiteral("SELECT id FROM record_extractions")).size(), 1);
    // All five items went from version 1 to version 2, and the total below is five as well, so the
    // second run rewrote the rows in place. Ten rows, or some still at version 1, would mean
    // copies or leftovers.
    EXPECT_EQ(local(QStringLiteral("SELECT id FROM evidence_items WHERE version = 2")).size(), 5);
    EXPECT_EQ(local(QStringLiteral("SELECT id FROM evidence_items")).size(), 5);
    EXPECT_EQ(local(QStringLiteral("SELECT review_state FROM promises"))[0].text(QStringLiteral("review_state")),
              QStringLiteral("accepted"));
}

// A record opened right after it was saved: its extraction is pending on the
// service, and the sections show it once done without the teacher doing
// anything, the sync engine asking again while it is pending. A counselling
// note keeps its words in its session, not in the record's body.
TEST_F(RecordAiSectionsDevServiceTest, SectionsOpenedBeforeTheExtractionShowItOnceItIsDone)
{
    state->recordExtractions().setArrivalDelayMs(0);
    // The first round keeps the words in the record's body, the second leaves the body empty and
    // puts them in the session's final_text. Both must go through the same states on the screen.
    for (const bool inSession : {false, true}) {
        SCOPED_TRACE(inSession ? "session text" : "body");
        // The list of automatic extractions grows over both rounds, so each round waits for it to
        // grow past this count rather than for it to be filled.
        const qsizetype before = state->recordExtractions().automatic().size();
        const QString id = addCounselling(inSession ? QString() : kCounselBody);
        if (inSession) {
            putTypedSession(id);
            sync();
        }
        showSections(id);
        ASSERT_TRUE(waitUntil([&] { return textOf(QStringLiteral("m2-status-text")) == QStringLiteral("AI가 정리하는 중이에요"); }));
        ASSERT_TRUE(waitUntil([&] { return state->recordExtractions().automatic().size() > before; }));
        const auto extracted = [&] {
            const QList<SqlRow> rows =
                local(QStringLiteral("SELECT status FROM record_extractions WHERE record_id = ?"), {id});
            return !rows.isEmpty() && rows[0].text(QStringLiteral("status")) == QStringLiteral("done");
        };
        // No sync() is called once the sections are open; the rows have to arrive through the
        // engine's own repeated asking. Each tick moves the test clock on by 3 seconds and then
        // allows up to 5 seconds of real time for the row, with at most three ticks, or 9 seconds
        // on the clock. The loop ends early when the row is done.
        for (int tick = 0; tick < 3 && !extracted(); ++tick) {
            clock.advance(std::chrono::seconds(3));
            waitUntil(extracted, std::chrono::seconds(5));
        }
        ASSERT_TRUE(extracted());
        // A finished row in the database is not yet a finished view. The clock moves once more so
        // that sections waiting for their next look at the record can take it up.
        clock.advance(std::chrono::seconds(3));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("m2-summary-text")) != nullptr; }));
        EXPECT_EQ(find(QStringLiteral("m2-status-line")), nullptr);
        // Once the extraction is done there is nothing left to wait for, so the sections must have
        // stopped asking.
        EXPECT_FALSE(sections->isPolling());
        window.reset();
    }
}

// However long the record, the service makes a handful of evidence items and
// promise candidates from it, as a model would.
TEST_F(RecordAiSectionsDevServiceTest, ALongRecordGivesAHandfulOfEvidenceItemsAndPromises)
{
    // Every hundredth line is a promise, which makes 30 of them among 3000 lines, and the other
    // 2970 are strengths. All of them name 하늘, so without limits the record would give evidence
    // items by the thousand.
    QStringList lines;
    for (int line = 0; line < 3000; ++line)
        lines.append(line % 100 == 0 ? QStringLiteral("하늘이와 %1번째로 숙제를 하기로 약속함.").arg(line)
                                     : QStringLiteral("김하늘이 %1번째로 발표를 잘 했다.").arg(line));
    const QString id = addCounselling(lines.join(u'\n'));
    // The extraction asked for explicitly is finished when the request returns, so a single sync
    // afterwards brings its rows.
    EXPECT_FALSE(runCoro(instance->client->requestRecordExtraction(id)).isEmpty());
    sync();
    const QList<SqlRow> extraction = local(QStringLiteral("SELECT status FROM record_extractions WHERE record_id = ?"), {id});
    ASSERT_EQ(extraction.size(), 1);
    EXPECT_EQ(extraction[0].text(QStringLiteral("status")), QStringLiteral("done"));
    const QList<SqlRow> evidence =
        local(QStringLiteral("SELECT quote FROM evidence_items WHERE record_id = ? ORDER BY quote"), {id});
    ASSERT_EQ(evidence.size(), 8);
    EXPECT_EQ(evidence[0].text(QStringLiteral("quote")), QStringLiteral("김하늘이 1번째로 발표를 잘 했다."));
    EXPECT_EQ(local(QStringLiteral("SELECT id FROM promises WHERE record_id = ?"), {id}).size(), 3);
}

// A pull whose rows are more than one answer carries comes over several:
// each answer within the budget, in the service's change order, its cursor
// after its last row, every row once.
TEST_F(RecordAiSectionsDevServiceTest, APullLargerThanItsBudgetComesOverSeveralAnswers)
{
    const QString classId = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                            {QStringLiteral("grade"), 3},
                                                            {QStringLiteral("name"), QStringLiteral("3학년 2반")}});
    for (int number = 1; number <= 40; ++number)
        put(QStringLiteral("students"), {{QStringLiteral("class_id"), classId},
                                         {QStringLiteral("name"), QStringLiteral("학생%1").arg(number)},
                                         {QStringLiteral("number"), number}});
    sync();
    // Asks the service directly with an empty set of changes. This leaves the sync engine's own
    // cursor and the local database alone, so the same rows can be pulled again from any cursor.
    const auto pull = [&](const QString &cursor) {
        return runCoro(instance->client->sync(
            Json{{"cursor", cursor.toStdString()}, {"changes", Json::object()}}));
    };
    // Flattens an answer into keys of table name and row id, so that rows of different tables
    // cannot be mistaken for one another.
    const auto keysOf = [](const Json &answer) {
        QStringList keys;
        for (auto table = answer["changes"].begin(); table != answer["changes"].end(); ++table)
            for (const Json &row : *table)
                keys.append(QString::fromStdString(table.key() + ':' + row["id"].get<std::string>()));
        return keys;
    };
    // Pulled before the budget is lowered, this answer is the reference for the rows and for the
    // final cursor. It holds 41 rows, one class and 40 students.
    const Json everything = pull(QStringLiteral("0"));
    const QStringList all = keysOf(everything);
    ASSERT_EQ(all.size(), 41);

    constexpr qint64 budget = 2000;
    state->sync().setPullBudgetBytes(budget);
    QStringList seen;
    QString cursor = QStringLiteral("0");
    int answers = 0;
    // Follows the cursor as a client would, until an answer brings no rows.
    for (;;) {
        const Json answer = pull(cursor);
        const QStringList keys = keysOf(answer);
        if (keys.isEmpty())
            break;
        ++answers;
        // With 41 rows and at least one in each answer there can be no more than 41 answers. The
        // limit ends the test if the cursor stops moving instead of letting it loop for ever.
        ASSERT_LT(answers, 100);
        // The size is taken from the whole changes object written out again, with table names and
        // brackets, so it may go over the budget by up to 200 bytes.
        EXPECT_LE(qint64(answer["changes"].dump().size()), budget + 200);
        for (const QString &key : keys) {
            EXPECT_FALSE(seen.contains(key)) << key.toStdString();
            seen.append(key);
        }
        const QString next = QString::fromStdString(answer["next_cursor"].get<std::string>());
        // Cursors are compared as numbers, as text would put "9" after "10". A cursor that stood
        // still would bring the same rows again.
        EXPECT_GT(next.toLongLong(), cursor.toLongLong());
        cursor = next;
    }
    EXPECT_GT(answers, 3);
    // Reading in pieces must end at the same place as reading all at once, or the next pull would
    // repeat rows or miss some.
    EXPECT_EQ(cursor, QString::fromStdString(everything["next_cursor"].get<std::string>()));
    // keysOf() groups rows by table, so keys gathered over several answers can stand in another
    // order than those of the single answer. With both sorted, and repeats ruled out in the loop,
    // equality means that every row came exactly once.
    QStringList sortedSeen = seen;
    QStringList sortedAll = all;
    std::sort(sortedSeen.begin(), sortedSeen.end());
    std::sort(sortedAll.begin(), sortedAll.end());
    EXPECT_EQ(sortedSeen, sortedAll);

    // A row larger than the budget comes alone, and the account's sync engine
    // goes on from there.
    state->sync().setPullBudgetBytes(10);
    const QString bigClass = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                             {QStringLiteral("grade"), 4},
                                                             {QStringLiteral("name"), QStringLiteral("4학년 1반")}});
    sync();
    sync();
    EXPECT_EQ(scope().syncEngine().status(), SyncStatus::idle);
    const Json after = pull(cursor);
    EXPECT_EQ(keysOf(after).size(), 1);
    // value(0) gives an empty string for an empty list, so a missing row shows up as a failed
    // comparison and not as an access out of range.
    EXPECT_EQ(keysOf(after).value(0), QStringLiteral("classes:") + bigClass);
}

// The student's header counts the reviewed strengths, and the strengths
// and concerns pane counts them under their competencies: every strength the
// service extracts counts in both, whatever its words.
TEST_F(RecordAiSectionsDevServiceTest, ReviewedStrengthsCountUnderACompetencyAsTheStudentsHeaderCountsThem)
{
    // Seven sentences, all naming 도윤: five strengths, then one concern about crying and one
    // neutral remark about lunch. The praise sentence says nothing of a particular skill, yet it
    // has to be counted under some competency like the others.
    const QString id = addCounselling(QStringLiteral(
        "이도윤이 모둠 활동에서 친구들을 잘 도와줌. 도윤이가 발표를 적극적으로 함. 도윤이가 숙제를 성실하게 해 옴. "
        "도윤이가 막힌 문제를 새로운 방법으로 잘 풀어냄. 도윤이가 칭찬을 받음. 도윤이가 쉬는 시간에 속상해서 울었음. "
        "도윤이와 점심을 먹음."));
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    const QList<SqlRow> items =
        local(QStringLiteral("SELECT id, version FROM evidence_items WHERE student_id = ?"), {doyun});
    // Seven items stay below the eight that the long record above is cut to, so no sentence is
    // lost here.
    ASSERT_EQ(items.size(), 7);
    ApiClient::EvidencePatch accept;
    accept.reviewState = QStringLiteral("reviewed");
    // Each patch carries the version just read from the local row, as the service refuses a change
    // based on another version. The sync afterwards brings the reviewed states back, since the
    // header's count is made from the local database.
    for (const SqlRow &item : items)
        runCoro(instance->client->patchEvidence(item.text(QStringLiteral("id")), item.integer(QStringLiteral("version")),
                                                accept));
    sync();

    const StudentRecordStats header =
        runCoro(RecordQueries(scope().sharedDatabase()).studentRecordStats()).value(doyun);
    M2Repository evidenceRepository(*instance->client, scope().sharedDatabase(), repositories(), &scope().syncEngine());
    M3Repository followup(*instance->client, repositories(), evidenceRepository, &scope().syncEngine());
    // The records are dated with the test clock, so the term is taken from the same clock. With
    // another date the items could fall outside the term, and the current lists would not hold
    // them.
    const StudentFeedbackSummary pane =
        runCoro(followup.feedbackForStudent(doyun, AcademicTerm::forDate(clock.now())));
    QMap<QString, qsizetype> buckets;
    qsizetype competencies = 0;
    for (const FeedbackBucket &bucket : pane.buckets) {
        buckets.insert(bucket.key, bucket.current.size());
        // The concern bucket is not a competency and is left out of the sum, so that the sum can
        // be compared with the header's strengths: 2 + 1 + 1 + 1 = 5.
        if (bucket.key != u"concern")
            competencies += bucket.current.size();
    }
    EXPECT_EQ(header.strengths, 5);
    EXPECT_EQ(competencies, header.strengths);
    EXPECT_EQ(buckets.value(QStringLiteral("concern")), header.concerns);
    const QMap<QString, qsizetype> expected{{QStringLiteral("self_management"), 2},
                                            {QStringLiteral("collaboration"), 1},
                                            {QStringLiteral("communication"), 1},
                                            {QStringLiteral("problem_solving"), 1},
                                            {QStringLiteral("concern"), 1}};
    // Comparing the whole map also rules out further buckets. The neutral sentence about lunch is
    // in none of them.
    EXPECT_EQ(buckets, expected);
}

// A counselling note keeps its words in its session, not in the record's
// body: the service reads them there.
TEST_F(RecordAiSectionsDevServiceTest, ACounsellingNoteIsExtractedFromItsSessionsText)
{
    state->recordExtractions().setArrivalDelayMs(0);
    // The record's own body is empty, so any text in the result has to come from the session
    // written next.
    const QString id = addCounselling(QString());
    putTypedSession(id);
    sync();
    ASSERT_TRUE(waitUntil([this] { return !state->recordExtractions().automatic().isEmpty(); }));
    sync();
    const QList<SqlRow> extraction =
        local(QStringLiteral("SELECT status, summary FROM record_extractions WHERE record_id = ?"), {id});
    ASSERT_EQ(extraction.size(), 1);
    EXPECT_EQ(extraction[0].text(QStringLiteral("status")), QStringLiteral("done"));
    // The summary starts with the words of final_text, not with the short note in input_text, and
    // the five evidence items below are the same number as for a body with these words.
    EXPECT_TRUE(extraction[0].text(QStringLiteral("summary")).startsWith(QStringLiteral("김하늘이 쉬는 시간마다")));
    EXPECT_EQ(local(QStringLiteral("SELECT id FROM evidence_items WHERE record_id = ?"), {id}).size(), 5);
}

// What happens to a record between the sync that brought it and the start of
// its extraction fails that extraction, never the sync.
TEST_F(RecordAiSectionsDevServiceTest, ARecordDeletedOrEmptiedBeforeItsExtractionFailsOnlyThatExtraction)
{
    state->recordExtractions().setArrivalDelayMs(0);
    const struct {
        const char *label;
        bool deleted;
        const char *errorCode;
        // One row is expected even for the deleted record: the failure is written down with its
        // error code and not dropped.
        qsizetype extractionRows;
    } cases[] = {
        {"deleted", true, "record_not_found", 1},
        {"emptied", false, "empty_body", 1},
    };
    // Long enough for the second push to land first.
    state->recordExtractions().setArrivalDelayMs(3000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const qsizetype before = state->recordExtractions().automatic().size();
        const QString id = addCounselling();
        if (c.deleted)
            runCoro(repositories().softDelete(QStringLiteral("records"), id, false));
        else
            runCoro(repositories().put(QStringLiteral("records"), {{QStringLiteral("body"), QStringLiteral("  ")}}, id, false));
        // Sends the deletion or the emptied body while the extraction is still waiting to start,
        // and shows that the engine goes back to idle afterwards.
        EXPECT_NO_THROW(sync());
        EXPECT_EQ(scope().syncEngine().status(), SyncStatus::idle);
        ASSERT_TRUE(waitUntil([&] { return state->recordExtractions().automatic().size() > before; }));
        // The list also holds the extractions of earlier rounds, so the newest entry is the one
        // belonging to this record.
        const DevRecordExtractions::Automatic failed = state->recordExtractions().automatic().constLast();
        EXPECT_EQ(failed.recordId, id);
        EXPECT_EQ(failed.errorCode, QString::fromUtf8(c.errorCode));
        const JobDto job = runCoro(instance->client->fetchJob(failed.jobId));
        EXPECT_EQ(job.status, QStringLiteral("failed"));
        EXPECT_NO_THROW(sync());
        const QList<SqlRow> rows =
            local(QStringLiteral("SELECT status, error_code FROM record_extractions WHERE record_id = ?"), {id});
        ASSERT_EQ(rows.size(), c.extractionRows);
        if (!rows.isEmpty()) {
            EXPECT_EQ(rows[0].text(QStringLiteral("status")), QStringLiteral("failed"));
            EXPECT_EQ(rows[0].text(QStringLiteral("error_code")), QString::fromUtf8(c.errorCode));
        }
        EXPECT_TRUE(local(QStringLiteral("SELECT id FROM evidence_items WHERE record_id = ?"), {id}).isEmpty());
    }
}

TEST_F(RecordAiSectionsDevServiceTest, ShortBodiesAreSkippedAndAMissingCatalogueFails)
{
    // The sentence names a linked student, but the body is too short to be extracted. The outcome
    // is a row with status skipped, not an error, and no evidence in spite of the name.
    const QString id = addCounselling(QStringLiteral("하늘이와 짧게 이야기함."));
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    const QString sql = QStringLiteral("SELECT status, error_code, summary FROM record_extractions WHERE record_id = ?");
    ASSERT_EQ(local(sql, {id}).size(), 1);
    EXPECT_EQ(local(sql, {id})[0].text(QStringLiteral("status")), QStringLiteral("skipped"));
    EXPECT_TRUE(local(QStringLiteral("SELECT id FROM evidence_items")).isEmpty());

    state->recordExtractions().setCatalogueAvailable(false);
    EXPECT_THROW(runCoro(instance->client->fetchCatalogConfig()), ApiException);
    // The body is replaced by the long one first, so that its length is no longer a reason to skip
    // and the missing catalogue is what decides. The sync has to come before the request, because
    // the service extracts the text it holds.
    runCoro(repositories().put(QStringLiteral("records"), {{QStringLiteral("body"), kCounselBody}}, id, false));
    sync();
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    const QList<SqlRow> failed = local(sql, {id});
    // The same query still finds a single row, so the failed run took the place of the skipped one
    // and did not add a second.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].text(QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_EQ(failed[0].text(QStringLiteral("error_code")), QStringLiteral("config_missing"));
    EXPECT_TRUE(local(QStringLiteral("SELECT id FROM evidence_items")).isEmpty());
    EXPECT_TRUE(local(QStringLiteral("SELECT id FROM promises")).isEmpty());
}

TEST_F(RecordAiSectionsDevServiceTest, RefusesRecordsTheAccountDoesNotHave)
{
    const QString other = QStringLiteral("11111111-2222-4333-8444-555555555555");
    state->sync().writeServiceRow(QStringLiteral("another-teacher"), QStringLiteral("records"), other,
                                  Json{{"kind", "observation"}, {"body", kCounselBody.toStdString()}});
    // One id exists under another account and the other exists nowhere. Both get 404, so the
    // answer does not tell the caller that someone else's record is there.
    for (const QString &id : {other, QStringLiteral("no-such-record")}) {
        SCOPED_TRACE(id.toStdString());
        // The exception is caught by hand because its status code matters as well as its type. A
        // request that goes through reaches the explicit failure in the try block.
        try {
            runCoro(instance->client->requestRecordExtraction(id));
            ADD_FAILURE() << "accepted";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), 404);
        }
    }
    EXPECT_FALSE(state->sync().serviceRow(QStringLiteral("another-teacher"), QStringLiteral("record_extractions"),
                                          QString()).has_value());
    // The refused request must not have left an extraction in the other account either.
    EXPECT_TRUE(state->sync().liveRows(QStringLiteral("another-teacher"), QStringLiteral("record_extractions")).isEmpty());
}

// The teacher's flow: a failed extraction, "다시 시도", the sections of the
// finished extraction, and the summary adopted for the list.
TEST_F(RecordAiSectionsDevServiceTest, RetryShowsTheExtractionAndTheSummaryIsAdopted)
{
    const QString id = addCounselling();
    // The catalogue is taken away before the request, so the extraction fails and the sections
    // open on the failure with its retry button.
    state->recordExtractions().setCatalogueAvailable(false);
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    showSections(id);
    ASSERT_TRUE(waitUntil([&] { return textOf(QStringLiteral("m2-status-text")) == QStringLiteral("서버 설정이 없어 AI가 정리할 수 없어요"); }));
    auto *retry = find<QPushButton>(QStringLiteral("m2-retry"));
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->isEnabled());

    state->recordExtractions().setCatalogueAvailable(true);
    // Clears what was sent so far, the first extraction request included, so that the count below
    // is that of the click alone.
    service.clearRequests();
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("m2-summary-text")) != nullptr; }));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/records/") + id + QStringLiteral("/extract")).size(), 1);
    // The finished retry reports one change to the page around the sections. Opening them on the
    // failed extraction reported none, or the count would be higher.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(find(QStringLiteral("m2-status-line")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("m2-summary-text")),
              QStringLiteral("김하늘이 쉬는 시간마다 이도윤과 다툰다고 먼저 이야기를 꺼냄. "
                             "장난으로 시작했지만 말이 거칠어져 속상했다고 함."));
    EXPECT_EQ(accessibleNames(QStringLiteral("m2-summary-badge")), QStringList{QStringLiteral("AI")});
    // The domains are waited for on their own, since the summary can be on the screen before they
    // are.
    ASSERT_TRUE(waitUntil([&] { return !accessibleNames(QStringLiteral("m2-domain")).isEmpty(); }));
    // The stored keys peer, emotion and behavior appear under their Korean labels, in the order of
    // the extraction.
    EXPECT_EQ(accessibleNames(QStringLiteral("m2-domain")), (QStringList{"교우관계", "정서·심리", "생활지도"}));
    QStringList headings;
    for (KoreanWordText *heading : sections->findChildren<KoreanWordText *>(QStringLiteral("m2-heading")))
        headings.append(heading->text());
    EXPECT_TRUE(headings.contains(QStringLiteral("이 기록에서 나온 학생부 근거 5개"))) << headings.join(u'|').toStdString();
    // The five items stand under two student headings, three for 도윤 and two for 하늘.
    EXPECT_EQ(sections->findChildren<QWidget *>(QStringLiteral("m2-evidence-student")).size(), 2);
    QStringList students;
    for (const M2EvidenceView &item : sections->snapshot()->evidence)
        if (!students.contains(item.studentName))
            students.append(item.studentName);
    std::sort(students.begin(), students.end());
    EXPECT_EQ(students, (QStringList{"김하늘", "이도윤"}));
    ASSERT_EQ(sections->snapshot()->promises.size(), 1);
    EXPECT_NE(find(QStringLiteral("m2-promise-accept")), nullptr);

    auto *adopt = find<ui::phone::SecondaryButton>(QStringLiteral("m2-adopt-summary"));
    ASSERT_NE(adopt, nullptr);
    // The styled button holds the widget that takes the press, so the click goes to the middle of
    // that inner widget.
    QTest::mouseClick(adopt->pressable(), Qt::LeftButton, {}, adopt->pressable()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    const RecordQueryItem adopted = record(id);
    EXPECT_EQ(adopted.summary, QStringLiteral("김하늘이 쉬는 시간마다 이도윤과 다툰다고 먼저 이야기를 꺼냄. "
                                              "장난으로 시작했지만 말이 거칠어져 속상했다고 함."));
    // The summary is now the record's own text, and this mark keeps the knowledge that it came
    // from the AI. The badge can therefore still say AI after the adoption, with the review added
    // to it.
    EXPECT_EQ(adopted.aiFields.value("summary_from_ai", false), true);
    // The embedding view passes the updated record.
    sections->setRecord(adopted);
    ASSERT_TRUE(waitUntil([&] {
        return accessibleNames(QStringLiteral("m2-summary-badge")) == QStringList{QStringLiteral("AI · 검토됨")};
    }));
    EXPECT_EQ(find(QStringLiteral("m2-adopt-summary")), nullptr);
    EXPECT_TRUE(waitUntil([&] {
        auto *bar = sections->findChild<AiFeedbackBar *>();
        return bar && bar->isVisibleTo(window.get());
    }));
    // The condition is never true, so this simply runs the event loop for 100 milliseconds to let
    // the screen settle before it is saved. The result is of no interest.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    test::saveScreen(window.get(), QStringLiteral("record-ai-sections"));
}

// The view that made the repository and the queries may go first: a load
// still under way reads on through the sections' own copies.
TEST_F(RecordAiSectionsDevServiceTest, LoadsOutliveTheRepositoryTheyWereMadeFrom)
{
    const QString id = addCounselling();
    showSections(id);
    // Hands over the record three times without waiting in between, so that loads can still be
    // under way when the sections are deleted.
    for (int i = 0; i < 3; ++i)
        sections->setRecord(record(id));
    // Deleting the sections directly takes them out of the window and clears the QPointer, so the
    // later teardown of the window does not delete them again.
    delete sections.data();
    repository.reset();
    queries.reset();
    // Gives leftover loads 300 milliseconds to finish or be dropped. Nothing is checked
    // afterwards; the test passes if none of them touches an object that is gone.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
}

// PATCH "/evidence/{id}" checks the account, the body and the base version.
TEST_F(RecordAiSectionsDevServiceTest, EvidencePatchesAreCheckedAndVersioned)
{
    const QString id = addCounselling();
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    const QList<SqlRow> items = local(QStringLiteral("SELECT id FROM evidence_items ORDER BY id"));
    ASSERT_FALSE(items.isEmpty());
    const QString evidence = items.first().text(QStringLiteral("id"));
    // The handler is called directly because the cases below need bodies that the typed client
    // cannot build, such as an array or a patch without a base version.
    const fake::FakeHandler handler = service.handler("PATCH", QStringLiteral("/evidence/{id}"));
    ASSERT_TRUE(bool(handler));
    // Borrowed from the last request the client made, so that the direct calls count as coming
    // from the signed-in account. There has to be an earlier request, which the sync above sees
    // to.
    const QByteArray authorization = service.requests().last().header("authorization");
    const auto patch = [&](const QString &target, const QByteArray &body) {
        fake::FakeRequest request;
        request.method = "PATCH";
        request.path = QStringLiteral("/evidence/") + target;
        request.params.insert(QStringLiteral("id"), target);
        request.headers.insert("authorization", authorization);
        request.body = body;
        return handler(request);
    };
    // The refusals fall into three kinds: 404 for an item the account does not have, 422 for a
    // body of the wrong form, and 409 for a well-formed change based on another version, here 7
    // against the stored 1. None of them may alter the item, as the accepted patch further down
    // still starts from version 1.
    const struct {
        const char *name;
        QString target;
        const char *body;
        int status;
    } refused[] = {
        {"unknown item", QStringLiteral("no-such-item"), R"({"base_version": 1, "review_state": "reviewed"})", 404},
        {"not an object", evidence, R"([1])", 422},
        {"no base version", evidence, R"({"review_state": "reviewed"})", 422},
        {"unknown state", evidence, R"({"base_version": 1, "review_state": "approved"})", 422},
        {"override not an object", evidence, R"({"base_version": 1, "teacher_override": "x"})", 422},
        {"stale base", evidence, R"({"base_version": 7, "review_state": "reviewed"})", 409},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const fake::FakeResponse answer = patch(c.target, QByteArray(c.body));
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 409) {
            // A conflict answers with the item as it now stands, so the client can show the newer
            // state without asking again.
            const Json current = Json::parse(answer.body.toStdString())["detail"]["current"];
            EXPECT_EQ(current["id"], Json(evidence.toStdString()));
            EXPECT_EQ(current["version"], Json(1));
        }
    }
    // Another account's item is not found either.
    state->sync().writeServiceRow(QStringLiteral("another-teacher"), QStringLiteral("evidence_items"),
                                  QStringLiteral("ev-other"), Json{{"review_state", "pending"}});
    EXPECT_EQ(patch(QStringLiteral("ev-other"), R"({"base_version": 1, "review_state": "reviewed"})").status, 404);

    // Accepted: the version rises, the override replaces the stored one and
    // the next sync brings the item.
    ApiClient::EvidencePatch change;
    change.reviewState = QStringLiteral("reviewed");
    // The flag says whether the override is part of the patch at all. With it set, an empty
    // override clears the stored one, as the second patch shows; this differs from a patch that
    // leaves the override out.
    change.includeTeacherOverride = true;
    change.teacherOverride = Json{{"content", "고친 내용"}};
    const EvidenceItemDto answer = runCoro(instance->client->patchEvidence(evidence, 1, change));
    EXPECT_EQ(answer.version, 2);
    EXPECT_EQ(answer.reviewState, QStringLiteral("reviewed"));
    change.teacherOverride.reset();
    EXPECT_EQ(runCoro(instance->client->patchEvidence(evidence, 2, change)).teacherOverride, std::nullopt);
    // The two accepted patches took the item from 1 to 2 and from 2 to 3, so base version 2 is now
    // out of date. The refused third patch leaves it at 3, which is what the sync brings.
    EXPECT_THROW(runCoro(instance->client->patchEvidence(evidence, 2, change)), EvidenceVersionConflict);
    sync();
    const QList<SqlRow> stored =
        local(QStringLiteral("SELECT version, review_state, teacher_override FROM evidence_items WHERE id = ?"), {evidence});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].integer(QStringLiteral("version")), 3);
    EXPECT_EQ(stored[0].text(QStringLiteral("review_state")), QStringLiteral("reviewed"));

    // A body edit marks the record's evidence stale.
    runCoro(repositories().put(QStringLiteral("records"), {{QStringLiteral("body"), QString(kCounselBody + QStringLiteral(" 덧붙임."))}},
                               id, false));
    sync();
    // No item of this account is left with stale = 0, so the edit marked all of the record's
    // evidence, the reviewed item included. The single edit of the body also left a single earlier
    // revision.
    EXPECT_TRUE(local(QStringLiteral("SELECT id FROM evidence_items WHERE stale = 0")).isEmpty());
    EXPECT_EQ(runCoro(instance->client->fetchRecordRevisions(id)).size(), 1);
}

// The teacher's review of the cards against the development service:
// confirm, correct through the dialog, and a stale version.
TEST_F(RecordAiSectionsDevServiceTest, EvidenceCardsReviewAgainstTheService)
{
    // The platform object lives on this test's stack while a global pointer refers to it. It is
    // therefore unset at the end, after the window whose widgets may ask for it has gone.
    DesktopPlatformUi platform;
    platform.setReduceMotion(true);
    PlatformUi::setCurrent(&platform);
    const QString id = addCounselling();
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    showSections(id);
    window->resize(560, 1500);
    ASSERT_TRUE(waitUntil([&] { return sections->findChildren<QWidget *>(QStringLiteral("m2-evidence-item")).size() == 5; }));
    // Cards are looked up by evidence id on every use. A review can rebuild them, so a widget
    // pointer kept from before it might no longer be valid.
    const auto box = [&](const QString &evidenceId) -> QWidget * {
        for (QWidget *item : sections->findChildren<QWidget *>(QStringLiteral("m2-evidence-item")))
            if (item->property("evidenceId").toString() == evidenceId)
                return item;
        return nullptr;
    };
    // Reads as an empty string while the card or its badge is missing, which lets the waits below
    // go on through a rebuild.
    const auto status = [&](const QString &evidenceId) {
        QWidget *item = box(evidenceId);
        QWidget *badge = item ? item->findChild<QWidget *>(QStringLiteral("m2-evidence-status")) : nullptr;
        return badge ? badge->accessibleName() : QString();
    };
    // A failed assertion in here leaves just this helper; the test itself carries on with the next
    // line.
    const auto press = [&](const QString &evidenceId, const char *name) {
        QWidget *item = box(evidenceId);
        ASSERT_NE(item, nullptr);
        auto *button = item->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    };
    // A copy of the list, so the ids stay put while reviews change the snapshot. Three different
    // items are used, so each of the three cases begins with an item at version 1.
    const QList<M2EvidenceView> evidence = sections->snapshot()->evidence;
    const QString confirmId = evidence[0].id;
    const QString editId = evidence[1].id;
    const QString staleId = evidence[2].id;
    // Collects the PATCH bodies since the start of the test, so the expected sizes add up: one
    // after the confirmation, two after the correction.
    const auto patches = [&] {
        QList<Json> bodies;
        for (const fake::FakeRequest &request : service.requests())
            if (request.method == "PATCH")
                bodies.append(request.json());
        return bodies;
    };

    press(confirmId, "m2-evidence-confirm");
    ASSERT_TRUE(waitUntil([&] { return status(confirmId) == QStringLiteral("맞다고 확인했어요"); }));
    ASSERT_EQ(patches().size(), 1);
    // The whole body is compared, which shows that a plain confirmation sends no teacher_override
    // and so leaves any stored one alone.
    EXPECT_EQ(patches()[0], (Json{{"review_state", "reviewed"}, {"base_version", 1}}));

    press(editId, "m2-evidence-edit");
    ModalOverlay *dialog = nullptr;
    // The dialog opens some time after the click, so the wait goes on until the topmost one has
    // its card and the text field in it.
    ASSERT_TRUE(waitUntil([&] {
        dialog = DialogHost::of(window.get())->top();
        return dialog && dialog->card() && dialog->card()->findChild<QPlainTextEdit *>(QStringLiteral("evidence-edit-content"));
    }));
    // The spaces around the text must not reach the service: the patch and the card are both
    // expected to hold the trimmed "먼저 사과함". Saving a correction also counts as a review, so the
    // state goes along in the same patch.
    dialog->card()->findChild<QPlainTextEdit *>(QStringLiteral("evidence-edit-content"))->setPlainText(QStringLiteral("  먼저 사과함  "));
    QTest::mouseClick(dialog->card()->findChild<QWidget *>(QStringLiteral("evidence-edit-save"))->findChild<QPushButton *>(),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return status(editId) == QStringLiteral("고쳐서 확인했어요"); }));
    ASSERT_EQ(patches().size(), 2);
    EXPECT_EQ(patches()[1]["review_state"], Json("reviewed"));
    EXPECT_EQ(patches()[1]["base_version"], Json(1));
    EXPECT_EQ(patches()[1]["teacher_override"]["content"], Json("먼저 사과함"));
    auto *content = box(editId)->findChild<KoreanWordText *>(QStringLiteral("m2-evidence-content"));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->text(), QStringLiteral("먼저 사과함"));

    // Another device took the item out meanwhile: the service's version wins.
    state->sync().writeServiceRow(scope().userId(), QStringLiteral("evidence_items"), staleId,
                                  Json{{"review_state", "rejected"}});
    press(staleId, "m2-evidence-confirm");
    ASSERT_TRUE(waitUntil([&] {
        SnackBarHost *host = SnackBarHost::of(window.get());
        return host && host->currentMessage() == QStringLiteral("다른 기기에서 바뀌었어요. 최신 내용으로 갱신했어요.");
    }));
    // The card ends up showing the other device's rejection and not the confirmation just clicked.
    ASSERT_TRUE(waitUntil([&] { return status(staleId) == QStringLiteral("뺐어요"); }));
    const QList<SqlRow> stored = local(QStringLiteral("SELECT version FROM evidence_items WHERE id = ?"), {staleId});
    // Version 2 is the one the other device's change made. A confirmation that had gone through
    // after all would have raised it to 3.
    EXPECT_EQ(stored[0].integer(QStringLiteral("version")), 2);
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    test::saveScreen(window.get(), QStringLiteral("evidence-cards"));
    // The widgets go while the platform is still set, and the pointer to it is cleared before the
    // object itself ends with the test.
    window.reset();
    PlatformUi::setCurrent(nullptr);
}

} // namespace
} // namespace norvash
