#include "DevServiceState.h"
#include "fakeservice/FakeRecordingService.h"
#include "fakeservice/FakeService.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local development service for Norvash"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."), QStringLiteral("port"), QStringLiteral("47800"));
    parser.addOption(portOption);
    QCommandLineOption purgeOption(QStringLiteral("purge-after-days"),
                                   QStringLiteral("Days a deleted synchronised row is kept before it is purged."),
                                   QStringLiteral("days"), QStringLiteral("30"));
    parser.addOption(purgeOption);
    parser.process(app);

    bool purgeValid = false;
    const int purgeAfterDays = parser.value(purgeOption).toInt(&purgeValid);
    if (!purgeValid || purgeAfterDays < 0) {
        std::fprintf(stderr, "norvash-dev-service: --purge-after-days takes a whole number of days (0 or more)\n");
        return 1;
    }
    norvash::fake::DevServiceOptions options;
    options.purgeAfterDays = purgeAfterDays;

    norvash::fake::FakeService service;
    // There is no mail here: the verification code of a sign-up is shown on
    // this console instead.
    norvash::fake::DevServiceState state(service, [](const QString &email, const QString &code) {
        std::printf("sign-up code for %s: %s\n", qPrintable(email), qPrintable(code));
        std::fflush(stdout);
    }, options);
    // Recordings: every session is taken as synchronised here.
    norvash::fake::FakeRecordingService recordings(service);
    recordings.setAcceptAllSessions(true);
    // A recording moves on to a finished draft over its first status polls.
    recordings.setAutoAdvance(true);
    const quint16 port = quint16(parser.value(portOption).toUInt());
    if (!service.listen(port)) {
        std::fprintf(stderr, "norvash-dev-service: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("norvash-dev-service listening on %s\n", qPrintable(service.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
