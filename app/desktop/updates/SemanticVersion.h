#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// A release version: major.minor.patch with optional prerelease identifiers.
// Build metadata ("+...") is accepted when parsing but not kept.
struct SemanticVersion {
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    // Empty when the version has none; "1.0.0-a..b" has three, one empty.
    QStringList prerelease;

    // The whole text must be a version, with optional white space around and
    // an optional leading "v" or "V"; anything else gives none. A number too
    // large for 64 bits throws FormatException.
    static std::optional<SemanticVersion> tryParse(const QString &text);

    // Negative, zero or positive as this version ranks below, with or above
    // `other`: the numbers first, then a version without prerelease above one
    // with it, then the identifiers pair by pair (numeric ones by value and
    // below text ones, text by UTF-16 code units), then the longer list above.
    int compareTo(const SemanticVersion &other) const;

    // "1.2.3" or "1.2.3-beta.2".
    QString toString() const;
};

// Both texts parse: their order as compareTo gives it; otherwise none.
// Throws as tryParse does.
std::optional<int> compareReleaseVersions(const QString &a, const QString &b);

// compareReleaseVersions, and when the versions rank equal the build numbers
// ("+70" at the very end) when both texts carry one. So 1.0.64+64 ranks below
// 1.0.64+70, and 1.0.64 equals 1.0.64+70.
std::optional<int> compareDesktopRelease(const QString &a, const QString &b);

} // namespace norvash
