// The attachment outbox with the real sync engine against the development
// service: an attachment waits until its record has really reached the
// service, then uploads.
#include "account/outbox/AssetOutboxService.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "dev-service/DevServiceState.h"
#include "fakeservice/FakeAttachmentService.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

TEST(AssetOutboxSyncTest, AnAttachmentUploadsOnceARealPassHasPushedItsRecord)
{
    fake::FakeService service;
    ASSERT_TRUE(service.listen());
    QHash<QString, QString> mailed;
    const QDateTime serviceNow(QDate(2026, 3, 2), QTime(1, 0), Qt::UTC);
    fake::DevServiceState state{service, [&](const QString &email, const QString &code) { mailed.insert(email, code); },
                                {30, [&] { return serviceNow; }}};
    fake::FakeAttachmentService attachments(service);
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
    RecordEntity record;
    record.id = set.newUuid();
    record.kind = RecordKind::document;
    record.captureSource = RecordCaptureSource::fileImport;
    record.occurredAt = clock.now();
    record.academicYear = 2026;
    record.body = QString();
    record.primaryStudentId = studentId;
    runCoro(set.records().put(record, false));

    AssetOutboxDependencies deps;
    deps.accountId = user.id;
    deps.client = &client;
    deps.database = db;
    deps.repositories = &set;
    deps.syncEngine = &engine;
    deps.loadCatalogConfig = []() -> QCoro::Task<std::optional<CatalogConfig>> {
        std::optional<CatalogConfig> catalog = CatalogConfig::fromJson(
            Json{{"taxonomy", Json::object()},
                 {"risk", Json::object()},
                 {"errors", Json::array()},
                 {"import", Json{{"allowed_types", Json::array({Json{{"mime", "application/pdf"}, {"ext", Json::array({"pdf"})}}})},
                                 {"max_file_mb", 10}}}});
        co_return catalog;
    };
    auto outbox = std::make_shared<AssetOutboxService>(deps);

    const QString source = QDir(folder.path()).filePath(QStringLiteral("통신문.pdf"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("%PDF-1.7 ") + QByteArray(3000, 'x'));
    }
    ASSERT_FALSE(runCoro(set.get(QStringLiteral("records"), record.id))->version.has_value());
    const QString id = runCoro(outbox->enqueue(QStringLiteral("application/pdf"), QStringLiteral("document"), 0,
                                               QStringLiteral("통신문.pdf"), record.id, source));
    runCoro(outbox->reconcile(id));

    const auto synced = runCoro(set.get(QStringLiteral("records"), record.id));
    ASSERT_TRUE(synced);
    EXPECT_EQ(engine.status(), SyncStatus::idle) << describeException(engine.lastError()).toStdString();
    EXPECT_TRUE(synced->version.has_value());
    const auto rows = runCoro(outbox->forRecord(record.id));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].state, QStringLiteral("done"));
    const fake::FakeAttachmentService::Attachment *stored = attachments.find(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->completed);
    EXPECT_EQ(stored->objectLength, 3009);

    outbox->dispose();
    runCoro(engine.stopAndWait());
    runCoro(db->close());
}

} // namespace
} // namespace norvash
