// The student work picker over a signed-in account database against the
// development service's record details, and the service's own rules.
#include "DevServiceAccount.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/EndpointFixture.h"
#include "shared/recordslots/StudentWorkPicker.h"
#include "ui/DsDialog.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::errorAs;
using test::failureOf;
using test::runCoro;
using test::waitUntil;

// Fixture for tests that run the picker in a real window, signed in to an in-process service.
// SetUp stores two records that differ only in kind and syncs them, because the picker and the
// client calls read from the service, not from the local database. show() mounts a picker for one
// record; field(), shown() and pick() then work through its widgets as a user would, while
// workRequests() and the service state tell what was actually sent and stored.
class StudentWorkPickerTest : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        DevServiceScreenTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would go on to use an instance that may not be set up.
        if (HasFatalFailure())
            return;
        SnackBarHost::setDefaultClock(&snackClock);
        document = record("document");
        observation = record("observation");
        // Runs after both records are stored, so that one sync covers them.
        runCoro(instance->session->scope()->syncEngine().syncForRemoteSignal());
    }
    void TearDown() override
    {
        // The window goes first, since its picker was built on the instance's client, which the
        // base class owns. The default clock is then cleared because it points at a member of this
        // fixture, which dies with the test.
        window.reset();
        SnackBarHost::setDefaultClock(nullptr);
        DevServiceScreenTest::TearDown();
    }

    // Stores a record locally under a fresh uuid and returns its id. Everything but the kind is
    // fixed, so a difference in the picker's behaviour comes from the kind alone.
    QString record(const char *kind)
    {
        RepositorySet &repositories = instance->session->scope()->repositories();
        return runCoro(repositories.put(QStringLiteral("records"),
                                        {{QStringLiteral("kind"), QString::fromUtf8(kind)},
                                         {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                         {QStringLiteral("occurred_at"), QDateTime(QDate(2025, 3, 10), QTime(9, 0))},
                                         {QStringLiteral("academic_year"), 2025},
                                         {QStringLiteral("body"), QStringLiteral("모둠 활동 평가지")},
                                         {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                                         {QStringLiteral("ai_fields"), Json::object()},
                                         {QStringLiteral("sensitive"), false},
                                         {QStringLiteral("risk_flag"), false}},
                                        repositories.newUuid(), false));
    }

    // Can be called again within a test: the new window replaces the old one, and the old picker
    // goes with it. The layout hands the picker to the window, so nothing here deletes it.
    StudentWorkPicker *show(const QString &recordId)
    {
        window = test::themedWindow(QSize(560, 420));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        picker = new StudentWorkPicker(*instance->client, recordId);
        layout->addWidget(picker);
        layout->addStretch(1);
        window->show();
        window->activateWindow();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return picker;
    }
    // False until the detail arrives, and it stays false when loading fails.
    bool loaded() const { return picker && picker->detail().has_value(); }
    DSSelectField<QString> *field() const
    {
        // Visibility is judged relative to the window, so a field inside a hidden picker is
        // skipped and the result is null. The cast is unchecked: this object name must belong only
        // to select fields of QString.
        for (QWidget *widget : picker->findChildren<QWidget *>(QStringLiteral("student-work-type")))
            if (widget->isVisibleTo(window.get()))
                return static_cast<DSSelectField<QString> *>(widget);
        return nullptr;
    }
    // The accessible name joins the field's label and the chosen option, as in "자료 종류, 동료 평가".
    // Empty when no field is showing.
    QString shown() const { return field() ? field()->field()->box()->accessibleName() : QString(); }
    // Opens the field's list and picks an option by its label.
    void pick(const QString &label)
    {
        ASSERT_NE(field(), nullptr);
        QTest::mouseClick(field()->field()->box(), Qt::LeftButton);
        // The options live in the window's top overlay, not under the field, and carry their label
        // as object name.
        ModalOverlay *overlay = DialogHost::of(window.get())->top();
        ASSERT_NE(overlay, nullptr);
        auto *option = overlay->card()->findChild<QAbstractButton *>(label);
        ASSERT_NE(option, nullptr) << label.toStdString();
        QTest::mouseClick(option, Qt::LeftButton);
    }
    // Matches by path for the document only, whatever the method, so PUT and DELETE share one
    // count.
    QList<fake::FakeRequest> workRequests() const
    {
        return service.requestsTo(QStringLiteral("/records/") + document + QStringLiteral("/student-work"));
    }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }

    VirtualClock snackClock;
    QString document;
    QString observation;
    // Becomes null by itself when the window deletes the picker.
    QPointer<StudentWorkPicker> picker;
};

TEST_F(StudentWorkPickerTest, ADocumentPicksItsKindAndAnObservationShowsNothing)
{
    show(observation);
    // Waiting for the detail first matters: a picker that is still loading is hidden too, so the
    // checks below would prove nothing about the kind.
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(field(), nullptr);

    show(document);
    EXPECT_FALSE(picker->isVisible());
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(shown(), QStringLiteral("자료 종류, 고르지 않음"));
    QTest::qWait(30);
    test::saveScreen(window.get(), QStringLiteral("student-work-picker"));

    // A pick saves at once; the field goes until the detail is back.
    slowRoute("GET", QStringLiteral("/records/{id}"), 300);
    // The delayed detail route keeps the picker hidden long enough after the save for the wait
    // below to observe it.
    pick(QStringLiteral("동료 평가"));
    ASSERT_TRUE(waitUntil([&] { return !workRequests().isEmpty(); }));
    EXPECT_EQ(workRequests().last().method, QByteArray("PUT"));
    EXPECT_EQ(workRequests().last().json(), (Json{{"work_type", "peer_eval"}}));
    ASSERT_TRUE(waitUntil([&] { return !picker->isSaving() && !picker->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(shown(), QStringLiteral("자료 종류, 동료 평가"));
    // Asks the service's own state, so the label above cannot pass on a value held only in the
    // picker.
    EXPECT_EQ(state->recordDetails().studentWork(userId, document).value()["work_type"], "peer_eval");

    // "고르지 않음" removes the marking.
    pick(QStringLiteral("고르지 않음"));
    // The earlier PUT is already in the list, so the wait is for a second request rather than for
    // any.
    ASSERT_TRUE(waitUntil([&] { return workRequests().size() == 2; }));
    EXPECT_EQ(workRequests().last().method, QByteArray("DELETE"));
    // loaded() alone could be satisfied by the old detail, hence the check on the label as well.
    ASSERT_TRUE(waitUntil([&] { return loaded() && shown() == QStringLiteral("자료 종류, 고르지 않음"); }));
    EXPECT_FALSE(state->recordDetails().studentWork(userId, document).has_value());
}

TEST_F(StudentWorkPickerTest, ARefusedSaveSaysSoForFourSecondsAndKeepsTheKind)
{
    // Must precede the 503 route below, which would refuse this save too.
    runCoro(instance->client->putStudentWork(document, QStringLiteral("self_eval")));
    show(document);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_EQ(shown(), QStringLiteral("자료 종류, 자기 평가"));
    service.onJson("PUT", QStringLiteral("/records/{id}/student-work"), 503,
                   Json{{"code", "unavailable"}, {"message", "잠시 후 다시 해 주세요."}});
    pick(QStringLiteral("소감문"));
    ASSERT_TRUE(waitUntil([&] { return snacks()->isShowingSnack(); }));
    // The picker shows its own text, not the message in the service's answer.
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("자료 종류를 저장하지 못했어요."));
    EXPECT_FALSE(picker->isSaving());
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(shown(), QStringLiteral("자료 종류, 자기 평가"));
    EXPECT_TRUE(field()->field()->box()->isEnabled());
    // Pins the boundary: still showing at 3999 ms, gone at 3999 + 1 = 4000 ms. The snack bar
    // follows the virtual clock, so real time spent waiting above does not count.
    snackClock.advance(3999ms);
    EXPECT_TRUE(snacks()->isShowingSnack());
    snackClock.advance(1ms);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

TEST_F(StudentWorkPickerTest, AFailedLoadHidesThePicker)
{
    service.onJson("GET", QStringLiteral("/records/{id}"), 500, Json{{"code", "broken"}, {"message", "x"}});
    show(document);
    ASSERT_TRUE(waitUntil([&] { return !service.requestsTo(QStringLiteral("/records/") + document).isEmpty(); }));
    // The wait above only proves that the request arrived; this gives the picker time to handle
    // the 500 before it is checked.
    QTest::qWait(100);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_FALSE(picker->detail().has_value());
    EXPECT_EQ(field(), nullptr);
}

TEST_F(StudentWorkPickerTest, TheServiceMarksOnlyTheAccountsDocuments)
{
    ApiClient &client = *instance->client;
    const RemoteRecordDetailDto detail = runCoro(client.fetchRemoteRecordDetail(document));
    EXPECT_EQ(detail.id, document);
    EXPECT_EQ(detail.kind, QStringLiteral("document"));
    EXPECT_EQ(detail.body, QStringLiteral("모둠 활동 평가지"));
    EXPECT_EQ(detail.occurredAt, QDateTime(QDate(2025, 3, 10), QTime(9, 0)));
    EXPECT_FALSE(detail.studentWork.has_value());

    // Reduces a failure to its HTTP status and service code. Anything that is not an ApiException
    // gives 0 and an empty string, which matches none of the expected refusals.
    const auto status = [](std::exception_ptr failure) -> std::pair<int, QString> {
        const auto error = errorAs<ApiException>(failure);
        return error ? std::pair{error->statusCode(), error->code().value_or(QString())} : std::pair{0, QString()};
    };
    EXPECT_EQ(status(failureOf(client.putStudentWork(document, QStringLiteral("essay")))).first, 422);
    // The type is a valid one here, so the refusal comes from the record's kind.
    EXPECT_EQ(status(failureOf(client.putStudentWork(observation, QStringLiteral("other")))),
              std::pair(409, QStringLiteral("not_document")));
    // Removing a marking that is not there is no fault.
    EXPECT_EQ(failureOf(client.deleteStudentWork(document)), nullptr);
    for (const char *type : {"peer_eval", "self_eval", "class_output", "reflection", "book_report", "other"})
        EXPECT_EQ(failureOf(client.putStudentWork(document, QString::fromUtf8(type))), nullptr) << type;
    // Each PUT replaced the one before, so the last of the six remains.
    EXPECT_EQ(runCoro(client.fetchRemoteRecordDetail(document)).studentWork->workType, QStringLiteral("other"));

    // Another account's record is not found.
    state->sync().writeServiceRow(QStringLiteral("someone-else"), QStringLiteral("records"), QStringLiteral("r-other"),
                                  Json{{"kind", "document"}, {"occurred_at", "2025-03-10T00:00:00Z"},
                                       {"academic_year", 2025}, {"body", "남의 기록"}});
    // The row is a document and "other" is a valid type, so ownership is the only ground for
    // refusal. Reading, marking and unmarking all answer 404, the same as for an id that does not
    // exist.
    EXPECT_EQ(status(failureOf(client.fetchRemoteRecordDetail(QStringLiteral("r-other")))).first, 404);
    EXPECT_EQ(status(failureOf(client.putStudentWork(QStringLiteral("r-other"), QStringLiteral("other")))).first, 404);
    EXPECT_EQ(status(failureOf(client.deleteStudentWork(QStringLiteral("r-other")))).first, 404);
}

} // namespace
} // namespace norvash
