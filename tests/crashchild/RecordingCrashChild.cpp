// Test-only program: runs the recording pipeline of one account database
// against a fake service and ends itself with _exit(77) right after its n-th
// database write, as a crash would. Used by RecordingCrashTest.
//
//   norvash-recording-crash-child <support dir> <service url> <write to end after, 0: none>
//
// Prints "writes=<count>" when it runs to the end.

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <unistd.h>

using namespace norvash;

namespace {

std::atomic<int> g_writes{0};
int g_endAfter = 0;

bool isWrite(const QString &sql)
{
    const QString head = sql.trimmed().left(7).toUpper();
    return head.startsWith(QLatin1String("INSERT")) || head.startsWith(QLatin1String("UPDATE"))
        || head.startsWith(QLatin1String("DELETE")) || head.startsWith(QLatin1String("REPLACE"));
}

QCoro::Task<int> run(QString supportDir, QString serviceUrl)
{
    AppDatabaseOptions options;
    options.supportDirectory = supportDir;
    options.statementHook = [](const QString &sql) {
        if (!isWrite(sql))
            return;
        const int count = ++g_writes;
        if (g_endAfter > 0 && count == g_endAfter) {
            std::fflush(stdout);
            _exit(77);
        }
    };
    auto open = AppDatabase::openForUser(QStringLiteral("teacher-1"), options);
    std::shared_ptr<AppDatabase> db = co_await open;
    RepositorySet set(db, QStringLiteral("teacher-1"), Clock::system());

    ApiClientSettings settings;
    settings.baseUrl = serviceUrl;
    settings.allowLoopbackHttpTransfers = true;
    ApiClient client(QStringLiteral("device-crash"), settings);

    RecordingPipelineDependencies deps;
    deps.client = &client;
    deps.database = db;
    deps.repositories = &set;
    // The sync engine's part, as far as the pipeline sees it: the sessions
    // are on the service once a pass has run.
    deps.syncNow = [db]() -> QCoro::Task<> {
        auto mark = db->runStatement(QStringLiteral(
            "UPDATE sessions SET version = 1, synced_revision = mutation_revision, has_conflict = 0 "
            "WHERE version IS NULL OR synced_revision < mutation_revision"));
        co_await mark;
    };
    deps.engineMode = [] { return SttEngineMode(SttEngineMode::server); };
    RecordingPipelineCoordinator pipeline(deps);
    int code = 0;
    try {
        auto all = pipeline.reconcileAll();
        co_await all;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "reconcileAll failed: %s\n", error.what());
        code = 3;
    }
    pipeline.dispose();
    auto quiet = pipeline.quiesce();
    co_await quiet;
    auto close = db->close();
    co_await close;
    co_return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <support dir> <service url> <end after write n>\n", argv[0]);
        return 2;
    }
    g_endAfter = QString::fromLocal8Bit(argv[3]).toInt();
    const QString supportDir = QString::fromLocal8Bit(argv[1]);
    const QString serviceUrl = QString::fromLocal8Bit(argv[2]);
    int exitCode = 0;
    QTimer::singleShot(0, &app, [&] {
        [](QString dir, QString url, int *code) -> QCoro::Task<> {
            auto work = run(dir, url);
            *code = co_await work;
            std::printf("writes=%d\n", int(g_writes));
            std::fflush(stdout);
            QCoreApplication::exit(*code);
        }(supportDir, serviceUrl, &exitCode);
    });
    return app.exec();
}
