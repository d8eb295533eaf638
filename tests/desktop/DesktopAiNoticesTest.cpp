/*
 * Checks how finished AI work becomes a desktop notice, first on the detector alone, then on a
 * running runtime with a fake service. The detector compares successive snapshots of sessions and
 * jobs and returns the items that newly finished; the runtime shows them and keeps statuses,
 * notified keys and registered jobs as JSON in the account's preferences. The runtime tests mostly
 * change a session or output, run check(), change its status, run check() again and read
 * notifier->shown. A detector's first observation just records, so work has to be seen after it to
 * give a notice.
 */
#include "DesktopRuntimeFixture.h"

#include "account/repositories/RepositorySet.h"
#include "desktop/notifications/AiCompletionDetector.h"
#include "ui/DesktopNavigationIntent.h"

#include <QTest>

#include <chrono>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;

// Everything after the first colon of the key becomes the target id, so "session:s1" gives "s1".
// The target type is fixed to "today" and the last field stays empty.
AiWorkSnapshot workItem(const QString &key, const QString &status)
{
    return AiWorkSnapshot{key, status, QStringLiteral("today"), key.section(u':', 1), std::nullopt};
}

// An item is used up by its first final status, whether or not that gave a notice. Canceled and
// superseded use it up silently, so a later done or ready gives nothing, and going back to running
// does not make a finished item new again.
TEST(AiCompletionDetectorTest, NotifiesAnItemOnceWhenItFinishesAfterTheFirstObservation)
{
    // Each step is one check; "" means the item is not in that check.
    const struct {
        const char *what;
        QStringList steps;
        QStringList noticed; // the statuses notified, in order
    } cases[] = {
        {"seen finished at the first check", {QStringLiteral("done"), QStringLiteral("done")}, {}},
        {"processing, then draft_ready", {QStringLiteral("processing"), QStringLiteral("draft_ready")},
         {QStringLiteral("draft_ready")}},
        {"failed", {QStringLiteral("running"), QStringLiteral("failed"), QStringLiteral("failed")},
         {QStringLiteral("failed")}},
        {"canceled, then done", {QStringLiteral("running"), QStringLiteral("canceled"), QStringLiteral("done")}, {}},
        {"cancelled", {QStringLiteral("running"), QStringLiteral("cancelled")}, {}},
        {"superseded, then running and ready",
         {QStringLiteral("running"), QStringLiteral("superseded"), QStringLiteral("running"), QStringLiteral("ready")},
         {}},
        {"first seen finished after the first check", {QString(), QStringLiteral("succeeded")},
         {QStringLiteral("succeeded")}},
        {"done, running again, done again",
         {QStringLiteral("running"), QStringLiteral("done"), QStringLiteral("running"), QStringLiteral("done")},
         {QStringLiteral("done")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new detector for each case makes the case's first step a first observation; a shared
        // one would already be initialized from the second case on.
        AiCompletionDetector detector;
        QStringList noticed;
        for (const QString &status : c.steps) {
            // Another item keeps the first check a real one.
            QList<AiWorkSnapshot> items{workItem(QStringLiteral("session:other"), QStringLiteral("processing"))};
            // A null QString stands for absence. In {QString(), "succeeded"} the first check sees
            // session:other alone, and session:s1 turns up already finished in the second, which
            // does count as newly finished.
            if (!status.isEmpty())
                items.append(workItem(QStringLiteral("session:s1"), status));
            for (const AiWorkSnapshot &notice : detector.observe(items))
                noticed << notice.status;
        }
        EXPECT_EQ(noticed, c.noticed);
    }
    EXPECT_EQ(aiNoticeTitle(QStringLiteral("draft_ready")), QStringLiteral("AI 처리가 완료됐어요"));
    EXPECT_EQ(aiNoticeBody(QStringLiteral("draft_ready")), QStringLiteral("앱을 열어 결과를 확인해 주세요."));
    EXPECT_EQ(aiNoticeTitle(QStringLiteral("failed")), QStringLiteral("AI 처리에 실패했어요"));
    EXPECT_EQ(aiNoticeBody(QStringLiteral("failed")), QStringLiteral("앱을 열어 내용을 확인하고 다시 시도해 주세요."));
}

// Encodes a detector and a job registry, compares the exact text, then decodes it again. Since the
// whole string is compared, the order of members and entries is part of what is kept, not just
// their values.
TEST(AiCompletionDetectorTest, TheStoredStateKeepsItsOrderAndReadsBack)
{
    AiCompletionDetector detector;
    detector.observe({workItem(QStringLiteral("session:b"), QStringLiteral("done")),
                      workItem(QStringLiteral("job:a"), QStringLiteral("running"))});
    // The entries go in against alphabetical order, z9 before a1 here and session:b before job:a
    // above, so a container that sorts its keys would change the expected text. session:b was done
    // at the first observation and is therefore listed as notified without a notice.
    AiJobRegistry registry;
    registry.set(QStringLiteral("z9"), {QStringLiteral("o2"), QStringLiteral("output")});
    registry.set(QStringLiteral("a1"), {QStringLiteral("s1"), QStringLiteral("session")});
    const QString text = encodeAiNotificationState(detector, registry);
    EXPECT_EQ(text, QStringLiteral("{\"initialized\":true,\"statuses\":{\"session:b\":\"done\",\"job:a\":\"running\"},"
                                   "\"notified\":[\"session:b\"],\"jobs\":{\"z9\":{\"targetType\":\"output\","
                                   "\"targetId\":\"o2\"},\"a1\":{\"targetType\":\"session\",\"targetId\":\"s1\"}}}"));

    AiJobRegistry restored;
    const DecodedAiNotificationState decoded = decodeAiNotificationState(text, restored);
    EXPECT_EQ(restored.jobIds(), (QStringList{QStringLiteral("z9"), QStringLiteral("a1")}));
    EXPECT_EQ(decoded.notified, QStringList{QStringLiteral("session:b")});
    EXPECT_EQ(decoded.statuses.value(QStringLiteral("job:a")), QStringLiteral("running"));
    // A restored detector starts over with a first observation.
    AiCompletionDetector again(decoded.statuses, decoded.notified);
    // job:a was stored as running and is now done, yet nothing is returned: the constructor takes
    // the statuses and notified keys but not the initialized flag, so this call merely records.
    EXPECT_TRUE(again.observe({workItem(QStringLiteral("job:a"), QStringLiteral("done"))}).isEmpty());

    // Absent members give defaults; a member of the wrong kind fails after
    // the jobs read before it.
    AiJobRegistry partial;
    // The job j has an empty object, so its target type falls back to "today".
    decodeAiNotificationState(QStringLiteral("{\"jobs\":{\"j\":{}}}"), partial);
    EXPECT_EQ(partial.value(QStringLiteral("j"))->targetType, QStringLiteral("today"));
    EXPECT_THROW(decodeAiNotificationState(QStringLiteral("{\"statuses\":[]}"), partial), FormatException);
    EXPECT_THROW(decodeAiNotificationState(QStringLiteral("not json"), partial), FormatException);
}

// Gives each test a signed-in account whose first check is over, so that a status change made by
// the test counts as a transition. The helpers write sessions to the local repositories and
// outputs to the fake service, the sources a check reads from.
class DesktopAiNoticesTest : public test::DesktopRuntimeTest {
protected:
    void SetUp() override
    {
        DesktopRuntimeTest::SetUp();
        makeAndInitialize();
        signUp(test::kFirst);
        // Without this wait a session written by the test could fall into the first observation,
        // which records finished items silently, and the expected notice would be missing.
        ASSERT_TRUE(test::waitUntil([this] { return runtime->aiDetector().isInitialized(); }));
        userId = *session().userId();
    }
    void TearDown() override
    {
        // The navigation slots are reached through static functions and not through the runtime,
        // so a value left by a click could leak into the next test.
        DesktopNavigationIntent::clearAll();
        DesktopRuntimeTest::TearDown();
    }

    // Writing the same id again with another status is how a test moves a session on. The row
    // names no record, so a click on its notice leads to the "today" section instead of a record.
    void putVoiceSession(const QString &id, const QString &status)
    {
        MirrorPayload fields{{QStringLiteral("source"), QStringLiteral("voice")},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("occurred_at"), clock.now()},
                             {QStringLiteral("academic_year"), 2026},
                             {QStringLiteral("topics"), QStringList()}};
        runCoro(session().scope()->resources()->repositories->put(QStringLiteral("sessions"), fields, id));
    }
    // The id is fixed to o1, so a second call with another status stands for the same output
    // having moved on.
    void putOutput(const QString &status)
    {
        dev.state.outputs().addOutput(userId, Json{{"id", "o1"}, {"type", "behavior_draft"},
                                                   {"status", status.toStdString()}, {"sentences", Json::array()}});
    }
    // One check of its own, after whatever the writes started has ended.
    void check()
    {
        // A write can start a check or a sync by itself. Waiting for both to end first keeps the
        // explicit check below from overlapping with them.
        ASSERT_TRUE(test::waitUntil([this] { return !runtime->isAiCheckRunning() && !runtime->isScopeSyncRunning(); }));
        runCoro(runtime->_checkAiTransitions());
        // On return no check is running, so the caller can read the notifier and the stored state
        // without racing one.
        ASSERT_TRUE(test::waitUntil([this] { return !runtime->isAiCheckRunning(); }));
    }
    QStringList shownIds() const
    {
        QStringList ids;
        for (const DesktopNotice &notice : notifier->shown)
            ids << notice.id;
        return ids;
    }
    std::optional<QString> storedState() { return runCoro(runtime->preferences()->aiNotificationState()); }

    QString userId;
    // The live job's callback reads this member when the service needs the status, so a test moves
    // the job on by assigning to it.
    QString jobStatus = QStringLiteral("running");
};

TEST_F(DesktopAiNoticesTest, ARegisteredOutputJobGivesOneNoticeAndIsNotFetchedOnceFinished)
{
    putOutput(QStringLiteral("running"));
    dev.state.vision().addLiveJob(QStringLiteral("j1"), QStringLiteral("record_slot_generate"), QStringLiteral("output"),
                                  QStringLiteral("o1"), [this] { return jobStatus; }, userId);
    runtime->_registerJob(QStringLiteral("j1"), QStringLiteral("output"), QStringLiteral("o1"));
    check();
    // The service also lists output o1 as running, yet the stored state has the single key job:j1.
    // The work is tracked under its registered job, which is why finishing both the output and the
    // job below gives one notice, not two.
    EXPECT_EQ(storedState(), std::optional<QString>(QStringLiteral(
                                 "{\"initialized\":true,\"statuses\":{\"job:j1\":\"running\"},\"notified\":[],"
                                 "\"jobs\":{\"j1\":{\"targetType\":\"output\",\"targetId\":\"o1\"}}}")));
    EXPECT_TRUE(notifier->shown.isEmpty());

    putOutput(QStringLiteral("ready"));
    jobStatus = QStringLiteral("succeeded");
    check();
    // The second check sees the same finished job and must add nothing.
    check();
    // The notice id is "ai:" followed by the item's key, so job:j1 becomes ai:job:j1.
    ASSERT_EQ(shownIds(), QStringList{QStringLiteral("ai:job:j1")});
    EXPECT_EQ(notifier->shown[0].title, QStringLiteral("AI 처리가 완료됐어요"));
    EXPECT_EQ(notifier->shown[0].body, QStringLiteral("앱을 열어 결과를 확인해 주세요."));
    EXPECT_TRUE(notifier->shown[0].silent);

    // Its click opens the output in the materials section.
    log->clear();
    notifier->shown[0].onClick();
    // The click handler returns before the target is open. The slots are set before the window is
    // shown, so once window.show is in the log they can be read. The kind comes from the output's
    // type, behavior_draft.
    ASSERT_TRUE(test::waitUntil([this] { return log->contains(QStringLiteral("window.show")); }));
    EXPECT_EQ(DesktopNavigationIntent::outputId().value(), std::optional<QString>(QStringLiteral("o1")));
    EXPECT_EQ(DesktopNavigationIntent::outputKind().value(), std::optional<QString>(QStringLiteral("behavior_draft")));

    // After a restart the finished job is known and not asked for again.
    signOut();
    // Clearing between sign-out and sign-in leaves just the requests of the restored account to be
    // searched for /jobs/j1. The job itself stays in the registry; its stored final status is what
    // spares the request.
    dev.service.clearRequests();
    signIn(test::kFirst);
    ASSERT_TRUE(test::waitUntil([this] { return runtime->aiDetector().isInitialized(); }));
    check();
    EXPECT_TRUE(dev.service.requestsTo(QStringLiteral("/jobs/j1")).isEmpty());
    EXPECT_EQ(runtime->jobRegistry().jobIds(), QStringList{QStringLiteral("j1")});
    EXPECT_EQ(notifier->shown.size(), 1);
}

TEST_F(DesktopAiNoticesTest, SessionsNotifyDespiteAFailingOutputListAndSwitchesOffConsumeThem)
{
    test::LogCapture logs;
    // The output list fails during the whole test. A check logs that failure and goes on with the
    // sessions, so the notices below still come.
    dev.service.onJson("GET", QStringLiteral("/outputs"), 500, Json{{"code", "internal"}, {"message", "down"}});
    putVoiceSession(QStringLiteral("v1"), QStringLiteral("processing"));
    check();
    putVoiceSession(QStringLiteral("v1"), QStringLiteral("draft_ready"));
    check();
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("ai:session:v1")});
    EXPECT_TRUE(logs.contains(QStringLiteral("_checkAiTransitions, output list")));

    // A failed item gives the failure notice.
    putVoiceSession(QStringLiteral("v2"), QStringLiteral("processing"));
    check();
    putVoiceSession(QStringLiteral("v2"), QStringLiteral("failed"));
    check();
    ASSERT_EQ(notifier->shown.size(), 2);
    EXPECT_EQ(notifier->shown[1].title, QStringLiteral("AI 처리에 실패했어요"));
    EXPECT_EQ(notifier->shown[1].body, QStringLiteral("앱을 열어 내용을 확인하고 다시 시도해 주세요."));

    // With AI notices off an item finishes silently, and stays so.
    runCoro(runtime->preferences()->setAiNotificationsEnabled(false));
    putVoiceSession(QStringLiteral("v3"), QStringLiteral("processing"));
    check();
    putVoiceSession(QStringLiteral("v3"), QStringLiteral("done"));
    check();
    runCoro(runtime->preferences()->setAiNotificationsEnabled(true));
    // Had the switch merely skipped v3, this check would offer it now. It was marked as notified
    // while notices were off, so the count stays at 2.
    check();
    EXPECT_EQ(notifier->shown.size(), 2);
    EXPECT_TRUE(runtime->aiDetector().isNotified(QStringLiteral("session:v3")));

    // A notice that cannot be shown is offered again at the next check.
    putVoiceSession(QStringLiteral("v4"), QStringLiteral("processing"));
    check();
    notifier->failures = {true};
    putVoiceSession(QStringLiteral("v4"), QStringLiteral("done"));
    check();
    check();
    // mid(2) skips the notices of v1 and v2. The notifier lists refused attempts as well, so v4
    // appears twice: the refused one and its repeat at the next check.
    EXPECT_EQ(shownIds().mid(2), (QStringList{QStringLiteral("ai:session:v4"), QStringLiteral("ai:session:v4")}));

    // A session without a record opens the first section; after sign-out
    // the click does nothing.
    log->clear();
    // The handler is copied so that the same click can be made again after the sign-out.
    const auto click = notifier->shown.last().onClick;
    click();
    ASSERT_TRUE(test::waitUntil([this] { return log->contains(QStringLiteral("window.show")); }));
    EXPECT_EQ(DesktopNavigationIntent::section().value(), std::optional<QString>(QStringLiteral("today")));
    DesktopNavigationIntent::clearAll();
    signOut();
    log->clear();
    click();
    // There is no event to wait for when nothing should happen, so the event loop gets 20 ms in
    // which a wrongly opened window would show up in the log.
    QTest::qWait(20);
    EXPECT_FALSE(log->contains(QStringLiteral("window.show")));
}

TEST_F(DesktopAiNoticesTest, ASignOutDuringACheckShowsAndWritesNothing)
{
    putVoiceSession(QStringLiteral("v1"), QStringLiteral("processing"));
    check();
    // The state now has v1 as processing. It is the reference for the end of the test: the
    // interrupted check must not replace it with draft_ready.
    const std::optional<QString> before = storedState();
    // The next check signs out while it asks for the outputs.
    std::shared_ptr<test::Pending> signingOut;
    // The sign-out starts inside the request, so the check gets its answer while its account is
    // already being closed. The guard on signingOut keeps a repeated request from starting a
    // second sign-out.
    dev.service.on("GET", QStringLiteral("/outputs"), [this, &signingOut](const fake::FakeRequest &) {
        if (!signingOut)
            signingOut = test::startTask(session().signOut());
        return fake::FakeResponse::json(200, Json::array());
    });
    putVoiceSession(QStringLiteral("v1"), QStringLiteral("draft_ready"));
    // No check() is called here: the write above leads to the check that asks for the outputs, and
    // the handler then sets signingOut.
    ASSERT_TRUE(test::waitUntil([&signingOut] { return signingOut && signingOut->done; }));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(notifier->shown.isEmpty());

    // What the account holds when it is next opened, before its first check.
    std::optional<QString> found;
    bool read = false;
    onStep = [this, &found, &read](QString step) -> QCoro::Task<> {
        // The hook acts at the first _checkAiTransitions step with preferences open, before that
        // check can store a new state.
        if (step != QStringLiteral("_checkAiTransitions") || read || !runtime->preferences())
            co_return;
        // Set before the co_await, because another step may arrive while the read is suspended and
        // must not start a second one.
        read = true;
        auto reading = runtime->preferences()->aiNotificationState();
        found = co_await reading;
    };
    dev.service.onJson("GET", QStringLiteral("/outputs"), 200, Json::array());
    signIn(test::kFirst);
    ASSERT_TRUE(read);
    EXPECT_EQ(found, before);
}

TEST_F(DesktopAiNoticesTest, AnUnreadableStoredStateIsLoggedAndIgnored)
{
    // The broken text is written through the open account; signing out and in again makes the
    // runtime restore from it. The log capture starts in between, so it covers the sign-in.
    runCoro(runtime->preferences()->setAiNotificationState(QStringLiteral("not json")));
    signOut();
    test::LogCapture logs;
    signIn(test::kFirst);
    EXPECT_TRUE(logs.contains(QStringLiteral("at _restoreAiState")));
    EXPECT_TRUE(runtime->jobRegistry().isEmpty());
    // A command handler shows that opening the account went on after the failed restore.
    EXPECT_TRUE(runtime->hasCommandHandler());
}

// Records every slot that receives a value, in order, while targets are opened. An output sets its
// kind before its id, so a listener that reacts to the id finds the kind already there.
TEST_F(DesktopAiNoticesTest, OpeningATargetSetsItsSlotsThenShowsTheWindow)
{
    QStringList order;
    for (const auto &watched : {std::pair{&DesktopNavigationIntent::recordId(), "recordId"},
                                std::pair{&DesktopNavigationIntent::outputKind(), "outputKind"},
                                std::pair{&DesktopNavigationIntent::outputId(), "outputId"},
                                std::pair{&DesktopNavigationIntent::section(), "section"}}) {
        DesktopNavigationSlot *slot = watched.first;
        const char *name = watched.second;
        // With the runtime as context, the connections end when it is destroyed. The hasValue()
        // test ignores changes that merely empty a slot, so clearAll() adds no entry to the order.
        QObject::connect(slot, &DesktopNavigationSlot::changed, runtime.get(), [&order, slot, name] {
            if (slot->hasValue())
                order << QString::fromLatin1(name) + u'=' + *slot->value();
        });
    }
    const struct {
        const char *what;
        AiWorkSnapshot item;
        QStringList slots;
    } cases[] = {
        {"record", {QStringLiteral("session:s1"), QStringLiteral("done"), QStringLiteral("record"), QStringLiteral("r1"), {}},
         {QStringLiteral("recordId=r1")}},
        {"output",
         {QStringLiteral("job:j1"), QStringLiteral("ready"), QStringLiteral("output"), QStringLiteral("o1"),
          QStringLiteral("neis_export")},
         {QStringLiteral("outputKind=neis_export"), QStringLiteral("outputId=o1")}},
        {"session without record", {QStringLiteral("session:s2"), QStringLiteral("done"), QStringLiteral("today"),
                                    QStringLiteral("s2"), {}},
         {QStringLiteral("section=today")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DesktopNavigationIntent::clearAll();
        order.clear();
        log->clear();
        runCoro(runtime->_openAiTarget(c.item));
        EXPECT_EQ(order, c.slots);
        // One more entry follows window.show in the log, hence size() - 2. value() gives an empty
        // string for an index out of range, so a log that is too short fails the comparison and
        // does not crash.
        EXPECT_EQ(log->value(log->size() - 2), QStringLiteral("window.show"));
    }
}

using DesktopAiFirstCheckTest = test::DesktopRuntimeTest;

// Uses the plain runtime fixture, since the SetUp of DesktopAiNoticesTest waits for an initialized
// detector, which cannot happen here while the sync fails.
TEST_F(DesktopAiFirstCheckTest, NothingIsCheckedBeforeTheFirstSyncAndTheFirstCheckOnlyRecords)
{
    // Keeps the service's own sync handler so that it can be put back later. The 503 has to be in
    // place before the sign-up, or a first sync could already succeed.
    const fake::FakeHandler syncing = dev.service.handler("POST", QStringLiteral("/sync"));
    dev.service.onJson("POST", QStringLiteral("/sync"), 503, Json{{"code", "unavailable"}, {"message", "down"}});
    makeAndInitialize();
    signUp(test::kFirst);
    MirrorPayload fields{{QStringLiteral("source"), QStringLiteral("voice")},
                         {QStringLiteral("status"), QStringLiteral("draft_ready")},
                         {QStringLiteral("occurred_at"), clock.now()},
                         {QStringLiteral("academic_year"), 2026},
                         {QStringLiteral("topics"), QStringList()}};
    runCoro(session().scope()->resources()->repositories->put(QStringLiteral("sessions"), fields, QStringLiteral("v1")));
    // The session is there and finished, but without a successful sync the check leaves the
    // detector uninitialized. Observing now would make a half-filled mirror the baseline, and
    // items arriving with the sync would look newly finished.
    runCoro(runtime->_checkAiTransitions());
    EXPECT_FALSE(runtime->aiDetector().isInitialized());

    dev.service.on("POST", QStringLiteral("/sync"), syncing);
    runCoro(session().scope()->syncEngine().syncNow());
    ASSERT_TRUE(test::waitUntil([this] { return session().scope()->syncEngine().status() == SyncStatus::idle; }));
    ASSERT_TRUE(test::waitUntil([this] { return !runtime->isAiCheckRunning() && !runtime->isScopeSyncRunning(); }));
    runCoro(runtime->_checkAiTransitions());
    EXPECT_TRUE(runtime->aiDetector().isInitialized());
    // v1 was already draft_ready at the first real check, so it is marked as notified while the
    // notifier stays empty.
    EXPECT_TRUE(runtime->aiDetector().isNotified(QStringLiteral("session:v1")));
    EXPECT_TRUE(notifier->shown.isEmpty());
}

// The development service answers the outputs and jobs of the signed-in
// account only.
TEST_F(DesktopAiNoticesTest, TheServiceAnswersOutputsAndJobsOfTheSignedInAccountOnly)
{
    putOutput(QStringLiteral("running"));
    dev.state.vision().addLiveJob(QStringLiteral("j1"), QStringLiteral("record_slot_generate"), QStringLiteral("output"),
                                  QStringLiteral("o1"), [] { return QStringLiteral("running"); }, userId);
    const JobDto mine = runCoro(instance->client->fetchJob(QStringLiteral("j1")));
    EXPECT_EQ(mine.targetType, QStringLiteral("output"));
    EXPECT_EQ(mine.targetId, QStringLiteral("o1"));
    EXPECT_EQ(runCoro(instance->client->fetchOutputs()).size(), 1);

    signOut();
    // Signed out, the request is refused as well; the error code is compared further down, for the
    // second account.
    EXPECT_THROW(runCoro(instance->client->fetchJob(QStringLiteral("j1"))), ApiException);
    signUp(test::kSecond);
    // A try block and not EXPECT_THROW, because the error's code is compared too. ADD_FAILURE
    // covers the case that nothing is thrown.
    try {
        runCoro(instance->client->fetchJob(QStringLiteral("j1")));
        ADD_FAILURE() << "another account's job was answered";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.code(), std::optional<QString>(QStringLiteral("job_not_found")));
    }
    // For a list, another account's output is simply left out: the request succeeds and comes back
    // empty.
    EXPECT_TRUE(runCoro(instance->client->fetchOutputs()).isEmpty());
}

} // namespace
} // namespace norvash
