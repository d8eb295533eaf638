// Uploading queued attachments: waiting for the record, the presigned upload,
// the back-off of temporary failures, permanent failures and the clean-up.
#include "AssetOutboxFixture.h"

#include <QSignalSpy>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;
using Call = fake::FakeAttachmentService::Call;

// Collects the outbox's warnings while it lives.
class WarningLog {
public:
    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
    // collects into a static list. That list outlives each log and is emptied here. While the log
    // lives, messages of other types are dropped, because the previous handler is not called.
    WarningLog()
    {
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                lines().append(text);
        });
    }
    // Puts the earlier handler back; otherwise warnings of later tests would still end in the
    // static list.
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

// Keeps the engine stopped by default, so a test decides when an upload may start: queued()
// prepares a row that has failed once as offline, and reconcileNow() switches the engine on and
// runs it.
class AssetOutboxUploadTest : public AssetOutboxTest {
protected:
    void SetUp() override
    {
        AssetOutboxTest::SetUp();
        addRecord(QStringLiteral("r1"));
        // Nothing runs until a test asks for it.
        status = SyncStatus::stopped;
    }

    // A queued attachment whose background reconcile has run (and, while the
    // engine is stopped, armed its first retry).
    QString queued(const QString &name = QStringLiteral("가정통신문.pdf"), qint64 size = 4096)
    {
        // Needs a stopped engine, since the wait is for the one failed attempt that leaves the row
        // at attempts 1. It also waits for the id to leave the reconciling set: a reconcile asked
        // for before that would be dropped as a duplicate.
        const QString id = enqueue(name, QStringLiteral("application/pdf"), QStringLiteral("r1"), 0, size);
        EXPECT_TRUE(waitUntil([&] {
            return rowOf(id)->attempts == 1 && !AssetOutboxTesting::isReconciling(*outbox, id);
        }));
        return id;
    }

    // Reconciles now, with the engine running, and gives the row afterwards.
    AssetOutboxRow reconcileNow(const QString &id)
    {
        // The status stays idle afterwards, so a test that calls queued() again first sets it back
        // to stopped. An unknown id gives a default row instead of reading an empty optional.
        status = SyncStatus::idle;
        runCoro(outbox->reconcile(id));
        return rowOf(id).value_or(AssetOutboxRow{});
    }

    QStringList callOrder() const
    {
        // Reduces the service's whole request log to upload steps. The PUT is told by its method
        // and the creation by its exact path; other requests, such as those for a download
        // address, are left out.
        QStringList out;
        for (const fake::FakeRequest &request : service.requests()) {
            if (request.method == "PUT")
                out.append(QStringLiteral("put"));
            else if (request.path == QLatin1String("/attachments"))
                out.append(QStringLiteral("create"));
            else if (request.path.endsWith(QLatin1String("/complete")))
                out.append(QStringLiteral("complete"));
        }
        return out;
    }
};

TEST_F(AssetOutboxUploadTest, AnUnsyncedRecordWaitsThenTheUploadCarriesOnlyTheServiceHeaders)
{
    // Overrides the stopped engine of SetUp, so the background reconcile started by the enqueue
    // gets as far as a sync pass. That pass leaves the record unmarked, and the attempt ends as
    // record_not_synced rather than offline.
    status = SyncStatus::idle;
    passesSyncRecords = false;
    attachments.setUploadHeaders({{QStringLiteral("Content-Type"), QStringLiteral("binary/octet-stream")},
                                  {QStringLiteral("x-amz-meta-owner"), QStringLiteral("teacher-1")}});
    const QString id = enqueue(QStringLiteral("가정통신문.pdf"), QStringLiteral("application/pdf"), QStringLiteral("r1"), 3, 5000);
    ASSERT_TRUE(waitUntil([&] { return rowOf(id)->attempts == 1; }));
    AssetOutboxRow row = *rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("queued"));
    EXPECT_EQ(row.lastError, QStringLiteral("record_not_synced"));
    EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 1);
    EXPECT_TRUE(callOrder().isEmpty());

    // A pass pushes the record; the retry 2 seconds later uploads.
    passesSyncRecords = true;
    // Reads the stored state at each change signal, so the list shows that "uploading" was written
    // to the database before "done", with no other change between.
    QStringList states;
    QObject::connect(outbox.get(), &AssetOutboxService::changed, [&] { states.append(rowOf(id)->state); });
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return rowOf(id)->state == QLatin1String("done"); }));
    row = *rowOf(id);
    EXPECT_FALSE(row.lastError);
    EXPECT_EQ(states, QStringList({QStringLiteral("uploading"), QStringLiteral("done")}));
    EXPECT_EQ(callOrder(), QStringList({QStringLiteral("create"), QStringLiteral("put"), QStringLiteral("complete")}));
    // The finished upload asks for one more sync through syncIfIdle, which the fixture counts
    // apart from the passes of syncNow.
    EXPECT_EQ(idlePasses, 1);

    const auto creations = service.requestsTo(QStringLiteral("/attachments"));
    ASSERT_EQ(creations.size(), 1);
    // The row's id is also the attachment's id at the service. Size 5000 and ord 3 are the values
    // given to the enqueue, and the digest is the one stored in the row.
    EXPECT_EQ(creations[0].json(), (Json{{"id", json::toStd(id)},
                                         {"record_id", "r1"},
                                         {"kind", "image"},
                                         {"content_type", "application/pdf"},
                                         {"size_bytes", 5000},
                                         {"sha256", json::toStd(row.sha256)},
                                         {"original_filename", "가정통신문.pdf"},
                                         {"ord", 3}}));
    const fake::FakeAttachmentService::Attachment *stored = attachments.find(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->completed);
    EXPECT_EQ(stored->object, fileBytes(row.localPath));
    // The PUT goes to a presigned address, so the client's own session and request headers must
    // not travel with it.
    EXPECT_FALSE(stored->putHeaders.contains("authorization"));
    EXPECT_FALSE(stored->putHeaders.contains("x-request-id"));
    // The content type comes from the headers the service handed out, not from the row, whose type
    // is application/pdf.
    EXPECT_EQ(stored->putHeaders.value("content-type"), QByteArray("binary/octet-stream"));
    EXPECT_EQ(stored->putHeaders.value("content-length"), QByteArray("5000"));
    EXPECT_EQ(stored->putHeaders.value("x-amz-meta-owner"), QByteArray("teacher-1"));
    EXPECT_EQ(stored->putHeaders.value("x-amz-checksum-sha256"), row.sha256.toLatin1());
}

TEST_F(AssetOutboxUploadTest, WhileOfflineRetriesBackOffToEveryMinute)
{
    // The row starts at attempts 1 with its first timer armed, so the first delay to expect is 2
    // seconds.
    const QString id = queued();
    EXPECT_EQ(rowOf(id)->lastError, QStringLiteral("offline"));
    // Attempt n waits 2^n seconds, at most 60.
    qint64 attempts = 1;
    // Attempts 1 to 5 wait 2, 4, 8, 16 and 32 seconds. Attempt 6 would wait 64 and is held to 60,
    // and attempt 7 shows that the limit stays.
    for (const auto delay : {2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
        // Stops one millisecond short and lets pending work run, so a timer that fires early would
        // show in the attempts. The last millisecond then has to trigger the retry.
        clock.advance(delay - 1ms);
        settle();
        ASSERT_EQ(rowOf(id)->attempts, attempts) << delay.count();
        clock.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return rowOf(id)->attempts == attempts + 1; })) << delay.count();
        ++attempts;
        EXPECT_EQ(rowOf(id)->state, QStringLiteral("queued"));
        // Each retry replaces the attachment's timer; a second one would make the attempts grow
        // faster than the back-off allows.
        EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 1);
    }
    // Reconciles asked for directly do not get round the engine's state: each of these also ends
    // as offline, without starting a sync pass or sending a request.
    for (const SyncStatus offline : {SyncStatus::offline, SyncStatus::error, SyncStatus::initialSyncFailed}) {
        status = offline;
        runCoro(outbox->reconcile(id));
        EXPECT_EQ(rowOf(id)->lastError, QStringLiteral("offline"));
    }
    EXPECT_EQ(syncPasses, 0);
    EXPECT_TRUE(callOrder().isEmpty());
}

TEST_F(AssetOutboxUploadTest, TemporaryFailuresRequeueWithATimer)
{
    struct Case {
        Call call;
        int status;
        QString code;
    };
    // None of these answers carries a retryable flag. A code the outbox does not know, such as the
    // last one, counts as temporary, and so does a 403 from the upload address.
    const QList<Case> cases{
        {Call::put, 403, QStringLiteral("AccessDenied")},
        {Call::put, 500, QString()},
        {Call::create, 500, QStringLiteral("internal_error")},
        {Call::complete, 503, QStringLiteral("unavailable")},
        {Call::create, 409, QStringLiteral("some_new_code")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.code.toStdString());
        // Drops the answer scripted for the previous case, which could otherwise hit this one at
        // another step.
        attachments.clearScripts();
        attachments.scriptAnswer(c.call, 0, c.status, c.code);
        const QString id = queued();
        const AssetOutboxRow row = reconcileNow(id);
        EXPECT_EQ(row.state, QStringLiteral("queued"));
        EXPECT_EQ(row.lastError, QStringLiteral("upload_failed"));
        // One attempt was the offline one inside queued(), the other is the scripted failure.
        EXPECT_EQ(row.attempts, 2);
        EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 1);
        // Both steps prepare the next case: queued() relies on a stopped engine, and a new outbox
        // starts without the old one's timer, so the expected count of 1 belongs to the new row
        // alone. The old row stays queued in the database.
        status = SyncStatus::stopped;
        makeOutbox();
    }
}

TEST_F(AssetOutboxUploadTest, OneChecksumMismatchRenewsTheDigestASecondOneFails)
{
    // With the digest check on the PUT switched off, the stale digest is noticed only at the
    // completion, which is the step whose mismatch makes the outbox renew it.
    attachments.setCheckPutDigest(false);
    const QString id = queued();
    const AssetOutboxRow before = *rowOf(id);
    // The stored digest and length went stale.
    setRow(id, QStringLiteral("sha256"), QStringLiteral("c3RhbGU="));
    // One reconcile covers both rounds. The first sends the stale digest and is refused at
    // completion; the outbox then takes the digest afresh from the managed copy and goes through
    // create, put and complete again. Attempts go from 1 to 2, not to 3.
    AssetOutboxRow row = reconcileNow(id);
    EXPECT_EQ(row.state, QStringLiteral("done"));
    EXPECT_EQ(row.sha256, before.sha256);
    EXPECT_EQ(row.sizeBytes, before.sizeBytes);
    EXPECT_EQ(row.attempts, before.attempts + 1);
    EXPECT_EQ(callOrder(), QStringList({QStringLiteral("create"), QStringLiteral("put"), QStringLiteral("complete"),
                                        QStringLiteral("create"), QStringLiteral("put"), QStringLiteral("complete")}));
    // Index 1 is the second creation, which has to carry the renewed digest and not the stale one.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/attachments")).at(1).json()["sha256"], json::toStd(before.sha256));

    // This time the stored digest is right and the refusal is scripted, so renewing it cannot
    // help. The row must end as failed instead of going round again.
    attachments.scriptAnswer(Call::complete, 0, 409, QStringLiteral("checksum_mismatch"));
    status = SyncStatus::stopped;
    const QString second = queued();
    row = reconcileNow(second);
    EXPECT_EQ(row.state, QStringLiteral("failed"));
    EXPECT_EQ(row.lastError, QStringLiteral("checksum_mismatch"));
    EXPECT_EQ(row.attempts, 2);
    EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 0);
}

TEST_F(AssetOutboxUploadTest, PermanentAndNotRetryableErrorsFailTheAttachment)
{
    struct Case {
        int status;
        QString code;
        std::optional<bool> retryable;
        QString expected;
    };
    QList<Case> cases;
    // These codes come without a retryable flag, so the code alone decides, and it is stored
    // unchanged as the row's last error.
    for (const char *code : {"type_not_allowed", "file_too_large", "record_invalid", "attachment_invalid",
                             "too_many_attachments", "pdf_too_many_pages", "hwp_unreadable", "hwp_no_text",
                             "doc_text_too_long"})
        cases.append({422, QString::fromLatin1(code), std::nullopt, QString::fromLatin1(code)});
    // Not retryable fails whatever the code; a retryable permanent code still fails.
    cases.append({403, QStringLiteral("quota_exceeded"), false, QStringLiteral("quota_exceeded")});
    // Without a code the last error falls back to upload_failed, the same text a temporary failure
    // stores. Only the state, failed or queued, tells the two apart.
    cases.append({400, QString(), false, QStringLiteral("upload_failed")});
    cases.append({422, QStringLiteral("hwp_no_text"), true, QStringLiteral("hwp_no_text")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        attachments.clearScripts();
        attachments.scriptAnswer(Call::create, 0, c.status, c.code, c.retryable);
        const QString id = queued();
        const AssetOutboxRow row = reconcileNow(id);
        EXPECT_EQ(row.state, QStringLiteral("failed"));
        EXPECT_EQ(row.lastError, c.expected);
        // queued() had armed a timer for the offline attempt, so zero means the failure also
        // removed that one. All cases share one outbox, which makes a timer left by an earlier
        // case show here too.
        EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 0);
        status = SyncStatus::stopped;
    }
}

// A quit between the service's confirmation and the row's "done" leaves the
// row uploading; the service then refuses a second creation. The next outbox
// finishes the row when the service holds the file, and fails it otherwise.
TEST_F(AssetOutboxUploadTest, AnUploadCompletedBeforeAQuitEndsDoneWhenTheServiceHoldsTheFile)
{
    struct Case {
        const char *name;
        bool downloadRefused;
        QString state;
        std::optional<QString> lastError;
    };
    const Case cases[] = {
        {"the service gives a download address", false, QStringLiteral("done"), std::nullopt},
        {"the service answers 404 for it", true, QStringLiteral("failed"), QStringLiteral("attachment_invalid")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        attachments.clearScripts();
        status = SyncStatus::stopped;
        const QString id = queued();
        ASSERT_EQ(reconcileNow(id).state, QStringLiteral("done"));
        ASSERT_TRUE(attachments.find(id)->completed);
        // Rebuilds what a quit leaves behind: the service holds a completed attachment while the
        // row still says uploading. Writing the column directly goes past the outbox, which would
        // not take a finished row back.
        setRow(id, QStringLiteral("state"), QStringLiteral("uploading"));
        if (c.downloadRefused)
            attachments.scriptAnswer(Call::downloadUrl, 0, 404, QStringLiteral("attachment_not_found"));

        // Stands for the next start of the application, with empty timers and reconciling set over
        // the same database and files.
        makeOutbox();
        // The first upload has already raised this counter, so only the difference counts: 1 when
        // the row ends done, 0 when it fails.
        const int idleBefore = idlePasses;
        status = SyncStatus::idle;
        runCoro(outbox->reconcileAll());
        const AssetOutboxRow row = *rowOf(id);
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.lastError, c.lastError);
        // The managed copy stays, as after any upload.
        EXPECT_TRUE(QFileInfo::exists(row.localPath));
        EXPECT_EQ(idlePasses - idleBefore, c.downloadRefused ? 0 : 1);
        EXPECT_EQ(service.requestsTo(QStringLiteral("/attachments/%1/download").arg(id)).size(), 1);
    }
}

TEST_F(AssetOutboxUploadTest, AMissingCopyFailsAndFinishedOrUnknownAttachmentsStayAsTheyAre)
{
    const QString id = queued();
    // Removes the outbox's own copy, not the picked source. The row fails before any request is
    // sent, so the service never hears of the attachment.
    ASSERT_TRUE(QFile::remove(rowOf(id)->localPath));
    AssetOutboxRow row = reconcileNow(id);
    EXPECT_EQ(row.state, QStringLiteral("failed"));
    EXPECT_EQ(row.lastError, QStringLiteral("source_missing"));
    EXPECT_TRUE(callOrder().isEmpty());

    status = SyncStatus::stopped;
    const QString done = queued();
    setRow(done, QStringLiteral("state"), QStringLiteral("done"));
    const AssetOutboxRow doneBefore = *rowOf(done);
    const AssetOutboxRow failedBefore = *rowOf(id);
    const int passes = syncPasses;
    const int changesBefore = changes;
    // reconcileNow() sets the engine to idle, so it is the state of the row, or its absence, that
    // stops the work. The unchanged counters show that this is decided before a sync pass starts
    // and that no change is signalled.
    for (const QString &target : {done, id, QStringLiteral("no-such-id")})
        reconcileNow(target);
    EXPECT_EQ(*rowOf(done), doneBefore);
    EXPECT_EQ(*rowOf(id), failedBefore);
    EXPECT_EQ(syncPasses, passes);
    EXPECT_EQ(changes, changesBefore);
    EXPECT_TRUE(callOrder().isEmpty());
}

TEST_F(AssetOutboxUploadTest, OneReconcilePerAttachmentAndAllPendingOnesSideBySide)
{
    const QString first = queued(QStringLiteral("1.pdf"));
    const QString second = queued(QStringLiteral("2.pdf"));
    const QString third = queued(QStringLiteral("3.pdf"));
    // A row left in uploading counts as pending like a queued one, so reconcileAll() has to pick
    // it up as well.
    setRow(third, QStringLiteral("state"), QStringLiteral("uploading"));
    status = SyncStatus::idle;
    // The three creations must wait at the service at the same time.
    service.holdAnswersUntilWaiting(3);
    // A QCoro task starts running when it is called, so the id is in the reconciling set before
    // the next line. The task cannot finish yet, because the service holds its answer until three
    // requests are waiting.
    auto running = outbox->reconcile(first);
    // A second request for the same attachment meanwhile is dropped.
    runCoro(outbox->reconcile(first));
    EXPECT_TRUE(AssetOutboxTesting::isReconciling(*outbox, first));
    // Leaves out the first attachment, which is already running, and starts the other two. Their
    // creations bring the waiting requests to three and release all the answers; run one after
    // another, they would never get there.
    runCoro(outbox->reconcileAll());
    runCoro(std::move(running));
    for (const QString &id : {first, second, third})
        EXPECT_EQ(rowOf(id)->state, QStringLiteral("done"));
    // Three creations for three attachments: neither the dropped request nor reconcileAll()
    // created the first one twice.
    EXPECT_EQ(attachments.callCount(Call::create), 3);
    EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 0);
}

TEST_F(AssetOutboxUploadTest, ADatabaseFailureInsideAReconcileIsLoggedWithoutARetry)
{
    WarningLog log;
    status = SyncStatus::idle;
    passesSyncRecords = false;
    // Matches only updates of the outbox table with its name in quotes, so the insert made by the
    // enqueue still succeeds. Since the record stays unsynchronised, the reconcile must write its
    // failed attempt to the row, and that write is what breaks.
    failWhen = [](const QString &sql) { return sql.startsWith(QLatin1String("UPDATE \"asset_outbox_rows\"")); };
    const QString id = enqueue(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
    ASSERT_TRUE(waitUntil([&] { return !WarningLog::lines().isEmpty(); }));
    failWhen = nullptr;
    EXPECT_TRUE(WarningLog::lines().first().startsWith(QStringLiteral("Asset reconciliation failed for ") + id + QStringLiteral(": ")))
        << qPrintable(WarningLog::lines().first());
    EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 0);
    EXPECT_EQ(clock.activeTimerCount(), 0);
    // The id must leave the set even when the reconcile ends in an exception. If it stayed, later
    // requests for this attachment would be dropped as duplicates and TearDown would wait its full
    // five seconds.
    EXPECT_FALSE(AssetOutboxTesting::isReconciling(*outbox, id));
}

TEST_F(AssetOutboxUploadTest, DisposeCancelsEveryTimerAndSilencesTheOutbox)
{
    const QString first = queued(QStringLiteral("1.pdf"));
    queued(QStringLiteral("2.pdf"));
    EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 2);
    int changesAfter = 0;
    QObject::connect(outbox.get(), &AssetOutboxService::changed, [&] { ++changesAfter; });
    outbox->dispose();
    EXPECT_EQ(AssetOutboxTesting::retryTimerCount(*outbox), 0);
    // Asks the clock as well as the outbox: a timer forgotten by the outbox but still armed would
    // fire later.
    EXPECT_EQ(clock.activeTimerCount(), 0);
    // With the engine idle again, only the disposal can hold the work back. Ten minutes is well
    // past the longest back-off of 60 seconds, so a surviving timer would have fired.
    status = SyncStatus::idle;
    clock.advance(10min);
    settle();
    runCoro(outbox->reconcile(first));
    runCoro(outbox->reconcileAll());
    EXPECT_EQ(rowOf(first)->attempts, 1);
    EXPECT_EQ(changesAfter, 0);
    EXPECT_EQ(syncPasses, 0);
    EXPECT_TRUE(callOrder().isEmpty());
}

// Writes files and rows directly instead of enqueuing, so that a test can choose a file's age and
// the exact spelling of its path.
class AssetOutboxCleanupTest : public AssetOutboxTest {
protected:
    QString managedFile(const QString &name, qint64 ageSeconds)
    {
        const QString path = QDir(outbox->_assetsDirectory()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
        // Flushing comes before the time is set, because a buffered write reaching the disk later
        // would replace the modification time. The age is counted from the virtual clock.
        file.flush();
        EXPECT_TRUE(file.setFileTime(clock.now().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        return path;
    }

    void referTo(const QString &id, const QString &path)
    {
        exec("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes, content_type, "
             "original_filename, ord, state, created_at) VALUES (?, 'r1', 'image', ?, 'x', 5, 'image/png', 'a.png', 0, "
             "'done', 0)",
             {id, path});
    }
};

TEST_F(AssetOutboxCleanupTest, OnlyOldUnreferencedPlainFilesGo)
{
    addRecord(QStringLiteral("r1"));
    // Nothing has been enqueued yet, so there is nothing to collect and the answer is 0, not a
    // failure.
    EXPECT_EQ(runCoro(outbox->garbageCollectManagedFiles()), 0);
    const QString folder = outbox->_assetsDirectory();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Neither this file nor the next has a row, so age alone decides: 5 minutes is kept and 11
    // minutes goes, which puts the limit between them.
    const QString recent = managedFile(QStringLiteral("recent.png"), 5 * 60);
    const QString old = managedFile(QStringLiteral("old.png"), 11 * 60);
    const QString referenced = managedFile(QStringLiteral("kept.png"), 24 * 3600);
    referTo(QStringLiteral("a1"), referenced);
    // The same file written differently in the row is still the same file.
    const QString spelled = managedFile(QStringLiteral("spelled.png"), 24 * 3600);
    // This path leaves the folder, enters it again by name and passes through a dot, so it
    // resolves to spelled.png in the folder. Comparing the raw strings would find no reference and
    // delete the file.
    referTo(QStringLiteral("a2"), folder + QStringLiteral("/../") + QFileInfo(folder).fileName() + QStringLiteral("/./spelled.png"));
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("sub")));
    const QString outside = QDir(dir.path()).filePath(QStringLiteral("outside.png"));
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The link sits among the managed files but points outside them. Neither the link nor its
    // target may go.
    const QString link = QDir(folder).filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(outside, link));

    EXPECT_EQ(runCoro(outbox->garbageCollectManagedFiles()), 1);
    EXPECT_FALSE(QFileInfo::exists(old));
    for (const QString &path : {recent, referenced, spelled, outside, QDir(folder).filePath(QStringLiteral("sub"))})
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // A second run finds nothing more, so the files that were kept stay kept.
    EXPECT_EQ(runCoro(outbox->garbageCollectManagedFiles()), 0);
}

} // namespace
} // namespace norvash::test
