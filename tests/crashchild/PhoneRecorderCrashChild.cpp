// Test-only program: records one account's phone recording from a WAV file
// fed as a microphone would feed it, and reports how many sample bytes are
// on disk after each buffer, until it is killed. Used by
// PhoneRecorderCrashTest.
//
//   norvash-phone-recorder-crash-child <support dir> <user id> <speech wav>
//
// Prints "id=<outbox id>" once the recording runs, then "bytes=<n>" lines.

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "data/ManagedAssetPaths.h"
#include "mobile/services/PhoneRecorder.h"
#include "mobile/services/WavFileAudioInput.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace norvash;

namespace {

QCoro::Task<> record(QString supportDir, QString userId, QString speech)
{
    AppDatabaseOptions options;
    options.supportDirectory = supportDir;
    auto open = AppDatabase::openForUser(userId, options);
    static std::shared_ptr<AppDatabase> db;
    db = co_await std::move(open);
    static RepositorySet set(db, userId, Clock::system());
    ApiClientSettings settings;
    settings.baseUrl = QStringLiteral("http://127.0.0.1:9");
    static ApiClient client(QStringLiteral("device-recorder"), settings);
    RecordingPipelineDependencies deps;
    deps.client = &client;
    deps.database = db;
    deps.repositories = &set;
    static RecordingPipelineCoordinator pipeline(deps);
    const QString folder = accountManagedFolders(supportDir, userId).value(1);
    static mobile::PhoneRecorder recorder(pipeline, folder, [speech] {
        return std::make_unique<mobile::WavFileAudioInput>(speech, mobile::WavFileAudioInput::Options{3200, 20, false});
    });
    QObject::connect(&recorder, &mobile::PhoneRecorder::changed, [] {
        std::printf("bytes=%lld\n", static_cast<long long>(recorder.dataBytes()));
        std::fflush(stdout);
    });
    auto starting = recorder.start();
    const QString id = co_await std::move(starting);
    std::printf("id=%s\n", qPrintable(id));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <support dir> <user id> <speech wav>\n", argv[0]);
        return 2;
    }
    const QString supportDir = QString::fromLocal8Bit(argv[1]);
    const QString userId = QString::fromLocal8Bit(argv[2]);
    const QString speech = QString::fromLocal8Bit(argv[3]);
    QTimer::singleShot(0, &app, [&] {
        [](QString dir, QString user, QString wav) -> QCoro::Task<> {
            try {
                auto recording = record(dir, user, wav);
                co_await std::move(recording);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "recording failed: %s\n", error.what());
                std::fflush(stderr);
                QCoreApplication::exit(3);
            }
        }(supportDir, userId, speech);
    });
    // Never ends on its own before the test kills it; a stray one goes.
    QTimer::singleShot(120'000, &app, [] { QCoreApplication::exit(4); });
    const int code = app.exec();
    // The account's objects are left to the operating system, as a kill
    // would leave them.
    std::fflush(stdout);
    std::_Exit(code);
}
