// The recording pipeline with the real sync engine against the development
// service: a recording waits until its session has really reached the service.
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "dev-service/DevServiceState.h"
#include "domain/Entities.h"
#include "fakeservice/FakeRecordingService.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

TEST(RecordingPipelineSyncTest, RecordingWaitsForARealSyncPassOfItsSession)
{
    fake::FakeService service;
    ASSERT_TRUE(service.listen());
    QHash<QString, QString> mailed;
    const QDateTime serviceNow(QDate(2026, 3, 2), QTime(1, 0), Qt::UTC);
    fake::DevServiceState state{service, [&](const QString &email, const QString &code) { mailed.insert(email, code); },
                                {30, [&] { return serviceNow; }}};
    fake::FakeRecordingService recordings(service);
    recordings.setAcceptAllSessions(true);
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC)};

    auto store = std::make_shared<InMemorySecureStore>();
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    settings.allowLoopbackHttpTransfers = true;
    settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
    settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
    ApiClient client(QStringLiteral("device-A"), settings);
    const QString email = QStringLiteral("teacher@example.com");
    runCoro(client.startSignup(email));
    const AuthUser user = runCoro(client.verifySignup(email, mailed.value(email), QStringLiteral("password-s3cr3t")));

    QTemporaryDir folder;
    AppDatabaseOptions options;
    options.supportDirectory = folder.path();
    options.clock = &clock;
    auto db = runCoro(AppDatabase::openForUser(user.id, options));
    RepositorySet set(db, user.id, clock);
    SyncEngine engine(client, *db, [] {}, 30, set, 3, clock);
    engine.start(false);

    const QString classId = runCoro(set.put(QStringLiteral("classes"),
                                            {{QStringLiteral("academic_year"), 2026}, {QStringLiteral("grade"), 3},
                                             {QStringLiteral("name"), QStringLiteral("3-2")}},
                                            set.newUuid(), false));
    const QString studentId = runCoro(set.put(QStringLiteral("students"),
                                              {{QStringLiteral("class_id"), classId},
                                               {QStringLiteral("name"), QStringLiteral("김하늘")},
                                               {QStringLiteral("number"), 7}},
                                              set.newUuid(), false));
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
    deps.syncEngine = &engine;
    RecordingPipelineCoordinator pipeline(deps);

    const QString audio = QDir(folder.path()).filePath(QStringLiteral("audio"));
    QDir().mkpath(audio);
    const QString path = QDir(audio).filePath(QStringLiteral("talk.m4a"));
    {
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

    ASSERT_FALSE(runCoro(set.get(QStringLiteral("sessions"), session.id))->version.has_value());
    runCoro(pipeline.reconcile(id));

    const auto synced = runCoro(set.get(QStringLiteral("sessions"), session.id));
    ASSERT_TRUE(synced);
    EXPECT_EQ(engine.status(), SyncStatus::idle) << syncStatusText(engine.status()).toStdString() << " "
                                                 << describeException(engine.lastError()).toStdString();
    EXPECT_TRUE(synced->version.has_value());
    EXPECT_FALSE(synced->isDirty());
    const auto row = runCoro(pipeline.get(id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, QStringLiteral("processing"));
    EXPECT_EQ(recordings.acceptedAnnouncements(session.id), 1);

    pipeline.dispose();
    runCoro(pipeline.quiesce());
    runCoro(engine.stopAndWait());
    runCoro(db->close());
}

} // namespace
} // namespace norvash
