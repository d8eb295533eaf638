#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>

namespace norvash::fake {

// A Windows release the development service announces, read from a JSON
// feed file: "latest_version", "min_supported_version", "release_notes",
// "installer" (a file path, relative to the feed's folder when not absolute),
// optional "catalog_min_windows" and optional "sha256" (else the installer's).
struct DevUpdateFeed {
    QString latestVersion;
    QString minSupportedVersion;
    QString releaseNotes;
    // Absolute.
    QString installerPath;
    std::optional<QString> catalogMinWindows;
    // Lower-case hexadecimal.
    QString sha256;

    // Throws FormatException naming what is wrong with the file.
    static DevUpdateFeed fromFile(const QString &path);

    QString installerFileName() const;
    // The "windows" member of "desktop.update", the installer offered under
    // `baseUrl` + "/downloads/" + its file name.
    Json windowsFeed(const QString &baseUrl) const;
    // The feed without a release: every build is up to date.
    static Json upToDateFeed();
};

} // namespace norvash::fake
