/*
 * Collects every Qt message while the tests run and, once they have finished, reports a failure
 * for each line containing a registered secret or the fixed marker. Messages and secrets share one
 * mutex, since logging may come from several threads.
 */
#include "SecretLogGuard.h"

#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

namespace norvash::test {

namespace {

struct Captured {
    QMutex mutex;
    QStringList lines;
    QStringList secrets;
};

Captured &captured()
{
    static Captured instance;
    return instance;
}

QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends before the message is passed on; a previous handler that logs again would
        // otherwise block on this non-recursive mutex.
        QMutexLocker lock(&captured().mutex);
        captured().lines.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

class SecretLogEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { previousHandler = qInstallMessageHandler(capture); }

    void TearDown() override
    {
        // The handler goes back first, so nothing logged during the check can re-enter capture
        // while the mutex is held.
        qInstallMessageHandler(previousHandler);
        QMutexLocker lock(&captured().mutex);
        QStringList secrets = captured().secrets;
        secrets.append(QString::fromUtf16(secretMarker));
        for (const QString &line : std::as_const(captured().lines)) {
            for (const QString &secret : std::as_const(secrets)) {
                if (!line.contains(secret))
                    continue;
                QString shown = line;
                ADD_FAILURE() << "a log line carries a secret: "
                              << shown.replace(secret, QStringLiteral("<secret>")).toStdString();
            }
        }
    }
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new SecretLogEnvironment);

} // namespace

void addSecret(const QString &value)
{
    // Every line contains the empty string, so registering one would fail every run that logs
    // anything.
    if (value.isEmpty())
        return;
    QMutexLocker lock(&captured().mutex);
    captured().secrets.append(value);
}

QStringList capturedLines()
{
    QMutexLocker lock(&captured().mutex);
    return captured().lines;
}

} // namespace norvash::test
