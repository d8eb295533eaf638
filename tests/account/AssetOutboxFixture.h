#pragma once

#include "MirrorFixture.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/outbox/NativeAssetBridge.h"
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "fakeservice/FakeAttachmentService.h"
#include "fakeservice/FakeService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace norvash {

// The outbox's private state, for the tests that look at it.
struct AssetOutboxTesting {
    static int retryTimerCount(const AssetOutboxService &outbox) { return int(outbox.m_retryTimers.size()); }
    static int reconcilingCount(const AssetOutboxService &outbox) { return int(outbox.m_reconcilingIds.size()); }
    static bool isReconciling(const AssetOutboxService &outbox, const QString &id)
    {
        return outbox.m_reconcilingIds.contains(id);
    }
};

namespace test {

inline QString sha256Base64(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A catalogue answer with the three sections every answer has, plus `extra`.
inline Json catalogAnswer(Json extra = Json::object())
{
    Json answer{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        answer[it.key()] = it.value();
    return answer;
}

// The import policy the tests use: PDF, JPEG (with two aliases), PNG, plain
// text and HWP, at most `maxFileMb` MB.
inline Json importCatalogJson(qint64 maxFileMb = 10)
{
    return catalogAnswer(Json{{"import",
                 Json{{"allowed_types",
                       Json::array({Json{{"mime", "application/pdf"}, {"ext", Json::array({"pdf"})}},
                                    Json{{"mime", "image/jpeg"},
                                         {"ext", Json::array({"jpg", "jpeg"})},
                                         {"aliases", Json::array({"image/jpg", "image/pjpeg"})}},
                                    Json{{"mime", "image/png"}, {"ext", Json::array({"png"})}},
                                    Json{{"mime", "text/plain"}, {"ext", Json::array({"txt"})}},
                                    Json{{"mime", "application/x-hwp"},
                                         {"ext", Json::array({"hwp"})},
                                         {"aliases", Json::array({"application/haansofthwp"})}}})},
                      {"max_file_mb", maxFileMb}}}});
}

// An account database with students (see MirrorTest), the fake service with
// its attachment model, a signed-in client and an outbox over them. Sync is
// three callbacks: a pass marks every record synchronised unless
// `passesSyncRecords` is off, and the engine status is `status`.
class AssetOutboxTest : public MirrorTest {
protected:
    void SetUp() override
    {
        MirrorTest::SetUp();
        ASSERT_TRUE(service.listen());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.clock = &clock;
        settings.allowLoopbackHttpTransfers = true;
        client = std::make_unique<ApiClient>(QStringLiteral("device-1"), settings);
        ApiClientTesting::adoptSession(*client, QStringLiteral("access-token-1"));
        catalog = CatalogConfig::fromJson(importCatalogJson());
        sourceDir = QDir(dir.path()).filePath(QStringLiteral("picked"));
        QDir().mkpath(sourceDir);
        makeOutbox();
    }

    void TearDown() override
    {
        if (outbox) {
            outbox->dispose();
            // Work still running ends before the database and the service go.
            waitUntil([&] { return AssetOutboxTesting::reconcilingCount(*outbox) == 0; }, std::chrono::seconds(5));
        }
        outbox.reset();
        MirrorTest::TearDown();
    }

    AssetOutboxDependencies dependencies()
    {
        AssetOutboxDependencies deps;
        deps.accountId = accountId;
        deps.client = client.get();
        deps.database = db;
        deps.repositories = set.get();
        deps.syncNow = [this]() -> QCoro::Task<> {
            ++syncPasses;
            // Awaited, not run in a nested loop: this runs inside the outbox's
            // own coroutines.
            if (passesSyncRecords)
                co_await db->runStatement(kMarkRecordsSynced);
            co_return;
        };
        deps.syncIfIdle = [this]() -> QCoro::Task<> {
            ++idlePasses;
            co_return;
        };
        deps.syncStatus = [this] { return status; };
        deps.loadCatalogConfig = [this]() -> QCoro::Task<std::optional<CatalogConfig>> {
            ++catalogLoads;
            // A copy: QCoro moves from what it is given to return.
            std::optional<CatalogConfig> current = catalog;
            co_return current;
        };
        deps.bridge = bridge;
        return deps;
    }

    void makeOutbox(AssetOutboxDependencies deps)
    {
        if (outbox)
            outbox->dispose();
        outbox = std::make_shared<AssetOutboxService>(std::move(deps));
        QObject::connect(outbox.get(), &AssetOutboxService::changed, [this] { ++changes; });
    }
    void makeOutbox() { makeOutbox(dependencies()); }

    // Raw, as the sync engine leaves them: every record on the service.
    static inline const QString kMarkRecordsSynced =
        QStringLiteral("UPDATE records SET version = 1, synced_revision = mutation_revision, has_conflict = 0");
    void markRecordsSynced() { runCoro(db->runStatement(kMarkRecordsSynced)); }

    QString writeSource(const QString &name, qint64 size, char seed = 'a')
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(seed + (i * 7 + i / 251) % 23);
        const QString path = QDir(sourceDir).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString enqueue(const QString &name, const QString &contentType, const QString &recordId = QStringLiteral("r1"),
                    int ord = 0, qint64 size = 2048)
    {
        const QString source = writeSource(QStringLiteral("source-%1").arg(++sources), size);
        return runCoro(outbox->enqueue(contentType, QStringLiteral("image"), ord, name, recordId, source));
    }

    std::optional<AssetOutboxRow> rowOf(const QString &id)
    {
        const auto rows = runCoro(AssetOutboxRows::select(db->assetOutboxRows, {QStringLiteral("id = ?"), {id}}));
        if (rows.isEmpty())
            return std::nullopt;
        return rows.first();
    }

    void setRow(const QString &id, const QString &column, const QVariant &value)
    {
        runCoro(db->runStatement(QStringLiteral("UPDATE asset_outbox_rows SET %1 = ? WHERE id = ?").arg(column),
                                 {value, id}));
    }

    QStringList managedFiles() const
    {
        return QDir(outbox->_assetsDirectory()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    int countRows() { return int(runCoro(db->selectOne(QStringLiteral("SELECT COUNT(*) AS n FROM asset_outbox_rows"))).value(QStringLiteral("n")).toInt()); }

    // Lets the event loop run the unawaited work started so far.
    void settle(int rounds = 20)
    {
        for (int i = 0; i < rounds; ++i)
            clock.advance(std::chrono::milliseconds(0));
    }

    fake::FakeService service;
    fake::FakeAttachmentService attachments{service};
    std::unique_ptr<ApiClient> client;
    std::shared_ptr<NativeAssetBridge> bridge = std::make_shared<NativeAssetBridge>();
    std::shared_ptr<AssetOutboxService> outbox;
    std::optional<CatalogConfig> catalog;
    QString accountId = QStringLiteral("teacher-1");
    QString sourceDir;
    SyncStatus status = SyncStatus::idle;
    bool passesSyncRecords = true;
    int syncPasses = 0;
    int idlePasses = 0;
    int catalogLoads = 0;
    int changes = 0;
    int sources = 0;
};

} // namespace test
} // namespace norvash
