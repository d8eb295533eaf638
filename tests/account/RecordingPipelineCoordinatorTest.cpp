/*
 * Tests the coordinator's own behaviour around the outbox: write leases and quiesce, disposal, the
 * shared row watch, the AI stage shown for a row, throttled engine refreshes and start-up repair.
 * Where overlap matters, a test builds a new pipeline with a callback that blocks on a completion,
 * looks at the state while work is held, and then releases it. This relies on QCoro tasks running
 * at once up to their first real suspension. Signals and queued work need the event loop, so tests
 * turn it with waitUntil or processEvents before they judge the result.
 */
#include "RecordingPipelineFixture.h"

#include "account/outbox/SessionNotSyncedException.h"
#include "data/WatchedSelect.h"

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

class RecordingPipelineCoordinatorTest : public RecordingPipelineTest {};

// Holds one write lease for as long as the test wants: a reconcile whose
// session sync pass waits for `release`.
struct HeldSync {
    // Shared ownership lets a suspended awaiter keep the completion alive. One succeed call lets
    // go of the waits that hold it.
    std::shared_ptr<norvash::detail::Completion<void>> release = std::make_shared<norvash::detail::Completion<void>>();
    QCoro::Task<> wait()
    {
        norvash::detail::Completion<void>::Awaiter awaiter{release};
        co_await awaiter;
    }
};

TEST_F(RecordingPipelineCoordinatorTest, QuiesceWaitsForEveryLease)
{
    EXPECT_EQ(pipeline->writeLeaseCount(), 0);
    bool idleDone = false;
    // The pointers are parameters and not captures on purpose: parameters are copied into the
    // coroutine frame, while the captures of this temporary lambda would be gone once the
    // statement ends.
    [](RecordingPipelineCoordinator *p, bool *done) -> QCoro::Task<> {
        co_await p->quiesce();
        *done = true;
    }(pipeline.get(), &idleDone);
    // Checked without turning the event loop, so quiesce must finish within the call when no lease
    // is out.
    EXPECT_TRUE(idleDone) << "no lease: completes at once";

    HeldSync held;
    // Rebuild with a sync pass that blocks.
    RecordingPipelineDependencies deps;
    deps.client = client.get();
    deps.database = db;
    deps.repositories = set.get();
    // This callback marks no session as synchronised, which is why both calls below end in an
    // exception once it is released.
    deps.syncNow = [&held]() -> QCoro::Task<> { co_await held.wait(); };
    pipeline = std::make_unique<RecordingPipelineCoordinator>(std::move(deps));
    // Both tasks run straight away until they block in the sync pass, so two leases are already
    // out when the count is read.
    auto first = pipeline->ensureSessionSynced(QStringLiteral("a"));
    auto second = pipeline->ensureSessionSynced(QStringLiteral("b"));
    EXPECT_EQ(pipeline->writeLeaseCount(), 2);

    int quiesced = 0;
    auto waiter = [](RecordingPipelineCoordinator *p, int *count) -> QCoro::Task<> {
        co_await p->quiesce();
        ++*count;
    };
    // Two waiters at once, to show that quiesce does not keep just the latest caller. The returned
    // tasks are dropped, but the coroutines run on.
    waiter(pipeline.get(), &quiesced);
    waiter(pipeline.get(), &quiesced);
    // Gives a waiter that was released too early the chance to show itself before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(quiesced, 0);

    held.release->succeed(std::monostate{});
    // A failed call has to return its lease as well, or the two waiters would never be released.
    EXPECT_THROW(runCoro(std::move(first)), SessionNotSyncedException);
    EXPECT_THROW(runCoro(std::move(second)), SessionNotSyncedException);
    EXPECT_TRUE(waitUntil([&] { return quiesced == 2; }));
    EXPECT_EQ(pipeline->writeLeaseCount(), 0);
}

TEST_F(RecordingPipelineCoordinatorTest, DisposeTwiceIsHarmlessAndSilencesEverything)
{
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    // The spies are attached after the row has been added, so the zero counts further down concern
    // only what happens from disposal onwards.
    QSignalSpy changed(pipeline.get(), &RecordingPipelineCoordinator::changed);
    QSignalSpy events(pipeline.get(), &RecordingPipelineCoordinator::jobEvents);
    auto watch = pipeline->watchAll();
    QSignalSpy finished(watch.get(), &RecordingOutboxWatch::finished);

    pipeline->dispose();
    pipeline->dispose();
    EXPECT_TRUE(pipeline->isDisposed());
    // The open watch is told once that it has ended, and the second dispose must not tell it
    // again.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_THROW(runCoro(pipeline->get(id)), StateException);
    EXPECT_THROW(runCoro(pipeline->reconcile(id)), StateException);
    EXPECT_THROW(runCoro(pipeline->start()), StateException);
    // Delivers anything still queued, so a late signal would be counted by the spies.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(events.count(), 0);
    // Reads the table directly, as the disposed pipeline refuses get(). The refused reconcile and
    // start must have left the row as it was.
    EXPECT_EQ(raw(QStringLiteral("recording_outbox_rows"), id, QStringLiteral("state")).toString(),
              QStringLiteral("waiting_session_sync"));
}

TEST_F(RecordingPipelineCoordinatorTest, ListenersShareOneDatabaseWatch)
{
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    // Taken after the row is set up, so that the differences below count only the statements
    // caused by watching.
    const int before = statementCount;
    auto first = pipeline->watchAll();
    auto second = pipeline->watchAll();
    auto third = pipeline->watchAll();
    ASSERT_TRUE(waitUntil([&] { return first->hasRows() && second->hasRows() && third->hasRows(); }));
    EXPECT_EQ(statementCount - before, 1) << "one select serves three listeners";
    EXPECT_EQ(first->rows().size(), 1);

    // A late listener holds the last list at once, and is told it once connected.
    auto late = pipeline->watchAll();
    EXPECT_TRUE(late->hasRows());
    EXPECT_EQ(late->rows().first().id, id);
    // The late watch already has its rows, but its signal comes only once the event loop runs. A
    // spy connected right after the call therefore still sees it.
    QSignalSpy lateRows(late.get(), &RecordingOutboxWatch::rowsChanged);
    EXPECT_TRUE(waitUntil([&] { return lateRows.count() == 1; }));
    EXPECT_EQ(statementCount - before, 1);

    // A change reaches every listener through the same watch.
    QSignalSpy firstRows(first.get(), &RecordingOutboxWatch::rowsChanged);
    // Dropping one listener must not end the watch that the others share.
    second.reset();
    runCoro(pipeline->outbox().patch(id, State::failed));
    // The first spy was connected after its initial rows came in, so it sees one signal. The late
    // one sees two: its first list and this change.
    ASSERT_TRUE(waitUntil([&] { return firstRows.count() == 1 && lateRows.count() == 2; }));
    EXPECT_EQ(first->rows().first().state, QStringLiteral("failed"));
    EXPECT_EQ(third->rows().first().state, QStringLiteral("failed"));
    EXPECT_TRUE(RecordingPipelineTesting::hasSharedWatch(*pipeline));
}

TEST_F(RecordingPipelineCoordinatorTest, AiStageFollowsTopicsThenTheRecordedStage)
{
    RecordingOutboxRow row;
    row.id = QStringLiteral("r1");
    row.state = QStringLiteral("processing");
    row.topics = QStringList{QStringLiteral("peer")};
    // Topics are present, so the stage is drafting, and recording another stage in the next line
    // does not alter that.
    EXPECT_EQ(pipeline->aiStageFor(row.id, row), RecordingAiStage::drafting);
    RecordingPipelineTesting::setAiStage(*pipeline, row.id, RecordingAiStage::suggesting);
    EXPECT_EQ(pipeline->aiStageFor(row.id, row), RecordingAiStage::drafting);
    // With an empty topic list the recorded stage counts: suggesting for r1.
    row.topics = QStringList();
    EXPECT_EQ(pipeline->aiStageFor(row.id, row), RecordingAiStage::suggesting);
    // The lookup uses the id argument and not row.id: the row still says r1, but nothing is
    // recorded for r2, so the default of transcribing comes back.
    EXPECT_EQ(pipeline->aiStageFor(QStringLiteral("r2"), row), RecordingAiStage::transcribing);
    EXPECT_EQ(pipeline->aiStageFor(QStringLiteral("r2"), std::nullopt), RecordingAiStage::transcribing);
    EXPECT_EQ(pipeline->draftPreviewFor(row.id), QString());
    EXPECT_FALSE(pipeline->isTranscribing(row.id));
    EXPECT_FALSE(pipeline->transcriptionProgress(row.id).has_value());
}

TEST_F(RecordingPipelineCoordinatorTest, EngineRefreshIsThrottledUnlessForced)
{
    runCoro(pipeline->refreshSttEngine());
    // The virtual clock has not moved, so this call falls within the 30 second interval and asks
    // nothing. The forced call below ignores the interval.
    runCoro(pipeline->refreshSttEngine());
    EXPECT_EQ(engineRefreshes, 1);
    runCoro(pipeline->refreshSttEngine(true));
    EXPECT_EQ(engineRefreshes, 2);
    // 31 seconds is just beyond the fixture's interval of 30, so an unforced refresh asks again.
    clock.advance(31s);
    runCoro(pipeline->refreshSttEngine());
    EXPECT_EQ(engineRefreshes, 3);

    // A forced refresh joins one that runs.
    HeldSync held;
    RecordingPipelineDependencies deps;
    deps.client = client.get();
    deps.database = db;
    deps.repositories = set.get();
    int calls = 0;
    deps.refreshEngine = [&](bool) -> QCoro::Task<> {
        // Counted before the wait, so a second refresh would show up in the count even while the
        // first is held.
        ++calls;
        co_await held.wait();
    };
    deps.statusPollIntervalSeconds = 30;
    pipeline = std::make_unique<RecordingPipelineCoordinator>(std::move(deps));
    auto running = pipeline->refreshSttEngine();
    // Issued while the first is blocked. It must wait for that one and not start its own, either
    // now or after the release, hence the second check at the end.
    auto forced = pipeline->refreshSttEngine(true);
    EXPECT_EQ(calls, 1);
    held.release->succeed(std::monostate{});
    runCoro(std::move(running));
    runCoro(std::move(forced));
    EXPECT_EQ(calls, 1);
}

TEST_F(RecordingPipelineCoordinatorTest, WithoutAPollIntervalEveryRefreshAsks)
{
    pollInterval.reset();
    // The interval is copied into the pipeline when it is built, so clearing the field takes
    // effect only with a new pipeline.
    makePipeline();
    runCoro(pipeline->refreshSttEngine());
    runCoro(pipeline->refreshSttEngine());
    EXPECT_EQ(engineRefreshes, 2);
}

TEST_F(RecordingPipelineCoordinatorTest, StartMarksRefundedSessionsFailedAndReconciles)
{
    addVoiceSession(QStringLiteral("refunded"));
    const QString failed = runCoro(pipeline->outbox().beginCapture(writeAudio(QStringLiteral("f.m4a")),
                                                                   QStringLiteral("audio/mp4")));
    RecordingOutboxRowsCompanion columns;
    columns.sessionId = std::optional<QString>(QStringLiteral("refunded"));
    // This error text on a failed row is what start() acts on: the session the row belongs to
    // becomes failed too.
    columns.lastError = std::optional<QString>(QStringLiteral("worker_failed_refunded"));
    runCoro(pipeline->outbox().patch(failed, State::failed, columns));
    const QString waiting = addWaitingRow(QStringLiteral("session-2"));

    // One awaited start does both jobs: it repairs the refunded session and takes the waiting row
    // through sync and upload to processing.
    runCoro(pipeline->start());
    EXPECT_EQ(raw(QStringLiteral("sessions"), QStringLiteral("refunded"), QStringLiteral("status")).toString(),
              QStringLiteral("failed"));
    EXPECT_EQ(rowOf(waiting).state, QStringLiteral("processing"));
    EXPECT_EQ(pipeline->writeLeaseCount(), 0);
}

} // namespace
} // namespace norvash::test
