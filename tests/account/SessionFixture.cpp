/*
 * Supports account session tests by capturing Qt log output, imitating the server's answer to a
 * push, and running a session coordinator on its own stores and folder. Coroutines are started
 * without being awaited; a shared Pending records their end and any exception, so a test can poll
 * it. SessionInstance wires the client, speech engine controller and coordinator to one secure
 * store, and gathers each opened scope so that its destructor can wait for the databases to close.
 */
#include "SessionFixture.h"

#include "core/Errors.h"
#include "core/Json.h"

namespace norvash::test {

LogCapture *LogCapture::s_active = nullptr;

LogCapture::LogCapture()
{
    // Set before the handler is installed, so the static handler has a target from its first
    // message.
    s_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

bool LogCapture::contains(const QString &text) const
{
    for (const QString &line : m_lines)
        if (line.contains(text))
            return true;
    return false;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (s_active == nullptr)
        return;
    // Recorded first, then passed on, so captured messages still reach the handler that was there
    // before.
    s_active->m_lines.append(message);
    if (s_active->m_previous)
        s_active->m_previous(type, context, message);
}

// Builds three dot-separated parts: header and payload as unpadded base64url JSON, then the
// literal "sig". Nothing is signed, so this suits only code that reads the "sub" claim without
// verifying the token.
QString accessTokenFor(const QString &userId)
{
    const auto part = [](const Json &value) {
        return QString::fromLatin1(QByteArray::fromStdString(value.dump())
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(Json{{"alg", "none"}}) + u'.' + part(Json{{"sub", userId.toStdString()}}) + QStringLiteral(".sig");
}

// Merges each pushed row into serverRows and returns the stored results grouped by table. Fields
// absent from the push keep their stored values.
Json takePushedRows(const Json &request, QHash<QString, Json> &serverRows, const std::string &updatedAt)
{
    Json changes = Json::object();
    const Json pushed = request.value("changes", Json::object());
    for (auto table = pushed.begin(); table != pushed.end(); ++table) {
        for (const Json &row : table.value()) {
            const QString key = QString::fromStdString(table.key() + '/' + row.value("id", ""));
            // A row the server doesn't hold yet starts as a copy of the pushed one, including its
            // version.
            Json stored = serverRows.value(key, row);
            for (auto field = row.begin(); field != row.end(); ++field)
                if (field.key() != "version")
                    stored[field.key()] = field.value();
            // The stored version decides, not the pushed one: stored 4 and pushed 9 gives 5. A new
            // row pushed with 3 gets 4, and one without a numeric version gets 1.
            stored["version"] = stored.value("version", Json()).is_number() ? stored["version"].get<qint64>() + 1 : 1;
            stored["updated_at"] = updatedAt;
            serverRows.insert(key, stored);
            changes[table.key()].push_back(stored);
        }
    }
    return changes;
}

QString Pending::errorText() const
{
    return error ? describeException(error) : QString();
}

namespace {
// Both parameters are taken by value so that they live in the coroutine frame after startTask has
// returned.
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<Pending> pending)
{
    try {
        co_await task;
    } catch (...) {
        pending->error = std::current_exception();
    }
    // Set last, so whoever sees done can already read error.
    pending->done = true;
}
} // namespace

std::shared_ptr<Pending> startTask(QCoro::Task<> task)
{
    auto pending = std::make_shared<Pending>();
    track(std::move(task), pending);
    return pending;
}

SessionInstance::SessionInstance(const QString &baseUrl, Clock &clock, std::shared_ptr<InMemorySecureStore> secureStore,
                                 std::shared_ptr<SecureStore> clientStore,
                                 std::function<void(SessionCoordinatorOptions &)> configure, bool onDeviceTranscription)
    : store(secureStore ? std::move(secureStore) : std::make_shared<InMemorySecureStore>())
{
    // Without a clientStore, the client's storages write to the same store that tests inspect
    // through the store member.
    std::shared_ptr<SecureStore> used = clientStore ? std::move(clientStore) : std::shared_ptr<SecureStore>(store);
    ApiClientSettings settings;
    settings.baseUrl = baseUrl;
    settings.clock = &clock;
    settings.tokenStorage = std::make_shared<SecureTokenStorage>(used);
    settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(used);
    settings.allowLoopbackHttpTransfers = true;
    client = std::make_unique<ApiClient>(QStringLiteral("device-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         settings);
    sttEngine = std::make_unique<SttEngineController>(*client, std::make_shared<SecureSttEngineStorage>(used), clock);
    supportDirectory = folder.path();
    SessionCoordinatorOptions options;
    options.supportDirectory = supportDirectory;
    options.clock = &clock;
    // The destructor waits only for scopes gathered here, so a configure callback that replaces
    // this hook also takes away that wait.
    options.databaseOpened = [this](const std::shared_ptr<AccountScopeResources> &resources) {
        builtScopes.append(resources);
    };
    options.scopeBuilt = [this](const std::shared_ptr<AccountScopeResources> &resources) {
        if (onScopeBuilt)
            onScopeBuilt(resources);
    };
    // The statement hook holds this shared pointer instead of the instance, so a call arriving
    // after destruction finds null and does nothing.
    m_self = std::make_shared<std::atomic<SessionInstance *>>(this);
    options.statementHook = [self = m_self](const QString &sql) {
        if (SessionInstance *instance = *self; instance && instance->statementHook)
            instance->statementHook(sql);
    };
    if (configure)
        configure(options);
    // Read back because configure may have chosen another directory, for example one shared by two
    // instances.
    supportDirectory = options.supportDirectory;
    session = std::make_unique<SessionCoordinator>(*client, onDeviceTranscription, *sttEngine, options);
}

SessionInstance::~SessionInstance()
{
    std::shared_ptr<Pending> drained;
    if (session) {
        session->dispose();
        // Transitions run one after another, so one queued now ends (refused:
        // the coordinator is disposed) only after every earlier one has. A
        // coordinator freed before that would be resumed by a later test's
        // event loop, on freed memory.
        drained = startTask(session->signOut());
    }
    // Let the disposal's database close end, and with it every unit queued
    // before it, before the folder goes.
    waitUntil([this, &drained] {
        // Transitions are checked before the databases; with no session there is no drained task
        // and only the scopes count.
        if (drained && !drained->done)
            return false;
        for (const auto &scope : builtScopes)
            if (scope->database && !scope->database->hasFinishedClosing())
                return false;
        return true;
    }, std::chrono::seconds(30));
    // Freeing a coordinator under its own running steps would let a later
    // event loop resume them on freed memory: stop here instead.
    if (drained && !drained->done)
        qFatal("The session coordinator's transitions did not end within 30 s of its disposal");
    session.reset();
    builtScopes.clear();
    *m_self = nullptr;
}

} // namespace norvash::test
