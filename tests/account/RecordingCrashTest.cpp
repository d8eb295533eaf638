/*
 * Ends a child program at each of its database writes and after each change at the recording
 * service, then checks that a new pipeline on the same account finishes the work without loss or
 * duplicates. A clean run first counts the possible end points. For each point the test resets the
 * service, builds an account on disk, runs the child until it ends there, and hands the folder to
 * recoverAndCheck. The account folder and the fake service, which outlive the child, are the only
 * state carried over.
 */
#include "support/TestPaths.h"
#include "RecordingPipelineFixture.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

// One account on disk: a direct recording, a second direct one whose first
// announcement is refused as changed (so that it is cancelled and created
// again) and a relayed one, all waiting for their sessions.
struct CrashAccount {
    // Removes the folder when the account object goes away, so the object has to live until the
    // recovery check is done.
    QTemporaryDir dir;
    // The SHA-256 of each file in Base64, the form in which the service's object digest is
    // compared.
    QHash<QString, QString> digestBySession;
    QHash<QString, QString> pathBySession;
    QStringList relayedSessions;
};

// The crash points are dealt to six shards, so that each test stays well
// inside its time limit on a busy machine.
constexpr int kRecordingCrashShards = 6;

// The parameter is the shard number. Each shard takes every sixth crash point, starting at its own
// offset.
class RecordingCrashTest : public RecordingPipelineTest, public ::testing::WithParamInterface<int> {
protected:
    // Called again for the same folder after the child has ended, so it has to use the same user
    // id each time to find the same data.
    std::shared_ptr<AppDatabase> openAccount(const CrashAccount &account)
    {
        AppDatabaseOptions options;
        options.supportDirectory = account.dir.path();
        options.clock = &clock;
        return runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), options));
    }

    // Builds a fresh account whose three recordings are ready to go, then closes it completely, so
    // that the child is the first to work on them.
    std::unique_ptr<CrashAccount> makeAccount()
    {
        auto account = std::make_unique<CrashAccount>();
        auto accountDb = openAccount(*account);
        runCoro(accountDb->runStatement(QStringLiteral(
            "INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2026, '3-2')")));
        runCoro(accountDb->runStatement(QStringLiteral(
            "INSERT INTO students (id, local_updated_at, class_id, name) VALUES ('s1', 0, 'c1', '학생')")));
        // The coordinator gets only a plain pointer to this set, so the set is declared first and
        // therefore destroyed after it.
        RepositorySet accountSet(accountDb, QStringLiteral("teacher-1"), clock);
        RecordingPipelineDependencies deps;
        deps.client = client.get();
        deps.database = accountDb;
        deps.repositories = &accountSet;
        RecordingPipelineCoordinator setup(deps);
        const QString audio = QDir(account->dir.path()).filePath(QStringLiteral("audio/teacher-1"));
        QDir().mkpath(audio);
        int n = 0;
        for (const QString &sessionId : {QStringLiteral("direct"), QStringLiteral("changed"), QStringLiteral("relay")}) {
            SessionEntity session;
            session.id = sessionId;
            session.studentId = QStringLiteral("s1");
            session.source = CounselSource::voice;
            session.occurredAt = clock.now();
            session.academicYear = 2026;
            runCoro(accountSet.createCounselSession(session, RecordCaptureSource::recording, false));
            // The length is given because the text begins with zero bytes: 4 bytes and 8 make 12.
            // The literal is split since the "f" would otherwise be read as part of the hex
            // escape.
            QByteArray bytes("\0\0\0\x18" "ftypM4A ", 12);
            ++n;
            // Size and filler differ per recording, so the digests do too: the first gets 3500
            // times "b", the second 4000 times "c". An upload attached to the wrong session would
            // be noticed.
            bytes.append(QByteArray(3000 + 500 * n, char('a' + n)));
            const QString path = QDir(audio).filePath(sessionId + QStringLiteral(".m4a"));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            account->pathBySession.insert(sessionId, path);
            account->digestBySession.insert(
                sessionId, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64()));
            const QString id = runCoro(setup.outbox().beginCapture(path, QStringLiteral("audio/mp4")));
            RecordingOutboxRowsCompanion columns;
            columns.sessionId = std::optional<QString>(sessionId);
            columns.originalDurationSeconds = std::optional<qint64>(30);
            if (sessionId == QLatin1String("relay")) {
                // This header entry is what marks the row as relayed; the direct rows get an
                // uploaded length instead.
                columns.uploadHeaders = std::optional<Json>(Json{{"_phone_relay", true}});
                account->relayedSessions.append(sessionId);
            } else {
                columns.uploadedDurationSeconds = std::optional<qint64>(30);
            }
            runCoro(setup.outbox().patch(id, State::waitingSessionSync, columns));
        }
        // The pipeline is stopped and its remaining work awaited before the database is closed, so
        // nothing still writes to it.
        setup.dispose();
        runCoro(setup.quiesce());
        runCoro(accountDb->close());
        return account;
    }

    // Gives every run the same starting point. The 409 answer has to be set again after each
    // reset, as it is what forces one recording through cancel and create once more.
    void resetService()
    {
        recordings.reset();
        recordings.setAcceptAllSessions(true);
        recordings.scriptAnswer(Call::announce, 1, 409, QStringLiteral("object_changed"));
        // An old callback refers to local variables of an earlier run, so it must not survive into
        // the next one.
        recordings.onStateChanged = nullptr;
    }

    // Runs the child on the account; gives its exit code and its output.
    QPair<int, QString> runChild(const CrashAccount &account, int endAfterWrite,
                                 std::function<void(QProcess &)> onStarted = {})
    {
        // An endAfterWrite of 0 lets the child run to its end; any other number is the write after
        // which it stops.
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A leak report at exit would change the child's exit code, which the test reads as its
        // result.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.start(norvash::test::builtProgram(QStringLiteral("norvash-recording-crash-child")),
                    {account.dir.path(), service.baseUrl(), QString::number(endAfterWrite)});
        EXPECT_TRUE(child.waitForStarted(10000));
        if (onStarted)
            onStarted(child);
        EXPECT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60s));
        // A child that was killed gives -1, which keeps it apart from one that ended itself with a
        // code of its own.
        return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
                QString::fromLocal8Bit(child.readAll())};
    }

    // Opens the account again, runs a new pipeline to the end and checks
    // that everything arrived exactly once.
    void recoverAndCheck(const CrashAccount &account, const QString &label)
    {
        SCOPED_TRACE(label.toStdString());
        auto accountDb = openAccount(account);
        RepositorySet accountSet(accountDb, QStringLiteral("teacher-1"), clock);
        RecordingPipelineDependencies deps;
        deps.client = client.get();
        deps.database = accountDb;
        deps.repositories = &accountSet;
        // Takes the place of a real sync by marking all sessions as synced, so that rows waiting
        // for their session can move on.
        deps.syncNow = [accountDb]() -> QCoro::Task<> {
            co_await accountDb->runStatement(
                QStringLiteral("UPDATE sessions SET version = 1, synced_revision = mutation_revision"));
        };
        RecordingPipelineCoordinator recovery(deps);
        runCoro(recovery.reconcileAll());

        const auto rows = runCoro(RecordingOutboxRows::select(accountDb->recordingOutboxRows));
        EXPECT_EQ(rows.size(), 3) << "no row is lost";
        for (const RecordingOutboxRow &row : rows) {
            const QString session = row.sessionId.value_or(QString());
            const bool relayed = account.relayedSessions.contains(session);
            EXPECT_EQ(row.state, relayed ? QStringLiteral("awaiting_phone") : QStringLiteral("processing")) << qPrintable(session);
            const auto live = recordings.liveRecordings(session);
            // A cancelled recording doesn't count as live. The session that was announced as
            // changed may therefore have had two recordings, but only one may be left.
            ASSERT_EQ(live.size(), 1) << qPrintable(session);
            EXPECT_EQ(recordings.acceptedAnnouncements(session), 1) << qPrintable(session);
            EXPECT_TRUE(live.first().hasObject);
            // Compares the content, so an upload cut off by the crash can't pass as complete.
            EXPECT_EQ(live.first().objectSha256, account.digestBySession.value(session)) << qPrintable(session);
            if (!relayed) {
                EXPECT_TRUE(QFile::exists(account.pathBySession.value(session))) << qPrintable(session);
            }
        }
        recovery.dispose();
        runCoro(recovery.quiesce());
        runCoro(accountDb->close());
    }
};

// The counts from the clean run set the bounds of both loops, so a new write or service call in
// the child is covered without changing the test.
TEST_P(RecordingCrashTest, EveryWriteAndServiceCallCanBeTheLast)
{
    const int shard = GetParam();
    // A clean run tells how many writes and service changes there are.
    resetService();
    int serviceChanges = 0;
    recordings.onStateChanged = [&](Call) { ++serviceChanges; };
    auto clean = makeAccount();
    const auto [cleanCode, cleanOutput] = runChild(*clean, 0);
    ASSERT_EQ(cleanCode, 0) << qPrintable(cleanOutput);
    // Takes the number that the child prints after "writes=". If it is missing or unreadable the
    // result is 0, which the next check rejects.
    const int writes = cleanOutput.section(QStringLiteral("writes="), 1).trimmed().toInt();
    ASSERT_GT(writes, 10) << qPrintable(cleanOutput);
    ASSERT_GE(serviceChanges, 11) << "3 creates, 3 uploads, 1 cancel, 1 create, 1 upload, 2 announcements, 1 relay";
    if (shard == 0)
        recoverAndCheck(*clean, QStringLiteral("clean run"));

    // Shard 2, for example, takes writes 3, 9, 15 and so on; together the six shards cover each
    // write from 1 to the last exactly once.
    for (int n = 1 + shard; n <= writes; n += kRecordingCrashShards) {
        resetService();
        auto account = makeAccount();
        const auto [code, output] = runChild(*account, n);
        // The exit code by which the child shows that it stopped at the requested write. A 0 would
        // mean that it ran to the end instead.
        EXPECT_EQ(code, 77) << "write " << n << ": " << qPrintable(output);
        recoverAndCheck(*account, QStringLiteral("after write %1").arg(n));
    }

    for (int k = 1 + shard; k <= serviceChanges; k += kRecordingCrashShards) {
        resetService();
        auto account = makeAccount();
        Call lastCall = Call::create;
        int seen = 0;
        const auto [code, output] = runChild(*account, 0, [&](QProcess &child) {
            // The process id and k are copied, while the counter and the last call are shared with
            // the test body. Only the k-th change kills the child; the others are just counted.
            recordings.onStateChanged = [&, k, pid = child.processId()](Call call) {
                if (++seen != k)
                    return;
                lastCall = call;
                // The service has done the work; the program never hears of it.
                ::kill(pid_t(pid), SIGKILL);
                // Waits for the child to be gone before the callback returns, so that it can't
                // receive the answer to this call.
                child.waitForFinished(10000);
            };
        });
        EXPECT_EQ(code, -1) << "change " << k << ": " << qPrintable(output);
        // The callback refers to the child process, which no longer exists, and the recovery below
        // causes service changes of its own.
        recordings.onStateChanged = nullptr;
        recoverAndCheck(*account, QStringLiteral("after service change %1 (%2)")
                                      .arg(k)
                                      .arg(fake::FakeRecordingService::callName(lastCall)));
    }
}

// The range leaves out its upper end, so the shards are 0 to 5, matching the offsets used in the
// loops.
INSTANTIATE_TEST_SUITE_P(Shards, RecordingCrashTest, ::testing::Range(0, kRecordingCrashShards));

} // namespace
} // namespace norvash::test
