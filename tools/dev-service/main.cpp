/*
 * Runs the local development service as a console program. It parses the options, refuses bad
 * values with exit code 1, and gathers the accepted ones in a DevServiceOptions whose sinks print
 * codes, passwords and report summaries to stdout. Then it builds one FakeService, sets up the
 * state, recordings and attachments on it, and starts to listen. The order matters: the options
 * must be complete before the state is built from them, and the handlers must be in place before
 * the port opens.
 */
#include "DevServiceState.h"
#include "fakeservice/FakeAttachmentService.h"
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
    // The last argument is the default that value() returns when the option is not given, so the
    // checks further down run on defaults and typed values alike.
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."), QStringLiteral("port"), QStringLiteral("47800"));
    parser.addOption(portOption);
    QCommandLineOption purgeOption(QStringLiteral("purge-after-days"),
                                   QStringLiteral("Days a deleted synchronised row is kept before it is purged."),
                                   QStringLiteral("days"), QStringLiteral("30"));
    parser.addOption(purgeOption);
    QCommandLineOption mailOption(QStringLiteral("mail"),
                                  QStringLiteral("\"on\": password reset codes are printed here as if mailed; \"off\": "
                                                 "a reset gives the account a temporary password, printed here."),
                                  QStringLiteral("on|off"), QStringLiteral("on"));
    parser.addOption(mailOption);
    QCommandLineOption aiDelayOption(QStringLiteral("ai-delay-ms"),
                                     QStringLiteral("Pause in milliseconds between two pieces of a streamed AI draft."),
                                     QStringLiteral("ms"), QStringLiteral("60"));
    parser.addOption(aiDelayOption);
    // This option has no default, so isSet() below decides whether a release is announced at all.
    QCommandLineOption feedOption(QStringLiteral("update-feed"),
                                  QStringLiteral("A JSON feed of the Windows release to announce (\"latest_version\", "
                                                 "\"min_supported_version\", \"release_notes\", \"installer\", "
                                                 "optional \"catalog_min_windows\" and \"sha256\")."),
                                  QStringLiteral("file"));
    parser.addOption(feedOption);
    QCommandLineOption slotsOption(QStringLiteral("record-slots"),
                                   QStringLiteral("\"on\": GET /config turns the school-record slots on; \"off\": the "
                                                  "program keeps its behaviour materials."),
                                   QStringLiteral("on|off"), QStringLiteral("on"));
    parser.addOption(slotsOption);
    QCommandLineOption pollOption(QStringLiteral("status-poll-seconds"),
                                  QStringLiteral("Seconds between two status polls of a recording's session that "
                                                 "GET /config asks for; 0: none asked, polls only when the program "
                                                 "starts or comes to the front."),
                                  QStringLiteral("seconds"), QStringLiteral("3"));
    parser.addOption(pollOption);
    // Handles --help and unknown options itself and leaves the program in those cases, so the
    // lines below see only a command line that parsed.
    parser.process(app);

    bool purgeValid = false;
    // toInt() returns 0 for text that is not a number, and 0 is an allowed value here, so the flag
    // is what tells "abc" from "0".
    const int purgeAfterDays = parser.value(purgeOption).toInt(&purgeValid);
    if (!purgeValid || purgeAfterDays < 0) {
        std::fprintf(stderr, "norvash-dev-service: --purge-after-days takes a whole number of days (0 or more)\n");
        return 1;
    }
    const QString mail = parser.value(mailOption);
    // The comparison is exact and case-sensitive: "On" or "true" is refused rather than quietly
    // taken as off.
    if (mail != QStringLiteral("on") && mail != QStringLiteral("off")) {
        std::fprintf(stderr, "norvash-dev-service: --mail takes on or off\n");
        return 1;
    }
    bool pollValid = false;
    const int pollSeconds = parser.value(pollOption).toInt(&pollValid);
    if (!pollValid || pollSeconds < 0) {
        std::fprintf(stderr, "norvash-dev-service: --status-poll-seconds takes a whole number of seconds (0 or more)\n");
        return 1;
    }
    // Checked here so that the later comparison with "on" can treat every other value as off.
    const QString slots = parser.value(slotsOption);
    if (slots != QStringLiteral("on") && slots != QStringLiteral("off")) {
        std::fprintf(stderr, "norvash-dev-service: --record-slots takes on or off\n");
        return 1;
    }
    bool aiDelayValid = false;
    const int aiDelayMs = parser.value(aiDelayOption).toInt(&aiDelayValid);
    if (!aiDelayValid || aiDelayMs < 0) {
        std::fprintf(stderr, "norvash-dev-service: --ai-delay-ms takes a whole number of milliseconds (0 or more)\n");
        return 1;
    }
    norvash::fake::DevServiceOptions options;
    // A feed that cannot be read ends the program before it listens, so a mistake in the file
    // shows at the start and not at the first update check.
    if (parser.isSet(feedOption)) {
        try {
            options.updateFeed = norvash::fake::DevUpdateFeed::fromFile(parser.value(feedOption));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "norvash-dev-service: --update-feed: %s\n", error.what());
            return 1;
        }
        std::printf("announcing Windows release %s (minimum %s), installer %s\n",
                    qPrintable(options.updateFeed->latestVersion), qPrintable(options.updateFeed->minSupportedVersion),
                    qPrintable(options.updateFeed->installerPath));
    }
    options.purgeAfterDays = purgeAfterDays;
    options.aiDelayMs = aiDelayMs;
    options.recordSlotsEnabled = slots == QStringLiteral("on");
    // With 0 the field is left as DevServiceOptions initialises it instead of being set to 0,
    // which is how "none asked" is passed on.
    if (pollSeconds > 0)
        options.statusPollIntervalSeconds = pollSeconds;
    // There is no mail here either: reset codes and temporary passwords are
    // shown on this console.
    options.mailEnabled = mail == QStringLiteral("on");
    // Each sink flushes after its line, because stdout is usually block-buffered when it goes to a
    // file or pipe and the code would otherwise appear late.
    options.resetMailSink = [](const QString &email, const QString &code) {
        std::printf("password reset code for %s: %s\n", qPrintable(email), qPrintable(code));
        std::fflush(stdout);
    };
    options.temporaryPasswordSink = [](const QString &email, const QString &password) {
        std::printf("temporary password for %s: %s\n", qPrintable(email), qPrintable(password));
        std::fflush(stdout);
    };
    // Problem reports are kept in memory; their ids are shown here so that a
    // report quoted from the program's confirmation can be found.
    options.problemReportSink = [](const norvash::fake::DevProblemReport &report) {
        // Prints only the sizes of the error records and the message, not their content. The casts
        // match %d, since a variadic call does not convert a wider size type to int.
        std::printf("problem report %s from %s (%d error records, %d characters)\n", qPrintable(report.id),
                    qPrintable(report.platform), int(report.recent.size()), int(report.message.size()));
        std::fflush(stdout);
    };

    // Declared before the objects built on it, because locals are destroyed in reverse order: the
    // attachment service holds a reference to this one and must go first.
    norvash::fake::FakeService service;
    // There is no mail here: the verification code of a sign-up is shown on
    // this console instead.
    norvash::fake::DevServiceState state(service, [](const QString &email, const QString &code) {
        std::printf("sign-up code for %s: %s\n", qPrintable(email), qPrintable(code));
        std::fflush(stdout);
    }, options);
    // As the service does, a record whose text arrives by sync is extracted
    // without being asked.
    state.recordExtractions().setArrivalDelayMs(0);
    // Recordings: every session is taken as synchronised here; imported
    // calls answer with their transcript and the speaker choice; a recording
    // moves on to a finished draft over its first status polls, a counselling
    // recording by way of the teacher's draft options.
    norvash::fake::FakeRecordingService recordings(service);
    // Has to follow the construction of both objects, and both stay in scope until main() returns.
    state.serveRecordings(recordings);
    // Attachments are stored in memory; vision extractions (the state's) read
    // them by fixed rules over their first polls.
    norvash::fake::FakeAttachmentService attachments(service);
    // A confirmed upload reaches the account's devices as a stored attachment row.
    attachments.onCompleted = [&state](const norvash::fake::FakeRequest &request,
                                       const norvash::fake::FakeAttachmentService::Attachment &attachment) {
        // The confirming request is passed along because an Attachment names its record but no
        // account. `state` is captured by reference and outlives `attachments`, being declared
        // earlier.
        state.storeAttachment(request, attachment);
    };
    const quint16 port = quint16(parser.value(portOption).toUInt());
    // Opening the port comes last, so the first request that arrives finds the handlers in place.
    // A failure, for instance a port already in use, ends the program with code 1.
    if (!service.listen(port)) {
        std::fprintf(stderr, "norvash-dev-service: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    // Printed and flushed only after listen() succeeded, so a script that waits for this line can
    // connect. The flush also brings out the release line printed earlier.
    std::printf("norvash-dev-service listening on %s\n", qPrintable(service.baseUrl()));
    std::fflush(stdout);
    // Requests are served from this event loop; the objects above live on this stack frame and
    // stay alive until it returns.
    return app.exec();
}
