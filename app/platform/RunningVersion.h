#pragma once

#include <QString>

namespace norvash {

// The product version of the running program, split at its first "+".
struct RunningVersionInfo {
    QString version;
    QString build;

    // "1.0.64+64" gives version "1.0.64" and build "64"; without a "+" the
    // build is empty.
    static RunningVersionInfo fromProductVersion(const QString &productVersion);
    // The version, "+" and the build when there is a build, else the version.
    QString text() const;
};

// Where the running program's version comes from: the executable's product
// version (its version resource) on Windows, the build's own version and
// build number elsewhere.
class RunningVersion {
public:
    virtual ~RunningVersion() = default;
    virtual RunningVersionInfo read() = 0;

    // The one for this program; it reads once and keeps the answer.
    static RunningVersion &current();
};

// The version this build was made with: the project's version and its build
// number.
class BuildRunningVersion final : public RunningVersion {
public:
    RunningVersionInfo read() override;
};

// A product version given as text (tests, other builds).
class FixedRunningVersion final : public RunningVersion {
public:
    explicit FixedRunningVersion(QString productVersion) : m_productVersion(std::move(productVersion)) { }
    RunningVersionInfo read() override { return RunningVersionInfo::fromProductVersion(m_productVersion); }

private:
    QString m_productVersion;
};

} // namespace norvash
