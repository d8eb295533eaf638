/*
 * Runs recording reconciles against a fake service and checks how outbox rows move from waiting
 * for their session to being accepted, handed to the phone, or failed. A test adds a row, scripts
 * the answers that should differ from the fake's normal ones, runs the reconcile, and then
 * compares the stored row, the requests the service logged and the files on disk. Scripts must be
 * set before the reconcile that meets them, because an answer is picked by the number of the call.
 * The fixture's database, clock, service and pipeline are shared by the helpers and the test
 * bodies, so request logs and counters are cleared where a second pass is measured alone.
 */
#include "RecordingPipelineFixture.h"

#include "stt/SttTranscript.h"
#include "support/ScopedConnection.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

// Gives the digest as Base64, not hex, so the 32 bytes become 44 characters. The row's sha256 and
// the x-amz-checksum-sha256 upload header are compared in this form.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
}

// A file that cannot be opened gives an empty array, the same result as an empty file, so a caller
// that needs to tell them apart must check existence itself.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RecordingReconcileTest : public RecordingPipelineTest {
protected:
    // The method must match exactly but the path only has to contain the given part, so
    // "/recording" also finds the longer paths that contain it. The result keeps the order in
    // which the service logged the requests.
    QList<fake::FakeRequest> requestsWith(const QByteArray &method, const QString &pathPart) const
    {
        QList<fake::FakeRequest> out;
        for (const fake::FakeRequest &request : service.requests()) {
            if (request.method == method && request.path.contains(pathPart))
                out.append(request);
        }
        return out;
    }

    // The order of the recording calls the service received, as short names.
    QStringList callOrder() const
    {
        QStringList out;
        for (const fake::FakeRequest &request : service.requests()) {
            // The method is tested before the path, so a PUT counts as "put" whatever address it
            // went to. Requests that fit no branch, such as status polls, are left out, which lets
            // the expected lists name only the steps of the upload.
            if (request.method == "PUT")
                out.append(QStringLiteral("put"));
            else if (request.path.endsWith(QLatin1String("/recording")))
                out.append(QStringLiteral("create"));
            else if (request.path.endsWith(QLatin1String("/uploaded")))
                out.append(QStringLiteral("announce"));
            else if (request.path.endsWith(QLatin1String("/relay-ready")))
                out.append(QStringLiteral("relay"));
            else if (request.path.endsWith(QLatin1String("/cancel")))
                out.append(QStringLiteral("cancel"));
        }
        return out;
    }

    // The row's state and last error as stored now, read on a connection of
    // the test's own without the event loop (for use inside a service call).
    QPair<QString, QString> peek(const QString &id)
    {
        // Stays a pair of empty strings when the database does not open or the row does not exist.
        // A NULL last_error reads as an empty string too.
        QPair<QString, QString> out;
        {
            // The connection and its query live in this inner block because Qt requires every
            // QSqlDatabase and QSqlQuery on a connection to be gone before removeDatabase is
            // called for it. The fixed name "peek" can be registered again on the next call only
            // because it is removed each time.
            QSqlDatabase peekDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            peekDb.setDatabaseName(db->filePath());
            if (peekDb.open()) {
                QSqlQuery query(peekDb);
                query.prepare(QStringLiteral("SELECT state, last_error FROM recording_outbox_rows WHERE id = ?"));
                query.addBindValue(id);
                if (query.exec() && query.next())
                    out = {query.value(0).toString(), query.value(1).toString()};
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        return out;
    }
};

// The plain path without errors: one reconcile takes a direct row through create, put and
// announce, and the service's view of the recording is compared with the row's at the end.
TEST_F(RecordingReconcileTest, DirectRecordingIsCreatedUploadedAndAnnounced)
{
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    const QString path = rowOf(id).filePath;
    QStringList statesAtCalls;
    // Reads the stored state at the moment each request arrives. This proves that the row is
    // written before the call it describes, so a crash during a call would leave a row that tells
    // which step was under way.
    const test::ScopedConnection listening(QObject::connect(&service, &fake::FakeService::requestReceived, &service, [&](const QString &, const QString &) {
        statesAtCalls.append(peek(id).first);
    }));
    QSignalSpy changed(pipeline.get(), &RecordingPipelineCoordinator::changed);

    runCoro(pipeline->reconcile(id));

    EXPECT_EQ(callOrder(), (QStringList{QStringLiteral("create"), QStringLiteral("put"), QStringLiteral("announce")}));
    // The accepted recording's first status poll follows the announcement.
    EXPECT_EQ(statesAtCalls, (QStringList{QStringLiteral("creating"), QStringLiteral("pending_upload"),
                                          QStringLiteral("uploaded"), QStringLiteral("processing")}));
    EXPECT_EQ(syncPasses, 1);
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("processing"));
    EXPECT_FALSE(row.lastError.has_value());
    EXPECT_EQ(row.recordingId, QStringLiteral("rec-1"));
    EXPECT_EQ(row.sha256, sha256Of(fileBytes(path)));
    // The fake's upload address is valid for 3600 seconds from the test clock, so the stored
    // expiry can be compared exactly.
    EXPECT_EQ(row.presignExpiresAt, clock.now().toUTC().addSecs(3600));
    EXPECT_EQ(row.uploadHeaders, Json({{"x-amz-checksum-sha256", row.sha256->toStdString()}}));
    // A lower bound, since only the progress through the states has to be signalled; further
    // signals do no harm.
    EXPECT_GE(changed.count(), 3);

    const Json create = requestsWith("POST", QStringLiteral("/recording")).first().json();
    // The whole object is compared, so an additional key would fail the test. In particular a
    // direct recording must not send transcribe_on, which the relayed one does.
    EXPECT_EQ(create, Json({{"original_duration_seconds", 42}, {"uploaded_duration_seconds", 42},
                            {"ext", "m4a"}, {"sha256", row.sha256->toStdString()}}));
    const fake::FakeRecordingService::Recording stored = recordings.recordings().first();
    EXPECT_TRUE(stored.announced);
    // The checksum of the bytes that arrived must equal the one given at creation, so this fails
    // if the file is changed or cut between hashing and sending.
    EXPECT_EQ(stored.objectSha256, stored.sha256);
    EXPECT_EQ(stored.objectContentType, QByteArray("audio/mp4"));
    EXPECT_EQ(recordings.acceptedAnnouncements(QStringLiteral("session-1")), 1);
    EXPECT_TRUE(QFile::exists(path)) << "a direct recording keeps its audio";
}

// The relay path ends differently from the direct one: the last call is relay instead of announce,
// the local audio is deleted and the row waits in awaiting_phone.
TEST_F(RecordingReconcileTest, RelayedRecordingIsHandedToThePhone)
{
    const QString id = addWaitingRow(QStringLiteral("session-1"), true);
    const QString path = rowOf(id).filePath;
    // The bytes are read before the reconcile because the file is gone afterwards, and the
    // uploaded body still has to be compared with them.
    const QByteArray bytes = fileBytes(path);
    QSignalSpy events(pipeline.get(), &RecordingPipelineCoordinator::jobEvents);

    runCoro(pipeline->reconcile(id));

    EXPECT_EQ(callOrder(), (QStringList{QStringLiteral("create"), QStringLiteral("put"), QStringLiteral("relay")}));
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("awaiting_phone"));
    // The upload address and its expiry are cleared once the upload is handed over, while the
    // headers stay because they carry the _phone_relay marker.
    EXPECT_FALSE(row.uploadUrl.has_value());
    EXPECT_FALSE(row.presignExpiresAt.has_value());
    ASSERT_TRUE(row.uploadHeaders.has_value());
    EXPECT_EQ(row.uploadHeaders->begin().key(), "_phone_relay") << "the marker comes first";
    EXPECT_FALSE(QFile::exists(path));
    // Asserted before first() is used below, which needs a non-empty list.
    ASSERT_EQ(events.count(), 1);
    const auto event = events.first().first().value<PipelineJobEvent>();
    EXPECT_EQ(event, (PipelineJobEvent{QStringLiteral("phone_relay_ready"), QStringLiteral("session-1")}));

    const Json create = requestsWith("POST", QStringLiteral("/recording")).first().json();
    EXPECT_EQ(create.value("transcribe_on", ""), "phone");
    const fake::FakeRequest put = requestsWith("PUT", QStringLiteral("/fake-storage/")).first();
    // The storage address carries its own permission, so the account's Authorization header must
    // stay out of the PUT. The last check of this test shows that the create call does send it.
    EXPECT_FALSE(put.hasHeader("Authorization"));
    // Keys beginning with an underscore are the row's own marks, kept in the same object as the
    // real upload headers. They have to be filtered out before the request is built.
    for (auto it = put.headers.cbegin(); it != put.headers.cend(); ++it)
        EXPECT_FALSE(it.key().startsWith('_')) << it.key().constData();
    EXPECT_EQ(put.header("Content-Length").toLongLong(), bytes.size());
    EXPECT_EQ(put.body, bytes);
    EXPECT_TRUE(requestsWith("POST", QStringLiteral("/recording")).first().hasHeader("Authorization"));
}

// Uses a relayed row because that is the kind whose audio is deleted after the upload; a direct
// row keeps its file anyway and would prove nothing here.
TEST_F(RecordingReconcileTest, AudioOutsideTheManagedFoldersIsNeverDeleted)
{
    const QString id = addWaitingRow(QStringLiteral("session-1"), true);
    const QString outside = QDir(dir.path()).filePath(QStringLiteral("Downloads/call.m4a"));
    QDir().mkpath(QFileInfo(outside).path());
    ASSERT_TRUE(QFile::copy(rowOf(id).filePath, outside));
    // The path is changed in the table directly, after the copy was made from the row's first
    // path. From then on the row points to a file outside the fixture's audio folder.
    runCoro(db->runStatement(QStringLiteral("UPDATE recording_outbox_rows SET file_path = ? WHERE id = ?"), {outside, id}));

    runCoro(pipeline->reconcile(id));

    EXPECT_EQ(rowOf(id).state, QStringLiteral("awaiting_phone"));
    EXPECT_TRUE(QFile::exists(outside));
}

// One answer the fake gives in place of its normal one, as HTTP status and error code.
struct ScriptedAnswer {
    Call call;
    // Counts calls of this kind from 1. The value 0 scripts every one of them, which the "twice"
    // cases use to meet the same refusal again on the second try.
    int nth;
    int status;
    const char *code;
};

// What one reconcile must leave behind when the service gives the scripted answers: the stored row
// first, then how many calls of each kind it took.
struct AnswerCase {
    const char *label;
    std::vector<ScriptedAnswer> answers;
    const char *state;
    const char *lastError; // null: none
    // Counts the tries used up. Answers that end the matter or show the recording already accepted
    // leave it at 0, and so does a changed engine; a lost object or a server error adds 1.
    qint64 attempts;
    // Kept apart from attempts because a checksum mismatch is retried just once, however many
    // attempts remain.
    qint64 checksumRetries;
    int announceCalls;
    int cancelCalls;
    int forcedRefreshes;
};

TEST_F(RecordingReconcileTest, ServiceAnswersDecideTheNextState)
{
    // Take "checksum_mismatch twice": the first announcement is refused, so the recording is
    // cancelled, both counters go to 1, and it is created, uploaded and announced again. The
    // second refusal fails the row without another cancel, hence 2 announcements and 1 cancel. A
    // changed engine instead repeats only the announcement after one forced refresh. A 500, or a
    // 409 with an unknown code, leaves the row at its step with pipeline_failed for a later
    // reconcile.
    const std::vector<AnswerCase> cases = {
        {"create 404 session_not_synced", {{Call::create, 1, 404, "session_not_synced"}}, "processing", nullptr, 1, 0, 1, 0, 0},
        {"announce 409 object_changed", {{Call::announce, 1, 409, "object_changed"}}, "processing", nullptr, 1, 0, 2, 1, 0},
        {"announce 409 etag_missing", {{Call::announce, 1, 409, "etag_missing"}}, "processing", nullptr, 1, 0, 2, 1, 0},
        {"create 409 recording_started", {{Call::create, 1, 409, "recording_started"}}, "processing", nullptr, 0, 0, 0, 0, 0},
        {"announce 409 session_already_charged", {{Call::announce, 1, 409, "session_already_charged"}}, "processing", nullptr, 0, 0, 1, 0, 0},
        {"announce 409 upload_state_invalid", {{Call::announce, 1, 409, "upload_state_invalid"}}, "processing", nullptr, 0, 0, 1, 0, 0},
        {"create 402 quota_exhausted", {{Call::create, 1, 402, "quota_exhausted"}}, "failed", "quota_exhausted", 0, 0, 0, 0, 0},
        {"announce 402 quota_exhausted", {{Call::announce, 1, 402, "quota_exhausted"}}, "failed", "late_quota_exhausted", 0, 0, 1, 0, 0},
        {"announce 409 checksum_mismatch once", {{Call::announce, 1, 409, "checksum_mismatch"}}, "processing", nullptr, 1, 1, 2, 1, 0},
        {"announce 409 checksum_mismatch twice", {{Call::announce, 0, 409, "checksum_mismatch"}}, "failed", "checksum_mismatch", 1, 1, 2, 1, 0},
        {"announce 409 stt_engine_changed once", {{Call::announce, 1, 409, "stt_engine_changed"}}, "processing", nullptr, 0, 0, 2, 0, 1},
        {"announce 409 stt_engine_changed twice", {{Call::announce, 0, 409, "stt_engine_changed"}}, "failed", "pipeline_failed", 0, 0, 2, 0, 1},
        {"cancel answered already_charged", {{Call::announce, 1, 409, "object_changed"}, {Call::cancel, 1, 409, "already_charged"}}, "processing", nullptr, 0, 0, 1, 1, 0},
        {"announce 422 invalid_transcript", {{Call::announce, 1, 422, "invalid_transcript"}}, "failed", "stt_failed", 0, 0, 1, 0, 0},
        {"announce 400 duration_too_long", {{Call::announce, 1, 400, "duration_too_long"}}, "failed", "duration_too_long", 0, 0, 1, 0, 0},
        {"create 413 x", {{Call::create, 1, 413, "x"}}, "failed", "pipeline_request_rejected", 0, 0, 0, 0, 0},
        {"create 422 format_invalid", {{Call::create, 1, 422, "format_invalid"}}, "failed", "format_invalid", 0, 0, 0, 0, 0},
        {"create 500", {{Call::create, 1, 500, "internal"}}, "creating", "pipeline_failed", 1, 0, 0, 0, 0},
        {"announce 500", {{Call::announce, 1, 500, "internal"}}, "uploaded", "pipeline_failed", 1, 0, 1, 0, 0},
        {"announce 409 other", {{Call::announce, 1, 409, "something_else"}}, "uploaded", "pipeline_failed", 1, 0, 1, 0, 0},
    };
    int n = 0;
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Answers are chosen by call number, so every case starts by resetting the fake and only
        // then scripts its own.
        recordings.reset();
        for (const ScriptedAnswer &answer : c.answers)
            recordings.scriptAnswer(answer.call, answer.nth, answer.status, QString::fromLatin1(answer.code));
        // Each case gets its own session, because the rows of the earlier cases remain in the same
        // database.
        const QString sessionId = QStringLiteral("case-%1").arg(++n);
        const QString id = addWaitingRow(sessionId);
        // The service is still working on whatever it accepted.
        recordings.setStatus(sessionId, fake::FakeRecordingService::processingStatus());
        // Cleared after the row is added, so that the counts below cover the reconcile alone.
        service.clearRequests();
        forcedRefreshes = 0;

        runCoro(pipeline->reconcile(id));

        const RecordingOutboxRow row = rowOf(id);
        EXPECT_EQ(row.state, QString::fromLatin1(c.state));
        // A null expectation has to become an empty optional. An empty QString would not do, since
        // it compares unequal to a row without an error.
        EXPECT_EQ(row.lastError, c.lastError ? std::optional<QString>(QString::fromLatin1(c.lastError)) : std::nullopt);
        EXPECT_EQ(row.attempts, c.attempts);
        EXPECT_EQ(row.checksumRetries, c.checksumRetries);
        EXPECT_EQ(callOrder().count(QStringLiteral("announce")), c.announceCalls);
        EXPECT_EQ(callOrder().count(QStringLiteral("cancel")), c.cancelCalls);
        EXPECT_EQ(forcedRefreshes, c.forcedRefreshes);
        // At most one, not exactly one: a case refused at creation leaves no live recording. Two
        // would mean that a retry created a second one without cancelling the first.
        EXPECT_LE(recordings.liveRecordings(sessionId).size(), 1);
    }
}

// A create refused with recording_mismatch is resolved by cancelling what the service holds and
// creating again, all within one reconcile.
TEST_F(RecordingReconcileTest, MismatchedRecordingIsCancelledAndCreatedAgain)
{
    // First pass: created and uploaded, the announcement fails for now.
    recordings.scriptAnswer(Call::announce, 1, 503, QStringLiteral("unavailable"));
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    runCoro(pipeline->reconcile(id));
    ASSERT_EQ(rowOf(id).state, QStringLiteral("uploaded"));
    ASSERT_EQ(rowOf(id).recordingId, QStringLiteral("rec-1"));

    // The service meanwhile holds another file for the session.
    recordings.scriptAnswer(Call::create, 2, 409, QStringLiteral("recording_mismatch"));
    // Puts the row back to creating, so that the second pass sends a create although the row
    // already has an id and an uploaded file.
    runCoro(pipeline->outbox().patch(id, State::creating));
    service.clearRequests();
    runCoro(pipeline->reconcile(id));
    EXPECT_EQ(callOrder(), (QStringList{QStringLiteral("create"), QStringLiteral("cancel"), QStringLiteral("create"),
                                        QStringLiteral("put"), QStringLiteral("announce")}));
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("processing"));
    EXPECT_EQ(row.recordingId, QStringLiteral("rec-2"));
    // One for the 503 on the announcement in the first pass and one for the mismatch in the
    // second.
    EXPECT_EQ(row.attempts, 2);
    EXPECT_EQ(recordings.liveRecordings(QStringLiteral("session-1")).size(), 1);
}

// A direct row refused for quota stays as failed, but a relayed one is removed together with its
// audio, and its session and record are marked deleted. The two are still found by get, so the
// deletion is a mark and not a missing row.
TEST_F(RecordingReconcileTest, RelayRefusedForQuotaIsDiscardedWhole)
{
    recordings.scriptAnswer(Call::create, 0, 402, QStringLiteral("quota_exhausted"));
    const QString id = addWaitingRow(QStringLiteral("session-1"), true);
    const QString path = rowOf(id).filePath;
    // Looked up before the reconcile, while the session is still live.
    const std::optional<QString> recordId = sessionRecordId(QStringLiteral("session-1"));
    ASSERT_TRUE(recordId);

    runCoro(pipeline->reconcile(id));

    EXPECT_FALSE(runCoro(pipeline->get(id)).has_value());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(runCoro(set->get(QStringLiteral("records"), *recordId))->isDeleted());
    EXPECT_TRUE(runCoro(set->get(QStringLiteral("sessions"), QStringLiteral("session-1")))->isDeleted());
    // The id is remembered after its row is gone, so the pipeline can still tell that this
    // recording was dropped for quota.
    EXPECT_TRUE(RecordingPipelineTesting::inQuotaDiscarded(*pipeline, id));
}

// A row that already reached pending_upload is sent back to create when its address is past its
// expiry or not there at all.
TEST_F(RecordingReconcileTest, StaleOrMissingUploadAddressIsReplacedBeforeAnyPut)
{
    for (const bool expired : {true, false}) {
        SCOPED_TRACE(expired ? "expired" : "missing");
        const QString sessionId = expired ? QStringLiteral("s-expired") : QStringLiteral("s-missing");
        const QString id = addWaitingRow(sessionId);
        RecordingOutboxRowsCompanion columns;
        columns.recordingId = std::optional<QString>(QStringLiteral("rec-old"));
        if (expired) {
            columns.uploadUrl = std::optional<QString>(service.baseUrl() + QStringLiteral("/fake-storage/old"));
            // One second in the past is enough to count as expired. In the other round both the
            // address and the expiry stay unset.
            columns.presignExpiresAt = std::optional<QDateTime>(clock.now().addSecs(-1));
        }
        columns.sha256 = std::optional<QString>(QStringLiteral("old"));
        // The row is put straight into pending_upload and so skips the waiting step, which is why
        // its session is marked as synced by hand.
        markSessionsSynced();
        runCoro(pipeline->outbox().patch(id, State::pendingUpload, columns));
        service.clearRequests();

        runCoro(pipeline->reconcile(id));
        // The single put comes after the create, so nothing was sent to the old address.
        EXPECT_EQ(callOrder(), (QStringList{QStringLiteral("create"), QStringLiteral("put"), QStringLiteral("announce")}));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
    }
}

// After a failed PUT the client cannot know whether the object arrived. The row goes to
// put_unknown and the announcement serves as the question; the service finds no object, and a new
// round of create, put and announce follows.
TEST_F(RecordingReconcileTest, FailedPutIsAskedAboutThenUploadedAgain)
{
    recordings.scriptAnswer(Call::put, 1, 500, QStringLiteral("InternalError"));
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    QList<QPair<QString, QString>> atAnnounce;
    // Looks at the row only when an announcement arrives, because put_unknown is a passing state
    // that is overwritten before the reconcile returns.
    const test::ScopedConnection listening(QObject::connect(&service, &fake::FakeService::requestReceived, &service, [&](const QString &, const QString &path) {
        if (path.endsWith(QLatin1String("/uploaded")))
            atAnnounce.append(peek(id));
    }));

    runCoro(pipeline->reconcile(id));

    ASSERT_FALSE(atAnnounce.isEmpty());
    EXPECT_EQ(atAnnounce.first(), qMakePair(QStringLiteral("put_unknown"), QStringLiteral("upload_failed")));
    EXPECT_EQ(callOrder(), (QStringList{QStringLiteral("create"), QStringLiteral("put"), QStringLiteral("announce"),
                                        QStringLiteral("create"), QStringLiteral("put"), QStringLiteral("announce")}));
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("processing"));
    EXPECT_EQ(row.attempts, 2) << "the failed upload and the missing object";
    EXPECT_EQ(recordings.liveRecordings(QStringLiteral("session-1")).size(), 1);
}

// The service refuses every create, so the row goes back and forth between waiting and creating. A
// round takes two steps, so the limit of twelve steps allows six creates per reconcile.
TEST_F(RecordingReconcileTest, BouncingRowStopsAfterTwelveStepsAndRunsOncePerId)
{
    recordings.scriptAnswer(Call::create, 0, 404, QStringLiteral("session_not_synced"));
    const QString id = addWaitingRow(QStringLiteral("session-1"));

    bool firstDone = false;
    bool secondDone = false;
    // The pipeline, id and flag are passed as parameters, not captured. The closure is destroyed
    // at the end of this statement while the coroutine is still suspended, and only parameters are
    // copied into the coroutine's own frame.
    auto first = [](RecordingPipelineCoordinator *p, QString id, bool *done) -> QCoro::Task<> {
        co_await p->reconcile(id);
        *done = true;
    }(pipeline.get(), id, &firstDone);
    auto second = [](RecordingPipelineCoordinator *p, QString id, bool *done) -> QCoro::Task<> {
        co_await p->reconcile(id);
        *done = true;
    }(pipeline.get(), id, &secondDone);
    // QCoro tasks start running when they are called, so the second one has already finished here,
    // without the event loop having run.
    EXPECT_TRUE(secondDone) << "a second reconcile of a running id returns at once";
    EXPECT_FALSE(firstDone);
    runCoro(std::move(first));

    EXPECT_EQ(recordings.callCount(Call::create), 6);
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("waiting_session_sync"));
    EXPECT_EQ(row.attempts, 6);

    // The next trigger goes on.
    runCoro(pipeline->reconcile(id));
    // Six more calls: the step limit applies to one reconcile and is not stored with the row,
    // while the attempts are.
    EXPECT_EQ(recordings.callCount(Call::create), 12);
}

// When the sync pass does not bring the session to the service, the row keeps waiting with
// session_sync_required and no recording call is made.
TEST_F(RecordingReconcileTest, SessionNotOnTheServiceWaits)
{
    syncMarksSessions = false;
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    runCoro(pipeline->reconcile(id));
    EXPECT_EQ(rowOf(id).state, QStringLiteral("waiting_session_sync"));
    EXPECT_EQ(rowOf(id).lastError, QStringLiteral("session_sync_required"));
    EXPECT_TRUE(callOrder().isEmpty());

    // A row without a session cannot wait for one.
    const QString orphan = runCoro(pipeline->outbox().beginCapture(writeAudio(QStringLiteral("o.m4a")),
                                                                   QStringLiteral("audio/mp4")));
    // No session was given for this capture. The same error code is stored, but as a final
    // failure, because no later sync could change anything.
    runCoro(pipeline->outbox().patch(orphan, State::waitingSessionSync));
    runCoro(pipeline->reconcile(orphan));
    EXPECT_EQ(rowOf(orphan).state, QStringLiteral("failed"));
    EXPECT_EQ(rowOf(orphan).lastError, QStringLiteral("session_sync_required"));
}

// A readable stored transcript goes out with the recording; an unreadable one is dropped from the
// row and the recording goes on without it.
TEST_F(RecordingReconcileTest, StoredTranscriptIsSentOnlyWhenReadable)
{
    const SttTranscript transcript(QStringLiteral("device-zipformer"), QStringLiteral("v1"), true,
                                   {SttSegment{0, 900, QStringLiteral("P"), QStringLiteral("안녕하세요"), std::nullopt},
                                    SttSegment{900, 1800, QStringLiteral("U"), QStringLiteral("네"), std::nullopt}});
    const QString memo = addWaitingRow(QStringLiteral("memo"));
    RecordingOutboxRowsCompanion memoColumns;
    memoColumns.transcript = std::optional<Json>(transcript.toJson());
    // For a voice memo the speakers are replaced on the way out: the segments stored as P and U
    // must both arrive as T.
    memoColumns.recordKind = QStringLiteral("voice_memo");
    runCoro(pipeline->outbox().patch(memo, std::nullopt, memoColumns));

    const QString unreadable = addWaitingRow(QStringLiteral("unreadable"));
    RecordingOutboxRowsCompanion badColumns;
    // The engine is a number here and the other fields are absent, so the value is valid JSON but
    // not a transcript.
    badColumns.transcript = std::optional<Json>(Json{{"engine", 5}});
    runCoro(pipeline->outbox().patch(unreadable, std::nullopt, badColumns));

    runCoro(pipeline->reconcileAll());

    // Keyed by session, because the order in which reconcileAll takes the two rows does not matter
    // here.
    QHash<QString, std::optional<Json>> sent;
    for (const auto &recording : recordings.recordings())
        sent.insert(recording.sessionId, recording.transcript);
    ASSERT_TRUE(sent.value(QStringLiteral("memo")).has_value());
    EXPECT_EQ(*sent.value(QStringLiteral("memo")), transcript.withSpeaker(QStringLiteral("T")).toJson());
    EXPECT_FALSE(sent.value(QStringLiteral("unreadable")).has_value());
    EXPECT_FALSE(rowOf(unreadable).transcript.has_value());
    EXPECT_EQ(rowOf(unreadable).state, QStringLiteral("processing"));
    EXPECT_EQ(rowOf(memo).state, QStringLiteral("processing"));
}

// Checks the test for known audio beginnings by itself, then runs each refused file through a
// reconcile to see the row fail with capture_invalid.
TEST_F(RecordingReconcileTest, OnlyRecognisedAudioFilesAreCreated)
{
    struct FileCase {
        const char *label;
        QByteArray head;
        int size;
        bool valid;
    };
    // Lengths are given where the bytes contain a zero, which would otherwise end the text early.
    // The literal is split before "ftyp" because f is a hex digit and would be read as part of the
    // \x20 escape. The 11-byte case has an accepted beginning and is refused for its length alone.
    const std::vector<FileCase> cases = {
        {"ftyp at 4", QByteArray("\0\0\0\x20" "ftypisom", 12), 64, true},
        {"RIFF WAVE", QByteArray("RIFF\x24\0\0\0WAVE", 12), 64, true},
        {"fLaC", QByteArray("fLaC"), 64, true},
        {"OggS", QByteArray("OggS"), 64, true},
        {"ID3", QByteArray("ID3\x04"), 64, true},
        {"MPEG frame FF E3", QByteArray("\xFF\xE3", 2), 64, true},
        {"ADTS frame FF F1", QByteArray("\xFF\xF1", 2), 64, true},
        {"11 bytes", QByteArray("\0\0\0\x20" "ftypiso", 11), 11, false},
        {"RIFF AVI", QByteArray("RIFF\x24\0\0\0AVI ", 12), 64, false},
        {"FF 00", QByteArray("\xFF\x00", 2), 64, false},
        {"text", QByteArray("hello world!"), 64, false},
    };
    int n = 0;
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = writeAudio(QStringLiteral("v%1.bin").arg(++n), c.size, c.head);
        EXPECT_EQ(RecordingPipelineTesting::validFile(path), c.valid);
        if (c.valid)
            continue;
        const QString id = addWaitingRow(QStringLiteral("file-%1").arg(n));
        // QFile::copy does not overwrite an existing file, so the row's own audio has to be
        // removed first.
        QFile::remove(rowOf(id).filePath);
        QFile::copy(path, rowOf(id).filePath);
        runCoro(pipeline->reconcile(id));
        EXPECT_EQ(rowOf(id).state, QStringLiteral("failed"));
        EXPECT_EQ(rowOf(id).lastError, QStringLiteral("capture_invalid"));
    }
    // An empty path and a path without a file are refused like bad contents, with no error thrown.
    EXPECT_FALSE(RecordingPipelineTesting::validFile(QString()));
    EXPECT_FALSE(RecordingPipelineTesting::validFile(QDir(audioDir).filePath(QStringLiteral("none.m4a"))));
}

// Several damaged rows go through one reconcileAll, so the test also shows that a failing row does
// not keep the others from being handled.
TEST_F(RecordingReconcileTest, BadRowsAndMissingFilesFailCleanly)
{
    // A missing audio file.
    const QString missing = addWaitingRow(QStringLiteral("missing"));
    QFile::remove(rowOf(missing).filePath);
    // Headers that are not an object: read as no headers, so a direct row.
    const QString oddHeaders = addWaitingRow(QStringLiteral("odd"));
    // Written as SQL because the values are valid JSON of the wrong shape: an array in place of
    // the headers and a plain string in place of the transcript.
    runCoro(db->runStatement(
        QStringLiteral("UPDATE recording_outbox_rows SET upload_headers = '[true]', transcript = '\"x\"' WHERE id = ?"),
        {oddHeaders}));
    // An interrupted capture with and without what it needs to recover.
    const QString recoverable = runCoro(pipeline->outbox().beginCapture(writeAudio(QStringLiteral("c1.m4a")),
                                                                        QStringLiteral("audio/mp4")));
    // The known duration is what separates the two captures. With 12 seconds stored and a valid
    // file the first can become captured, and the 12 is taken over as its uploaded duration; the
    // second has no duration and fails.
    RecordingOutboxRowsCompanion duration;
    duration.originalDurationSeconds = std::optional<qint64>(12);
    runCoro(pipeline->outbox().patch(recoverable, State::capturing, duration));
    const QString interrupted = runCoro(pipeline->outbox().beginCapture(writeAudio(QStringLiteral("c2.m4a")),
                                                                        QStringLiteral("audio/mp4")));

    runCoro(pipeline->reconcileAll());

    EXPECT_EQ(rowOf(missing).state, QStringLiteral("failed"));
    EXPECT_EQ(rowOf(missing).lastError, QStringLiteral("capture_invalid"));
    EXPECT_EQ(rowOf(oddHeaders).state, QStringLiteral("processing"));
    EXPECT_EQ(rowOf(recoverable).state, QStringLiteral("captured"));
    EXPECT_EQ(rowOf(recoverable).uploadedDurationSeconds, 12);
    EXPECT_EQ(rowOf(interrupted).state, QStringLiteral("failed"));
    EXPECT_EQ(rowOf(interrupted).lastError, QStringLiteral("capture_interrupted"));
}

TEST_F(RecordingReconcileTest, DatabaseFailureEndsTheReconcileAndTheNextResumes)
{
    // The session is marked by hand with the sync's own marking off, so the reconcile finds it
    // ready. That matters because the failure below is placed by counting statements.
    syncMarksSessions = false;
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    markSessionsSynced();
    // Two reads of the row, the session's mirror row, then the write of the
    // new state fails.
    failStatementAfter(4);
    EXPECT_ANY_THROW(runCoro(pipeline->reconcile(id)));
    // Zero turns the failure off. The second reconcile then starts from the state still stored and
    // must not leave two live recordings.
    failAtStatement = 0;
    runCoro(pipeline->reconcile(id));
    EXPECT_EQ(rowOf(id).state, QStringLiteral("processing"));
    EXPECT_EQ(recordings.liveRecordings(QStringLiteral("session-1")).size(), 1);
}

// Lines logged in the recording category from now on.
struct RecordingLog {
    // Static because a Qt message handler is a plain function pointer, so the lambda below cannot
    // capture anything. For the same reason only one of these objects may exist at a time.
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;
    RecordingLog()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            // The category can be null, so it is tested before the prefix comparison. The prefix
            // also takes in subcategories of norvash.recording.
            if (context.category && QByteArray(context.category).startsWith("norvash.recording"))
                lines.append(text);
            // Passed on so that installing this handler does not swallow the output of other
            // categories.
            if (previous)
                previous(type, context, text);
        });
    }
    ~RecordingLog() { qInstallMessageHandler(previous); }
};

// Disposal arrives while the PUT is on its way. The result of that upload must still be stored,
// but no signal, no log line and no further step may follow.
TEST_F(RecordingReconcileTest, DisposalWhileUploadingRecordsTheOutcomeAndEnds)
{
    const QString id = addWaitingRow(QStringLiteral("session-1"));
    RecordingLog log;
    QSignalSpy changed(pipeline.get(), &RecordingPipelineCoordinator::changed);
    // Starts at -1, which no signal count can equal, so the comparison below fails if the PUT
    // never came.
    qsizetype changesBefore = -1;
    const test::ScopedConnection listening(QObject::connect(&service, &fake::FakeService::requestReceived, &service, [&](const QString &method, const QString &) {
        if (method != QLatin1String("PUT"))
            return;
        // Counted before dispose is called, so a signal sent by the disposal itself would be
        // noticed too.
        changesBefore = changed.count();
        pipeline->dispose();
    }));

    try {
        runCoro(pipeline->reconcile(id));
        ADD_FAILURE() << "the reconcile should end with the disposal";
    } catch (const StateException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Recording pipeline is disposed."));
    }
    // Read by SQL from the database, which stays usable after the pipeline is disposed.
    const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT state FROM recording_outbox_rows WHERE id = ?"), {id}));
    EXPECT_EQ(rows.first().text(QStringLiteral("state")), QStringLiteral("uploaded"));
    EXPECT_EQ(changed.count(), changesBefore);
    // Writes from outside are refused after the disposal, although the reconcile already under way
    // could still record its upload.
    EXPECT_THROW(runCoro(pipeline->outbox().patch(id, State::failed)), StateException);
    // Waits for the remaining work to end; only then must no write lease be left.
    runCoro(pipeline->quiesce());
    EXPECT_EQ(pipeline->writeLeaseCount(), 0);
    EXPECT_TRUE(RecordingLog::lines.isEmpty()) << qPrintable(RecordingLog::lines.join(u'\n'));
}

} // namespace
} // namespace norvash::test
