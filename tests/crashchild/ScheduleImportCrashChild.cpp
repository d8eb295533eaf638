// Test-only program: signs in to the given service, imports three schedules
// of the account's students through the journal (and in "undo" mode then
// undoes the batch), and kills itself with SIGKILL when the import reaches
// the named step, as a crash would. Used by ScheduleImportCrashTest.
//
//   norvash-schedule-import-crash-child <support dir> <service url> <e-mail> <password> <journal id> <import|undo> <step or "none">
//
// In "undo" mode the step counts only once the import has finished. Prints
// "done" when it runs to the end.

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "platform/InMemorySecureStore.h"
#include "services/scheduleimport/ImportService.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace norvash;

namespace {

QCoro::Task<int> run(QStringList args)
{
    const QString support = args.at(0);
    const QString journalId = args.at(4);
    const bool undo = args.at(5) == u"undo";
    const QString killAt = args.at(6);

    auto store = std::make_shared<InMemorySecureStore>();
    ApiClientSettings settings;
    settings.baseUrl = args.at(1);
    settings.allowLoopbackHttpTransfers = true;
    settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
    settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
    ApiClient client(QStringLiteral("device-crash"), settings);
    auto login = client.login(args.at(2), args.at(3));
    const AuthUser user = co_await login;

    AppDatabaseOptions options;
    options.supportDirectory = support;
    auto open = AppDatabase::openForUser(user.id, options);
    std::shared_ptr<AppDatabase> db = co_await open;
    RepositorySet set(db, user.id, Clock::system());
    SyncEngine engine(client, *db, [] { }, 30, set, 3, Clock::system());
    engine.start(false);
    ImportService service(client, db, set, engine, Json(), Clock::system());
    bool armed = !undo;
    service.onStep = [&armed, killAt](const QString &point) {
        if (armed && point == killAt) {
            std::fflush(stdout);
            std::raise(SIGKILL);
        }
    };

    int code = 0;
    try {
        auto read = set.students().all();
        QList<LocalMirrorRow> students = co_await read;
        std::sort(students.begin(), students.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
        if (students.isEmpty())
            throw StateException(QStringLiteral("The account has no students."));
        QList<ImportScheduleRow> rows;
        for (int n = 0; n < 3; ++n)
            rows.append({n + 2, students[n % students.size()].id,
                         QDateTime(QDate(2026, 3, 9 + n), QTime(15, 0), Qt::LocalTime), QStringLiteral("상담")});
        const QList<Json> errors{Json{{"row_number", 5}, {"errors", Json::array({"시간 형식이 올바르지 않아요."})}}};
        auto ensure = service._ensureJournal(journalId, QStringLiteral("crash.xlsx"), rows, errors);
        co_await ensure;
        auto resume = service.resume(journalId);
        co_await resume;
        if (undo) {
            armed = true;
            auto undone = service.undo(journalId);
            co_await undone;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "schedule import failed: %s\n", error.what());
        code = 3;
    }
    auto stop = engine.stopAndWait();
    co_await stop;
    auto close = db->close();
    co_await close;
    co_return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: %s <support dir> <service url> <e-mail> <password> <journal id> <import|undo> <step>\n",
                     argv[0]);
        return 2;
    }
    QStringList args;
    for (int n = 1; n < argc; ++n)
        args.append(QString::fromLocal8Bit(argv[n]));
    int exitCode = 0;
    QTimer::singleShot(0, &app, [&] {
        [](QStringList args, int *code) -> QCoro::Task<> {
            auto work = run(args);
            *code = co_await work;
            std::printf("done\n");
            std::fflush(stdout);
            QCoreApplication::exit(*code);
        }(args, &exitCode);
    });
    return app.exec();
}
