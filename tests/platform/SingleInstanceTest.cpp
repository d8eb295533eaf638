#include "platform/LocalSingleInstance.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace norvash;

namespace {

struct InstanceFolder {
    QTemporaryDir root;
    QString folder() const { return root.filePath(QStringLiteral("norvash")); }
    QString lock() const { return QDir(folder()).filePath(QStringLiteral("primary.lock")); }
    QString socket() const { return QDir(folder()).filePath(QStringLiteral("activate")); }
    std::unique_ptr<LocalSingleInstance> make() const { return std::make_unique<LocalSingleInstance>(lock(), socket()); }
};

mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// Sends `bytes` as a client would and waits until the first instance hangs up
// or the wait ends; true when it hung up.
bool sendAndWaitForHangUp(const QString &server, const QByteArray &bytes)
{
    QLocalSocket client;
    client.connectToServer(server);
    if (!client.waitForConnected(2000))
        return false;
    client.write(bytes);
    client.flush();
    return QTest::qWaitFor([&client] { return client.state() == QLocalSocket::UnconnectedState; }, 3000);
}

// A second start's claim, made on its own thread so that this thread's event
// loop can answer it as the first instance's would.
SingleInstance::Claim claimElsewhere(const InstanceFolder &paths)
{
    std::atomic<bool> done = false;
    SingleInstance::Claim claim = SingleInstance::Claim::primary;
    std::thread second([&] {
        claim = paths.make()->claim();
        done = true;
    });
    QTest::qWaitFor([&done] { return done.load(); }, 10000);
    second.join();
    return claim;
}

} // namespace

// The first process takes the lock and listens in an owner-only folder; a
// second start hands over and the first one's handler runs once.
TEST(LocalSingleInstance, SecondStartHandsOverToTheFirst)
{
    InstanceFolder paths;
    auto first = paths.make();
    int activations = 0;
    first->setActivationHandler([&activations] { ++activations; });
    ASSERT_EQ(first->claim(), SingleInstance::Claim::primary);
    EXPECT_EQ(modeOf(paths.folder()), 0700u);
    // Only the owner may reach the socket.
    EXPECT_EQ(modeOf(paths.socket()) & 077, 0u);

    EXPECT_EQ(claimElsewhere(paths), SingleInstance::Claim::handedOver);
    EXPECT_TRUE(QTest::qWaitFor([&activations] { return activations == 1; }, 3000));
    QTest::qWait(50);
    EXPECT_EQ(activations, 1);
}

// Anything but the one line is refused: the connection is closed and
// nothing opens.
TEST(LocalSingleInstance, ClosesConnectionsThatSendSomethingElse)
{
    InstanceFolder paths;
    auto first = paths.make();
    int activations = 0;
    first->setActivationHandler([&activations] { ++activations; });
    ASSERT_EQ(first->claim(), SingleInstance::Claim::primary);

    const QByteArray refused[] = {QByteArrayLiteral("hello\n"), QByteArrayLiteral("activate now\n"),
                                  QByteArrayLiteral("ACTIVATE\n"), QByteArray(200, 'a')};
    for (const QByteArray &bytes : refused) {
        SCOPED_TRACE(bytes.left(20).toStdString());
        EXPECT_TRUE(sendAndWaitForHangUp(paths.socket(), bytes));
    }
    EXPECT_EQ(activations, 0);
    // The listener still answers a real activation afterwards.
    QLocalSocket client;
    client.connectToServer(paths.socket());
    ASSERT_TRUE(client.waitForConnected(2000));
    client.write(LocalSingleInstance::activationLine());
    client.flush();
    EXPECT_TRUE(QTest::qWaitFor([&activations] { return activations == 1; }, 3000));
}

// Nobody listening (the first one has not yet made its socket) is no failure:
// the second start still ends as handed over.
TEST(LocalSingleInstance, HandsOverEvenWhenNobodyAnswers)
{
    InstanceFolder paths;
    privatefiles::ensureFolder(paths.folder());
    QLockFile holder(paths.lock());
    ASSERT_TRUE(holder.tryLock(0));
    EXPECT_EQ(claimElsewhere(paths), SingleInstance::Claim::handedOver);
}

// The lock folder is made owner-only; one that cannot be made (a file stands
// in its way) is an error, not a second instance.
TEST(LocalSingleInstance, FolderThatCannotBeMadeIsAnError)
{
    InstanceFolder paths;
    QFile blocker(paths.folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto instance = paths.make();
    EXPECT_THROW(instance->claim(), Exception);
}
