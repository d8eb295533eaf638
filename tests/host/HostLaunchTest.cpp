#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

// The host loads the program's library and hands it the command line; the
// entry settles the speech-engine choice even with no service to ask.
TEST(HostLaunch, PassesArgumentsToTheProgramEntry)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("norvash.*=true"));
    // The build's address is the local development service.
    environment.insert(QStringLiteral("NORVASH_DEV_LOOPBACK_HTTP"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(norvash::test::builtProgram(QStringLiteral("norvash")), {QStringLiteral("--autostart")});
    ASSERT_TRUE(process.waitForStarted(10000));

    QByteArray output;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!output.contains("Speech engine:") && elapsed.elapsed() < 30000) {
        if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
            break;
        output += process.readAll();
    }
    process.kill();
    process.waitForFinished(5000);
    EXPECT_TRUE(output.contains("Started with arguments: --autostart")) << output.toStdString();
    EXPECT_TRUE(output.contains("Speech engine: on_device")) << output.toStdString();
}

// Without the development setting a plain-http address is refused: the
// program says why and ends.
TEST(HostLaunch, RefusesAPlainHttpServiceWithoutTheDevelopmentSetting)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("NORVASH_DEV_LOOPBACK_HTTP"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(norvash::test::builtProgram(QStringLiteral("norvash")), {QStringLiteral("--autostart")});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray output = process.readAll();
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(output.contains("API_BASE_URL must use https")) << output.toStdString();
}
