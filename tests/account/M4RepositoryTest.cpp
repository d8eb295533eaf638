// The import repository: vision imports with their markers and rollback,
// extraction polling on virtual time, text imports, reviewed saves,
// cancellation and the attachment cache.
#include "AssetOutboxFixture.h"

#include "account/repositories/M4Repository.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "fakeservice/FakeVisionService.h"

#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <sys/stat.h>
#include <unistd.h>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

// Where a detached task leaves its ending for the test to read. capture() sets done last, so once
// done is true either value or error is in place, and not both. A void task that succeeds fills
// value too, with an empty emplace.
template<typename T>
struct Outcome {
    bool done = false;
    std::optional<detail::Slot<T>> value;
    std::exception_ptr error;
};

// Both parameters are taken by value because the coroutine keeps running after start() has
// returned: its frame then owns the task and a share of the outcome. An exception is stored in the
// outcome and does not leave the coroutine, where no caller would be waiting to catch it.
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        // Awaiting a void task yields nothing that could be handed to emplace, so the two kinds of
        // task need separate branches at compile time.
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Placed after the try block so that success and failure both reach it, and only once the
    // value or the error has been stored.
    outcome->done = true;
}

// Runs a real M4Repository against the base fixture's client, outbox, database and fake service.
// Tests call its coroutines through start(), which returns at once, or drive(), which pushes
// virtual time until the task ends. Polling intervals and deadlines therefore pass in moments of
// real time.
class M4RepositoryTest : public AssetOutboxTest {
protected:
    // The base comes first: makeRepository() reads the client, outbox, database and repository set
    // it provides.
    void SetUp() override
    {
        AssetOutboxTest::SetUp();
        catalog = CatalogConfig::fromJson(importCatalogJson());
        makeRepository();
    }

    // Disposal comes before quiescing, and quiescing before the release, so that creations still
    // running end while the repository exists. The repository holds raw pointers to the client,
    // the outbox and the set, and so has to go before the base takes those down.
    void TearDown() override
    {
        if (repository) {
            repository->dispose();
            drive(repository->quiesceCreations());
        }
        repository.reset();
        AssetOutboxTest::TearDown();
    }

    // Replaces the current repository with one built on the outbox, client and set of this moment.
    // A test that swaps the outbox must call this afterwards, because the dependencies carry raw
    // pointers. The old repository is neither disposed nor quiesced here, so its work should have
    // ended first.
    void makeRepository(SyncEngine *syncEngine = nullptr)
    {
        M4RepositoryDependencies deps;
        deps.client = client.get();
        deps.outbox = outbox.get();
        deps.database = db;
        deps.repositories = set.get();
        deps.syncEngine = syncEngine;
        // Stands in for a sync pass: the request is counted and nothing is sent. savePasses
        // therefore tells how many times the repository asked for a pass.
        deps.syncNow = [this]() -> QCoro::Task<> {
            ++savePasses;
            co_return;
        };
        deps.clock = &clock;
        repository = std::make_unique<M4Repository>(std::move(deps));
    }

    // Starts the task and gives its outcome, filled in once it ends.
    template<typename T>
    std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
    {
        // Shared between the caller and the running coroutine, so a test that leaves early on a
        // failed ASSERT does not pull the outcome from under the task.
        auto outcome = std::make_shared<Outcome<T>>();
        launchDetached(capture<T>(std::move(task), outcome), QStringLiteral("test task"));
        return outcome;
    }

    // Lets real I/O run and moves virtual time in `step`s until `done` holds.
    bool driveUntil(const std::function<bool()> &done, std::chrono::milliseconds step = 1s, int steps = 400)
    {
        // Real time gets its turn first: up to 40 ms for sockets and the database, and only then
        // does the clock move a step. With the defaults that is at most 400 virtual seconds in
        // about 16 real ones; a step of 3s stretches it to 1200 virtual seconds.
        for (int i = 0; i < steps; ++i) {
            if (waitUntil(done, 40ms))
                return true;
            clock.advance(step);
        }
        // The last advance has not been followed by a look yet, so the condition is read once
        // more.
        return done();
    }

    // Runs a task to its end and hands back its result, or rethrows the exception it ended with.
    // That is why EXPECT_THROW and try blocks can wrap a drive() call as if the coroutine were an
    // ordinary function.
    template<typename T>
    T drive(QCoro::Task<T> task, std::chrono::milliseconds step = 1s)
    {
        auto outcome = start(std::move(task));
        EXPECT_TRUE(driveUntil([&] { return outcome->done; }, step));
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*outcome->value);
    }

    // The name is used twice: for the source written to disk and as the filename the import
    // carries. Type and kind are passed on as given, even when they do not match the name.
    ImportSourceFile file(const QString &name, const QString &type = QStringLiteral("application/pdf"),
                          const QString &kind = QStringLiteral("pdf"))
    {
        return {writeSource(name, 1500), type, name, kind};
    }

    // An empty list stands for two PDFs, 1.pdf and 2.pdf, which gives tests a first and a second
    // file to tell apart. Failures come out as exceptions through drive(). Pass std::nullopt to
    // import without a student.
    M4ImportHandle saveImport(QList<ImportSourceFile> files = {},
                              std::optional<QString> studentId = QStringLiteral("s1"))
    {
        if (files.isEmpty())
            files = {file(QStringLiteral("1.pdf")), file(QStringLiteral("2.pdf"))};
        return drive(repository->saveVisionImport(RecordCaptureSource::fileImport, files, QStringLiteral("document"),
                                                  RecordKind::document, studentId));
    }

    // Reads the pending marker straight from the cache table, past the repository, so that tests
    // see what was stored. It is empty when the import has no marker.
    std::optional<Json> marker(const QString &recordId)
    {
        return runCoro(db->readCache(QStringLiteral("m4.pending.") + recordId));
    }

    // Compares the end of the path only, so requests for different imports are added together over
    // the whole test.
    int visionRequests() const
    {
        int count = 0;
        for (const fake::FakeRequest &request : service.requests())
            count += request.path.endsWith(QLatin1String("/vision-extract")) ? 1 : 0;
        return count;
    }

    // A null pointer means the task did not fail and counts as false. The catch is by reference,
    // so an exception derived from Error matches as well.
    template<typename Error>
    static bool failsWith(const std::exception_ptr &error)
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const Error &) {
            return true;
        } catch (...) {
            return false;
        }
    }

    // Copies the failure out so that its code and message can be checked after the handler is
    // left. Success and failures of another type both give nullopt, which the callers turn into a
    // test failure with ASSERT_TRUE.
    static std::optional<M4FlowException> flowFailure(const std::exception_ptr &error)
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const M4FlowException &failure) {
            return failure;
        } catch (...) {
            return std::nullopt;
        }
    }

    fake::FakeVisionService vision{service};
    std::unique_ptr<M4Repository> repository;
    // Counts the passes asked for through the syncNow dependency. Passes that a test starts on a
    // SyncEngine of its own are not included.
    int savePasses = 0;
};

TEST_F(M4RepositoryTest, AVisionImportWritesTheDraftTheFilesInOrderAndTheMarkerLast)
{
    const M4ImportHandle handle = saveImport({file(QStringLiteral("가.pdf")), file(QStringLiteral("나.png"), QStringLiteral("image/png"), QStringLiteral("image"))});
    const auto record = row(QStringLiteral("records"), handle.recordId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->payload.value(QStringLiteral("review_state")).text(), QStringLiteral("draft"));
    // text() returns an optional, so this asks for a body that is present and empty. An absent
    // body would not compare equal to QString().
    EXPECT_EQ(record->payload.value(QStringLiteral("body")).text(), QString());
    EXPECT_EQ(record->payload.value(QStringLiteral("kind")).text(), QStringLiteral("document"));
    EXPECT_EQ(record->payload.value(QStringLiteral("capture_source")).text(), QStringLiteral("file_import"));
    // 2026-03-02 in Seoul: the school year 2026.
    EXPECT_EQ(raw(QStringLiteral("records"), handle.recordId, QStringLiteral("academic_year")).toInt(), 2026);
    EXPECT_EQ(raw(QStringLiteral("records"), handle.recordId, QStringLiteral("ai_fields")).toString(), QStringLiteral("{}"));
    const auto rows = runCoro(outbox->forRecord(handle.recordId));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].originalFilename, QStringLiteral("가.pdf"));
    EXPECT_EQ(rows[0].ord, 0);
    EXPECT_EQ(rows[1].ord, 1);
    EXPECT_EQ(rows[1].kind, QStringLiteral("image"));
    // The handle lists the outbox ids in file order. Restarts and cancellation work from this
    // handle, so it has to name the very rows the outbox holds.
    EXPECT_EQ(handle.attachmentIds, QStringList({rows[0].id, rows[1].id}));
    const auto stored = marker(handle.recordId);
    ASSERT_TRUE(stored);
    // Comparing the dumps pins the marker as a whole: an extra key, or a null left out where it
    // should be written, would show. Both ids of the extraction stay null until one has been
    // started.
    EXPECT_EQ(json::dump(*stored),
              json::dump(Json{{"record_id", json::toStd(handle.recordId)},
                              {"attachment_ids", Json::array({json::toStd(rows[0].id), json::toStd(rows[1].id)})},
                              {"extraction_id", nullptr},
                              {"job_id", nullptr},
                              {"purpose", "document"},
                              {"student_id", "s1"}}));
    // Reading the marker back must give the same handle the caller received, since that is how an
    // import is picked up again.
    EXPECT_EQ(M4ImportHandle::fromJson(*stored), handle);
}

// The first file is accepted and the second refused, so there is something to undo: the draft, one
// outbox row and one managed file. What happens to the draft depends on whether the service may
// already know it. A purely local one disappears, any other stays as a row marked deleted.
TEST_F(M4RepositoryTest, AFailedSecondFileRollsTheCreationBack)
{
    // How far the draft got towards the service when the second file failed.
    enum class Reach { local, synced, sentByAPassStillRunning };
    const struct {
        const char *label;
        Reach reach;
    } cases[] = {
        {"never sent", Reach::local},
        {"synced", Reach::synced},
        // The pass's answer, which brings the draft back with its version,
        // arrives after the failure.
        {"sent by a pass still running", Reach::sentByAPassStillRunning},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<SyncEngine> engine;
        if (c.reach == Reach::sentByAPassStillRunning) {
            // Answers the way the service would accept the draft, by returning the sent records
            // with a version and a timestamp. The delay of 400 ms of real time lets the failure
            // and its rollback come first. This is the last case, so no later one meets the
            // handler.
            service.on("POST", QStringLiteral("/sync"), [](const fake::FakeRequest &request) {
                const Json sent = json::parse(request.body);
                Json records = Json::array();
                for (Json row : sent["changes"]["records"]) {
                    row["version"] = 1;
                    row["updated_at"] = "2026-03-02T01:00:00.000Z";
                    records.push_back(row);
                }
                fake::FakeResponse response =
                    fake::FakeResponse::json(200, Json{{"changes", Json{{"records", records}}}, {"next_cursor", "c1"}});
                response.delayMs = 400;
                return response;
            });
            engine = std::make_unique<SyncEngine>(*client, *db, [] {}, 30, *set, 3, clock);
            engine->start(false);
        }
        // Counts policy loads. The first file gets the catalog and passes; the second load returns
        // nothing, which refuses the second file.
        int loads = 0;
        AssetOutboxDependencies deps = dependencies();
        deps.loadCatalogConfig = [&]() -> QCoro::Task<std::optional<CatalogConfig>> {
            // The second file finds no policy; meanwhile the record may have
            // reached the service.
            if (++loads == 2) {
                if (c.reach == Reach::synced)
                    markRecordsSynced();
                if (c.reach == Reach::sentByAPassStillRunning) {
                    // Launched and not awaited: awaiting the pass would bring its answer in before
                    // the failure and turn this case into the synced one. The loop below holds the
                    // second file back just until the request has reached the service.
                    launchDetached(engine->syncNow(), QStringLiteral("pass sending the draft"));
                    while (service.requestsTo(QStringLiteral("/sync")).isEmpty())
                        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                }
                co_return std::nullopt;
            }
            std::optional<CatalogConfig> current = catalog;
            co_return current;
        };
        // The outbox is swapped before the repository, which takes its raw pointer from the new
        // one.
        makeOutbox(std::move(deps));
        makeRepository(engine.get());
        status = SyncStatus::stopped;
        // The counter runs on through the rounds, so the local case below compares against this
        // starting value.
        const int mutationsBefore = mutations;
        std::exception_ptr failure;
        try {
            saveImport();
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        // Only the policy refusal is handled here. Any other exception leaves the test body and
        // fails it, so the cause of the second file's failure must reach the caller unchanged by
        // the rollback.
        try {
            std::rethrow_exception(failure);
        } catch (const AssetPolicyException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("config_missing"));
        }
        if (engine) {
            // The late answer must have been applied before the tables are read, or a draft that
            // it brings back to life would go unnoticed. The answer is delayed in real time, so
            // waitUntil is enough and the virtual clock stays where it is.
            ASSERT_TRUE(waitUntil([&] { return !engine->isSyncing(); }));
            engine->stop();
        }
        // The first file had been taken in already, so its row and its managed copy have to be
        // gone as well.
        EXPECT_EQ(countRows(), 0);
        EXPECT_TRUE(managedFiles().isEmpty());
        const auto records = runCoro(db->selectRows(QStringLiteral("SELECT id, deleted_at FROM records")));
        if (c.reach == Reach::local) {
            EXPECT_TRUE(records.isEmpty());
            // The put signalled once; the outright deletion did not.
            EXPECT_EQ(mutations, mutationsBefore + 1);
        } else {
            // On the service: deleted there too.
            ASSERT_EQ(records.size(), 1);
            // The row itself must survive with deleted_at set: a deletion can reach the service
            // only through a row that still exists to be sent.
            EXPECT_FALSE(records[0].value(QStringLiteral("deleted_at")).isNull());
            // Clears the tombstone, so that the count in the next round starts from an empty
            // table.
            runCoro(db->runStatement(QStringLiteral("DELETE FROM records")));
        }
        EXPECT_TRUE(runCoro(repository->pendingVisionImports()).isEmpty());
        // Replaces the repository that points to this round's engine before the engine is
        // destroyed at the end of the loop body.
        makeRepository();
    }
}

// The counterpart of the rollback above. A cancelled creation also ends in an exception, yet the
// draft and both files stay, because nothing was wrong with them. No marker is left, so the import
// is not listed as a pending extraction.
TEST_F(M4RepositoryTest, ACancellationDuringCreationKeepsTheDraft)
{
    AssetOutboxDependencies deps = dependencies();
    deps.loadCatalogConfig = [this]() -> QCoro::Task<std::optional<CatalogConfig>> {
        // Disposes the repository from inside its own creation, while a file's policy is being
        // loaded. The catalog is still returned, so the outbox accepts the file and the
        // cancellation is the only reason for the creation to fail. TearDown disposes again, so
        // repeated calls have to be harmless.
        repository->dispose();
        std::optional<CatalogConfig> current = catalog;
        co_return current;
    };
    makeOutbox(std::move(deps));
    makeRepository();
    status = SyncStatus::stopped;
    EXPECT_THROW(saveImport(), M4PollingCancelledException);
    EXPECT_EQ(countRows(), 2);
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT id FROM records WHERE deleted_at IS NULL"))).size(), 1);
    EXPECT_TRUE(runCoro(repository->pendingVisionImports()).isEmpty());
}

TEST_F(M4RepositoryTest, TwoCallersShareOnePollAndATokenDiscardsOnlyItsOwnResult)
{
    // The job is asked about four times with three statuses scripted, so the last one, succeeded,
    // is given again for the fourth request.
    vision.setJobStatuses({QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("succeeded")});
    // Done without a result is polled again.
    vision.setExtractionStates({{QStringLiteral("done"), std::nullopt, std::nullopt}, {}});
    const M4ImportHandle created = saveImport();
    const M4ImportHandle started = drive(repository->restartVisionExtraction(created));
    ASSERT_TRUE(started.jobId);
    // Starting an extraction rewrites the marker with the new job, so a later run of the app can
    // go on polling the same job.
    EXPECT_EQ(M4ImportHandle::fromJson(*marker(created.recordId)), started);
    auto token = std::make_shared<M4CancellationToken>();
    // Both waits are under way before the token is cancelled and before any virtual time passes,
    // so the second joins the first one's poll. Cancelling must discard the second caller's result
    // alone; were the poll itself stopped, the first would fail too.
    auto first = start(repository->waitForExtraction(started));
    auto second = start(repository->waitForExtraction(started, token));
    token->cancel();
    ASSERT_TRUE(driveUntil([&] { return first->done && second->done; }, 3s));
    ASSERT_FALSE(first->error);
    EXPECT_EQ(first->value->result, (Json{{"text", "추출한 내용"}}));
    EXPECT_TRUE(failsWith<M4PollingCancelledException>(second->error));
    // One GET per interval: queued, running, succeeded (no result), succeeded.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/jobs/") + *started.jobId).size(), 4);
    // One read for each succeeded answer: the first finds the extraction done without a result,
    // the second finds the text.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/import-extractions/") + *started.extractionId).size(), 2);
    // Two waits and a repeated poll still belong to the one job that was started.
    EXPECT_EQ(visionRequests(), 1);
}

TEST_F(M4RepositoryTest, APollGivesUpAtItsDeadlineAndFailedJobsAreWorded)
{
    // The single status repeats without end, so nothing but the deadline can finish this wait.
    vision.setJobStatuses({QStringLiteral("queued")});
    repository->configurePolling(3s, 120s);
    const M4ImportHandle handle = drive(repository->restartVisionExtraction(saveImport()));
    auto waiting = start(repository->waitForExtraction(handle));
    // At 3s a step the 120s are used up after some 40 steps, well within the 400 that driveUntil
    // allows.
    ASSERT_TRUE(driveUntil([&] { return waiting->done; }, 3s));
    EXPECT_TRUE(failsWith<M4PollingTimeoutException>(waiting->error));
    EXPECT_EQ(M4PollingTimeoutException().message(), QStringLiteral("정리가 오래 걸려요 — 기록 화면에서 나중에 확인하세요."));
    // Giving up leaves the marker untouched, job included. The message sends the user back later,
    // and that works only while the marker still names the job.
    EXPECT_EQ(M4ImportHandle::fromJson(*marker(handle.recordId)), handle);

    struct Case {
        QString status;
        std::optional<QString> code;
        QString message;
    };
    QList<Case> cases;
    // Codes that have wording of their own. The expected text comes from jobFailureReason(), so
    // this checks that the repository passes the code through to it, not the wording itself.
    for (const char *code : {"hwp_unreadable", "hwp_no_text", "doc_text_too_long", "pdf_too_many_pages", "attachment_invalid"})
        cases.append({QStringLiteral("failed"), QString::fromLatin1(code), jobFailureReason(QString::fromLatin1(code))});
    // Two ways to the general message. A job without an error code is reported as vision_failed,
    // while an unfamiliar code such as model_overloaded is kept as the exception's code and only
    // its text is general.
    cases.append({QStringLiteral("canceled"), std::nullopt, QStringLiteral("파일 내용을 가져오지 못했어요. 다시 시도해 주세요.")});
    cases.append({QStringLiteral("failed"), QStringLiteral("model_overloaded"), QStringLiteral("파일 내용을 가져오지 못했어요. 다시 시도해 주세요.")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.value_or(QStringLiteral("none")).toStdString());
        vision.setJobStatuses({c.status}, c.code);
        const M4ImportHandle failing = drive(repository->restartVisionExtraction(saveImport()));
        auto outcome = start(repository->waitForExtraction(failing));
        ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
        const auto flow = flowFailure(outcome->error);
        ASSERT_TRUE(flow);
        EXPECT_EQ(flow->code(), c.code.value_or(QStringLiteral("vision_failed")));
        EXPECT_EQ(flow->message(), c.message);
    }
}

TEST_F(M4RepositoryTest, FailedUploadsAreWordedAndAVanishedMarkerStopsTheStart)
{
    // The service refuses the PDF for its length.
    fake::FakeAttachmentService &storage = attachments;
    // The script is not used up by one answer: it refuses the uploads in both rounds of the loop
    // and stays until clearScripts().
    storage.scriptAnswer(fake::FakeAttachmentService::Call::create, 0, 422, QStringLiteral("pdf_too_many_pages"));
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached);
        // The page limit in the message is looked up in the cached catalog. With max_pdf_pages at
        // 30 the text names 30 pages; with the row deleted no number is known, and the wording has
        // to do without one.
        if (cached)
            runCoro(db->writeCache(QStringLiteral("m2.catalog_config"),
                                   CatalogConfig::fromJson(catalogAnswer(Json{{"vision", Json{{"max_pdf_pages", 30}}}})).toJson()));
        else
            runCoro(db->runStatement(QStringLiteral("DELETE FROM cache_rows WHERE key = 'm2.catalog_config'")));
        auto outcome = start(repository->waitForExtraction(saveImport()));
        ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
        const auto flow = flowFailure(outcome->error);
        ASSERT_TRUE(flow);
        EXPECT_EQ(flow->code(), QStringLiteral("pdf_too_many_pages"));
        EXPECT_EQ(flow->message(), cached ? QStringLiteral("PDF가 너무 깁니다. 최대 30쪽까지 올릴 수 있어요.")
                                          : QStringLiteral("PDF가 너무 깁니다. 더 짧은 파일로 다시 올려 주세요."));
    }
    storage.clearScripts();
    // Neither refused import got as far as asking for an extraction, since that waits for the
    // uploads.
    EXPECT_EQ(visionRequests(), 0);

    // The uploads finish, but the marker goes before the request: it is gone
    // by the time the service has taken the last file, so before the outbox
    // can call the uploads done, however fast the wait looks again.
    // The uploads wait for the record's sync until the hook is in place: in a fast build
    // they could otherwise finish while the import is saved, and the hook never run.
    passesSyncRecords = false;
    const M4ImportHandle handle = saveImport();
    storage.onCompleted = [&](const fake::FakeRequest &, const fake::FakeAttachmentService::Attachment &) {
        // runCoro() returns only when the deletion is through, so the marker is gone by the time
        // the hook returns. The pattern also takes the markers left over from the two refused
        // imports.
        runCoro(db->runStatement(QStringLiteral("DELETE FROM cache_rows WHERE key LIKE 'm4.pending.%'")));
    };
    passesSyncRecords = true;
    auto outcome = start(repository->waitForExtraction(handle));
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    // The fake service belongs to the fixture and lives on through teardown, so the hook is taken
    // off once it has done its work.
    storage.onCompleted = nullptr;
    // A marker that has gone means the import was given up elsewhere. The wait therefore ends as a
    // cancellation, not as an error to show, and no extraction is requested.
    EXPECT_TRUE(failsWith<M4PollingCancelledException>(outcome->error));
    EXPECT_EQ(visionRequests(), 0);
}

// An outbox row that is gone can mean two things, and the marker decides which. With the marker
// still there the file was lost and the user is told; without it the import was cancelled and the
// wait ends quietly.
TEST_F(M4RepositoryTest, AnOutboxRowThatDisappearsEndsTheUploadWait)
{
    // The uploads cannot finish while the record waits for its sync.
    passesSyncRecords = false;
    for (const bool markerStays : {true, false}) {
        SCOPED_TRACE(markerStays);
        const M4ImportHandle handle = saveImport();
        auto outcome = start(repository->waitForExtraction(handle));
        // The condition can't hold, so this runs exactly three steps, 9 virtual seconds. The wait
        // thus looks at the uploads while both rows are still there, and must not have ended by
        // then.
        driveUntil([] { return false; }, 3s, 3);
        ASSERT_FALSE(outcome->done);
        // The marker goes first: the wait reads it only once a row is missing.
        if (!markerStays)
            runCoro(db->runStatement(QStringLiteral("DELETE FROM cache_rows WHERE key = ?"),
                                     QVariantList{QString(QStringLiteral("m4.pending.") + handle.recordId)}));
        // One row of the two is enough to end the wait, even though the other is still waiting for
        // its upload.
        runCoro(db->runStatement(QStringLiteral("DELETE FROM asset_outbox_rows WHERE id = ?"), {handle.attachmentIds.at(1)}));
        ASSERT_TRUE(driveUntil([&] { return outcome->done; }, 3s));
        if (markerStays) {
            const auto flow = flowFailure(outcome->error);
            ASSERT_TRUE(flow);
            EXPECT_EQ(flow->code(), QStringLiteral("attachment_failed"));
            EXPECT_EQ(flow->message(), QStringLiteral("원본 파일을 올리지 못했어요. 파일을 확인해 주세요."));
        } else {
            EXPECT_TRUE(failsWith<M4PollingCancelledException>(outcome->error));
        }
    }
}

TEST_F(M4RepositoryTest, RestartsAndDisposal)
{
    const M4ImportHandle created = saveImport();
    const M4ImportHandle first = drive(repository->restartVisionExtraction(created));
    // A stale handle: the marker holds another job, which is returned as it is.
    EXPECT_EQ(drive(repository->restartVisionExtraction(created)), first);
    // This handle names the same job as the marker, so the restart is meant and a new job is
    // started. Together with the stale call above, three restarts make two requests.
    const M4ImportHandle second = drive(repository->restartVisionExtraction(first));
    EXPECT_NE(second.jobId, first.jobId);
    EXPECT_EQ(visionRequests(), 2);

    for (M4ImportHandle unavailable : {created, created}) {
        unavailable.purpose = unavailable.attachmentIds.isEmpty() ? QStringLiteral("auto") : QString();
        unavailable.attachmentIds = unavailable.purpose->isEmpty() ? unavailable.attachmentIds : QStringList();
        try {
            drive(repository->restartVisionExtraction(unavailable));
            ADD_FAILURE() << "restarted without purpose or files";
        } catch (const M4FlowException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("vision_retry_unavailable"));
            EXPECT_EQ(error.message(), QStringLiteral("다시 가져올 원본 정보를 찾지 못했어요."));
        }
    }

    // A job that stays running keeps the poll alive for as long as the test needs it.
    vision.setJobStatuses({QStringLiteral("running")});
    const M4ImportHandle polled = drive(repository->restartVisionExtraction(second));
    auto poll = start(repository->waitForExtraction(polled));
    driveUntil([] { return false; }, 3s, 2);
    // Quiescing waits for creations, starts and restarts, never for polls.
    auto quiet = start(repository->quiesceCreations());
    // The limit of five steps is part of the check: quiescing must end soon although the poll
    // beside it goes on.
    ASSERT_TRUE(driveUntil([&] { return quiet->done; }, 1s, 5));
    EXPECT_FALSE(poll->done);
    repository->dispose();
    ASSERT_TRUE(driveUntil([&] { return poll->done; }, 3s, 5));
    EXPECT_TRUE(failsWith<M4PollingCancelledException>(poll->error));
    // Disposal is final. Calls made afterwards are refused with the same exception that ended the
    // running poll, so callers have one case to handle.
    EXPECT_THROW(drive(repository->restartVisionExtraction(polled)), M4PollingCancelledException);
    EXPECT_THROW(drive(repository->waitForExtraction(created)), M4PollingCancelledException);
}

TEST_F(M4RepositoryTest, MarkersAreReadAsHandles)
{
    const M4ImportHandle handle = saveImport();
    // A marker with the least it can hold. The number 7 among the attachment ids is read as the
    // text 7, and the absent purpose stays absent.
    runCoro(db->writeCache(QStringLiteral("m4.pending.numbers"),
                           Json{{"record_id", "numbers"}, {"attachment_ids", Json::array({7, "a"})}}));
    // A record_id that is not text makes the marker unreadable. The list of pending imports passes
    // over it, so that one bad row does not hide the others, while asking for it by id reports the
    // FormatException.
    runCoro(db->writeCache(QStringLiteral("m4.pending.broken"), Json{{"record_id", 5}}));
    const auto handles = runCoro(repository->pendingVisionImports());
    ASSERT_EQ(handles.size(), 2);
    EXPECT_TRUE(handles.contains(handle));
    const auto numbers = runCoro(repository->pendingVisionImport(QStringLiteral("numbers")));
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->attachmentIds, QStringList({QStringLiteral("7"), QStringLiteral("a")}));
    EXPECT_FALSE(numbers->purpose);
    EXPECT_THROW(runCoro(repository->pendingVisionImport(QStringLiteral("broken"))), FormatException);
    EXPECT_FALSE(runCoro(repository->pendingVisionImport(QStringLiteral("none"))));
    // Numbers are tolerated among the attachment ids but not as a job id, which must be text.
    EXPECT_THROW(M4ImportHandle::fromJson(Json{{"record_id", "r"}, {"job_id", 3}}), FormatException);

    // The token is cancelled before the call, so resuming has to notice it even though no poll has
    // begun.
    auto token = std::make_shared<M4CancellationToken>();
    token->cancel();
    EXPECT_THROW(runCoro(repository->resumePendingExtractions(token)), M4PollingCancelledException);
    // This handle carries neither a job nor a purpose, and waiting on it ends in a StateException.
    EXPECT_THROW(runCoro(repository->waitForExtraction(*numbers)), StateException);
}

TEST_F(M4RepositoryTest, TextImportsAndReviewedSaves)
{
    // Type and kind are wrong on purpose: a text import stores text/plain and text whatever the
    // caller passes in.
    const ImportSourceFile chat = file(QStringLiteral("KakaoTalk.txt"), QStringLiteral("text/csv"), QStringLiteral("ignored"));
    const M4ImportHandle text = drive(repository->beginTextImport(RecordCaptureSource::fileImport, chat));
    EXPECT_FALSE(text.purpose);
    const auto rows = runCoro(outbox->forRecord(text.recordId));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].contentType, QStringLiteral("text/plain"));
    EXPECT_EQ(rows[0].kind, QStringLiteral("text"));
    EXPECT_EQ(rows[0].ord, 0);
    EXPECT_EQ(text.attachmentIds, QStringList{rows[0].id});
    // A text import has no extraction to wait for, so no marker is written and it does not show up
    // among the pending vision imports.
    EXPECT_FALSE(marker(text.recordId));
    EXPECT_EQ(row(QStringLiteral("records"), text.recordId)->payload.value(QStringLiteral("kind")).text(), QStringLiteral("parent_chat"));

    // A refused file soft-deletes the draft.
    const ImportSourceFile missing{QDir(sourceDir).filePath(QStringLiteral("gone.txt")), QStringLiteral("text/plain"),
                                   QStringLiteral("gone.txt"), QStringLiteral("text")};
    EXPECT_THROW(drive(repository->beginTextImport(RecordCaptureSource::fileImport, missing)), AssetPolicyException);
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT id FROM records WHERE deleted_at IS NOT NULL"))).size(), 1);

    // A document without a date or student, with a blank activity.
    const M4ImportHandle document = saveImport({}, std::nullopt);
    // The activity consists of ASCII spaces and an ideographic space, U+3000, and trimming must
    // remove both. It then counts as not given, so ai_fields holds the title alone. Body and title
    // are trimmed in the same way.
    drive(repository->saveDocument(QStringLiteral("  \u3000 "), std::nullopt, document.recordId, std::nullopt,
                                   QStringLiteral("  요약 본문 "), QStringLiteral(" 가정통신문 ")));
    auto saved = row(QStringLiteral("records"), document.recordId);
    EXPECT_EQ(saved->payload.value(QStringLiteral("body")).text(), QStringLiteral("요약 본문"));
    EXPECT_EQ(saved->payload.value(QStringLiteral("summary")).text(), QStringLiteral("가정통신문"));
    EXPECT_EQ(saved->payload.value(QStringLiteral("review_state")).text(), QStringLiteral("reviewed"));
    EXPECT_FALSE(saved->payload.value(QStringLiteral("primary_student_id")).text());
    EXPECT_EQ(raw(QStringLiteral("records"), document.recordId, QStringLiteral("ai_fields")).toString(),
              QStringLiteral("{\"document_title\":\"가정통신문\"}"));
    // Now (virtual time moves while the test waits for real I/O).
    const qint64 occurredAt = raw(QStringLiteral("records"), document.recordId, QStringLiteral("occurred_at")).toLongLong();
    // While drive() waits, the clock moves a second at a time, so the time of the save may lie a
    // few steps back. Up to five seconds are allowed for that.
    EXPECT_LE(occurredAt, clock.now().toSecsSinceEpoch());
    EXPECT_GE(occurredAt, clock.now().toSecsSinceEpoch() - 5);
    EXPECT_FALSE(marker(document.recordId));
    // The imports before it asked for no pass; the one counted here comes from the save.
    EXPECT_EQ(savePasses, 1);
    EXPECT_TRUE(runCoro(db->selectRows(QStringLiteral("SELECT id FROM record_students"))).isEmpty());

    // With a date, an activity and a student.
    const M4ImportHandle dated = saveImport();
    // The import was made for s1 and is saved for s2. The student given with the save wins, and
    // the table ends up with a single link, to s2.
    drive(repository->saveDocument(QStringLiteral(" 현장체험 "), QDate(2026, 3, 5), dated.recordId, QStringLiteral("s2"),
                                   QStringLiteral("본문"), QStringLiteral("제목")));
    // The raw column text is compared, so the order of the keys is fixed along with their values:
    // title, date, activity.
    EXPECT_EQ(raw(QStringLiteral("records"), dated.recordId, QStringLiteral("ai_fields")).toString(),
              QStringLiteral("{\"document_title\":\"제목\",\"document_date\":\"2026-03-05\",\"document_activity\":\"현장체험\"}"));
    EXPECT_EQ(row(QStringLiteral("records"), dated.recordId)->payload.value(QStringLiteral("primary_student_id")).text(),
              QStringLiteral("s2"));
    const auto links = runCoro(db->selectRows(QStringLiteral("SELECT record_id, student_id, role, link_source FROM record_students")));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].text(QStringLiteral("student_id")), QStringLiteral("s2"));
    EXPECT_EQ(links[0].text(QStringLiteral("role")), QStringLiteral("primary"));

    // A save whose transaction fails keeps the marker.
    const M4ImportHandle failing = saveImport();
    // Fails each statement that mentions record_students, which breaks the save at the student
    // link. The change to the record has to be rolled back with it: the draft is still a draft
    // below, and its marker remains so that the save can be repeated.
    failWhen = [](const QString &sql) { return sql.contains(QLatin1String("record_students")); };
    EXPECT_ANY_THROW(drive(repository->saveDocument({}, std::nullopt, failing.recordId, QStringLiteral("s1"),
                                                    QStringLiteral("본문"), QStringLiteral("제목"))));
    // Reset before the next queries, and before teardown, so that the injected failure reaches
    // nothing but the save.
    failWhen = nullptr;
    EXPECT_TRUE(marker(failing.recordId));
    EXPECT_EQ(row(QStringLiteral("records"), failing.recordId)->payload.value(QStringLiteral("review_state")).text(),
              QStringLiteral("draft"));
}

TEST_F(M4RepositoryTest, CancellingKeepsFinishedUploadsAndReviewedRecords)
{
    status = SyncStatus::stopped;
    const M4ImportHandle draft = saveImport();
    // Puts the first upload in its finished state by hand. Cancelling removes the row that is
    // still waiting and leaves the finished one, although record and marker go in both cases.
    setRow(draft.attachmentIds.at(0), QStringLiteral("state"), QStringLiteral("done"));
    drive(repository->cancelImport(draft.recordId));
    EXPECT_FALSE(marker(draft.recordId));
    const auto left = runCoro(outbox->forRecord(draft.recordId));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, draft.attachmentIds.at(0));
    EXPECT_TRUE(row(QStringLiteral("records"), draft.recordId)->isDeleted());

    const M4ImportHandle reviewed = saveImport();
    // The record is turned from a draft into a finished one before the cancellation. Cancelling
    // then clears the marker and the waiting uploads but must leave the record, which now holds
    // saved work.
    runCoro(set->put(QStringLiteral("records"), {{QStringLiteral("review_state"), QStringLiteral("reviewed")}}, reviewed.recordId));
    drive(repository->cancelImport(reviewed.recordId));
    EXPECT_FALSE(marker(reviewed.recordId));
    EXPECT_TRUE(runCoro(outbox->forRecord(reviewed.recordId)).isEmpty());
    EXPECT_FALSE(row(QStringLiteral("records"), reviewed.recordId)->isDeleted());
}

TEST_F(M4RepositoryTest, AChatSaveTakesItsTimeFromTheMessagesOrTheFallback)
{
    const ImportSourceFile chat = file(QStringLiteral("KakaoTalk.txt"), QStringLiteral("text/plain"), QStringLiteral("text"));
    const M4ImportHandle handle = drive(repository->beginTextImport(RecordCaptureSource::fileImport, chat));
    const QDateTime fallback(QDate(2026, 3, 1), QTime(9, 30));
    // The message has a time of day, 15:07, but no date, and a time alone does not place it. The
    // record must therefore get the whole fallback, 1 March at 09:30, without mixing in the 15:07.
    const QList<ImportedChatMessage> undated{
        ImportedChatMessage(std::nullopt, QStringLiteral("15:07"), ChatSender::teacher, std::nullopt, QStringLiteral("안녕하세요"), true)};
    drive(repository->saveChat(fallback, undated, handle.recordId, QStringLiteral("s3")));
    const auto saved = row(QStringLiteral("records"), handle.recordId);
    EXPECT_EQ(saved->payload.value(QStringLiteral("body")).text(), assembleChatBody(undated));
    EXPECT_EQ(saved->payload.value(QStringLiteral("kind")).text(), QStringLiteral("parent_chat"));
    EXPECT_EQ(saved->payload.value(QStringLiteral("review_state")).text(), QStringLiteral("reviewed"));
    EXPECT_EQ(saved->payload.value(QStringLiteral("primary_student_id")).text(), QStringLiteral("s3"));
    EXPECT_EQ(raw(QStringLiteral("records"), handle.recordId, QStringLiteral("occurred_at")).toLongLong(),
              fallback.toSecsSinceEpoch());
    EXPECT_EQ(raw(QStringLiteral("records"), handle.recordId, QStringLiteral("ai_fields")).toString(), QStringLiteral("{}"));
    EXPECT_EQ(savePasses, 1);
}

TEST_F(M4RepositoryTest, AChatLongerThanOneRecordTakesIsRefusedAndTheDraftStays)
{
    // A record larger than a sync answer can carry would stop every later
    // pass; the limit counts the text's UTF-8 bytes, not its characters.
    const auto message = [](const QString &text) {
        return ImportedChatMessage(std::nullopt, std::nullopt, ChatSender::parent, std::nullopt, text, true);
    };
    // What the assembled body adds around one message: the size with a one-byte text, less that
    // byte. Taking it from the limit gives the longest text that still fits, whatever the label
    // looks like.
    const qint64 labelBytes = assembleChatBody({message(QStringLiteral("a"))}).toUtf8().size() - 1;
    const qint64 limit = M4Repository::maxChatBodyBytes;
    // Korean text of three bytes a character, filled up with ASCII.
    const auto ofBytes = [](qint64 bytes) -> QString { return QString(bytes / 3, u'가') + QString(bytes % 3, u'a'); };
    const struct {
        const char *label;
        QString text;
        bool saved;
    } cases[] = {
        {"at the limit", ofBytes(limit - labelBytes), true},
        {"a byte over", ofBytes(limit - labelBytes + 1), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const M4ImportHandle handle = drive(repository->beginTextImport(
            RecordCaptureSource::fileImport, file(QStringLiteral("KakaoTalk.txt"), QStringLiteral("text/plain"), QStringLiteral("text"))));
        // The counter carries over from the first case, so each round compares with its own start.
        const int passesBefore = savePasses;
        std::exception_ptr failure;
        try {
            drive(repository->saveChat(QDateTime(QDate(2026, 3, 1), QTime(9, 30)), {message(c.text)}, handle.recordId,
                                       QStringLiteral("s3")));
        } catch (...) {
            failure = std::current_exception();
        }
        // Read again after the attempt and needed in both cases: a refusal must not delete the
        // draft.
        const auto saved = row(QStringLiteral("records"), handle.recordId);
        ASSERT_TRUE(saved);
        if (c.saved) {
            EXPECT_FALSE(failure);
            // The stored body has exactly the permitted size, which also shows that nothing was
            // cut off to make it fit.
            EXPECT_EQ(saved->payload.value(QStringLiteral("body")).text().value_or(QString()).toUtf8().size(), limit);
            EXPECT_EQ(savePasses, passesBefore + 1);
            continue;
        }
        const std::optional<M4FlowException> refusal = flowFailure(failure);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->code(), QStringLiteral("chat_too_long"));
        EXPECT_EQ(refusal->message(),
                  QStringLiteral("대화가 너무 길어 한 기록에 저장할 수 없어요. 24MB까지 저장할 수 있으니 포함할 대화를 줄여 주세요."));
        // The draft waits for a shorter choice of messages.
        EXPECT_EQ(saved->payload.value(QStringLiteral("review_state")).text(), QStringLiteral("draft"));
        EXPECT_EQ(saved->payload.value(QStringLiteral("body")).text(), QString());
        EXPECT_EQ(savePasses, passesBefore);
    }
}

TEST_F(M4RepositoryTest, QuiescingWaitsForACreationInFlight)
{
    AssetOutboxDependencies deps = dependencies();
    // Holds the creation in the middle of its work. The sleep is on the virtual clock, so it lasts
    // until the test moves time, however long the real waits below take.
    deps.loadCatalogConfig = [this]() -> QCoro::Task<std::optional<CatalogConfig>> {
        auto wait = clock.sleep(5s);
        co_await wait;
        std::optional<CatalogConfig> current = catalog;
        co_return current;
    };
    makeOutbox(std::move(deps));
    makeRepository();
    status = SyncStatus::stopped;
    // Started, not driven, because drive() would advance the clock and let the creation finish.
    auto creation = start(repository->saveVisionImport(RecordCaptureSource::fileImport, {file(QStringLiteral("a.pdf"))},
                                                       QStringLiteral("auto"), RecordKind::document, std::nullopt));
    // Lets real I/O run for 100 ms without touching virtual time, so that the creation gets as far
    // as the sleep before quiescing is asked for.
    waitUntil([] { return false; }, 100ms);
    auto quiet = start(repository->quiesceCreations());
    waitUntil([] { return false; }, 100ms);
    EXPECT_FALSE(quiet->done);
    ASSERT_TRUE(driveUntil([&] { return quiet->done; }));
    // Quiescing must not report the end before the creation has really ended, and it waits without
    // cancelling: the creation succeeds.
    EXPECT_TRUE(creation->done);
    EXPECT_FALSE(creation->error);
}

// The attachment cache under a umask that leaves new files readable by all,
// with the system's temporary directory in a folder of the test's own.
class M4AttachmentCacheTest : public M4RepositoryTest {
protected:
    // Umask and TMPDIR are set before the base builds anything, so the whole test runs under them.
    // With 022, files would come out as 0644 and folders as 0755 by default; the 0600 and 0700
    // checked later must therefore be the cache's own doing.
    void SetUp() override
    {
        previousUmask = ::umask(022);
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        M4RepositoryTest::SetUp();
        // Puts a catalog in place for the cache to take its download limit and its permitted
        // extensions from.
        runCoro(db->writeCache(QStringLiteral("m2.catalog_config"), importCatalogJson()));
    }
    void TearDown() override
    {
        M4RepositoryTest::TearDown();
        qputenv("TMPDIR", previousTmp);
        ::umask(previousUmask);
    }

    // Without a name the payload has no original_filename, and the cache falls back to the id:
    // att-1 becomes att-1-att-1.
    static LocalMirrorRow attachmentRow(const QString &id, std::optional<QString> name,
                                        const QString &contentType = QStringLiteral("application/pdf"))
    {
        LocalMirrorRow attachment;
        attachment.table = QStringLiteral("attachments");
        attachment.id = id;
        attachment.payload.set(QStringLiteral("content_type"), contentType);
        if (name)
            attachment.payload.set(QStringLiteral("original_filename"), *name);
        return attachment;
    }

    QString cacheFolder() const { return QDir(dir.path()).filePath(QStringLiteral("attachment_cache/teacher-1")); }
    QString legacyFolder() const { return QDir(tmp.path()).filePath(QStringLiteral("norvash_attachments")); }

    // lstat() looks at the entry itself, so a link is not mistaken for the folder it leads to. A
    // path that can't be read gives 0, which matches none of the expected modes.
    static mode_t modeOf(const QString &path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    static uid_t ownerOf(const QString &path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
    }
    // A folder as another local user would prepare it: theirs (nobody's,
    // when the test may give it away) and open to all.
    static bool giveAway(const QString &path)
    {
        // Only root may give a folder away, so for other users this is false without an attempt.
        // Callers then leave the case out.
        return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
    }

    // chmod() is not subject to the umask, unlike the creation of a folder, which would stop at
    // 0755 here.
    static bool openToAll(const QString &path) { return ::chmod(QFile::encodeName(path).constData(), 0777) == 0; }

    static constexpr uid_t kNobody = 65534;
    QTemporaryDir tmp;
    QByteArray previousTmp;
    mode_t previousUmask = 0;
};

TEST_F(M4AttachmentCacheTest, DownloadsOnceIntoTheAccountsOwnerOnlyFolder)
{
    const QString folder = cacheFolder();
    EXPECT_EQ(M4Repository::_attachmentCacheDirectory(dir.path(), QStringLiteral("teacher-1")), folder);
    attachments.addStoredObject(QStringLiteral("att-1"), "PDF bytes");
    const QString path = drive(repository->cacheAttachment(attachmentRow(QStringLiteral("att-1"), std::nullopt)));
    EXPECT_EQ(path, QDir(folder).filePath(QStringLiteral("att-1-att-1")));
    EXPECT_EQ(fileBytes(path), QByteArray("PDF bytes"));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    // Served from the cache; an empty file is fetched again.
    drive(repository->cacheAttachment(attachmentRow(QStringLiteral("att-1"), std::nullopt)));
    EXPECT_EQ(attachments.callCount(fake::FakeAttachmentService::Call::download), 1);
    // Truncates the copy in place. An empty file must not count as a cached one, so the next call
    // downloads again and restores the owner-only mode too.
    QFile(path).resize(0);
    drive(repository->cacheAttachment(attachmentRow(QStringLiteral("att-1"), std::nullopt)));
    EXPECT_EQ(fileBytes(path), QByteArray("PDF bytes"));
    EXPECT_EQ(modeOf(path), mode_t(0600));

    // Names and ids become one segment each.
    attachments.addStoredObject(QStringLiteral("../x"), "escaped?");
    const QString escaped = drive(repository->cacheAttachment(attachmentRow(QStringLiteral("../x"), QStringLiteral("a/b\\c:d*.pdf"))));
    EXPECT_EQ(QFileInfo(escaped).absolutePath(), folder);
    // Separators and the characters : and * become underscores. The dots at the start of the id
    // may stay, because without a slash behind them they do not lead out of the folder.
    EXPECT_EQ(QFileInfo(escaped).fileName(), QStringLiteral(".._x-a_b_c_d_.pdf"));
    // A part made up of dots alone would name a folder, so it is replaced as a whole by a single
    // underscore.
    EXPECT_EQ(M4Repository::_attachmentCacheFileName(QStringLiteral(".."), QStringLiteral("...")), QStringLiteral("_-_"));
    const QString longName = M4Repository::_attachmentCacheFileName(QStringLiteral("a"), QString(300, QLatin1Char('n')) + QStringLiteral(".hwp"));
    // The id and the hyphen take two characters and the name is cut to 120. The cut spares the
    // extension, so 116 characters are left in front of .hwp.
    EXPECT_EQ(longName.size(), 2 + 120);
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".hwp")));

    // A failed download leaves no file.
    attachments.addStoredObject(QStringLiteral("att-2"), "x");
    attachments.scriptAnswer(fake::FakeAttachmentService::Call::download, 0, 403, QStringLiteral("AccessDenied"));
    try {
        drive(repository->cacheAttachment(attachmentRow(QStringLiteral("att-2"), QStringLiteral("b.pdf"))));
        ADD_FAILURE() << "the download was refused";
    } catch (const ApiException &error) {
        // The storage answers with AccessDenied, but callers see the code and the message of a
        // failed download.
        EXPECT_EQ(error.code(), QStringLiteral("presigned_get_failed"));
        EXPECT_EQ(error.message(), QStringLiteral("파일을 받지 못했어요."));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("att-2-b.pdf"))));

    M4Repository::clearAttachmentCache(dir.path());
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("attachment_cache"))));
    // Clearing once more with the folder already gone must pass without an error.
    M4Repository::clearAttachmentCache(dir.path());
}

TEST_F(M4AttachmentCacheTest, ADownloadOverTheImportLimitLeavesNoFile)
{
    // Replaces the catalog from SetUp with one that permits 1 MB, so that the limit can be tried
    // with small objects: 1048577 bytes are refused and 1048576 are kept.
    runCoro(db->writeCache(QStringLiteral("m2.catalog_config"), importCatalogJson(1)));
    attachments.addStoredObject(QStringLiteral("big"), QByteArray(1024 * 1024 + 1, 'b'));
    attachments.addStoredObject(QStringLiteral("fits"), QByteArray(1024 * 1024, 'f'));
    try {
        drive(repository->cacheAttachment(attachmentRow(QStringLiteral("big"), QStringLiteral("big.pdf"))));
        ADD_FAILURE() << "a download over the limit was kept";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.code(), QStringLiteral("file_too_large"));
    }
    // Hidden entries are listed as well, so a partial download left under a dotted name would show
    // up.
    EXPECT_EQ(QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    const QString fits = drive(repository->cacheAttachment(attachmentRow(QStringLiteral("fits"), QStringLiteral("fits.pdf"))));
    EXPECT_EQ(QFileInfo(fits).size(), 1024 * 1024);
}

TEST_F(M4AttachmentCacheTest, ACopyKeepsOnlyAnExtensionThePolicyAllowsForItsType)
{
    struct Case {
        QString name;
        QString contentType;
        QString cached;
    };
    // An extension stays if the policy allows it for the content type, in lower case: JPEG becomes
    // jpeg. Otherwise the type supplies one, so an .exe declared as a PDF ends in .pdf, and a type
    // the policy does not know gives .bin. A name without an extension gets none.
    const QList<Case> cases{
        {QStringLiteral("보고서.exe"), QStringLiteral("application/pdf"), QStringLiteral("보고서.pdf")},
        {QStringLiteral("photo.JPEG"), QStringLiteral("image/jpeg"), QStringLiteral("photo.jpeg")},
        {QStringLiteral("scan.jpg"), QStringLiteral("image/pjpeg"), QStringLiteral("scan.jpg")},
        {QStringLiteral("setup.exe"), QStringLiteral("application/x-msdownload"), QStringLiteral("setup.bin")},
        {QStringLiteral("메모"), QStringLiteral("text/plain"), QStringLiteral("메모")},
        {QStringLiteral(".exe"), QStringLiteral("image/png"), QStringLiteral(".png")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Each case has an id of its own, so none is answered with the copy of another.
        const QString id = QStringLiteral("att-%1").arg(++n);
        attachments.addStoredObject(id, "bytes");
        const QString path = drive(repository->cacheAttachment(attachmentRow(id, c.name, c.contentType)));
        EXPECT_EQ(QFileInfo(path).fileName(), id + QLatin1Char('-') + c.cached);
    }
}

TEST_F(M4AttachmentCacheTest, AFolderAnotherUserCouldHavePreparedIsNeverUsed)
{
    // The very name the cache gives att-1 when it has no filename. A cache that trusted the folder
    // would find this copy and return it without a download.
    const QString planted = QStringLiteral("att-1-att-1");
    const QString elsewhere = QDir(tmp.path()).filePath(QStringLiteral("elsewhere"));
    struct Case {
        const char *name;
        // Prepares the hostile folder with a planted copy; false when this
        // run cannot (giving a folder away needs root).
        std::function<bool()> prepare;
        // Whether the account's own folder is the hostile one (refused), or
        // the shared folder of earlier versions (ignored).
        bool refused;
    };
    // The content must not be empty, since an empty copy is fetched again anyway and would prove
    // nothing.
    const auto plant = [&](const QString &folder) {
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(planted));
        return file.open(QIODevice::WriteOnly) && file.write("planted") == 7;
    };
    const QList<Case> cases{
        {"the shared temporary folder, open to all",
         [&] { return plant(legacyFolder()) && openToAll(legacyFolder()); },
         false},
        {"the shared temporary folder, another user's",
         [&] { return plant(legacyFolder()) && giveAway(legacyFolder()); }, false},
        {"the account's folder, open to all",
         [&] { return plant(cacheFolder()) && openToAll(cacheFolder()); },
         true},
        {"the account's folder, another user's", [&] { return plant(cacheFolder()) && giveAway(cacheFolder()); }, true},
        {"the account's folder, a link", [&] {
             // Creates just the parent. The account's folder itself must not exist yet, or the
             // link could not take its place.
             QDir().mkpath(QFileInfo(cacheFolder()).absolutePath());
             return plant(elsewhere) && QFile::link(elsewhere, cacheFolder());
         }, true},
    };
    attachments.addStoredObject(QStringLiteral("att-1"), "PDF bytes");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, so that each one faces only the folder it has
        // prepared.
        QDir(legacyFolder()).removeRecursively();
        QDir(elsewhere).removeRecursively();
        QDir(QDir(dir.path()).filePath(QStringLiteral("attachment_cache"))).removeRecursively();
        if (!c.prepare()) {
            // Leaving a case out is acceptable for ordinary users only; root is able to prepare
            // them all.
            EXPECT_NE(::geteuid(), uid_t(0)) << "could not prepare the folder";
            continue;
        }
        const int downloads = attachments.callCount(fake::FakeAttachmentService::Call::download);
        try {
            const QString path = drive(repository->cacheAttachment(attachmentRow(QStringLiteral("att-1"), std::nullopt)));
            EXPECT_FALSE(c.refused) << "a hostile cache folder was used";
            EXPECT_EQ(path, QDir(cacheFolder()).filePath(planted));
            EXPECT_EQ(fileBytes(path), QByteArray("PDF bytes"));
            // Exactly one download shows that the planted copy was not taken for a cached one.
            EXPECT_EQ(attachments.callCount(fake::FakeAttachmentService::Call::download), downloads + 1);
            EXPECT_EQ(modeOf(cacheFolder()), mode_t(0700));
            EXPECT_EQ(modeOf(path), mode_t(0600));
        } catch (const StateException &) {
            EXPECT_TRUE(c.refused);
        }
        // In either outcome the planted file keeps its content: a folder that is not trusted is
        // not written to either. Through the link this reads the copy in the folder behind it.
        EXPECT_EQ(fileBytes(QDir(c.refused ? cacheFolder() : legacyFolder()).filePath(planted)), QByteArray("planted"));
        // A refusal comes before the request, so nothing is downloaded for a folder that can't be
        // used.
        EXPECT_EQ(attachments.callCount(fake::FakeAttachmentService::Call::download), downloads + (c.refused ? 0 : 1));
    }
    // Removes the link itself and not the folder it leads to.
    QFile::remove(cacheFolder());
}

TEST_F(M4AttachmentCacheTest, ClearingRemovesEveryAccountsCacheAndOnlyTheUsersOwnSharedFolder)
{
    // Two accounts' folders and the shared one, all created by the user running the test, so
    // clearing is entitled to remove the three of them.
    for (const QString &folder : {cacheFolder(), QDir(dir.path()).filePath(QStringLiteral("attachment_cache/teacher-2")),
                                  legacyFolder()})
        ASSERT_TRUE(QDir().mkpath(folder));
    M4Repository::clearAttachmentCache(dir.path());
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("attachment_cache"))));
    EXPECT_FALSE(QFileInfo::exists(legacyFolder()));

    // Another user's folder in the temporary directory is theirs to keep.
    ASSERT_TRUE(QDir().mkpath(legacyFolder()));
    // The checks above have run by now; without root only this second half is skipped.
    if (!giveAway(legacyFolder()))
        GTEST_SKIP() << "giving a folder to another user needs root";
    M4Repository::clearAttachmentCache(dir.path());
    EXPECT_TRUE(QFileInfo(legacyFolder()).isDir());
    // The owner is checked as well, so a folder that was removed and made anew would not pass for
    // the untouched one.
    EXPECT_EQ(ownerOf(legacyFolder()), kNobody);
}

} // namespace
} // namespace norvash::test
