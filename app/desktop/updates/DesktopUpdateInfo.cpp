/*
 * Judges the running version against the update section of a configuration and hands back a
 * verdict with the feed's data. fromConfig reads the members through feedText and may raise the
 * minimum before it compares; a section or version it cannot read gives configError without info.
 * The address and digest do not affect the verdict: canInstallInApp and isValidDesktopDownloadUrl
 * judge them apart. updateSeverity compares plain version texts and is more lenient with
 * unreadable ones.
 */
#include "desktop/updates/DesktopUpdateInfo.h"

#include "core/Text.h"
#include "desktop/updates/SemanticVersion.h"
#include "platform/UrlLauncher.h"

#include <QRegularExpression>
#include <QUrl>

namespace norvash {

namespace {

// A member of the feed as trimmed text: any JSON value in its text form,
// absent or null as the empty text.
QString feedText(const Json &feed, const char *key)
{
    const auto it = feed.find(key);
    if (it == feed.end() || it->is_null())
        return QString();
    if (it->is_string())
        return text::trim(json::toQString(it->get<std::string>()));
    return text::trim(json::dumpString(*it));
}

} // namespace

DesktopUpdateResult DesktopUpdateInfo::fromConfig(const Json &config, const QString &currentVersion,
                                                  const std::optional<QString> &catalogMinimum)
{
    const DesktopUpdateResult configError{DesktopUpdateResultType::configError, std::nullopt};
    if (!config.is_object())
        return configError;
    // One flat key with a dot in its name, not a path through two objects.
    const auto update = config.find("desktop.update");
    if (update == config.end() || !update->is_object())
        return configError;
    const auto windows = update->find("windows");
    if (windows == update->end() || !windows->is_object())
        return configError;

    const QString latest = feedText(*windows, "latest_version");
    QString minimum = feedText(*windows, "min_supported_version");
    const QString catalog = text::trim(catalogMinimum.value_or(QString()));
    if (!catalog.isEmpty()) {
        // An unreadable feed minimum keeps its place: the feed is then in error.
        const std::optional<int> order = compareDesktopRelease(minimum, catalog);
        // The catalogue can only raise the minimum: feed 1.2.0 with catalogue 1.3.0 gives 1.3.0,
        // while a lower or unreadable catalogue value changes nothing.
        if (order && *order < 0)
            minimum = catalog;
    }
    const std::optional<int> againstMinimum = compareDesktopRelease(currentVersion, minimum);
    const std::optional<int> againstLatest = compareDesktopRelease(currentVersion, latest);
    if (!againstMinimum || !againstLatest)
        return configError;

    DesktopUpdateInfo info{latest, minimum, feedText(*windows, "download_url"), feedText(*windows, "release_notes"),
                           feedText(*windows, "sha256").toLower()};
    // Tested before the latest version, so a version below both is required and not merely
    // available.
    if (*againstMinimum < 0)
        return {DesktopUpdateResultType::required, std::move(info)};
    if (*againstLatest < 0)
        return {DesktopUpdateResultType::available, std::move(info)};
    return {DesktopUpdateResultType::upToDate, std::move(info)};
}

QString DesktopUpdateInfo::latestVersionLabel() const
{
    const qsizetype plus = latestVersion.indexOf(QLatin1Char('+'));
    // Covers a missing plus (-1) and one at either end, where a part would be empty: "+70" and
    // "1.0.70+" are shown as they are.
    if (plus <= 0 || plus == latestVersion.size() - 1)
        return latestVersion;
    return latestVersion.left(plus) + QStringLiteral(" (") + latestVersion.mid(plus + 1) + QLatin1Char(')');
}

bool DesktopUpdateInfo::canInstallInApp() const
{
    // Accepts lower case only, which is why fromConfig lowers the digest. \z refuses a trailing
    // line break, which $ would let through.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}\\z"));
    return digest.match(sha256).hasMatch() && isValidDesktopDownloadUrl(downloadUrl);
}

DesktopUpdateSeverity updateSeverity(const QString &current, const QString &latest, const QString &minimum)
{
    const std::optional<int> againstLatest = compareDesktopRelease(current, latest);
    if (!againstLatest)
        return DesktopUpdateSeverity::none;
    // An unreadable minimum only rules out required here, whereas fromConfig treats it as an
    // error.
    const std::optional<int> againstMinimum = compareDesktopRelease(current, minimum);
    if (againstMinimum && *againstMinimum < 0)
        return DesktopUpdateSeverity::required;
    return *againstLatest < 0 ? DesktopUpdateSeverity::available : DesktopUpdateSeverity::none;
}

bool isValidDesktopDownloadUrl(const QString &text)
{
    // Strict mode makes a malformed address invalid, where Qt's default would try to repair it.
    const QUrl url(text::trim(text), QUrl::StrictMode);
    return UrlLauncher::isServiceAddress(url);
}

} // namespace norvash
