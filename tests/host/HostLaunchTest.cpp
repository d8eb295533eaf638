#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

// The host loads the program's library and hands it the command line; the
// entry settles the speech-engine choice even with no service to ask.
TEST(HostLaunch, PassesArgumentsToTheProgramEntry)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("norvash.*=true"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(NORVASH_HOST_EXECUTABLE), {QStringLiteral("--autostart")});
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
