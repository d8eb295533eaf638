#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/TestPaths.h"

namespace {

// The environment of one started program: offscreen, its own runtime folder
// (so that programs of other tests never count as a running instance),
// norvash log lines on, the local development address allowed.
QProcessEnvironment hostEnvironment(const QString &runtimeFolder, bool loopbackHttp = true)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("norvash.*=true"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    if (loopbackHttp)
        environment.insert(QStringLiteral("NORVASH_DEV_LOOPBACK_HTTP"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("NORVASH_DEV_LOOPBACK_HTTP"));
    return environment;
}

// A runtime folder as the system makes one: owner-only.
struct RuntimeFolder {
    QTemporaryDir dir;
    RuntimeFolder() { QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); }
    QString path() const { return dir.path(); }
    QString lockFolder() const { return dir.filePath(QStringLiteral("norvash")); }
    QString socket() const { return dir.filePath(QStringLiteral("norvash/activate")); }
};

// A program started with `arguments`; its merged output is collected.
class HostProcess {
public:
    HostProcess(const QProcessEnvironment &environment, const QStringList &arguments)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(norvash::test::builtProgram(QStringLiteral("norvash")), arguments);
    }
    ~HostProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }
    // Reads until the output holds `text` or `ms` pass; true when it does.
    bool waitForOutput(const QByteArray &text, int ms = 30000)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!m_output.contains(text) && elapsed.elapsed() < ms) {
            if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running)
                break;
            m_output += m_process.readAll();
        }
        m_output += m_process.readAll();
        return m_output.contains(text);
    }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

mode_t permissionsOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0777;
    return info.st_mode & 0777;
}

const QByteArray kListening = QByteArrayLiteral("First instance, listening on");
const QByteArray kOpened = QByteArrayLiteral("Main window opened at another start's request");

} // namespace

// The host loads the program's library and hands it the command line; the
// entry settles the speech-engine choice even with no service to ask.
TEST(HostLaunch, PassesArgumentsToTheProgramEntry)
{
    RuntimeFolder runtime;
    HostProcess host(hostEnvironment(runtime.path()), {QStringLiteral("--autostart")});
    ASSERT_TRUE(host.process().waitForStarted(10000));
    host.waitForOutput("Speech engine:");
    const QByteArray output = host.output();
    EXPECT_TRUE(output.contains("Started with arguments: --autostart")) << output.toStdString();
    EXPECT_TRUE(output.contains("Speech engine: on_device")) << output.toStdString();
}

// Without the development setting a plain-http address is refused: the
// program says why and ends.
TEST(HostLaunch, RefusesAPlainHttpServiceWithoutTheDevelopmentSetting)
{
    RuntimeFolder runtime;
    HostProcess host(hostEnvironment(runtime.path(), false), {QStringLiteral("--autostart")});
    ASSERT_TRUE(host.process().waitForStarted(10000));
    ASSERT_TRUE(host.process().waitForFinished(30000));
    const QByteArray output = host.output();
    EXPECT_NE(host.process().exitCode(), 0);
    EXPECT_TRUE(output.contains("API_BASE_URL must use https")) << output.toStdString();
}

// Two real processes: the second start brings the first one's window forward
// and ends with 0; a first instance killed outright leaves its lock to the
// next start; a client that sends anything else changes nothing.
TEST(HostLaunch, KeepsOneInstanceAndHandsLaterStartsToIt)
{
    RuntimeFolder runtime;
    const auto environment = hostEnvironment(runtime.path());
    auto first = std::make_unique<HostProcess>(environment, QStringList{QStringLiteral("--autostart")});
    ASSERT_TRUE(first->waitForOutput(kListening)) << first->output().toStdString();
    // Started at login it stays hidden until asked.
    ASSERT_TRUE(first->waitForOutput("Start-up finished")) << first->output().toStdString();
    EXPECT_FALSE(first->output().contains(kOpened));
    EXPECT_EQ(permissionsOf(runtime.lockFolder()), 0700u);
    EXPECT_EQ(permissionsOf(runtime.socket()) & 077, 0u);

    {
        QElapsedTimer elapsed;
        elapsed.start();
        HostProcess second(environment, {});
        ASSERT_TRUE(second.process().waitForFinished(15000)) << second.output().toStdString();
        EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
        EXPECT_LT(elapsed.elapsed(), 15000);
    }
    EXPECT_TRUE(first->waitForOutput(kOpened, 10000)) << first->output().toStdString();

    // SIGKILL: no clean-up runs, the lock file and socket stay behind.
    first->process().kill();
    ASSERT_TRUE(first->process().waitForFinished(5000));
    first.reset();
    HostProcess next(environment, {QStringLiteral("--autostart")});
    ASSERT_TRUE(next.waitForOutput(kListening)) << next.output().toStdString();
    ASSERT_TRUE(next.waitForOutput("Start-up finished")) << next.output().toStdString();

    QLocalSocket client;
    client.connectToServer(runtime.socket());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("hello\n");
    client.flush();
    EXPECT_TRUE(QTest::qWaitFor([&client] { return client.state() == QLocalSocket::UnconnectedState; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(next.process().state(), QProcess::Running);
    EXPECT_FALSE(next.output().contains(kOpened)) << next.output().toStdString();
}
