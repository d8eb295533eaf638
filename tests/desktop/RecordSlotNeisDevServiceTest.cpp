// The development service's NEIS rows and class-wide drafts, through the
// program's service client, and the NEIS panel against the service's own
// program.
#include "DevServiceProcessAccount.h"
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "data/AppDatabase.h"
#include "desktop/recordslots/RecordSlotNeisPanel.h"
#include "desktop/recordslots/RecordSlotNeisTable.h"
#include "support/CoroTest.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// A signed-up account with class c1 of three students (s1 with two reviewed
// items, s2 without any), s3 of another class and a second account's class c9.
class NeisDevServiceTest : public testing::Test {
protected:
    // Order matters here: the service must be listening before its base URL goes to the session,
    // and the sign-up must succeed before the user id exists that owns the rows below. A fatal
    // assertion in SetUp makes googletest skip the test body, so no test runs on half-built data.
    void SetUp() override
    {
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        user = instance->session->scope()->userId();
        fake::DevSyncState &rows = dev.state.sync();
        rows.writeServiceRow(user, QStringLiteral("classes"), QStringLiteral("c1"),
                             Json{{"academic_year", 2025}, {"grade", 2}, {"name", "2반"}});
        // Number 7 is written before number 3, so a listing in insertion order would fail the row
        // test, which expects s1 first.
        rows.writeServiceRow(user, QStringLiteral("students"), QStringLiteral("s2"),
                             Json{{"class_id", "c1"}, {"name", "이도윤"}, {"number", 7}});
        rows.writeServiceRow(user, QStringLiteral("students"), QStringLiteral("s1"),
                             Json{{"class_id", "c1"}, {"name", "김하늘"}, {"number", 3}});
        // With number 1 in class c2, this student would sort to the front if the class filter were
        // dropped, and the two-row size check would fail.
        rows.writeServiceRow(user, QStringLiteral("students"), QStringLiteral("s3"),
                             Json{{"class_id", "c2"}, {"name", "다른 반"}, {"number", 1}});
        rows.writeServiceRow(user, QStringLiteral("records"), QStringLiteral("r1"),
                             Json{{"kind", "observation"},
                                  {"occurred_at", "2026-03-03T01:00:00Z"},
                                  {"body", "하늘이는 발표를 또렷하게 함. 모둠 의견을 정리함."}});
        // The items differ only in id and content. Both hang on r1 and s1 and are already
        // reviewed, which is what makes s1 eligible for a batch draft.
        const auto item = [&](const char *id, const char *content) {
            rows.writeServiceRow(user, QStringLiteral("evidence_items"), QString::fromLatin1(id),
                                 Json{{"record_id", "r1"}, {"student_id", "s1"}, {"domain", "academic"},
                                      {"valence", "strength"}, {"content", content}, {"review_state", "reviewed"},
                                      {"occurred_at", "2026-03-03T01:00:00Z"}});
        };
        item("e1", "하늘이는 발표를 또렷하게 함.");
        item("e2", "모둠 의견을 정리함.");
        // Owned by a different user id, so the signed-in account asking for c9 must get 404.
        rows.writeServiceRow(QStringLiteral("someone-else"), QStringLiteral("classes"), QStringLiteral("c9"),
                             Json{{"academic_year", 2025}, {"grade", 1}, {"name", "1반"}});
    }

    void TearDown() override { instance.reset(); }

    ApiClient &client() { return *instance->client; }
    // Returns the HTTP status of a refused call, or nullopt when the call succeeds. Since nullopt
    // never equals a number, an unexpected success fails the EXPECT_EQ at the caller. Exceptions
    // other than ApiException pass through and fail the test.
    std::optional<int> refusal(QCoro::Task<QList<RecordSlotNeisRowDto>> task)
    {
        try {
            runCoro(std::move(task));
        } catch (const ApiException &error) {
            return error.statusCode();
        }
        return std::nullopt;
    }
    // Runs the scripted job to its end.
    void finish(const QString &jobId)
    {
        // One read for each of the states queued, running and succeeded. The results are not
        // checked, so a job that did not finish shows up in the caller's row assertions.
        for (int i = 0; i < 3; ++i)
            runCoro(client().fetchJob(jobId));
    }

    // Members are destroyed in reverse order, so the session instance must stay declared after the
    // service and the clock it was built with.
    RootDevService dev;
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    QString user;
};

TEST_F(NeisDevServiceTest, RowsListTheClassByNumberWithTextBytesStateAndWarnings)
{
    QList<RecordSlotNeisRowDto> rows = runCoro(client().fetchRecordSlotNeis(QStringLiteral("c1"), QStringLiteral("behavior"), 0));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].number, 3);
    EXPECT_EQ(rows[0].name, QStringLiteral("김하늘"));
    // Without a draft, text and byte count are absent optionals, not an empty string and zero,
    // while the limit is still reported.
    EXPECT_FALSE(rows[0].text);
    EXPECT_FALSE(rows[0].bytes);
    EXPECT_EQ(rows[0].limitBytes, 1500);
    EXPECT_EQ(rows[0].state, QStringLiteral("empty"));
    EXPECT_TRUE(rows[0].warnings.isEmpty());
    EXPECT_EQ(rows[1].name, QStringLiteral("이도윤"));

    const QList<RecordSlotGenerationDto> batch =
        runCoro(client().generateRecordSlotBatch(QStringLiteral("c1"), QStringLiteral("behavior"), 0));
    // Only the student with reviewed evidence.
    ASSERT_EQ(batch.size(), 1);
    finish(batch[0].jobId);
    rows = runCoro(client().fetchRecordSlotNeis(QStringLiteral("c1"), QStringLiteral("behavior"), 0));
    // The expected draft is the content of e1 and then e2, joined by one space.
    const QString text = QStringLiteral("하늘이는 발표를 또렷하게 함. 모둠 의견을 정리함.");
    EXPECT_EQ(rows[0].text, text);
    // The expectation uses the service's own counter, so this checks that the row carries that
    // count, not how the counting works.
    EXPECT_EQ(rows[0].bytes, fake::DevOutputState::neisByteCount(text));
    EXPECT_EQ(rows[0].state, QStringLiteral("ai"));
    EXPECT_EQ(rows[0].warnings, QStringList{QStringLiteral("not_confirmed")});

    // Confirming takes the id of the current version, not of the slot. The slot id is looked up in
    // the service state, and its detail then supplies the version id.
    const RecordSlotDetailDto detail = runCoro(
        client().fetchRecordSlot(dev.state.recordSlots().draft(user, QStringLiteral("s1"), QStringLiteral("behavior"))->id));
    ASSERT_TRUE(detail.current);
    runCoro(client().confirmRecordSlot(detail.current->id, true));
    rows = runCoro(client().fetchRecordSlotNeis(QStringLiteral("c1"), QStringLiteral("behavior"), 0));
    EXPECT_EQ(rows[0].state, QStringLiteral("confirmed"));
    EXPECT_TRUE(rows[0].warnings.isEmpty());
}

TEST_F(NeisDevServiceTest, ALongDraftIsOverTheLimit)
{
    QString longText;
    // Each repeat is 7 Hangul syllables plus 3 ASCII characters, 24 bytes in UTF-8. Seventy
    // repeats without the trailing space make 1679 bytes but only 699 characters, so a limit check
    // that counted characters would not fire.
    for (int i = 0; i < 70; ++i)
        longText += QStringLiteral("성실하게 참여함. ");
    // Reuses the id e1 with the same record, student and review state as in SetUp, so only the
    // content differs.
    dev.state.sync().writeServiceRow(user, QStringLiteral("evidence_items"), QStringLiteral("e1"),
                                     Json{{"record_id", "r1"}, {"student_id", "s1"}, {"domain", "academic"},
                                          {"valence", "strength"}, {"content", longText.trimmed().toStdString()},
                                          {"review_state", "reviewed"}, {"occurred_at", "2026-03-03T01:00:00Z"}});
    const QList<RecordSlotGenerationDto> batch =
        runCoro(client().generateRecordSlotBatch(QStringLiteral("c1"), QStringLiteral("behavior"), 0));
    finish(batch[0].jobId);
    const QList<RecordSlotNeisRowDto> rows =
        runCoro(client().fetchRecordSlotNeis(QStringLiteral("c1"), QStringLiteral("behavior"), 0));
    ASSERT_GT(*rows[0].bytes, 1500);
    // The list comparison is order-sensitive: not_confirmed comes before over_limit. The outer
    // parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(rows[0].warnings, (QStringList{QStringLiteral("not_confirmed"), QStringLiteral("over_limit")}));
}

TEST_F(NeisDevServiceTest, RefusesAnotherAccountsClassAndBadQueries)
{
    EXPECT_EQ(refusal(client().fetchRecordSlotNeis(QStringLiteral("c9"), QStringLiteral("behavior"), 0)), 404);
    // The class is the account's own in this call and the next, so the 422 comes from the query
    // values: first the last argument 3, then the slot key.
    EXPECT_EQ(refusal(client().fetchRecordSlotNeis(QStringLiteral("c1"), QStringLiteral("behavior"), 3)), 422);
    EXPECT_EQ(refusal(client().fetchRecordSlotNeis(QStringLiteral("c1"), QStringLiteral("subject:none"), 0)), 422);
    // The batch call yields a different list type than refusal() accepts, so the check is written
    // out. ADD_FAILURE covers the case where nothing is thrown.
    try {
        runCoro(client().generateRecordSlotBatch(QStringLiteral("c9"), QStringLiteral("behavior"), 0));
        ADD_FAILURE() << "another account's class was drafted";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
}

// --- against the service's own program ------------------------------------------------------

class NeisDevServiceProcessTest : public ModalFixture {
protected:
    void TearDown() override
    {
        // The panel refers to the session, so it goes first, then pending events run while the
        // session still exists, and only then is the instance released. The QPointer yields null
        // if the panel is already gone, and deleting null does nothing.
        delete panel.data();
        QCoreApplication::processEvents();
        instance.reset();
        ModalFixture::TearDown();
    }

    RepositorySet &repositories() { return *instance->session->repositories(); }
    QString put(const QString &table, MirrorPayload payload)
    {
        return runCoro(repositories().put(table, std::move(payload), repositories().newUuid(), false));
    }
    void sync() { runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal()); }

    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    QPointer<RecordSlotNeisPanel> panel;
};

TEST_F(NeisDevServiceProcessTest, ThePanelDraftsTheClassAndListsTheDraft)
{
    DevServiceProcess process({});
    instance = signUpOnDevServiceProcess(process, clock);
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);

    const DevServiceObservation observed = addReviewedObservation(
        *instance, clock.now(), QStringLiteral("김하늘이 발표 시간에 자기 생각을 또렷하게 말함."));
    // Exactly one reviewed item is needed, because the final check expects the draft to equal that
    // single sentence.
    ASSERT_EQ(observed.reviewedEvidence, 1);
    const QString student = observed.studentId;
    // This classmate has no evidence and takes number 1, so the list shows an undrafted row 0 and
    // the drafted student in row 1.
    put(QStringLiteral("students"), {{QStringLiteral("class_id"), observed.classId},
                                     {QStringLiteral("name"), QStringLiteral("이도윤")},
                                     {QStringLiteral("number"), 1}});
    // The rows were put through the local repositories, while the settings call below goes
    // straight to the service with the class id, so the sync comes first.
    sync();
    runCoro(instance->client->putRecordSettings(observed.classId, QStringLiteral("middle"), {QStringLiteral("career")}, {}));

    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 24, 24, 24);
    panel = new RecordSlotNeisPanel(*instance->session, student);
    layout->addWidget(panel);
    // Evaluated afresh on every poll: the panel must still exist, have finished loading and have
    // built its table before anything dereferences table().
    const auto ready = [this] { return panel && !panel->isLoading() && panel->table() != nullptr; };
    ASSERT_TRUE(waitUntil(ready, 20s));
    EXPECT_EQ(panel->table()->neisModel()->rowCount(), 2);
    auto *batch = panel->findChild<QPushButton *>(QStringLiteral("neis-generate-batch"));
    QTest::mouseClick(batch, Qt::LeftButton, {}, batch->rect().center());

    // The job reads queued, running, then succeeded, 2 s apart on the wall clock.
    const auto drafted = [&] {
        // ready() comes first because table() is dereferenced below, and the size check guards
        // rows[1]. Text in row 1 is the sign that the list was reloaded after the batch, not
        // merely that the batch ended.
        if (!ready() || panel->batchRunning())
            return false;
        const QList<RecordSlotNeisRowDto> &rows = panel->table()->neisModel()->rows();
        return rows.size() == 2 && rows[1].text.has_value();
    };
    ASSERT_TRUE(waitUntil(drafted, 30s));
    // The model is fetched again after the wait, not kept from before the batch.
    const RecordSlotNeisModel *model = panel->table()->neisModel();
    EXPECT_EQ(model->index(0, RecordSlotNeisModel::nameColumn).data().toString(), QStringLiteral("이도윤"));
    EXPECT_EQ(model->index(1, RecordSlotNeisModel::textColumn).data().toString(),
              QStringLiteral("김하늘이 발표 시간에 자기 생각을 또렷하게 말함."));
    EXPECT_EQ(model->index(1, RecordSlotNeisModel::bytesColumn).data().toString(),
              QString::number(fake::DevOutputState::neisByteCount(QStringLiteral("김하늘이 발표 시간에 자기 생각을 또렷하게 말함.")))
                  + QStringLiteral(" / 1500 Byte"));
    // The panel shows a Korean label here, where the service rows in the tests above carry raw
    // state names such as "ai".
    EXPECT_EQ(model->index(1, RecordSlotNeisModel::stateColumn).data().toString(), QStringLiteral("초안"));
}

} // namespace
