// The attachment outbox's budgets:
// - queueing a 200 MB file grows the process's peak resident memory by at
//   most 8 MB and takes at most 3 times as long as a plain copy of the same
//   file on the same disk, measured in the same run;
// - reconcileAll over 1,000 attachments of one synchronised record runs at
//   most twice the sync passes that 10 attachments run (the reconciles share
//   the running pass instead of each starting one).

#include "QtBenchmarkMain.h"
#include "ProcessMemory.h"
#include "account/outbox/AssetOutboxService.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "fakeservice/FakeAttachmentService.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <memory>

using namespace norvash;

namespace {

// 200 MiB, which is 209,715,200 bytes.
constexpr qint64 kFileBytes = 200LL * 1024 * 1024;
constexpr double kAllowedGrowthMb = 8.0;
constexpr double kAllowedCopyRatio = 3.0;
constexpr double kAllowedPassRatio = 2.0;

// A minimal configuration that admits only PDF files up to the given size. The limit has to exceed
// the files used: 300 for the 200 MB file, 10 for the 1 KB attachments.
CatalogConfig catalog(qint64 maxFileMb)
{
    return CatalogConfig::fromJson(Json{
        {"taxonomy", Json::object()},
        {"risk", Json::object()},
        {"errors", Json::array()},
        {"import", Json{{"allowed_types", Json::array({Json{{"mime", "application/pdf"}, {"ext", Json::array({"pdf"})}}})},
                        {"max_file_mb", maxFileMb}}}});
}

// One account with a record on the service, a sync engine against `service`
// and an outbox over them.
struct Account {
    // Declared first and so destroyed last: the folder is deleted only after the database and the
    // outbox that keep files in it are gone.
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/norvash-bench-XXXXXX")};
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<SyncEngine> engine;
    std::shared_ptr<AssetOutboxService> outbox;

    // The order follows the dependencies: the repositories need the database, the engine needs the
    // client, database and repositories, and the outbox takes all of them. The class, student and
    // record are in place before the outbox exists.
    Account(const QString &serviceUrl, qint64 maxFileMb, bool startEngine)
    {
        AppDatabaseOptions options;
        options.supportDirectory = dir.path();
        db = test::runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), options));
        set = std::make_unique<RepositorySet>(db, QStringLiteral("teacher-1"), Clock::system());
        ApiClientSettings settings;
        settings.baseUrl = serviceUrl;
        settings.allowLoopbackHttpTransfers = true;
        client = std::make_unique<ApiClient>(QStringLiteral("device-bench"), settings);
        engine = std::make_unique<SyncEngine>(*client, *db, [] {}, 30, *set, 3, Clock::system());
        if (startEngine)
            engine->start(false);
        // The class and the student are inserted with version 1 and equal mutation and sync
        // revisions, as rows that have no change left to send.
        test::runCoro(db->runStatement(QStringLiteral(
            "INSERT INTO classes (id, local_updated_at, academic_year, name, version, mutation_revision, "
            "synced_revision) VALUES ('c1', 0, 2026, '3-2', 1, 1, 1)")));
        test::runCoro(db->runStatement(QStringLiteral(
            "INSERT INTO students (id, local_updated_at, class_id, name, version, mutation_revision, synced_revision) "
            "VALUES ('s1', 0, 'c1', '학생', 1, 1, 1)")));
        test::runCoro(set->put(QStringLiteral("records"),
                               {{QStringLiteral("kind"), QStringLiteral("counsel_unknown")},
                                {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                {QStringLiteral("occurred_at"), QDateTime::currentDateTimeUtc()},
                                {QStringLiteral("academic_year"), 2026},
                                {QStringLiteral("primary_student_id"), QStringLiteral("s1")},
                                {QStringLiteral("review_state"), QStringLiteral("draft")},
                                {QStringLiteral("ai_fields"), Json::object()},
                                {QStringLiteral("sensitive"), false},
                                {QStringLiteral("risk_flag"), false}},
                               QStringLiteral("r1"), false));
        // The put above goes through the repository like a local edit. Setting the synced revision
        // equal to the mutation revision turns the record into a synchronised one. No WHERE is
        // needed, since r1 is the only record put here.
        test::runCoro(db->runStatement(
            QStringLiteral("UPDATE records SET version = 1, synced_revision = mutation_revision")));
        AssetOutboxDependencies deps;
        deps.accountId = QStringLiteral("teacher-1");
        deps.client = client.get();
        deps.database = db;
        deps.repositories = set.get();
        deps.syncEngine = engine.get();
        const CatalogConfig policy = catalog(maxFileMb);
        // The catalog is captured by value because the outbox may ask for it long after this
        // constructor's local is gone.
        deps.loadCatalogConfig = [policy]() -> QCoro::Task<std::optional<CatalogConfig>> {
            std::optional<CatalogConfig> copy = policy;
            co_return copy;
        };
        outbox = std::make_shared<AssetOutboxService>(deps);
    }
    ~Account()
    {
        // Teardown runs from the user to the used: the outbox first, then the engine, and the
        // database last, so that neither is still working when the database closes.
        outbox->dispose();
        // Lets the reconciles that are still running end.
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 50)
            QCoreApplication::processEvents();
        test::runCoro(engine->stopAndWait());
        test::runCoro(db->close());
    }
};

double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_Enqueue200MB(benchmark::State &state)
{
    fake::FakeService service;
    service.listen();
    // The engine stays stopped, so the upload that follows the queueing stops
    // at once ("offline") and is not measured.
    Account account(service.baseUrl(), 300, false);
    const QString source = QDir(account.dir.path()).filePath(QStringLiteral("source.pdf"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the source");
            return;
        }
        // The file is written in 200 chunks of 1 MiB. One byte in 64 is set from the chunk's
        // number and its offset; the rest may hold anything, since only the size is checked later.
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < kFileBytes; written += chunk.size()) {
            for (int i = 0; i < chunk.size(); i += 64)
                chunk[i] = char(written / chunk.size() + i);
            file.write(chunk);
        }
    }
    const QString plainCopy = QDir(account.dir.path()).filePath(QStringLiteral("plain.pdf"));
    double worstGrowthMb = 0;
    // Both times start at the largest double, so the first round always replaces them.
    double enqueueSeconds = std::numeric_limits<double>::max();
    double copySeconds = std::numeric_limits<double>::max();
    for (auto _ : state) {
        // Interleaved and the fastest of three kept: a pause of another
        // process on the shared machine lands on one run, not on all.
        for (int round = 0; round < 3; ++round) {
            // QFile::copy refuses to overwrite. With the last round's copy still there it would
            // fail at once, and the near-zero time would ruin the ratio.
            QFile::remove(plainCopy);
            copySeconds = std::min(copySeconds, secondsOf([&] { QFile::copy(source, plainCopy); }));
            QCoreApplication::processEvents();
            // VmRSS is the memory resident now and VmHWM its highest value so far. Without the
            // reset the peak would still include earlier work. A baseline of 60,000 KB and a peak
            // of 64,096 KB give a growth of 4 MB.
            const qint64 baselineKb = statusKb("VmRSS");
            if (!resetPeak()) {
                state.SkipWithError("cannot reset the peak resident size");
                return;
            }
            QString id;
            enqueueSeconds = std::min(enqueueSeconds, secondsOf([&] {
                id = test::runCoro(account.outbox->enqueue(QStringLiteral("application/pdf"), QStringLiteral("document"),
                                                           round, QStringLiteral("big.pdf"), QStringLiteral("r1"), source));
            }));
            const qint64 peakKb = statusKb("VmHWM");
            worstGrowthMb = std::max(worstGrowthMb, double(peakKb - baselineKb) / 1024.0);
            // Rows of earlier rounds stay in the outbox, so the last one is taken as the file just
            // queued. A shortened copy would look fast, hence the check of its size.
            const auto rows = test::runCoro(account.outbox->forRecord(QStringLiteral("r1")));
            if (rows.isEmpty() || rows.last().sizeBytes != kFileBytes) {
                state.SkipWithError("the copy is not whole");
                return;
            }
            // Removes the queued copy, so that the rounds do not pile up 200 MB each on the disk.
            QFile::remove(rows.last().localPath);
        }
        // Reports the fastest queueing as the iteration's time, leaving out the plain copies and
        // the checks. UseManualTime on the registration makes the library use this value.
        state.SetIterationTime(enqueueSeconds);
    }
    // For example, 0.9 s against 0.4 s gives 2.25 and passes, while 1.3 s gives 3.25 and fails.
    const double ratio = enqueueSeconds / copySeconds;
    state.counters["peak_growth_MB"] = worstGrowthMb;
    state.counters["enqueue_s"] = enqueueSeconds;
    state.counters["plain_copy_s"] = copySeconds;
    state.counters["ratio_to_copy"] = ratio;
    if (worstGrowthMb > kAllowedGrowthMb)
        state.SkipWithError("peak memory grew by more than 8 MB: the copy or its digest was buffered");
    else if (ratio > kAllowedCopyRatio)
        state.SkipWithError("queueing took more than three times a plain copy");
}

BENCHMARK(BM_Enqueue200MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Sync passes (POST "/sync") that one reconcileAll over `rows` attachments
// of one synchronised record runs, uploads included.
int passesFor(int rows)
{
    // Each call has its own service and account, so the requests of the small run never count
    // towards the large one.
    fake::FakeService service;
    service.listen();
    service.on("POST", QStringLiteral("/sync"), [](const fake::FakeRequest &) {
        fake::FakeResponse answer = fake::FakeResponse::json(200, Json{{"next_cursor", "c1"}});
        // The delay keeps a sync pass open for a while, which gives other reconciles the chance to
        // join it.
        answer.delayMs = 20;
        return answer;
    });
    fake::FakeAttachmentService attachments(service);
    Account account(service.baseUrl(), 10, true);
    // Waits for the sync that starting the engine sets off, so that its requests fall before the
    // count taken below.
    test::runCoro(account.engine->idle());
    const QString folder = account.outbox->_assetsDirectory();
    QDir().mkpath(folder);
    QList<QVariantList> values;
    // All files hold the same 1,024 bytes, so one digest serves every row. The insert below names
    // 1024 as the size and has to change along with this.
    const QByteArray bytes(1024, 'p');
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
    for (int i = 0; i < rows; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("a%1.pdf").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // The order must match the placeholders of the insert: id, local path, digest, position.
        values.append({QStringLiteral("a%1").arg(i), path, digest, i});
    }
    // Files and rows are put in place directly rather than through enqueue, which would start an
    // upload for each and leave nothing for reconcileAll to do.
    test::runCoro(account.db->runBatch(
        QStringLiteral("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes, "
                       "content_type, original_filename, ord, state, created_at) VALUES (?, 'r1', 'document', ?, ?, "
                       "1024, 'application/pdf', 'a.pdf', ?, 'queued', 0)"),
        values));
    const qsizetype before = service.requestsTo(QStringLiteral("/sync")).size();
    test::runCoro(account.outbox->reconcileAll());
    // Passes may still be running when reconcileAll returns; they belong to its cost and are
    // waited for before counting.
    test::runCoro(account.engine->idle());
    const auto done = test::runCoro(account.db->selectOne(
        QStringLiteral("SELECT COUNT(*) AS n FROM asset_outbox_rows WHERE state = 'done'")));
    // A run that left attachments behind would show too few passes, so it returns -1, which the
    // caller treats as a failure.
    if (done.value(QStringLiteral("n")).toInt() != rows)
        return -1;
    return int(service.requestsTo(QStringLiteral("/sync")).size() - before);
}

void BM_ReconcileAllSyncPasses(benchmark::State &state)
{
    int small = 0;
    int large = 0;
    for (auto _ : state) {
        small = passesFor(10);
        large = passesFor(1000);
        // Rejecting zero as well keeps the division below defined.
        if (small <= 0 || large <= 0) {
            state.SkipWithError("not every attachment was uploaded");
            return;
        }
    }
    // With 4 passes for 10 attachments, 8 for 1,000 still pass at a ratio of 2.0, and 9 fail at
    // 2.25.
    const double ratio = double(large) / double(small);
    state.counters["passes_10"] = small;
    state.counters["passes_1000"] = large;
    state.counters["ratio"] = ratio;
    if (ratio > kAllowedPassRatio)
        state.SkipWithError("1,000 attachments ran more than twice the sync passes of 10");
}

// The result is a count of passes, not a time, so one iteration is enough.
BENCHMARK(BM_ReconcileAllSyncPasses)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
