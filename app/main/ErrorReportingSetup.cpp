#include "main/ErrorReportingSetup.h"

#include "api/ErrorHooks.h"
#include "api/ErrorReporter.h"

#include <QLoggingCategory>
#include <QString>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcMain)

namespace norvash {

namespace {

// "version+build" of this build; absent when either is unknown.
std::optional<QString> packageVersion()
{
    const QString version = QStringLiteral(NORVASH_APP_VERSION);
    const QString build = QStringLiteral(NORVASH_BUILD_NUMBER);
    if (version.isEmpty() || build.isEmpty()) {
        qCDebug(lcMain).noquote() << "Package info unavailable: the build carries no version or build number";
        return std::nullopt;
    }
    return version + QLatin1Char('+') + build;
}

} // namespace

void installErrorReporting(ApiClient &client)
{
    ErrorReporter &reporter = ErrorReporter::instance();
    reporter.attach(&client, packageVersion(), QStringLiteral("windows"));
    installErrorHooks(reporter);
}

} // namespace norvash
