#pragma once

#include "platform/SingleInstance.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace norvash {

// A single instance over a lock file and a local socket (a Unix socket, or a
// named pipe on Windows), both for the current user only. The first process
// that holds the lock listens on the socket and answers each line "activate";
// any other line closes the connection. A lock whose holder has died is
// taken over.
class LocalSingleInstance final : public QObject, public SingleInstance {
public:
    // `lockPath` empty: no lock is taken (another layer decided already that
    // this process is the first). `serverName` is a full socket path on Unix
    // or a pipe name on Windows.
    LocalSingleInstance(QString lockPath, QString serverName, QObject *parent = nullptr);
    ~LocalSingleInstance() override;

    Claim claim() override;
    void setActivationHandler(std::function<void()> handler) override;

    // What a second start sends.
    static QByteArray activationLine();

    // "<runtime folder>/norvash"; empty when the system names no runtime
    // folder.
    static QString runtimeFolder();

private:
    void _listen();
    void _onConnection();
    void _onReadable(QLocalSocket *socket);
    static void _handOver(const QString &serverName);

    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    std::function<void()> m_handler;
};

} // namespace norvash
