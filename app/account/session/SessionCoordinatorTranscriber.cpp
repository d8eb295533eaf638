// The account's on-device transcriber, built for the recording pipeline when
// the coordinator's on-device transcription option is on.
#include "account/session/SessionCoordinator.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "api/ApiClient.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"
#include "stt/DeviceRecordingTranscriber.h"
#include "stt/NativeM4Bridge.h"
#include "stt/SttHotwords.h"
#include "stt/SttModelStore.h"
#include "stt/SttVoiceProfileStore.h"

#include <QDir>

namespace norvash {

namespace {

// Assembles the on-device transcriber together with the sources of its settings, hot words, voices
// and models. Settings and student names are supplied by callbacks, so they are read when the
// transcriber asks and not when it is built. The callbacks hold the repositories weakly and lock
// them for each call; once the account is closed and they are gone, the call throws
// StateException. Settings come from the catalogue, with a second load when the first gives
// nothing usable.
std::optional<SttPipelineSettings> settingsOf(const std::optional<CatalogConfig> &catalog)
{
    if (!catalog || !catalog->sttPipeline)
        return std::nullopt;
    return SttPipelineSettings::tryParse(catalog->sttPipeline->raw());
}

} // namespace

// A missing entry and one that tryParse rejects look alike, so either leads to the second load. An
// empty result after that means there are no usable settings. The locked set must stay in scope
// throughout, because catalog works on a reference to it.
QCoro::Task<std::optional<SttPipelineSettings>>
SessionCoordinator::_sttSettings(ApiClient *client, std::shared_ptr<AppDatabase> database,
                                 std::weak_ptr<RepositorySet> repositories, std::weak_ptr<SyncEngine> syncEngine)
{
    const std::shared_ptr<RepositorySet> set = repositories.lock();
    if (!set)
        throw StateException(QStringLiteral("The account was closed"));
    // The sync engine only tells the catalogue whether it is online.
    M2Repository catalog(*client, database, *set, syncEngine.lock().get());
    auto readCached = catalog.loadCatalogConfig(false);
    const std::optional<CatalogConfig> cached = co_await readCached;
    if (const auto settings = settingsOf(cached))
        co_return settings;
    auto fetch = catalog.loadCatalogConfig(true);
    const std::optional<CatalogConfig> fetched = co_await fetch;
    co_return settingsOf(fetched);
}

QCoro::Task<QStringList> SessionCoordinator::_sttHotwords(std::weak_ptr<RepositorySet> repositories)
{
    const std::shared_ptr<RepositorySet> set = repositories.lock();
    if (!set)
        throw StateException(QStringLiteral("The account was closed"));
    auto read = set->students().all();
    const QList<LocalMirrorRow> students = co_await read;
    QStringList names;
    // Students whose name holds no text are left out and do not fail the whole list.
    for (const LocalMirrorRow &student : students)
        if (const auto name = student.payload.value(QStringLiteral("name")).text())
            names.append(*name);
    co_return sttHotwordsFromNames(names);
}

std::shared_ptr<RecordingTranscriber>
SessionCoordinator::_deviceTranscriber(std::shared_ptr<AppDatabase> database,
                                       std::weak_ptr<RepositorySet> repositories,
                                       std::weak_ptr<SyncEngine> syncEngine, const QString &userId)
{
    // Copied to a local so that the callbacks hold the client and not the coordinator. The
    // functions they call are static for the same reason.
    ApiClient *client = &m_client;
    DeviceRecordingTranscriber::Sources sources;
    sources.configuration = [client, database, repositories, syncEngine] {
        return _sttSettings(client, database, repositories, syncEngine);
    };
    sources.hotwords = [repositories] { return _sttHotwords(repositories); };
    // Voices and models sit in the application-support folder, the one that
    // holds the account databases.
    const QString support = database->supportDirectory();
    sources.voices = std::make_shared<SttVoiceProfileStore>(userId, [support] { return support; });
    // Without a configured support directory the store picks its own default place. Otherwise a
    // database folder of /data gives /data/models/stt.
    sources.models = m_options.supportDirectory.isEmpty()
                         ? std::make_shared<SttModelStore>()
                         : std::make_shared<SttModelStore>(
                               [support] { return QDir(support).filePath(QStringLiteral("models/stt")); });
    return std::make_shared<DeviceRecordingTranscriber>(std::make_shared<DesktopM4Bridge>(), std::move(sources));
}

} // namespace norvash
