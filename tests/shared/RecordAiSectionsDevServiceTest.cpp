// The AI extraction of a record by the development service, and the record's
// AI sections over a signed-in account database against it: the extraction
// request, the rows the next sync brings, and the teacher's flow from a
// failed extraction to an adopted summary.
#include "DevServiceAccount.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "api/JobDto.h"
#include "data/RecordQueries.h"
#include "shared/SharedSession.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/ai/M2RecordSections.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/UiTestSupport.h"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using fake::DevRecordExtractions;
using test::runCoro;
using test::waitUntil;

const QString kCounselBody = QStringLiteral(
    "김하늘이 쉬는 시간마다 이도윤과 다툰다고 먼저 이야기를 꺼냄. 장난으로 시작했지만 말이 거칠어져 속상했다고 함. "
    "도윤이도 같은 자리에서 먼저 사과하며 잘 풀고 싶다고 했음. 다음 주 월요일에 하늘이와 도윤이가 함께 이야기해 보기로 약속함.");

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

class RecordAiSectionsDevServiceTest : public test::DevServiceAccountTest {
protected:
    void TearDown() override
    {
        window.reset();
        DevServiceAccountTest::TearDown();
    }

    AccountScope scope() const { return *instance->session->scope(); }
    RepositorySet &repositories() const { return scope().repositories(); }
    void sync() { runCoro(scope().syncEngine().syncForRemoteSignal()); }

    QString put(const QString &table, MirrorPayload payload)
    {
        return runCoro(repositories().put(table, std::move(payload), repositories().newUuid(), false));
    }

    // A class with 김하늘 and 이도윤, and a typed counselling record that links
    // both, sent to the service.
    QString addCounselling(const QString &body = kCounselBody)
    {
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
        return runCoro(scope().database().selectRows(sql, values));
    }
    RecordQueryItem record(const QString &id)
    {
        const std::optional<RecordQueryItem> item = runCoro(RecordQueries(scope().sharedDatabase()).recordById(id));
        EXPECT_TRUE(item.has_value());
        return item.value_or(RecordQueryItem{});
    }

    // The record's sections as a record page shows them, in a window.
    M2RecordSections *showSections(const QString &id)
    {
        window = test::themedWindow(QSize(560, 760));
        SharedSession::provide(window.get(), instance->session.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(20, 20, 20, 20);
        repository = std::make_unique<M2Repository>(*instance->client, scope().sharedDatabase(), repositories(),
                                                    &scope().syncEngine());
        queries = std::make_unique<RecordQueries>(scope().sharedDatabase());
        sections = new M2RecordSections(record(id), *repository, *queries, repositories(), [this] { ++changes; }, true,
                                        clock);
        layout->addWidget(sections);
        layout->addStretch(1);
        EXPECT_TRUE(test::showAndWait(window.get()));
        return sections;
    }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return sections ? sections->findChild<T *>(name) : nullptr;
    }
    QString textOf(const QString &name) const
    {
        auto *text = find<KoreanWordText>(name);
        return text ? text->text() : QString();
    }
    QStringList accessibleNames(const QString &name) const
    {
        QStringList names;
        for (QWidget *widget : sections->findChildren<QWidget *>(name))
            names.append(widget->accessibleName());
        return names;
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<M2Repository> repository;
    std::unique_ptr<RecordQueries> queries;
    QPointer<M2RecordSections> sections;
    int changes = 0;
    QString sky;
    QString doyun;
};

TEST_F(RecordAiSectionsDevServiceTest, ExtractionWritesRowsThatTheNextSyncBrings)
{
    const QString id = addCounselling();
    const QString jobId = runCoro(instance->client->requestRecordExtraction(id));
    EXPECT_FALSE(jobId.isEmpty());
    // The job is in the one registry behind "/jobs/{id}", already done.
    const JobDto job = runCoro(instance->client->fetchJob(jobId));
    EXPECT_EQ(job.status, QStringLiteral("succeeded"));
    EXPECT_EQ(job.targetType, QStringLiteral("record"));
    EXPECT_EQ(job.targetId, id);
    EXPECT_TRUE(local(QStringLiteral("SELECT id FROM record_extractions")).isEmpty());

    sync();
    const QList<SqlRow> extractions =
        local(QStringLiteral("SELECT status, summary, domains, job_id FROM record_extractions WHERE record_id = ?"), {id});
    ASSERT_EQ(extractions.size(), 1);
    EXPECT_EQ(extractions[0].text(QStringLiteral("status")), QStringLiteral("done"));
    EXPECT_EQ(extractions[0].text(QStringLiteral("summary")),
              QStringLiteral("김하늘이 쉬는 시간마다 이도윤과 다툰다고 먼저 이야기를 꺼냄. "
                             "장난으로 시작했지만 말이 거칠어져 속상했다고 함."));
    EXPECT_EQ(Json::parse(extractions[0].text(QStringLiteral("domains")).toStdString()),
              Json::array({"peer", "emotion", "behavior"}));
    EXPECT_EQ(extractions[0].text(QStringLiteral("job_id")), jobId);

    // One item per linked student per sentence that names the student: the
    // full name or the given name.
    const QList<SqlRow> evidence = local(QStringLiteral("SELECT student_id, quote, valence, review_state, version "
                                                        "FROM evidence_items WHERE record_id = ? ORDER BY quote, student_id"),
                                         {id});
    QList<std::tuple<QString, QString, QString>> items;
    for (const SqlRow &row : evidence) {
        items.append({row.text(QStringLiteral("student_id")) == sky ? QStringLiteral("하늘") : QStringLiteral("도윤"),
                      row.text(QStringLiteral("quote")).left(6), row.text(QStringLiteral("valence"))});
        EXPECT_EQ(row.text(QStringLiteral("review_state")), QStringLiteral("pending"));
        EXPECT_EQ(row.integer(QStringLiteral("version")), 1);
    }
    std::sort(items.begin(), items.end());
    const QList<std::tuple<QString, QString, QString>> expected{
        {"도윤", "김하늘이 쉬", "concern"},
        {"도윤", "다음 주 월", "neutral"},
        {"도윤", "도윤이도 같", "strength"},
        {"하늘", "김하늘이 쉬", "concern"},
        {"하늘", "다음 주 월", "neutral"},
    };
    EXPECT_EQ(items, expected);

    const QList<SqlRow> promises =
        local(QStringLiteral("SELECT id, content, review_state, status, student_id FROM promises WHERE record_id = ?"), {id});
    ASSERT_EQ(promises.size(), 1);
    EXPECT_EQ(promises[0].text(QStringLiteral("content")),
              QStringLiteral("다음 주 월요일에 하늘이와 도윤이가 함께 이야기해 보기로 약속함."));
    EXPECT_EQ(promises[0].text(QStringLiteral("review_state")), QStringLiteral("suggested"));
    EXPECT_EQ(promises[0].text(QStringLiteral("status")), QStringLiteral("open"));
    EXPECT_EQ(promises[0].text(QStringLiteral("student_id")), sky);

    // A second extraction rewrites the same rows instead of adding copies, and
    // keeps the teacher's decision on the promise.
    runCoro(repositories().put(QStringLiteral("promises"), {{QStringLiteral("review_state"), QStringLiteral("accepted")}},
                               promises[0].text(QStringLiteral("id")), false));
    sync();
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    EXPECT_EQ(local(QStringLiteral("SELECT id FROM record_extractions")).size(), 1);
    EXPECT_EQ(local(QStringLiteral("SELECT id FROM evidence_items WHERE version = 2")).size(), 5);
    EXPECT_EQ(local(QStringLiteral("SELECT id FROM evidence_items")).size(), 5);
    EXPECT_EQ(local(QStringLiteral("SELECT review_state FROM promises"))[0].text(QStringLiteral("review_state")),
              QStringLiteral("accepted"));
}

TEST_F(RecordAiSectionsDevServiceTest, ShortBodiesAreSkippedAndAMissingCatalogueFails)
{
    const QString id = addCounselling(QStringLiteral("하늘이와 짧게 이야기함."));
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    const QString sql = QStringLiteral("SELECT status, error_code, summary FROM record_extractions WHERE record_id = ?");
    ASSERT_EQ(local(sql, {id}).size(), 1);
    EXPECT_EQ(local(sql, {id})[0].text(QStringLiteral("status")), QStringLiteral("skipped"));
    EXPECT_TRUE(local(QStringLiteral("SELECT id FROM evidence_items")).isEmpty());

    state->recordExtractions().setCatalogueAvailable(false);
    EXPECT_THROW(runCoro(instance->client->fetchCatalogConfig()), ApiException);
    runCoro(repositories().put(QStringLiteral("records"), {{QStringLiteral("body"), kCounselBody}}, id, false));
    sync();
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    const QList<SqlRow> failed = local(sql, {id});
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
    for (const QString &id : {other, QStringLiteral("no-such-record")}) {
        SCOPED_TRACE(id.toStdString());
        try {
            runCoro(instance->client->requestRecordExtraction(id));
            ADD_FAILURE() << "accepted";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), 404);
        }
    }
    EXPECT_FALSE(state->sync().serviceRow(QStringLiteral("another-teacher"), QStringLiteral("record_extractions"),
                                          QString()).has_value());
    EXPECT_TRUE(state->sync().liveRows(QStringLiteral("another-teacher"), QStringLiteral("record_extractions")).isEmpty());
}

// The teacher's flow: a failed extraction, "다시 시도", the sections of the
// finished extraction, and the summary adopted for the list.
TEST_F(RecordAiSectionsDevServiceTest, RetryShowsTheExtractionAndTheSummaryIsAdopted)
{
    const QString id = addCounselling();
    state->recordExtractions().setCatalogueAvailable(false);
    runCoro(instance->client->requestRecordExtraction(id));
    sync();
    showSections(id);
    ASSERT_TRUE(waitUntil([&] { return textOf(QStringLiteral("m2-status-text")) == QStringLiteral("서버 설정이 없어 AI가 정리할 수 없어요"); }));
    auto *retry = find<QPushButton>(QStringLiteral("m2-retry"));
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->isEnabled());

    state->recordExtractions().setCatalogueAvailable(true);
    service.clearRequests();
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("m2-summary-text")) != nullptr; }));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/records/") + id + QStringLiteral("/extract")).size(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(find(QStringLiteral("m2-status-line")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("m2-summary-text")),
              QStringLiteral("김하늘이 쉬는 시간마다 이도윤과 다툰다고 먼저 이야기를 꺼냄. "
                             "장난으로 시작했지만 말이 거칠어져 속상했다고 함."));
    EXPECT_EQ(accessibleNames(QStringLiteral("m2-summary-badge")), QStringList{QStringLiteral("AI")});
    ASSERT_TRUE(waitUntil([&] { return !accessibleNames(QStringLiteral("m2-domain")).isEmpty(); }));
    EXPECT_EQ(accessibleNames(QStringLiteral("m2-domain")), (QStringList{"교우관계", "정서·심리", "생활지도"}));
    QStringList headings;
    for (KoreanWordText *heading : sections->findChildren<KoreanWordText *>(QStringLiteral("m2-heading")))
        headings.append(heading->text());
    EXPECT_TRUE(headings.contains(QStringLiteral("이 기록에서 나온 학생부 근거 5개"))) << headings.join(u'|').toStdString();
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
    QTest::mouseClick(adopt->pressable(), Qt::LeftButton, {}, adopt->pressable()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    const RecordQueryItem adopted = record(id);
    EXPECT_EQ(adopted.summary, QStringLiteral("김하늘이 쉬는 시간마다 이도윤과 다툰다고 먼저 이야기를 꺼냄. "
                                              "장난으로 시작했지만 말이 거칠어져 속상했다고 함."));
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
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    test::saveScreen(window.get(), QStringLiteral("record-ai-sections"));
}

} // namespace
} // namespace norvash
