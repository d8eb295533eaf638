// The AI extraction sections of a record over hand-built snapshots: the
// status line, the polling on a virtual clock, the sections and the action
// protocol. The loads are held until the test lets them finish.
#include "api/EvidenceVersionConflict.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/ai/EvidenceReview.h"
#include "shared/ai/M2RecordSections.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "support/CoroTest.h"
#include "ui/UiTestSupport.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace m2sections;
using test::waitUntil;

// Summary, domains and risk flag keep their defaults, so tests that need them set them on the
// result.
M2ExtractionView extraction(const char *status, std::optional<QString> errorCode = std::nullopt)
{
    M2ExtractionView view;
    view.id = QStringLiteral("ex-1");
    view.status = QString::fromUtf8(status);
    view.errorCode = std::move(errorCode);
    return view;
}

// Calls the pure function behind the status line directly, with no widget, so every text, tone and
// mark can be listed in one table.
TEST(M2StatusLine, TextToneAndMarks)
{
    const QString body = QStringLiteral("민수와 상담했다.");
    // Being offline changes only the waiting states: with no extraction or a pending one, the line
    // asks for a connection, while a failed one reads the same either way. The first flag is set
    // while work runs online, where the widget shows its spinner. The second goes with failures,
    // where it offers a retry. A finished extraction has no line.
    const struct {
        const char *name;
        std::optional<M2ExtractionView> extraction;
        bool online;
        std::optional<_StatusLine> line;
    } cases[] = {
        {"none yet", std::nullopt, true, _StatusLine{"곧 AI가 정리해요", _Tone::grey, false, false}},
        {"none, offline", std::nullopt, false, _StatusLine{"인터넷에 연결되면 AI가 정리해요", _Tone::grey, false, false}},
        {"pending", extraction("pending"), true, _StatusLine{"AI가 정리하는 중이에요", _Tone::dark, true, false}},
        {"running", extraction("running"), true, _StatusLine{"AI가 정리하는 중이에요", _Tone::dark, true, false}},
        {"pending, offline", extraction("pending"), false,
         _StatusLine{"인터넷에 연결되면 AI가 정리해요", _Tone::grey, false, false}},
        {"config missing", extraction("failed", QStringLiteral("config_missing")), true,
         _StatusLine{"서버 설정이 없어 AI가 정리할 수 없어요", _Tone::red, false, true}},
        {"failed", extraction("failed", QStringLiteral("timeout")), true,
         _StatusLine{"AI가 정리하지 못했어요", _Tone::red, false, true}},
        {"failed, offline", extraction("failed"), false, _StatusLine{"AI가 정리하지 못했어요", _Tone::red, false, true}},
        {"skipped", extraction("skipped"), true,
         _StatusLine{"내용이 짧아 AI 정리는 하지 않았어요", _Tone::grey, false, false}},
        {"unknown status", extraction("archived"), true, _StatusLine{"AI 정리 완료", _Tone::violet, false, false}},
        {"done", extraction("done"), true, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_statusLine(c.extraction, body, c.online), c.line);
    }
    // A body made of spaces and U+FEFF counts as blank, and a blank or absent body hides the line
    // whatever the extraction says, even a failure.
    EXPECT_EQ(_statusLine(std::nullopt, QStringLiteral(" \uFEFF\n"), true), std::nullopt);
    EXPECT_EQ(_statusLine(extraction("failed"), std::nullopt, true), std::nullopt);
}

// A stand-in for the repository: each load waits until the test answers it.
struct FakeSource {
    // One call of load. The completion is shared, so the copy in the list and the one the waiting
    // coroutine holds are the same: answering through the list wakes the component.
    struct Load {
        bool refreshConfig = false;
        std::shared_ptr<detail::Completion<_Snapshot>> answer = std::make_shared<detail::Completion<_Snapshot>>();
    };
    // In the order of the calls. Tests answer by index, which lets a later load finish before an
    // earlier one.
    QList<Load> loads;
    // When set, loads are answered at once with it.
    std::optional<_Snapshot> autoAnswer;
    // Read through a lambda at each question. Changing it redraws nothing by itself, so tests
    // follow it with setRecord().
    bool online = true;
    int retries = 0;
    int adoptions = 0;
    QList<QPair<QString, QString>> promiseWrites;
    struct Review {
        QString id;
        QString state;
        bool includeOverride = false;
        std::optional<Json> teacherOverride;
    };
    QList<Review> reviews;
    // Null lets actions succeed. Otherwise it is thrown out of the action.
    std::exception_ptr actionFailure;
    // Null lets actions run straight through. When set, they hang until the test completes it,
    // which keeps the component busy.
    std::shared_ptr<detail::Completion<void>> actionGate;

    // The completion is taken by value, so the coroutine frame keeps it alive even if the list of
    // loads changes meanwhile.
    static QCoro::Task<_Snapshot> waitFor(std::shared_ptr<detail::Completion<_Snapshot>> answer)
    {
        // Named: g++ 12 destroys a braced temporary awaiter twice.
        detail::Completion<_Snapshot>::Awaiter awaiter{std::move(answer)};
        _Snapshot snapshot = co_await awaiter;
        co_return snapshot;
    }
    // The shared body of all four actions: wait at the gate if there is one, then fail or finish.
    // The failure is read after the gate opens, so the fake has to outlive an action still
    // waiting.
    static QCoro::Task<> act(FakeSource *self)
    {
        if (self->actionGate) {
            detail::Completion<void>::Awaiter awaiter{self->actionGate};
            co_await awaiter;
        }
        if (self->actionFailure)
            std::rethrow_exception(self->actionFailure);
    }

    // Wires the component to this fake. The lambdas keep a pointer to it, so the fake must live
    // longer than any component given the source.
    _Source source()
    {
        _Source source;
        source.load = [this](bool refresh) {
            Load load{refresh};
            // An automatic answer is completed before anyone waits on it, and the load is still
            // listed, so tests can count polls in both modes.
            if (autoAnswer)
                load.answer->succeed(*autoAnswer);
            loads.append(load);
            return waitFor(load.answer);
        };
        source.isOnline = [this] { return online; };
        source.retryExtraction = [this] {
            ++retries;
            return act(this);
        };
        source.adoptSummary = [this] {
            ++adoptions;
            return act(this);
        };
        source.updatePromise = [this](QString id, QString state) {
            // Noted at the call, before the gate, so a test can check which writes were asked for
            // while the action is still held.
            promiseWrites.append({id, state});
            return act(this);
        };
        source.reviewEvidence = [this](M2EvidenceView item, QString state, bool include, std::optional<Json> correction) {
            reviews.append({item.id, state, include, correction});
            return act(this);
        };
        return source;
    }
};

// Shows the component in a window over a fake source and a clock that moves only when told to. The
// order of the members matters: the window, and the component in it, is destroyed before the fake
// and the clock that the component refers to.
class M2RecordSectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = test::themedWindow(QSize(640, 900));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(16, 16, 16, 16);
        ASSERT_TRUE(test::showAndWait(window.get()));
    }

    // The body has text by default, because a blank one hides the status line that many tests
    // read.
    RecordQueryItem record(const QString &body = QStringLiteral("민수와 진로 상담을 했다. 다음 주에 다시 보기로 했다."))
    {
        RecordQueryItem item;
        item.id = QStringLiteral("rec-1");
        item.body = body;
        return item;
    }

    // An answer makes every load finish at once, by default with an empty snapshot. Passing
    // nullopt holds each load until the test completes it.
    M2RecordSections *show(RecordQueryItem item, std::optional<_Snapshot> answer = _Snapshot{})
    {
        // Set before the component exists, so its first load already finds the answer.
        fake.autoAnswer = std::move(answer);
        sections = new M2RecordSections(std::move(item), fake.source(), [this] { ++changes; }, true, clock);
        // The layout hands the component to the window, which then owns it. A component shown
        // earlier is not removed, and sections follows the newest.
        window->layout()->addWidget(sections);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return sections;
    }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        // Null both when the child is absent and when the component has been deleted.
        return sections ? sections->findChild<T *>(name) : nullptr;
    }
    QString statusText() const
    {
        auto *text = find<KoreanWordText>(QStringLiteral("m2-status-text"));
        // A missing line gives an empty text, so a comparison fails instead of crashing.
        return text ? text->text() : QString();
    }
    QStringList texts() const
    {
        QStringList all;
        // Texts hidden inside the window are left out, so a match means that the teacher could see
        // it.
        for (KoreanWordText *text : sections->findChildren<KoreanWordText *>())
            if (text->isVisibleTo(window.get()))
                all.append(text->text());
        return all;
    }
    QStringList badges() const
    {
        QStringList all;
        for (QWidget *badge : sections->findChildren<desktop::DBadge *>())
            all.append(badge->objectName());
        return all;
    }
    void settle()
    {
        // One pass may queue work for the next, such as a finished load that leads to a redraw, so
        // several are run. No real time has to pass.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // A fixed start. Polling tests move it with advance() and never wait for seconds to go by.
    VirtualClock clock{QDateTime(QDate(2025, 3, 12), QTime(15, 30))};
    FakeSource fake;
    std::unique_ptr<QWidget> window;
    // Turns null when a test deletes the component, which find() checks.
    QPointer<M2RecordSections> sections;
    // Counts the calls the component makes to report a change to its owner.
    int changes = 0;
};

TEST_F(M2RecordSectionsTest, StatusLineMarksAndRetry)
{
    _Snapshot failed;
    failed.extraction = extraction("failed");
    show(record(), failed);
    // The first load finishes through the event loop, so the snapshot is waited for before the
    // line is read.
    ASSERT_TRUE(waitUntil([&] { return sections->snapshot().has_value(); }));
    EXPECT_EQ(statusText(), QStringLiteral("AI가 정리하지 못했어요"));
    EXPECT_NE(find(QStringLiteral("m2-status-sparkle")), nullptr);
    auto *retry = find<QPushButton>(QStringLiteral("m2-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());
    // A failed extraction will not change by itself, so there is nothing to poll for.
    EXPECT_FALSE(sections->isPolling());

    // Offline: the same line, "다시 시도" disabled.
    fake.online = false;
    // Giving the same record again starts a new load and draws anew. That is how this test lets
    // each change of the fake reach the screen.
    sections->setRecord(record());
    settle();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("m2-retry"))->isEnabled());

    // Pending offline: the sparkle and no spinner, and it polls on.
    _Snapshot pending;
    pending.extraction = extraction("pending");
    fake.autoAnswer = pending;
    sections->setRecord(record());
    settle();
    EXPECT_EQ(statusText(), QStringLiteral("인터넷에 연결되면 AI가 정리해요"));
    EXPECT_NE(find(QStringLiteral("m2-status-sparkle")), nullptr);
    EXPECT_EQ(find(QStringLiteral("m2-status-spinner")), nullptr);
    EXPECT_TRUE(sections->isPolling());
    // Online: the spinner.
    fake.online = true;
    sections->setRecord(record());
    settle();
    EXPECT_EQ(statusText(), QStringLiteral("AI가 정리하는 중이에요"));
    EXPECT_NE(find(QStringLiteral("m2-status-spinner")), nullptr);

    // An unknown status: "AI 정리 완료" and nothing of the summary, domains or bar.
    _Snapshot unknown;
    unknown.extraction = extraction("archived");
    // Summary and domains are filled in on purpose: their absence below then comes from the
    // unknown status and not from missing data.
    unknown.extraction->summary = QStringLiteral("요약");
    unknown.extraction->domains = {QStringLiteral("academic")};
    fake.autoAnswer = unknown;
    sections->setRecord(record());
    settle();
    EXPECT_EQ(statusText(), QStringLiteral("AI 정리 완료"));
    EXPECT_EQ(find(QStringLiteral("m2-summary")), nullptr);
    EXPECT_EQ(find(QStringLiteral("m2-domains")), nullptr);
    EXPECT_EQ(find<AiFeedbackBar>(QStringLiteral("ai-feedback-bar")), nullptr);

    // A blank body shows no line.
    fake.autoAnswer = _Snapshot{};
    sections->setRecord(record(QStringLiteral("  ")));
    settle();
    EXPECT_EQ(find(QStringLiteral("m2-status-line")), nullptr);
}

TEST_F(M2RecordSectionsTest, PollsEveryThreeSecondsForAtMostThreeMinutes)
{
    // An empty snapshot means that no extraction exists yet, the one waiting state with a time
    // limit.
    show(record());
    ASSERT_TRUE(waitUntil([&] { return sections->snapshot().has_value(); }));
    settle();
    // The first load and the catalogue refresh after it.
    ASSERT_EQ(fake.loads.size(), 2);
    EXPECT_FALSE(fake.loads[0].refreshConfig);
    // Only the second load asks for the settings to be refreshed. The polls that follow do not.
    EXPECT_TRUE(fake.loads[1].refreshConfig);
    EXPECT_TRUE(sections->isPolling());
    EXPECT_EQ(statusText(), QStringLiteral("곧 AI가 정리해요"));

    clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_EQ(fake.loads.size(), 3);
    EXPECT_FALSE(fake.loads[2].refreshConfig);
    // 3 + 174 makes 177 seconds, one step short of the limit, so polling must still be on.
    clock.advance(std::chrono::seconds(174));
    settle();
    EXPECT_TRUE(sections->isPolling());
    // The waiting began with the first load; at 180 s the poll stops.
    clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_FALSE(sections->isPolling());
    // Ten more steps of three seconds fit in the next half minute. None of them may load.
    const auto stopped = fake.loads.size();
    clock.advance(std::chrono::seconds(30));
    settle();
    EXPECT_EQ(fake.loads.size(), stopped);
    // The line stays as it was: giving up the poll is not shown as a failure.
    EXPECT_EQ(statusText(), QStringLiteral("곧 AI가 정리해요"));

    // A load that is not waiting (an extraction appeared), then none again:
    // the window starts over.
    _Snapshot done;
    done.extraction = extraction("done");
    fake.autoAnswer = done;
    sections->setRecord(record());
    settle();
    EXPECT_FALSE(sections->isPolling());
    fake.autoAnswer = _Snapshot{};
    sections->setRecord(record());
    settle();
    EXPECT_TRUE(sections->isPolling());
    // Counted from the new wait. Had the old window carried on, its 180 seconds would be long over
    // and polling would not have started again.
    clock.advance(std::chrono::seconds(177));
    settle();
    EXPECT_TRUE(sections->isPolling());
    clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_FALSE(sections->isPolling());
}

TEST_F(M2RecordSectionsTest, PendingPollsWithoutLimit)
{
    _Snapshot pending;
    pending.extraction = extraction("pending");
    show(record(), pending);
    ASSERT_TRUE(waitUntil([&] { return sections->isPolling(); }));
    // Far past the three minutes that end the wait for a missing extraction. A pending one is
    // known to the server and has no such limit.
    clock.advance(std::chrono::seconds(600));
    settle();
    EXPECT_TRUE(sections->isPolling());
    // 600 seconds at one load each 3 seconds make 200, and the loads at the start come on top.
    EXPECT_GE(fake.loads.size(), 200);
}

TEST_F(M2RecordSectionsTest, OvertakenAndFailedLoads)
{
    // No automatic answer: from here on the test decides when and in which order each load ends.
    show(record(), std::nullopt);
    // The second load does not start until the first has ended.
    ASSERT_EQ(fake.loads.size(), 1);
    // The first load fails: the line says so.
    fake.loads[0].answer->fail(std::make_exception_ptr(std::runtime_error("disk")));
    settle();
    ASSERT_NE(find(QStringLiteral("m2-load-failed")), nullptr);
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("m2-load-failed"))->text(),
              QStringLiteral("AI 추출 정보를 불러오지 못했어요."));
    // The failure does not stop the component: a second load is already out, and its success
    // replaces the failure line.
    ASSERT_EQ(fake.loads.size(), 2);
    _Snapshot failed;
    failed.extraction = extraction("failed");
    fake.loads[1].answer->succeed(failed);
    settle();
    EXPECT_EQ(statusText(), QStringLiteral("AI가 정리하지 못했어요"));

    // Two loads at once: the older answers last and is dropped.
    sections->setRecord(record());
    sections->setRecord(record());
    ASSERT_EQ(fake.loads.size(), 4);
    _Snapshot skipped;
    skipped.extraction = extraction("skipped");
    // Index 3 is the newer of the two, and it is answered first.
    fake.loads[3].answer->succeed(skipped);
    settle();
    _Snapshot pending;
    pending.extraction = extraction("pending");
    // Had this late answer been taken, the line would say that work is running and polling would
    // start. Both are checked below.
    fake.loads[2].answer->succeed(pending);
    settle();
    EXPECT_EQ(statusText(), QStringLiteral("내용이 짧아 AI 정리는 하지 않았어요"));
    EXPECT_FALSE(sections->isPolling());

    // A failed reload after a success changes nothing and shows nothing.
    sections->setRecord(record());
    // Fails after a good answer is on screen, so the old content is worth more than an error line.
    fake.loads[4].answer->fail(std::make_exception_ptr(std::runtime_error("disk")));
    settle();
    EXPECT_EQ(statusText(), QStringLiteral("내용이 짧아 AI 정리는 하지 않았어요"));
    EXPECT_EQ(find(QStringLiteral("m2-load-failed")), nullptr);

    // A component destroyed during a load: the answer is dropped quietly.
    sections->setRecord(record());
    // Holds the completion on its own, so it can still be answered once the component is gone.
    auto pendingLoad = fake.loads.last().answer;
    delete sections.data();
    // Wakes a coroutine whose component no longer exists. It must end without touching the deleted
    // widget.
    pendingLoad->succeed(pending);
    settle();
}

// A finished extraction with something in every section: risk, summary, domains, evidence of two
// students and two promises. Tests copy it and take parts away.
_Snapshot doneSnapshot()
{
    _Snapshot snapshot;
    // The catalogue knows two domains and has a risk text marked as not reviewed, which brings its
    // own badge. It holds no competency list, so the evidence test adds one.
    snapshot.catalog = CatalogConfig::fromJson(Json{
        {"taxonomy", Json{{"domains", Json::array({Json{{"key", "career"}, {"label", "진로"}},
                                                   Json{{"key", "peer"}, {"label", "교우관계"}}})}}},
        {"risk", Json{{"guidance", Json{{"text", "담임 혼자 판단하지 마세요."}, {"reviewed", false}}}}},
        {"errors", Json::array()}});
    snapshot.extraction = extraction("done");
    snapshot.extraction->summary = QStringLiteral("진로 고민을 나눴다.");
    // The middle key is missing from the catalogue, so three keys give two badges.
    snapshot.extraction->domains = {QStringLiteral("career"), QStringLiteral("unknown"), QStringLiteral("peer")};
    snapshot.extraction->riskFlag = true;
    M2EvidenceView first;
    first.id = QStringLiteral("ev-1");
    first.studentId = QStringLiteral("s-1");
    first.studentName = QStringLiteral("김민수");
    first.reviewState = QStringLiteral("pending");
    // Copied from the first, so it belongs to the same student. Being rejected, it is left out of
    // the count in the heading, and it alone is stale.
    M2EvidenceView rejected = first;
    rejected.id = QStringLiteral("ev-2");
    rejected.reviewState = QStringLiteral("rejected");
    rejected.stale = true;
    M2EvidenceView other = first;
    // A second student, so grouping by student gives two groups for three items.
    other.id = QStringLiteral("ev-3");
    other.studentId = QStringLiteral("s-2");
    other.studentName = QStringLiteral("이서연");
    snapshot.evidence = {first, rejected, other};
    PromiseQueryItem promise;
    promise.id = QStringLiteral("p-1");
    promise.content = QStringLiteral("다음 주에 다시 보기로 했다.");
    promise.reviewState = QStringLiteral("pending");
    // Same text as the first but already decided, so it is listed without buttons.
    PromiseQueryItem accepted = promise;
    accepted.id = QStringLiteral("p-2");
    accepted.reviewState = QStringLiteral("accepted");
    snapshot.promises = {promise, accepted};
    return snapshot;
}

TEST_F(M2RecordSectionsTest, SectionsOfAFinishedExtraction)
{
    show(record(), doneSnapshot());
    ASSERT_TRUE(waitUntil([&] { return sections->snapshot().has_value(); }));
    settle();
    const QStringList shown = texts();
    // The heading says 2 although three items exist, because the rejected one does not count.
    for (const char *expected : {"위험 신호", "감수 전", "AI·키워드로 자동 표시 · 참고용", "담임 혼자 판단하지 마세요.",
                                 "AI 요약", "진로 고민을 나눴다.", "갈래", "이 기록에서 나온 학생부 근거 2개", "김민수",
                                 "이서연", "약속 후보", "다음 주에 다시 보기로 했다."})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_EQ(find(QStringLiteral("m2-status-line")), nullptr);
    // The stale mark comes from the rejected item, so such an item is still drawn even though it
    // is not counted.
    EXPECT_NE(find(QStringLiteral("m2-stale-badge")), nullptr);
    EXPECT_NE(find(QStringLiteral("m2-adopt-summary")), nullptr);
    EXPECT_EQ(sections->findChildren<desktop::DBadge *>(QStringLiteral("m2-domain")).size(), 2);
    // One block for each student, not for each item.
    EXPECT_EQ(sections->findChildren<QWidget *>(QStringLiteral("m2-evidence-student")).size(), 2);
    EXPECT_EQ(sections->findChildren<QWidget *>(QStringLiteral("m2-promise")).size(), 2);
    // Only the undecided promise has buttons.
    EXPECT_EQ(sections->findChildren<QPushButton *>(QStringLiteral("m2-promise-accept")).size(), 1);
    auto *bar = find<AiFeedbackBar>(QStringLiteral("ai-feedback-bar"));
    ASSERT_NE(bar, nullptr);
    test::saveScreen(window.get(), QStringLiteral("record-ai-sections-snapshot"));

    // Adopted summary: no button; unknown keys only; no guidance; no domains.
    _Snapshot other = doneSnapshot();
    // With no known key left, the section explains itself instead of standing empty.
    other.extraction->domains = {QStringLiteral("unknown")};
    // Without the guidance text the banner says that the setting is missing, and the badge for
    // unreviewed text goes with it.
    other.catalog->riskGuidance.reset();
    fake.autoAnswer = other;
    RecordQueryItem adopted = record();
    // Marks the record's summary as taken from the AI, so there is nothing left to adopt.
    adopted.aiFields = Json{{"summary_from_ai", true}};
    sections->setRecord(adopted);
    settle();
    EXPECT_EQ(find(QStringLiteral("m2-adopt-summary")), nullptr);
    EXPECT_TRUE(texts().contains(QStringLiteral("갈래 정보를 확인할 수 없어요.")));
    EXPECT_TRUE(texts().contains(QStringLiteral("위험 안내 설정을 불러오지 못해 이 기능을 사용할 수 없어요.")));
    EXPECT_FALSE(texts().contains(QStringLiteral("감수 전")));
    // Missing settings get a different message from unknown keys: here no key could be looked up
    // at all.
    other.catalog->domainLabels.reset();
    fake.autoAnswer = other;
    sections->setRecord(adopted);
    settle();
    EXPECT_TRUE(texts().contains(QStringLiteral("갈래 설정을 불러오지 못해 표시할 수 없어요.")));

    // The record's own risk flag brings the banner without an extraction.
    fake.autoAnswer = _Snapshot{};
    // The snapshot is empty, so the flag on the record is the only source for the banner.
    RecordQueryItem risky = record();
    risky.riskFlag = true;
    sections->setRecord(risky);
    settle();
    EXPECT_NE(find(QStringLiteral("m2-risk-banner")), nullptr);
}

TEST_F(M2RecordSectionsTest, ActionsRunOneAtATimeWithTheirMessages)
{
    show(record(), doneSnapshot());
    ASSERT_TRUE(waitUntil([&] { return sections->snapshot().has_value(); }));
    settle();
    fake.online = false;
    // Holds the action open, so the busy state can be looked at for as long as needed.
    fake.actionGate = std::make_shared<detail::Completion<void>>();
    auto *accept = find<QPushButton>(QStringLiteral("m2-promise-accept"));
    ASSERT_NE(accept, nullptr);
    // Offline, a promise can still be accepted: a local write.
    EXPECT_TRUE(accept->isEnabled());
    QTest::mouseClick(accept, Qt::LeftButton);
    settle();
    EXPECT_TRUE(sections->isBusy());
    // The buttons are looked up again after each step, since a redraw may have replaced the
    // earlier ones.
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("m2-promise-accept"))->isEnabled());
    EXPECT_FALSE(find(QStringLiteral("m2-adopt-summary"))->isEnabled());
    // A second press while busy does nothing.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("m2-promise-dismiss")), Qt::LeftButton);
    settle();
    // One write only: the dismiss pressed while busy never reached the source.
    EXPECT_EQ(fake.promiseWrites, (QList<QPair<QString, QString>>{{"p-1", "accepted"}}));
    const auto loadsBefore = fake.loads.size();
    fake.actionGate->succeed(std::monostate{});
    settle();
    EXPECT_FALSE(sections->isBusy());
    EXPECT_EQ(changes, 1);
    // A finished action loads again, so the screen shows what was stored and not what was assumed.
    EXPECT_GT(fake.loads.size(), loadsBefore);

    // A conflict counts as a change, since newer content has arrived from elsewhere, so the owner
    // is told once. The other two failures changed nothing and report nothing.
    const struct {
        const char *name;
        std::exception_ptr failure;
        const char *message;
        int changes;
    } cases[] = {
        {"conflict", std::make_exception_ptr(EvidenceVersionConflict(EvidenceItemDto::fromJson(Json{
                         {"id", "ev-1"}, {"student_id", "s-1"}, {"record_id", "rec-1"}, {"domain", "career"},
                         {"valence", "positive"}, {"content", "x"}, {"review_state", "pending"}, {"version", 2},
                         {"updated_at", "2025-03-12T15:30:00+09:00"}}))),
         "다른 기기에서 바뀌었어요. 최신 내용으로 갱신했어요.", 1},
        {"offline", std::make_exception_ptr(M2OfflineException()), "인터넷에 연결되어 있을 때 검토할 수 있어요.", 0},
        {"other", std::make_exception_ptr(std::runtime_error("x")), "처리하지 못했어요. 다시 시도해 주세요.", 0},
    };
    // The gate was already used. Without one, each action below runs straight to its failure.
    fake.actionGate.reset();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        fake.actionFailure = c.failure;
        auto *adopt = find<ui::phone::SecondaryButton>(QStringLiteral("m2-adopt-summary"));
        ASSERT_NE(adopt, nullptr);
        // The button is a frame around an inner pressable, and that inner part is what takes the
        // click.
        QTest::mouseClick(adopt->pressable(), Qt::LeftButton, {}, adopt->pressable()->rect().center());
        settle();
        // The count is not reset between rows, so this only shows that presses reach the source.
        ASSERT_GE(fake.adoptions, 1);
        ASSERT_TRUE(waitUntil([&] {
            SnackBarHost *host = SnackBarHost::of(window.get());
            return host && host->currentMessage() == QString::fromUtf8(c.message);
        }));
        settle();
        EXPECT_FALSE(sections->isBusy());
        EXPECT_EQ(changes, c.changes);
        // Clears the message, so the next row cannot be satisfied by the one before.
        SnackBarHost::of(window.get())->clearAll();
    }

    // A component destroyed while its action runs: the action ends quietly,
    // with no reload, change call or message.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        show(record(), doneSnapshot());
        ASSERT_TRUE(waitUntil([&] { return sections->snapshot().has_value(); }));
        settle();
        changes = 0;
        fake.actionFailure = fails ? std::make_exception_ptr(std::runtime_error("x")) : nullptr;
        // A new gate for each round. The one before is complete and would hold nothing back.
        fake.actionGate = std::make_shared<detail::Completion<void>>();
        auto *adopt = find<ui::phone::SecondaryButton>(QStringLiteral("m2-adopt-summary"));
        ASSERT_NE(adopt, nullptr);
        QTest::mouseClick(adopt->pressable(), Qt::LeftButton, {}, adopt->pressable()->rect().center());
        settle();
        ASSERT_TRUE(sections->isBusy());
        // Taken after the press and before the deletion, so any later load can only come from the
        // action ending.
        const auto loadsBefore = fake.loads.size();
        delete sections.data();
        fake.actionGate->succeed(std::monostate{});
        settle();
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(fake.loads.size(), loadsBefore);
        SnackBarHost *host = SnackBarHost::of(window.get());
        // The host may never have been created for this window. Either way, no message may be
        // showing.
        EXPECT_TRUE(!host || host->currentMessage().isEmpty());
    }
}

// Evidence cards over hand-built items: counts, badges, the quote toggle and
// when the three review buttons may be pressed.
TEST_F(M2RecordSectionsTest, EvidenceCardsAndTheirButtons)
{
    _Snapshot snapshot = doneSnapshot();
    // Together with the domain labels this completes the catalogue, which makes editing possible
    // in the first half of the test.
    snapshot.catalog->competencyLabels = QList<ConfigLabel>{{QStringLiteral("collaboration"), QStringLiteral("협력")}};
    const QDateTime at(QDate(2025, 3, 10), QTime(14, 5));
    M2EvidenceView quoted;
    quoted.id = QStringLiteral("ev-q");
    quoted.studentId = QStringLiteral("s-1");
    quoted.studentName = QStringLiteral("김민수");
    quoted.domain = QStringLiteral("career");
    quoted.valence = QStringLiteral("concern");
    quoted.content = QStringLiteral("진로 이야기 중 친구와 다툼");
    // Long enough that the quote is folded and offers its toggle.
    quoted.quote = QString(400, QChar(u'말'));
    quoted.reviewState = QStringLiteral("pending");
    quoted.occurredAt = at;
    // Same student, and still a concern. Only the quote and the decision differ from the first
    // item.
    M2EvidenceView removed = quoted;
    removed.id = QStringLiteral("ev-r");
    removed.quote.reset();
    removed.reviewState = QStringLiteral("rejected");
    // Copied from the removed item, so it has no quote either.
    M2EvidenceView confirmed = removed;
    confirmed.id = QStringLiteral("ev-c");
    confirmed.studentId = QStringLiteral("s-2");
    confirmed.studentName = QStringLiteral("이서연");
    confirmed.valence = QStringLiteral("strength");
    confirmed.reviewState = QStringLiteral("reviewed");
    snapshot.evidence = {quoted, removed, confirmed};
    show(record(), snapshot);
    ASSERT_TRUE(waitUntil([&] { return sections->snapshot().has_value(); }));
    settle();

    // All cards share one object name, so the evidenceId property tells them apart.
    const auto item = [&](const char *id) -> QWidget * {
        for (QWidget *box : sections->findChildren<QWidget *>(QStringLiteral("m2-evidence-item")))
            if (box->property("evidenceId").toString() == QLatin1String(id))
                return box;
        return nullptr;
    };
    const auto button = [&](const char *id, const char *name) {
        QWidget *box = item(id);
        return box ? box->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
    };
    const auto badge = [&](const char *id, const char *name) {
        // Searched anew at each call, so the helpers stay usable after a reload has replaced the
        // cards.
        QWidget *box = item(id);
        QWidget *found = box ? box->findChild<QWidget *>(QString::fromLatin1(name)) : nullptr;
        return found ? found->accessibleName() : QString();
    };
    QStringList counts;
    for (QWidget *count : sections->findChildren<QWidget *>(QStringLiteral("m2-evidence-count")))
        counts.append(count->accessibleName());
    // The first student has two cards, but the removed one is not counted, so both students show
    // 1. The heading adds up to 2 in the same way.
    EXPECT_EQ(counts, (QStringList{"근거 1", "근거 1"}));
    QStringList headings;
    for (KoreanWordText *heading : sections->findChildren<KoreanWordText *>(QStringLiteral("m2-heading")))
        headings.append(heading->text());
    EXPECT_TRUE(headings.contains(QStringLiteral("이 기록에서 나온 학생부 근거 2개")));
    EXPECT_EQ(badge("ev-q", "m2-evidence-status"), QStringLiteral("검토 전"));
    EXPECT_EQ(badge("ev-r", "m2-evidence-status"), QStringLiteral("뺐어요"));
    // The removed item is still a concern by its data, yet its badge loses the colour.
    EXPECT_EQ(qobject_cast<desktop::DBadge *>(item("ev-r")->findChild<QWidget *>(QStringLiteral("m2-evidence-valence")))
                  ->variant(),
              desktop::DBadgeVariant::neutral);
    // The check mark stands in front of the decision already taken.
    EXPECT_EQ(button("ev-r", "m2-evidence-reject")->text(), QStringLiteral("✓ 빼기"));
    EXPECT_EQ(button("ev-c", "m2-evidence-confirm")->text(), QStringLiteral("✓ 맞아요"));
    // The hint belongs to the open concern. The confirmed strength has none.
    EXPECT_NE(item("ev-q")->findChild<QWidget *>(QStringLiteral("m2-concern-missing")), nullptr);
    EXPECT_EQ(item("ev-c")->findChild<QWidget *>(QStringLiteral("m2-concern-missing")), nullptr);
    for (const char *name : {"m2-evidence-reject", "m2-evidence-edit", "m2-evidence-confirm"})
        EXPECT_TRUE(button("ev-q", name)->isEnabled()) << name;

    // A selected "맞아요" sends the decision again.
    QTest::mouseClick(button("ev-c", "m2-evidence-confirm"), Qt::LeftButton);
    // The review is noted as soon as the action is called, so the end of the busy state is waited
    // for as well.
    ASSERT_TRUE(waitUntil([&] { return !fake.reviews.isEmpty() && !sections->isBusy(); }));
    EXPECT_EQ(fake.reviews.first().id, QStringLiteral("ev-c"));
    EXPECT_EQ(fake.reviews.first().state, QStringLiteral("reviewed"));
    EXPECT_FALSE(fake.reviews.first().includeOverride);
    settle();

    // The quote folds; expanded, it stays so across a reload.
    const auto quote = [&] { return item("ev-q") ? item("ev-q")->findChild<_EvidenceQuote *>() : nullptr; };
    ASSERT_NE(quote(), nullptr);
    // The text stays whole between its quotation marks even while folded. Folding affects only
    // what is displayed.
    EXPECT_EQ(quote()->text(), QStringLiteral("\u201C") + QString(400, QChar(u'말')) + QStringLiteral("\u201D"));
    ASSERT_TRUE(quote()->toggleButton()->isVisibleTo(window.get()));
    QTest::mouseClick(quote()->toggleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return quote() && quote()->toggleButton()->text() == QStringLiteral("접기"); }));
    sections->setRecord(record());
    settle();
    ASSERT_TRUE(waitUntil([&] { return quote() != nullptr; }));
    EXPECT_EQ(quote()->toggleButton()->text(), QStringLiteral("접기"));

    // Offline: the buttons are disabled with the line; the quote still folds.
    fake.online = false;
    sections->setRecord(record());
    settle();
    for (const char *name : {"m2-evidence-reject", "m2-evidence-edit", "m2-evidence-confirm"})
        EXPECT_FALSE(button("ev-q", name)->isEnabled()) << name;
    EXPECT_NE(item("ev-q")->findChild<QWidget *>(QStringLiteral("m2-evidence-offline")), nullptr);
    // The quote is still expanded from before, so this press folds it.
    QTest::mouseClick(quote()->toggleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return quote() && quote()->toggleButton()->text() == QStringLiteral("더 보기"); }));

    // "고치기" needs the catalogue with both of its lists.
    fake.online = true;
    // First the catalogue lacks only the competency list, then it is absent altogether. Both block
    // editing, while confirming needs no labels and stays possible.
    for (const bool withCatalogue : {true, false}) {
        // Starts from the full snapshot each time, so the two cases do not add up.
        _Snapshot partial = snapshot;
        if (withCatalogue)
            partial.catalog->competencyLabels.reset();
        else
            partial.catalog.reset();
        fake.autoAnswer = partial;
        sections->setRecord(record());
        settle();
        ASSERT_TRUE(waitUntil([&] { return button("ev-q", "m2-evidence-edit") != nullptr; }));
        EXPECT_FALSE(button("ev-q", "m2-evidence-edit")->isEnabled());
        EXPECT_TRUE(button("ev-q", "m2-evidence-confirm")->isEnabled());
    }
    // Taken after the last round, with no catalogue to give labels. The caption must not be left
    // with a separator.
    auto *caption = item("ev-q")->findChild<KoreanWordText *>(QStringLiteral("m2-evidence-caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_FALSE(caption->text().contains(QStringLiteral("·")));
}

} // namespace
} // namespace norvash
