/*
 * Joins the build's version and build number into one text, attaches the process-wide error
 * reporter to the API client with that text and the platform's name, then installs the error hooks
 * on the same reporter.
 */
#include "main/ErrorReportingSetup.h"

#include "api/ErrorHooks.h"
#include "api/ErrorReporter.h"
#include "platform/PlatformName.h"

#include <QLoggingCategory>
#include <QString>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcMain)

namespace norvash {

std::optional<QString> packageVersionText(const QString &version, const QString &build)
{
    if (version.isEmpty() || build.isEmpty()) {
        qCWarning(lcMain).noquote() << "Package info unavailable: the build carries no version or build number";
        return std::nullopt;
    }
    return version + QLatin1Char('+') + build;
}

void installErrorReporting(ApiClient &client)
{
    ErrorReporter &reporter = ErrorReporter::instance();
    reporter.attach(&client, packageVersionText(QStringLiteral(NORVASH_APP_VERSION), QStringLiteral(NORVASH_BUILD_NUMBER)),
                    runningPlatformName());
    // Comes after attach, so an error caught by a hook finds the reporter already joined to its
    // client.
    installErrorHooks(reporter);
}

} // namespace norvash
