#pragma once

#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"
#include "stt/SecureSttEngineStorage.h"
#include "support/CoroTest.h"

#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace norvash::test {

// Collects every log line while alive, and passes each on.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &text) const;
    void clear() { m_lines.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static LogCapture *s_active;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// A JWT-shaped access token whose "sub" is the user id (unsigned).
QString accessTokenFor(const QString &userId);

// The "changes" a service answers to a sync push when it takes every pushed
// row: each merged over its copy in `serverRows` (by "table/id", the copy
// kept) and given back as its next version, updated at `updatedAt`.
Json takePushedRows(const Json &request, QHash<QString, Json> &serverRows, const std::string &updatedAt);

// Tracks a task started without waiting for it.
struct Pending {
    bool done = false;
    std::exception_ptr error;
    QString errorText() const;
};
std::shared_ptr<Pending> startTask(QCoro::Task<> task);

// One program instance: its own support folder and secure store, a client,
// a speech-engine controller and the session coordinator over them.
struct SessionInstance {
    // `configure` may change the coordinator's options before it is made.
    SessionInstance(const QString &baseUrl, Clock &clock, std::shared_ptr<InMemorySecureStore> secureStore = {},
                    std::shared_ptr<SecureStore> clientStore = {},
                    std::function<void(SessionCoordinatorOptions &)> configure = {}, bool onDeviceTranscription = false);
    ~SessionInstance();

    QString markerKey() const { return SecureLoginMarkerStorage::userIdKey; }
    QString tokenKey() const { return SecureTokenStorage::refreshTokenKey; }
    bool hasStoredMarker() const { return store->values().contains(markerKey()); }
    bool hasStoredToken() const { return store->values().contains(tokenKey()); }

    QTemporaryDir folder;
    std::shared_ptr<InMemorySecureStore> store;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<SttEngineController> sttEngine;
    std::unique_ptr<SessionCoordinator> session;
    // Every scope the coordinator began to open (its database open), in order.
    QList<std::shared_ptr<AccountScopeResources>> builtScopes;
    // Called when a scope is built, before it is installed.
    std::function<void(const std::shared_ptr<AccountScopeResources> &)> onScopeBuilt;
    // Sees the SQL of every statement of the account databases; a throw fails it.
    std::function<void(const QString &sql)> statementHook;
    QString supportDirectory;

private:
    // The databases' threads reach statementHook through this, and find null
    // once the instance is gone: a statement queued before a close may still
    // run after it.
    std::shared_ptr<std::atomic<SessionInstance *>> m_self;
};

// Signs the instance's session up as the tests' teacher, with the code the
// service mailed (into `mailed`) for it.
inline void signUpTeacher(SessionInstance &instance, const QHash<QString, QString> &mailed)
{
    const QString email = QStringLiteral("teacher@example.com");
    runCoro(instance.client->startSignup(email));
    runCoro(instance.session->signUp(email, mailed.value(email), QStringLiteral("password-s3cr3t")));
}

} // namespace norvash::test
