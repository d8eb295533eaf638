// Opening, bootstrap and teardown of the account scope.
#include "account/session/SessionCoordinator.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScopeSettings.h"
#include "account/session/SttEngineController.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace norvash {

namespace {

// Builds the scope of one account, installs it as m_scope and takes it apart again. _openScope
// tears down the previous scope, opens the database, loads cached and fetched configuration
// through _bootstrap, wires the services together, writes the login marker and only then lets
// _installScope start them. A generation number from the caller and a token made for each opening
// tell late work whether it still belongs to the installed scope. A failed bootstrap or marker
// write leads to the same teardown as a replaced scope, which stops the services before it closes
// the database.
const QString kScopeConfigKey = QStringLiteral("bootstrap.config");
const QString kFormatsKey = QStringLiteral("bootstrap.formats");
const QString kProfileKey = QStringLiteral("bootstrap.me");
const QString kScopeCatalogKey = QStringLiteral("m2.catalog_config");

void printScopeFailure(const QString &prefix, std::exception_ptr error)
{
    qCWarning(lcSession).noquote() << prefix + describeException(error);
}

// Turns a typed task into a plain one, so that whenAll can wait for tasks with different results.
// The slot is a bare pointer and must outlive the task; it stays as it was if the task throws.
template<typename T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::optional<T> *slot)
{
    *slot = co_await task;
}

// A wrong shape throws instead of passing for an empty list. An empty "items" array is valid and
// gives no formats.
QList<AiFormat> formatsFromJson(const Json &cached)
{
    const auto items = cached.find("items");
    if (items == cached.end() || !items->is_array())
        throw TypeException(QStringLiteral("Cached formats have no \"items\" list"));
    QList<AiFormat> formats;
    for (const Json &item : *items)
        formats.append(AiFormat::fromJson(item));
    return formats;
}

// Gives the pipeline's refreshEngine hook something to await when its scope is no longer
// installed.
QCoro::Task<> completedTask()
{
    co_return;
}

// Wraps the array in an object under "items", the shape formatsFromJson demands when the entry is
// read back.
Json formatsToJson(const QList<AiFormat> &formats)
{
    Json items = Json::array();
    for (const AiFormat &format : formats)
        items.push_back(format.toJson());
    return Json{{"items", items}};
}

} // namespace

// Compares the token and not the values, unlike _scopeUnchanged, so it suits hooks that live as
// long as their scope. It reads members, so a hook must test its QPointer first.
bool SessionCoordinator::_scopeMatches(const AccountScopeTokenPtr &token, quint64 generation) const
{
    return !m_disposed && generation == m_generation && m_scope && m_scope->sameTokenAs(token);
}

// g is the generation this opening belongs to. It is checked again after the long waits, and an
// opening that is no longer current releases what it made and returns without an error, leaving
// m_scope alone.
QCoro::Task<> SessionCoordinator::_openScope(QString userId, quint64 g)
{
    // Taken out before the first wait, so hooks of the old scope no longer match while it is torn
    // down. The reset is needed because a moved-from optional still holds a value.
    std::optional<AccountScope> previous = std::move(m_scope);
    m_scope.reset();
    m_status = SessionStatus::opening;
    _notify();

    // By the time the new database is opened, the old one has been closed or its close has been
    // handed to a delayed task.
    co_await _teardownScope(std::move(previous), m_clock);
    if (!_isCurrent(g))
        co_return;

    AppDatabaseOptions databaseOptions;
    databaseOptions.supportDirectory = m_options.supportDirectory;
    databaseOptions.clock = &m_clock;
    databaseOptions.statementHook = m_options.statementHook;
    auto resources = std::make_shared<AccountScopeResources>();
    resources->userId = userId;
    resources->database = co_await AppDatabase::openForUser(userId, databaseOptions);
    // The file is made at the first statement; a failed first opening takes
    // it away again.
    const QFileInfo existing(resources->database->filePath());
    // Must be asked before the first statement makes the file. A symbolic link whose target is
    // missing fails exists(), so it is tested separately and counts as something that was already
    // there.
    const bool createsDatabase = !existing.exists() && !existing.isSymLink();
    if (m_options.databaseOpened)
        m_options.databaseOpened(resources);
    // Only the database exists at this point, so closing it is enough and no service needs
    // stopping.
    if (!_isCurrent(g)) {
        co_await _closeDatabase(resources->database);
        co_return;
    }

    std::optional<AccountScope> opened;
    // A catch handler cannot contain co_await, so the exception is kept here and the cleanup that
    // has to wait runs after the try block.
    std::exception_ptr failure;
    try {
        resources->repositories = std::make_shared<RepositorySet>(resources->database, userId, m_clock,
                                                                  RepositorySet::UuidGenerator{},
                                                                  m_options.cleanDraftText);
        BootstrapSnapshot snapshot = co_await _bootstrap(resources->database);
        // If another opening or a sign-out took over during the bootstrap, opened stays empty and
        // the resources are torn down below without an error.
        if (_isCurrent(g)) {
            // Made before the services because their hooks capture it, although the scope that
            // carries it comes last. Until _installScope runs, _scopeMatches is false for this
            // token and the hooks do nothing.
            auto token = std::make_shared<const AccountScopeToken>();
            resources->syncEngine = _createSyncEngine(*resources->database, *resources->repositories,
                                                      snapshot.appConfig, g, token);
            const std::optional<int> pollInterval = scopesettings::statusPollIntervalSeconds(snapshot.appConfig);

            RecordingPipelineDependencies pipeline;
            pipeline.client = &m_client;
            pipeline.database = resources->database;
            // The pipeline, the outbox and the imports borrow bare pointers to the repositories
            // and the sync engine. The resources object owns these and must stay alive while any
            // of that work runs.
            pipeline.repositories = resources->repositories.get();
            pipeline.syncEngine = resources->syncEngine.get();
            pipeline.statusPollIntervalSeconds = pollInterval;
            // A closed scope's pipeline refreshes nothing.
            pipeline.refreshEngine = [this, self = QPointer<SessionCoordinator>(this), token, g](bool) {
                return self && _scopeMatches(token, g) ? refreshSttEngine() : completedTask();
            };
            SttEngineController *engine = &m_sttEngine;
            // The mode is read at each call and not copied, so an engine changed by
            // refreshSttEngine takes effect in a pipeline that is already running.
            pipeline.engineMode = [engine] { return engine->mode(); };
            if (m_onDeviceTranscription) {
                // Weak: the pipeline that keeps the transcriber is itself
                // part of the scope.
                std::weak_ptr<RepositorySet> repositories = resources->repositories;
                std::weak_ptr<SyncEngine> syncEngine = resources->syncEngine;
                std::shared_ptr<AppDatabase> database = resources->database;
                pipeline.deviceTranscriberFactory = [this, database, repositories, syncEngine, userId] {
                    return _deviceTranscriber(database, repositories, syncEngine, userId);
                };
            }
            pipeline.clock = &m_clock;
            resources->pipeline = std::make_shared<RecordingPipelineCoordinator>(std::move(pipeline));

            AssetOutboxDependencies outbox;
            outbox.accountId = userId;
            outbox.client = &m_client;
            outbox.database = resources->database;
            outbox.repositories = resources->repositories.get();
            outbox.syncEngine = resources->syncEngine.get();
            outbox.clock = &m_clock;
            resources->outbox = std::make_shared<AssetOutboxService>(std::move(outbox));

            M4RepositoryDependencies imports;
            imports.client = &m_client;
            // The imports borrow the outbox, so the outbox has to be built before them.
            imports.outbox = resources->outbox.get();
            imports.database = resources->database;
            imports.repositories = resources->repositories.get();
            imports.syncEngine = resources->syncEngine.get();
            imports.pollInterval = scopesettings::importPollInterval(snapshot.appConfig);
            imports.clock = &m_clock;
            // Work of a scope that is no longer the installed one stops.
            auto ensureCurrent = [this, self = QPointer<SessionCoordinator>(this), token, g] {
                if (!self || !_scopeMatches(token, g))
                    throw M4PollingCancelledException();
            };
            imports.ensureScopeCurrent = ensureCurrent;
            imports.ensureVisionRequestAllowed = ensureCurrent;
            resources->imports = std::make_shared<M4Repository>(std::move(imports));

            // The snapshot is moved from only here, after the poll intervals and the sync overlap
            // have been read from its appConfig.
            opened.emplace(token, resources, std::move(snapshot.appConfig), std::move(snapshot.catalogConfig),
                           std::move(snapshot.formats), std::move(snapshot.profile));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed opening leaves no database open behind it.
        co_await _teardownResources(resources, m_clock);
        // Only a file this opening brought into being is removed. A database that was there before
        // keeps its data even though the opening failed.
        if (createsDatabase)
            _removeCreatedDatabase(*resources->database);
        std::rethrow_exception(failure);
    }
    if (!opened) {
        co_await _teardownResources(resources, m_clock);
        co_return;
    }

    // The hook sees a complete scope whose services have not been started and which is not yet
    // installed.
    if (m_options.scopeBuilt)
        m_options.scopeBuilt(resources);

    // The marker is written once the scope is complete but before it is installed. If that fails,
    // the login is rolled back, the scope torn down and a newly made file removed. The caller gets
    // the marker's error; one from the rollback is only logged.
    std::exception_ptr markerFailure;
    try {
        co_await m_client.writeLoginMarker(userId);
    } catch (...) {
        markerFailure = std::current_exception();
    }
    if (markerFailure) {
        try {
            co_await _rollbackLogin();
        } catch (...) {
            printScopeFailure(QStringLiteral("Login credential rollback failed after marker write failure: "),
                         std::current_exception());
        }
        co_await _teardownScope(std::move(opened), m_clock);
        if (createsDatabase)
            _removeCreatedDatabase(*resources->database);
        std::rethrow_exception(markerFailure);
    }
    if (!_isCurrent(g)) {
        co_await _teardownScope(std::move(opened), m_clock);
        co_return;
    }
    _installScope(std::move(*opened));
}

// m_scope is set before anything starts, since the hooks of the sync engine and the repositories
// ignore events until it carries their token. The pipeline and the outbox start in detached tasks,
// so neither holds up the sign-in nor makes it fail. Listeners are told last, when the status is
// signedIn.
void SessionCoordinator::_installScope(AccountScope scope)
{
    m_scope = scope;
    auto resources = scope.resources();
    resources->syncEngine->start();

    // The resources come in as a parameter because a coroutine keeps its own copy of its
    // parameters, while captures would die with the lambda when this method returns. That copy
    // also keeps the services alive until the task ends.
    auto startPipeline = [](std::shared_ptr<AccountScopeResources> resources) -> QCoro::Task<> {
        try {
            auto starting = resources->pipeline->start();
            co_await starting;
        } catch (...) {
            printScopeFailure(QStringLiteral("Recording pipeline startup failed: "), std::current_exception());
        }
    };
    launchDetached(startPipeline(resources), QStringLiteral("Recording pipeline startup"));

    auto settleOutbox = [](std::shared_ptr<AccountScopeResources> resources) -> QCoro::Task<> {
        try {
            auto collecting = resources->outbox->garbageCollectManagedFiles();
            co_await collecting;
        } catch (...) {
            printScopeFailure(QStringLiteral("Managed file GC failed: "), std::current_exception());
        }
        // Has its own try, so a failed file collection does not keep the outbox from being
        // reconciled.
        try {
            auto reconciling = resources->outbox->reconcileAll();
            co_await reconciling;
        } catch (...) {
            printScopeFailure(QStringLiteral("Asset outbox reconcile failed: "), std::current_exception());
        }
    };
    launchDetached(settleOutbox(resources), QStringLiteral("Asset outbox start"));

    m_status = SessionStatus::signedIn;
    _notify();
}

// Loads the cache first and then asks the service. Config, formats and profile are replaced
// together: if one of their fetches fails, the cached values of all three stay. The catalogue is
// fetched on its own and replaced on its own. An exception while the first three are read from the
// cache ends the opening, whereas one from the catalogue's entry only leaves it empty.
QCoro::Task<SessionCoordinator::BootstrapSnapshot> SessionCoordinator::_bootstrap(std::shared_ptr<AppDatabase> database)
{
    BootstrapSnapshot snapshot;
    if (auto cached = co_await database->readCache(kScopeConfigKey))
        snapshot.appConfig = AppConfig::fromJson(*cached);
    if (auto cached = co_await database->readCache(kFormatsKey))
        snapshot.formats = formatsFromJson(*cached);
    if (auto cached = co_await database->readCache(kProfileKey))
        snapshot.profile = MeProfile::fromJson(*cached);

    std::optional<AppConfig> fetchedConfig;
    std::optional<QList<AiFormat>> fetchedFormats;
    std::optional<MeProfile> fetchedProfile;
    bool fetched = true;
    try {
        // QCoro tasks begin to run when they are called, so the three requests overlap and whenAll
        // only waits for them.
        std::vector<QCoro::Task<>> fetches;
        fetches.push_back(storeInto(m_client.fetchConfig(), &fetchedConfig));
        fetches.push_back(storeInto(m_client.fetchFormats(), &fetchedFormats));
        fetches.push_back(storeInto(m_client.fetchMe(), &fetchedProfile));
        co_await whenAll(std::move(fetches));
    } catch (...) {
        // Offline or refused: the cached values stay, silently.
        fetched = false;
    }
    if (fetched) {
        // whenAll returned without an exception, so all three slots are filled and can be
        // dereferenced without a test.
        snapshot.appConfig = std::move(fetchedConfig);
        snapshot.formats = std::move(*fetchedFormats);
        snapshot.profile = std::move(fetchedProfile);
        std::vector<QCoro::Task<>> writes;
        writes.push_back(database->writeCache(kScopeConfigKey, snapshot.appConfig->toJson()));
        writes.push_back(database->writeCache(kFormatsKey, formatsToJson(snapshot.formats)));
        writes.push_back(database->writeCache(kProfileKey, snapshot.profile->toJson()));
        // A failed write is only logged: this session goes on with the fetched values, and just
        // the next start without a connection would see older ones.
        try {
            co_await whenAll(std::move(writes));
        } catch (...) {
            printScopeFailure(QStringLiteral("Bootstrap cache write failed: "), std::current_exception());
        }
    }

    try {
        if (auto cached = co_await database->readCache(kScopeCatalogKey))
            snapshot.catalogConfig = CatalogConfig::fromJson(*cached);
    } catch (...) {
        snapshot.catalogConfig.reset();
    }
    std::optional<CatalogConfig> fetchedCatalog;
    try {
        fetchedCatalog = co_await m_client.fetchCatalogConfig();
    } catch (...) {
        fetchedCatalog.reset();
    }
    if (fetchedCatalog) {
        snapshot.catalogConfig = fetchedCatalog;
        try {
            co_await database->writeCache(kScopeCatalogKey, fetchedCatalog->toJson());
        } catch (...) {
        }
    }

    // Happens before the pipeline is built, whose engineMode hook reads this controller. The
    // catalogue may be the cached one, so the engine is also set when the service cannot be
    // reached.
    if (snapshot.catalogConfig && snapshot.catalogConfig->sttEngineGiven) {
        auto updating = m_sttEngine.update(snapshot.catalogConfig->sttEngine);
        co_await updating;
    }
    co_return snapshot;
}

// Ties the engine and the repositories to the coordinator through two hooks. Both raise the data
// revision and notify, but only the hook for repository mutations schedules a sync; a change
// reported by the engine itself does not ask for another run.
std::shared_ptr<SyncEngine> SessionCoordinator::_createSyncEngine(AppDatabase &database, RepositorySet &repositories,
                                                                  const std::optional<AppConfig> &appConfig,
                                                                  quint64 g, AccountScopeTokenPtr token)
{
    const int overlap = scopesettings::syncOverlapSeconds(appConfig);
    // The hooks may still fire while a sign-out that outlived the
    // coordinator tears the scope down.
    auto onChange = [this, self = QPointer<SessionCoordinator>(this), token, g] {
        if (!self || !_scopeMatches(token, g))
            return;
        ++m_dataRevision;
        _notify();
    };
    auto engine = std::make_shared<SyncEngine>(m_client, database, onChange, overlap, repositories,
                                               scopesettings::statusPollIntervalSeconds(appConfig), m_clock);
    // The engine is found through m_scope and not captured, so the hook keeps no part of the scope
    // alive.
    repositories.onMutation = [this, self = QPointer<SessionCoordinator>(this), token, g] {
        if (!self || !_scopeMatches(token, g))
            return;
        m_scope->syncEngine().schedule();
        ++m_dataRevision;
        _notify();
    };
    return engine;
}

// Without a scope the profile is dropped. Nothing is notified here, so a caller that wants
// listeners to see the change must do that itself.
void SessionCoordinator::_updateScope(MeProfile profile)
{
    if (!m_scope)
        return;
    m_scope = m_scope->copyWith({.profile = std::move(profile)});
}

// The scope is taken by value, so it lives in the coroutine frame until the teardown has finished
// waiting.
QCoro::Task<> SessionCoordinator::_teardownScope(std::optional<AccountScope> scope, Clock &clock)
{
    if (!scope)
        co_return;
    co_await _teardownResources(scope->resources(), clock);
}

// The order matters. The pipeline, outbox and imports are all disposed first, so none goes on at
// full speed while another is waited for. Then the pipeline and the imports each get up to
// quiesceLimit to finish, the sync engine is stopped, and the database closes last. Each step has
// its own try, so a failure is logged and the next step still runs. Members that were never built
// are skipped, which lets a half-finished opening use this too.
QCoro::Task<> SessionCoordinator::_teardownResources(std::shared_ptr<AccountScopeResources> resources, Clock &clock)
{
    if (!resources)
        co_return;
    if (resources->pipeline) {
        try {
            resources->pipeline->dispose();
        } catch (...) {
            printScopeFailure(QStringLiteral("Recording pipeline cleanup failed: "), std::current_exception());
        }
    }
    if (resources->outbox) {
        try {
            resources->outbox->dispose();
        } catch (...) {
            printScopeFailure(QStringLiteral("Asset outbox cleanup failed: "), std::current_exception());
        }
    }
    if (resources->imports) {
        try {
            resources->imports->dispose();
        } catch (...) {
            printScopeFailure(QStringLiteral("M4 polling cleanup failed: "), std::current_exception());
        }
    }

    // Set only by a timeout, which means work may still be using the database. Other quiesce
    // errors are logged and do not delay the close.
    bool delayed = false;
    if (resources->pipeline) {
        try {
            auto quiescing = withTimeout(resources->pipeline->quiesce(), quiesceLimit, clock);
            co_await quiescing;
        } catch (const TimeoutException &) {
            qCWarning(lcSession).noquote() << QStringLiteral("Recording pipeline quiesce timed out; delaying database close.");
            delayed = true;
        } catch (...) {
            printScopeFailure(QStringLiteral("Recording pipeline quiesce failed: "), std::current_exception());
        }
    }
    if (resources->imports) {
        try {
            auto quiescing = withTimeout(resources->imports->quiesceCreations(), quiesceLimit, clock);
            co_await quiescing;
        } catch (const TimeoutException &) {
            qCWarning(lcSession).noquote() << QStringLiteral("M4 creation quiesce timed out; delaying database close.");
            delayed = true;
        } catch (...) {
            printScopeFailure(QStringLiteral("M4 creation quiesce failed: "), std::current_exception());
        }
    }
    if (resources->syncEngine) {
        try {
            auto stopping = resources->syncEngine->stopAndWait();
            co_await stopping;
        } catch (...) {
            printScopeFailure(QStringLiteral("Sync engine cleanup failed: "), std::current_exception());
        }
    }
    // On this path the close has been attempted before the caller goes on, which _openScope needs
    // in order to delete a newly made file.
    if (!delayed) {
        co_await _closeDatabase(resources->database);
        co_return;
    }
    // Waits again for the slow work, this time without a limit, while the caller carries on. The
    // parameter keeps the resources alive for that work, and the close comes only after both
    // waits. With nothing captured, _closeDatabase has to remain static.
    auto lateClose = [](std::shared_ptr<AccountScopeResources> resources) -> QCoro::Task<> {
        try {
            std::vector<QCoro::Task<>> quiescing;
            if (resources->pipeline)
                quiescing.push_back(resources->pipeline->quiesce());
            if (resources->imports)
                quiescing.push_back(resources->imports->quiesceCreations());
            co_await whenAll(std::move(quiescing));
            co_await _closeDatabase(resources->database);
        } catch (...) {
            printScopeFailure(QStringLiteral("Delayed session database cleanup failed: "), std::current_exception());
        }
    };
    launchDetached(lateClose(resources), QStringLiteral("Delayed session database cleanup"));
}

void SessionCoordinator::_removeCreatedDatabase(const AppDatabase &database)
{
    // A close delayed by slow work keeps the file until the next start.
    if (!database.isClosed())
        return;
    // SQLite keeps its write-ahead log, shared memory and rollback journal beside the database
    // under these suffixes. They go with the main file, so that no leftover is paired with a new
    // database of the same name.
    const QString path = database.filePath();
    for (const QString &file : {path, QString(path + QStringLiteral("-wal")), QString(path + QStringLiteral("-shm")),
                                QString(path + QStringLiteral("-journal"))}) {
        // A file that was never made is passed over without a warning, while a dangling link, for
        // which exists() is false, is still removed.
        const QFileInfo info(file);
        if ((info.exists() || info.isSymLink()) && !QFile::remove(file))
            qCWarning(lcSession).noquote() << "The account database of a failed sign-in could not be removed:" << file;
    }
}

// A failure is logged and not thrown, so a teardown can end normally. Code that needs to know
// whether the close worked asks isClosed, as _removeCreatedDatabase does.
QCoro::Task<> SessionCoordinator::_closeDatabase(std::shared_ptr<AppDatabase> database)
{
    if (!database)
        co_return;
    try {
        auto closing = database->close();
        co_await closing;
    } catch (...) {
        printScopeFailure(QStringLiteral("Session database cleanup failed: "), std::current_exception());
    }
}

} // namespace norvash
