/*
 * Makes sure one running program answers for all starts. claim() tries a lock file: the winner
 * listens on a local socket, while a later start connects to that socket, sends one activation
 * line and is told it has handed over. The listening side reads lines as they arrive through the
 * event loop and calls the activation handler for each valid one. With an empty lock path claim()
 * skips the lock and always becomes primary, so the caller must have settled that question
 * beforehand.
 */
#include "platform/LocalSingleInstance.h"

#include "core/Errors.h"
#include "platform/PrivateFiles.h"

#ifdef _WIN32
#include "win32/PrimaryInstance.h"
#endif

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcSingleInstance, "norvash.singleinstance")

namespace norvash {

namespace {

// A line longer than this is no activation; the connection is closed.
constexpr qint64 kLongestActivationLine = 64;
// How long a second start waits for the first one.
constexpr int kHandOverWaitMs = 2000;

} // namespace

LocalSingleInstance::LocalSingleInstance(QString lockPath, QString serverName, QObject *parent)
    : QObject(parent)
    , m_lockPath(std::move(lockPath))
    , m_serverName(std::move(serverName))
{
}

LocalSingleInstance::~LocalSingleInstance() = default;

QByteArray LocalSingleInstance::activationLine()
{
    return QByteArrayLiteral("activate\n");
}

QString LocalSingleInstance::runtimeFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("norvash"));
}

SingleInstance::Claim LocalSingleInstance::claim()
{
    if (!m_lockPath.isEmpty()) {
        const QString folder = QFileInfo(m_lockPath).absolutePath();
        // Throws with the path when the folder cannot be made or is not ours.
        privatefiles::ensureFolder(folder);
        m_lock = std::make_unique<QLockFile>(m_lockPath);
        // Never stale by age: only a holder that no longer runs gives it up.
        m_lock->setStaleLockTime(0);
        if (!m_lock->tryLock(0)) {
            // Read before the lock object is destroyed. LockFailedError means another process
            // holds the lock; other errors, such as missing permission, prove no running instance,
            // so they throw instead of handing over.
            const QLockFile::LockError error = m_lock->error();
            m_lock.reset();
            if (error != QLockFile::LockFailedError)
                throw StateException(QStringLiteral("Cannot take the lock %1 (error %2)")
                                         .arg(m_lockPath)
                                         .arg(static_cast<int>(error)));
            // The result is handedOver even when the other instance does not answer: the lock
            // shows it is running, so this start must not become a second primary.
            _handOver(m_serverName);
            return Claim::handedOver;
        }
    }
    _listen();
    return Claim::primary;
}

void LocalSingleInstance::setActivationHandler(std::function<void()> handler)
{
    // An activation that arrives while no handler is set is logged and otherwise dropped.
    m_handler = std::move(handler);
}

void LocalSingleInstance::_listen()
{
    // A socket left behind by a first instance that died is ours to replace:
    // the lock says nobody else listens on it.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    // Must come before listen(), which applies the option when it creates the socket; it limits
    // access to the same user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        // The program still runs; only later starts cannot bring it forward.
        qCWarning(lcSingleInstance).noquote()
            << "Cannot listen for other starts on" << m_serverName << ":" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &LocalSingleInstance::_onConnection);
    qCInfo(lcSingleInstance).noquote() << "First instance, listening on" << m_server->fullServerName();
}

void LocalSingleInstance::_onConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The server owns its sockets until it is destroyed itself; without this, closed
        // connections would pile up for the life of the program.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _onReadable(socket); });
        // Data may have arrived before readyRead was connected and would then not be announced
        // again, so the socket is read once directly.
        _onReadable(socket);
    }
}

void LocalSingleInstance::_onReadable(QLocalSocket *socket)
{
    // The handler or the disconnect can lead to the socket's deletion, so the guard is tested
    // before each further use.
    QPointer<QLocalSocket> guard(socket);
    while (guard && socket->canReadLine()) {
        // The limit cuts an overlong line: of 100 bytes at most 65 are returned, which cannot
        // equal the activation line, so the connection is closed.
        const QByteArray line = socket->readLine(kLongestActivationLine + 1);
        if (line != activationLine()) {
            qCInfo(lcSingleInstance) << "Closed a connection that sent something else than an activation";
            socket->disconnectFromServer();
            return;
        }
        qCInfo(lcSingleInstance) << "Another start asked for the main window";
        if (m_handler)
            m_handler();
    }
    // What remains has no line end yet. Up to 64 bytes may wait for the rest; more than that
    // closes the connection, so a sender cannot make the buffer grow by never ending its line.
    if (guard && socket->bytesAvailable() > kLongestActivationLine)
        socket->disconnectFromServer();
}

void LocalSingleInstance::_handOver(const QString &serverName)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(kHandOverWaitMs)) {
        qCInfo(lcSingleInstance).noquote() << "Another instance runs but did not answer:" << socket.errorString();
        return;
    }
    // write() may only buffer the line; the blocking waits push it out before the local socket
    // object is destroyed, without needing an event loop. Each wait is limited to 2000 ms, so a
    // first instance that hangs delays this start by about 6 seconds at most.
    socket.write(activationLine());
    if (!socket.waitForBytesWritten(kHandOverWaitMs))
        qCInfo(lcSingleInstance).noquote() << "Another instance did not take the activation:" << socket.errorString();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kHandOverWaitMs);
    qCInfo(lcSingleInstance) << "Asked the running instance for its main window";
}

std::unique_ptr<SingleInstance> SingleInstance::forThisPlatform()
{
#ifdef _WIN32
    // The host took "Local\NorvashDesktopPrimary" before loading the program.
    return std::make_unique<LocalSingleInstance>(QString(), QString::fromStdWString(win32::activationPipeName()));
#else
    // Lock and socket share this folder, and claim() ensures it exists before either is created.
    const QString folder = LocalSingleInstance::runtimeFolder();
    if (folder.isEmpty())
        throw StateException(QStringLiteral("The system names no runtime folder for the single-instance lock"));
    return std::make_unique<LocalSingleInstance>(QDir(folder).filePath(QStringLiteral("primary.lock")),
                                                 QDir(folder).filePath(QStringLiteral("activate")));
#endif
}

} // namespace norvash
