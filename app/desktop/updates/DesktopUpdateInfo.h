#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>

namespace norvash {

enum class DesktopUpdateResultType { required, available, upToDate, configError, networkError };
enum class DesktopUpdateSeverity { none, available, required };

struct DesktopUpdateResult;

// The Windows release feed of the service's configuration ("desktop.update"
// → "windows"), five texts, each possibly empty.
struct DesktopUpdateInfo {
    QString latestVersion;
    QString minSupportedVersion;
    QString downloadUrl;
    QString releaseNotes;
    // Lower case.
    QString sha256;

    // Reads the feed of the configuration object against the running
    // version. The catalogue's minimum replaces the feed's when it is higher.
    // A missing level, or a latest or minimum that is not a version, gives
    // configError without info. A version number beyond 64 bits throws.
    static DesktopUpdateResult fromConfig(const Json &config, const QString &currentVersion,
                                          const std::optional<QString> &catalogMinimum);

    // "1.0.70 (70)" for "1.0.70+70"; the version unchanged without a "+"
    // inside it.
    QString latestVersionLabel() const;
    // A 64-digit lower-case SHA-256 and a valid download address.
    bool canInstallInApp() const;

    friend bool operator==(const DesktopUpdateInfo &, const DesktopUpdateInfo &) = default;
};

struct DesktopUpdateResult {
    DesktopUpdateResultType type = DesktopUpdateResultType::upToDate;
    // Present for required, available and upToDate.
    std::optional<DesktopUpdateInfo> info;
};

// How urgent the latest release is for the running version. A latest version
// that does not parse gives none whatever the minimum says.
DesktopUpdateSeverity updateSeverity(const QString &current, const QString &latest, const QString &minimum);

// An installer address the program may download: https with a host, or http
// on a loopback host under the development setting of service addresses.
bool isValidDesktopDownloadUrl(const QString &text);

} // namespace norvash
