// The recording pipeline with the real sync engine against the development
// service: a recording waits until its session has really reached the service.
#include "DevServiceDevice.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "domain/Entities.h"
#include "fakeservice/FakeRecordingService.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// Runs one recording through reconcile with a real SyncEngine in place of the syncNow callback
// used by the fixture. The session starts as a local row only, and reconcile has to push it before
// the recording can be announced.
TEST(RecordingPipelineSyncTest, RecordingWaitsForARealSyncPassOfItsSession)
{
    test::DevServiceHarness dev;
    ASSERT_TRUE(dev.listening);
    fake::FakeRecordingService recordings(dev.service);
    // Nothing here registers the session with the recording model, so the model is told to accept
    // any session id.
    recordings.setAcceptAllSessions(true);
    VirtualClock &clock = dev.clock;
    test::DevServiceDevice device(QStringLiteral("device-A"), dev.service.baseUrl(), clock);
    const AuthUser user = dev.signUp(device);
    device.open(user.id);
    ApiClient &client = *device.client;
    RepositorySet &set = *device.set;
    SyncEngine &engine = *device.engine;
    const std::shared_ptr<AppDatabase> db = device.db;
    const QString studentId = device.putStudent();

    SessionEntity session;
    session.id = set.newUuid();
    session.studentId = studentId;
    session.source = CounselSource::voice;
    session.occurredAt = clock.now();
    session.academicYear = 2026;
    runCoro(set.createCounselSession(session, RecordCaptureSource::recording, false));

    RecordingPipelineDependencies deps;
    deps.client = &client;
    deps.database = db;
    deps.repositories = &set;
    // With an engine given and no syncNow, the pipeline has to get its sync pass from the engine.
    deps.syncEngine = &engine;
    RecordingPipelineCoordinator pipeline(deps);

    const QString audio = QDir(device.folder.path()).filePath(QStringLiteral("audio"));
    QDir().mkpath(audio);
    const QString path = QDir(audio).filePath(QStringLiteral("talk.m4a"));
    {
        // The enclosing block closes the file, and so flushes it, before the pipeline is given its
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\0\0\0\x18" "ftypM4A ", 12) + QByteArray(2048, 'x'));
    }
    const QString id = runCoro(pipeline.outbox().beginCapture(path, QStringLiteral("audio/mp4")));
    RecordingOutboxRowsCompanion columns;
    columns.sessionId = std::optional<QString>(session.id);
    columns.originalDurationSeconds = std::optional<qint64>(42);
    columns.uploadedDurationSeconds = std::optional<qint64>(42);
    runCoro(pipeline.outbox().patch(id, RecordingOutboxState::waitingSessionSync, columns));

    // Shows that the session has not been synced yet, so the version found afterwards must come
    // from the reconcile call.
    ASSERT_FALSE(runCoro(set.get(QStringLiteral("sessions"), session.id))->version.has_value());
    runCoro(pipeline.reconcile(id));

    const auto synced = runCoro(set.get(QStringLiteral("sessions"), session.id));
    ASSERT_TRUE(synced);
    // The status and last error are printed on failure because a failed sync pass would otherwise
    // appear only as a missing version.
    EXPECT_EQ(engine.status(), SyncStatus::idle) << syncStatusText(engine.status()).toStdString() << " "
                                                 << describeException(engine.lastError()).toStdString();
    EXPECT_TRUE(synced->version.has_value());
    // A version alone is not enough: local changes must have been sent as well.
    EXPECT_FALSE(synced->isDirty());
    const auto row = runCoro(pipeline.get(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, QStringLiteral("processing"));
    // Exactly one, so the wait for the sync must not lead to the recording being announced twice.
    EXPECT_EQ(recordings.acceptedAnnouncements(session.id), 1);

    // The pipeline holds pointers to the device's client, repositories and engine, so it must be
    // stopped and idle before the device closes.
    pipeline.dispose();
    runCoro(pipeline.quiesce());
    device.close();
}

} // namespace
} // namespace norvash
