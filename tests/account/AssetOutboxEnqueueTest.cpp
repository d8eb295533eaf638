// Queueing attachments: the file policy, the managed copies and their names,
// and every refusal leaving nothing behind.
#include "AssetOutboxFixture.h"

#include "account/outbox/AssetOutboxFiles.h"
#include "data/DatabaseException.h"

#include <csignal>
#include <sys/resource.h>

namespace norvash::test {
namespace {

// Shared ground for the enqueue tests. Every test starts with the records r1 and r2 in place and
// with background passes held at their record check, so rows and managed files can be inspected as
// the enqueue left them.
class AssetOutboxEnqueueTest : public AssetOutboxTest {
protected:
    void SetUp() override
    {
        AssetOutboxTest::SetUp();
        // Attachments hang on an existing record: an enqueue for an unknown one fails in the
        // database insert, as FailuresAfterTheCopyRemoveIt shows. refusal() uses r1 throughout.
        addRecord(QStringLiteral("r1"));
        addRecord(QStringLiteral("r2"));
        // Background reconciles stop at the record check and wait.
        passesSyncRecords = false;
    }

    // The refusal of an enqueue, or none when it succeeded.
    std::optional<AssetPolicyException> refusal(const QString &name, const QString &type, const QString &source)
    {
        // Only policy refusals are turned into a value. A DatabaseException or AssetFileException
        // passes through and fails the calling test, so a broken insert or copy can't be mistaken
        // for a refusal.
        try {
            runCoro(outbox->enqueue(type, QStringLiteral("file"), 0, name, QStringLiteral("r1"), source));
        } catch (const AssetPolicyException &error) {
            return error;
        }
        return std::nullopt;
    }
};

TEST_F(AssetOutboxEnqueueTest, TheLimitIsInclusiveAndALargerFileIsRefusedWithNothingWritten)
{
    // Exactly the limit: 10 * 1024 * 1024 = 10485760 bytes, which must still be accepted.
    const QString exact = writeSource(QStringLiteral("exact.pdf"), 10 * 1024 * 1024);
    const QString id = runCoro(outbox->enqueue(QStringLiteral("application/pdf"), QStringLiteral("document"), 0,
                                               QStringLiteral("exact.pdf"), QStringLiteral("r1"), exact));
    const auto row = rowOf(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, QStringLiteral("queued"));
    EXPECT_EQ(row->sizeBytes, 10485760);
    EXPECT_EQ(row->sha256, sha256Base64(fileBytes(row->localPath)));
    EXPECT_EQ(fileBytes(row->localPath), fileBytes(exact));
    EXPECT_EQ(row->createdAt, clock.now());
    // The raw column holds whole seconds since the epoch, so it is compared as a number and not as
    // a date.
    EXPECT_EQ(raw(QStringLiteral("asset_outbox_rows"), id, QStringLiteral("created_at")).toLongLong(), clock.now().toSecsSinceEpoch());
    EXPECT_EQ(row->attempts, 0);
    EXPECT_FALSE(row->lastError);
    EXPECT_EQ(QFileInfo(row->localPath).absolutePath(), outbox->_assetsDirectory());
    EXPECT_EQ(changes, 1);
    // The upload started by itself.
    EXPECT_TRUE(waitUntil([&] { return syncPasses == 1; }));

    // One byte over the limit, 10485761, is the smallest size that has to be refused.
    const QString larger = writeSource(QStringLiteral("larger.pdf"), 10 * 1024 * 1024 + 1);
    const auto refused = refusal(QStringLiteral("larger.pdf"), QStringLiteral("application/pdf"), larger);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QStringLiteral("file_too_large"));
    EXPECT_EQ(refused->message(), QStringLiteral("파일은 10MB보다 작아야 해요."));
    // The count stays at the one row of the accepted file, and the folder check below finds only
    // that row's copy.
    EXPECT_EQ(countRows(), 1);
    EXPECT_EQ(managedFiles(), QStringList{QFileInfo(row->localPath).fileName()});
}

TEST_F(AssetOutboxEnqueueTest, NamesAndTypesFollowThePolicy)
{
    // One enqueue and its expected result: name and callerType go in, extension and type are what
    // the policy must make of them.
    struct Case {
        QString name;
        QString callerType;
        QString extension; // of the managed copy; empty: refused
        // The content type expected in the row, which may differ from the caller's: IMAGE/PJPEG
        // becomes image/jpeg. It isn't looked at when the case is refused.
        QString type;
    };
    // Name and caller type decide together. A generic or empty type is settled by the name, so
    // 안내문.PDF sent as application/octet-stream becomes application/pdf with the lower-cased .pdf.
    // An extension that doesn't suit an allowed type gives way to the type's own, so a.exe sent as
    // application/pdf is stored as .pdf. A name without any extension gets .bin, even for
    // text/plain. If neither name nor type is allowed, as in the last two cases, the enqueue is
    // refused.
    const QList<Case> cases{
        {QStringLiteral("메모"), QStringLiteral("text/plain"), QStringLiteral(".bin"), QStringLiteral("text/plain")},
        {QStringLiteral("안내문.PDF"), QStringLiteral("application/octet-stream"), QStringLiteral(".pdf"),
         QStringLiteral("application/pdf")},
        {QStringLiteral("사진"), QStringLiteral("IMAGE/PJPEG"), QStringLiteral(".bin"), QStringLiteral("image/jpeg")},
        {QStringLiteral("사진.JPEG"), QStringLiteral("image/jpg"), QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("문서.hwp"), QStringLiteral("application/haansofthwp"), QStringLiteral(".hwp"),
         QStringLiteral("application/x-hwp")},
        // A program claimed to be a PDF can never be started by opening it.
        {QStringLiteral("a.exe"), QStringLiteral("application/pdf"), QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("안내.exe"), QStringLiteral("application/pdf"), QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("캡처.png.exe"), QStringLiteral("image/png"), QStringLiteral(".png"), QStringLiteral("image/png")},
        // Characters Windows refuses and very long names stay in the row only.
        {QStringLiteral("a<b>:c|d?\"*.txt"), QStringLiteral("text/plain"), QStringLiteral(".txt"), QStringLiteral("text/plain")},
        {QString(300, QChar(u'가')) + QStringLiteral(".pdf"), QString(), QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("../../밖.pdf"), QStringLiteral("application/pdf"), QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("x.pdf/..\\evil"), QStringLiteral("application/pdf"), QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("data.xyz"), QStringLiteral("Application/X-Unknown"), QString(), QString()},
        {QStringLiteral("run.exe"), QStringLiteral("application/x-msdownload"), QString(), QString()},
    };
    for (const Case &c : cases) {
        // The longest name has 304 characters, so the trace is cut to 40 to keep failure output
        // readable.
        SCOPED_TRACE(c.name.left(40).toStdString());
        // Copies of the earlier cases stay in the folder, so a refusal is checked against this
        // snapshot and not against an empty folder.
        const QStringList before = managedFiles();
        // The source is called src in every case and has no extension, so a result can't come from
        // the source path in place of the given name.
        const QString source = writeSource(QStringLiteral("src"), 100);
        if (c.extension.isEmpty()) {
            const auto refused = refusal(c.name, c.callerType, source);
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->code(), QStringLiteral("type_not_allowed"));
            EXPECT_EQ(refused->message(), QStringLiteral("허용되지 않는 파일 형식이에요."));
            EXPECT_EQ(managedFiles(), before);
            continue;
        }
        const QString id = runCoro(outbox->enqueue(c.callerType, QStringLiteral("file"), 0, c.name, QStringLiteral("r1"), source));
        const auto row = rowOf(id);
        ASSERT_TRUE(row);
        // The managed name is built from the row id and the chosen extension alone. That is why
        // ../../밖.pdf can't leave the folder and why forbidden characters or 304-character names
        // do no harm on disk.
        EXPECT_EQ(QFileInfo(row->localPath).fileName(), id + c.extension);
        EXPECT_EQ(QFileInfo(row->localPath).absolutePath(), outbox->_assetsDirectory());
        EXPECT_EQ(row->contentType, c.type);
        // The user's name is kept in the row unchanged, path parts and all, so it must not be used
        // as a path.
        EXPECT_EQ(row->originalFilename, c.name);
    }
}

TEST_F(AssetOutboxEnqueueTest, RefusalsBeforeTheCopyTouchNoFile)
{
    const QString source = writeSource(QStringLiteral("a.pdf"), 100);
    // With no catalogue there is no policy to check against, and the enqueue must refuse instead
    // of falling back to defaults.
    catalog.reset();
    auto refused = refusal(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), source);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QStringLiteral("config_missing"));
    EXPECT_EQ(refused->message(), QStringLiteral("파일 정책을 불러오지 못했어요. 연결을 확인하고 다시 시도해 주세요."));
    // The folder doesn't exist until a copy is about to be made, so its absence shows that the
    // refusal came before any file work.
    EXPECT_FALSE(QFileInfo::exists(outbox->_assetsDirectory()));

    // A catalogue without its "import" section.
    catalog = CatalogConfig::fromJson(catalogAnswer(Json{{"vision", Json{{"max_pdf_pages", 30}}}}));
    refused = refusal(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), source);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QStringLiteral("config_missing"));

    catalog = CatalogConfig::fromJson(importCatalogJson());
    // Three kinds of unreadable source: a path that doesn't exist, a directory, and an empty path.
    // All must end in the same refusal, a directory included although it exists.
    for (const QString &missing : {QDir(sourceDir).filePath(QStringLiteral("gone.pdf")), sourceDir, QString()}) {
        refused = refusal(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), missing);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code(), QStringLiteral("source_missing"));
        EXPECT_EQ(refused->message(), QStringLiteral("선택한 파일을 읽을 수 없어요."));
    }
    // Still no folder after all five refusals in this test.
    EXPECT_FALSE(QFileInfo::exists(outbox->_assetsDirectory()));
    EXPECT_EQ(countRows(), 0);
}

TEST_F(AssetOutboxEnqueueTest, WithoutACachedCatalogueAFailedFetchIsConfigMissing)
{
    // The scope's own supplier: the catalogue of the service (which answers
    // 404 here), else the cached one, of which there is none.
    AssetOutboxDependencies deps = dependencies();
    deps.loadCatalogConfig = nullptr;
    makeOutbox(std::move(deps));
    const auto refused = refusal(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"),
                                 writeSource(QStringLiteral("a.pdf"), 100));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QStringLiteral("config_missing"));
    // One enqueue makes one request: the failed fetch isn't repeated before the refusal.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/catalog/config")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(outbox->_assetsDirectory()));

    // Offline with a cached catalogue: it serves.
    runCoro(db->writeCache(QStringLiteral("m2.catalog_config"), catalog->toJson()));
    // The service has no catalogue to give here either, so this enqueue can succeed only through
    // the cache entry just written.
    const QString id = runCoro(outbox->enqueue(QStringLiteral("application/pdf"), QStringLiteral("file"), 0,
                                               QStringLiteral("a.pdf"), QStringLiteral("r1"),
                                               writeSource(QStringLiteral("b.pdf"), 100)));
    EXPECT_TRUE(rowOf(id));
}

TEST_F(AssetOutboxEnqueueTest, HeicPhotosNeedTheNativeConverter)
{
    const QString photo = writeSource(QStringLiteral("IMG_0001.HEIC"), 300);
    // This test has set no bridge handler yet, so the conversion can't be carried out. The HEIC
    // file must then be refused, not stored as it is.
    auto refused = refusal(QStringLiteral("IMG_0001.HEIC"), QStringLiteral("image/heic"), photo);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QStringLiteral("conversion_failed"));
    EXPECT_EQ(refused->message(), QStringLiteral("HEIC 사진을 JPEG로 바꾸지 못했어요."));
    EXPECT_TRUE(managedFiles().isEmpty());

    QList<Json> calls;
    // The explicit length covers 4 marker bytes, a space and the 9 letters of "converted", 14 in
    // all. The handler captures this variable by reference, so assigning to it later changes what
    // the next conversion writes.
    QByteArray jpeg("\xFF\xD8\xFF\xE0 converted", 14);
    // Plays the converter: it records the call, writes the current jpeg bytes to the requested
    // target and answers with that path. calls and jpeg are captured by reference and must outlive
    // the last conversion that uses this handler.
    bridge->setHandler([&](QString method, Json arguments) -> QCoro::Task<Json> {
        calls.append(Json{{"method", json::toStd(method)}, {"arguments", arguments}});
        const QString target = json::string(arguments["target"]);
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write(jpeg);
        file.close();
        co_return Json(json::toStd(target));
    });
    const QString id = runCoro(outbox->enqueue(QStringLiteral("image/heic"), QStringLiteral("image"), 0,
                                               QStringLiteral("IMG_0001.heif"), QStringLiteral("r1"), photo));
    const auto row = rowOf(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(QFileInfo(row->localPath).fileName(), id + QStringLiteral(".jpg"));
    EXPECT_EQ(row->contentType, QStringLiteral("image/jpeg"));
    // Size and digest describe the converted file, not the 300-byte photo it came from.
    EXPECT_EQ(row->sizeBytes, jpeg.size());
    EXPECT_EQ(row->sha256, sha256Base64(jpeg));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["method"], "convertHeicToJpeg");
    // The converter reads the user's file directly and writes straight to the path the row ends up
    // with. The policy's byte limit is passed along as well.
    EXPECT_EQ(calls[0]["arguments"], (Json{{"source", json::toStd(photo)},
                                           {"target", json::toStd(row->localPath)},
                                           {"maxBytes", 10 * 1024 * 1024},
                                           {"maxPixelSize", 4096}}));

    // The size is checked again on the converted file.
    jpeg = QByteArray(10 * 1024 * 1024 + 1, 'j');
    // The 300-byte source passes the first size check, so only a check of the 10485761-byte output
    // can refuse this one.
    refused = refusal(QStringLiteral("big.heic"), QStringLiteral("image/heic"), photo);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QStringLiteral("file_too_large"));
    // A handler that answers without a path fails the conversion.
    bridge->setHandler([](QString, Json) -> QCoro::Task<Json> { co_return Json(); });
    refused = refusal(QStringLiteral("c.heic"), QStringLiteral("image/heic"), photo);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QStringLiteral("conversion_failed"));
    // Only the first photo's copy is left, so the oversized output, which the handler did write,
    // has been removed again.
    EXPECT_EQ(managedFiles(), QStringList{id + QStringLiteral(".jpg")});
}

TEST_F(AssetOutboxEnqueueTest, FailuresAfterTheCopyRemoveIt)
{
    // A failed insert: the record is unknown to the database.
    EXPECT_THROW(enqueue(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), QStringLiteral("no-record")),
                 DatabaseException);
    // The copy exists before the row is inserted, so a failing insert has to take the file away
    // with it.
    EXPECT_TRUE(managedFiles().isEmpty());
    EXPECT_EQ(countRows(), 0);

    // A copy that breaks off half-way, as on a full disk.
    AssetOutboxDependencies deps = dependencies();
    // Leaves 1000 bytes at the target and then throws without tidying up, so the removal checked
    // below has to be done by the outbox itself.
    deps.copyFile = [](QString, QString target, qint64) -> QCoro::Task<AssetCopyOutcome> {
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1000, 'x'));
        file.close();
        throw AssetFileException(QStringLiteral("No space left on device"));
        // Not reached, but it makes the lambda a coroutine. The exception is therefore kept in the
        // task and surfaces when the outbox awaits it, as with a real copy.
        co_return AssetCopyOutcome{};
    };
    makeOutbox(std::move(deps));
    // A write failure reaches the caller as AssetFileException and isn't recast as a policy
    // refusal.
    EXPECT_THROW(enqueue(QStringLiteral("b.pdf"), QStringLiteral("application/pdf")), AssetFileException);
    EXPECT_TRUE(managedFiles().isEmpty());

    // The source deleted, or grown past the limit, between its checks and the copy.
    for (const bool grow : {false, true}) {
        // The previous deps were moved into an outbox, so each round starts from a fresh set.
        deps = dependencies();
        deps.copyFile = [grow](QString source, QString target, qint64 maxBytes) -> QCoro::Task<AssetCopyOutcome> {
            // The source passes the checks at 1 MiB and then grows by 10 MiB to 11 MiB, over the
            // 10 MiB limit. The real copy function runs afterwards and has to notice the change
            // itself.
            if (grow) {
                QFile file(source);
                file.open(QIODevice::Append);
                file.write(QByteArray(10 * 1024 * 1024, 'g'));
            } else {
                QFile::remove(source);
            }
            auto copy = copyAssetFileWithDigest(source, target, maxBytes);
            co_return co_await copy;
        };
        makeOutbox(std::move(deps));
        const auto refused = refusal(QStringLiteral("c.pdf"), QStringLiteral("application/pdf"),
                                     writeSource(QStringLiteral("c.pdf"), 1024 * 1024));
        ASSERT_TRUE(refused);
        // A source that changes under the copy ends in the same refusal codes as one that was
        // wrong from the start.
        EXPECT_EQ(refused->code(), grow ? QStringLiteral("file_too_large") : QStringLiteral("source_missing"));
        EXPECT_TRUE(managedFiles().isEmpty());
    }
    EXPECT_EQ(countRows(), 0);
}

TEST(AssetOutboxFilesTest, ACopyThatCannotBeWrittenLeavesNothing)
{
    QTemporaryDir dir;
    const QString source = QDir(dir.path()).filePath(QStringLiteral("in.bin"));
    {
        // The inner block closes the file, which flushes it, before the copy reads it. It also has
        // to be written before the size limit is lowered, since at 3 MiB it would exceed that
        // limit.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3 * 1024 * 1024, 'z'));
    }
    const QString target = QDir(dir.path()).filePath(QStringLiteral("out.bin"));
    // A file size limit makes writes fail past 1 MiB, as a full disk does.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit returns an
    // error, which the copy function can then report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered. An unprivileged process can't raise a lowered hard limit
    // again, so the restore below depends on leaving that one alone.
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit holds for the whole process, so any exception is stored first and judged only
    // after limit and signal handler are back to normal.
    std::exception_ptr failure;
    try {
        runCoro(copyAssetFileWithDigest(source, target, 10 * 1024 * 1024));
    } catch (...) {
        failure = std::current_exception();
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    // Rethrowing a null exception pointer is undefined, so the test must stop here if the copy
    // succeeded unexpectedly.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), AssetFileException);
    // The first 1 MiB may have been written, so the partial file must be gone. The next copy also
    // needs this path to be free.
    EXPECT_FALSE(QFileInfo::exists(target));

    const AssetCopyOutcome copied = runCoro(copyAssetFileWithDigest(source, target, 10 * 1024 * 1024));
    EXPECT_EQ(copied.kind, AssetCopyOutcome::Kind::copied);
    EXPECT_EQ(copied.digest.sizeBytes, 3 * 1024 * 1024);
    EXPECT_EQ(copied.digest.sha256, sha256Base64(QByteArray(3 * 1024 * 1024, 'z')));
    // Masking leaves only the read bits of group and others, and both must be off: the copy isn't
    // readable for other users.
    EXPECT_EQ(QFileInfo(target).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // An existing target is never overwritten.
    EXPECT_THROW(runCoro(copyAssetFileWithDigest(source, target, 10 * 1024 * 1024)), AssetFileException);
    // Digesting the target anew shows that the refused second copy neither changed nor removed the
    // file already there.
    EXPECT_EQ(runCoro(assetFileDigest(target)).sha256, copied.digest.sha256);
}

TEST_F(AssetOutboxEnqueueTest, FolderNamesAndTheRecordListing)
{
    // The account id has to be set before makeOutbox() for the new outbox to pick it up. In the
    // folder name the dot and the plus become underscores, while letters, digits, hyphen and
    // underscore stay: a.b+c-d_1 gives a_b_c-d_1.
    accountId = QStringLiteral("a.b+c-d_1");
    makeOutbox();
    EXPECT_EQ(outbox->_assetsDirectory(), QDir(dir.path()).filePath(QStringLiteral("assets/a_b_c-d_1")));

    // Queued in the order 2, 0, 1, so a listing by insertion order would fail. The r2 row shares
    // position 1 with a row of r1 and must not appear in r1's list.
    const QString third = enqueue(QStringLiteral("3.pdf"), QStringLiteral("application/pdf"), QStringLiteral("r1"), 2);
    const QString first = enqueue(QStringLiteral("1.pdf"), QStringLiteral("application/pdf"), QStringLiteral("r1"), 0);
    enqueue(QStringLiteral("other.pdf"), QStringLiteral("application/pdf"), QStringLiteral("r2"), 1);
    const QString second = enqueue(QStringLiteral("2.pdf"), QStringLiteral("application/pdf"), QStringLiteral("r1"), 1);
    QStringList ids;
    for (const AssetOutboxRow &row : runCoro(outbox->forRecord(QStringLiteral("r1"))))
        ids.append(row.id);
    EXPECT_EQ(ids, QStringList({first, second, third}));
    // A record without attachments, here one that was not added at all, gives an empty list and no
    // error.
    EXPECT_TRUE(runCoro(outbox->forRecord(QStringLiteral("r9"))).isEmpty());
}

} // namespace
} // namespace norvash::test
