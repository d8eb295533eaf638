// The attachment outbox with the real sync engine against the development
// service: an attachment waits until its record has really reached the
// service, then uploads.
#include "DevServiceDevice.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/repositories/TypedRepositories.h"
#include "fakeservice/FakeAttachmentService.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// The outbox gets the engine itself here, not the sync callbacks of the outbox fixture, so the
// record's version can only come from a pass against the development service. The single reconcile
// near the end covers the pass and the upload.
TEST(AssetOutboxSyncTest, AnAttachmentUploadsOnceARealPassHasPushedItsRecord)
{
    test::DevServiceHarness dev;
    ASSERT_TRUE(dev.listening);
    fake::FakeAttachmentService attachments(dev.service);
    VirtualClock &clock = dev.clock;
    test::DevServiceDevice device(QStringLiteral("device-A"), dev.service.baseUrl(), clock);
    const AuthUser user = dev.signUp(device);
    device.open(user.id);
    ApiClient &client = *device.client;
    RepositorySet &set = *device.set;
    SyncEngine &engine = *device.engine;
    const std::shared_ptr<AppDatabase> db = device.db;
    const QString studentId = device.putStudent();

    // The record is only put into the local database at this point. The attachment refers to it by
    // id, so it has to exist before the enqueue.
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
    // The catalogue admits PDF up to 10 MB, which the 3009-byte source below fits.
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

    // The inner block ends the QFile's life before the enqueue, which closes and flushes it, so
    // the outbox reads the whole file.
    const QString source = QDir(device.folder.path()).filePath(QStringLiteral("통신문.pdf"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("%PDF-1.7 ") + QByteArray(3000, 'x'));
    }
    // An empty version means the service has not confirmed the record yet. Without this check the
    // later one could pass on a record that was synchronised from the start.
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
    // The header text is 9 bytes and the filler 3000, so the whole source arrived.
    EXPECT_EQ(stored->objectLength, 3009);

    // The outbox works through raw pointers to the device's client, repositories and engine, so it
    // is stopped before the device closes.
    outbox->dispose();
    device.close();
}

} // namespace
} // namespace norvash
