#include "platform/RunningVersion.h"

#ifdef _WIN32
#include "win32/VersionResource.h"
#endif

namespace norvash {

RunningVersionInfo RunningVersionInfo::fromProductVersion(const QString &productVersion)
{
    const qsizetype plus = productVersion.indexOf(QLatin1Char('+'));
    if (plus < 0)
        return {productVersion, QString()};
    return {productVersion.left(plus), productVersion.mid(plus + 1)};
}

QString RunningVersionInfo::text() const
{
    return build.isEmpty() ? version : version + QLatin1Char('+') + build;
}

RunningVersionInfo BuildRunningVersion::read()
{
    return {QStringLiteral(NORVASH_APP_VERSION), QStringLiteral(NORVASH_BUILD_NUMBER)};
}

RunningVersion &RunningVersion::current()
{
    // Read once per process: the version cannot change while it runs.
    class Cached final : public RunningVersion {
    public:
        RunningVersionInfo read() override
        {
            if (!m_read) {
#ifdef _WIN32
                // The executable's version resource; a host built without
                // one falls back to the build's own version.
                const QString product = QString::fromStdString(win32::productVersion());
                m_info = product.isEmpty() ? BuildRunningVersion().read()
                                           : RunningVersionInfo::fromProductVersion(product);
#else
                m_info = BuildRunningVersion().read();
#endif
                m_read = true;
            }
            return m_info;
        }

    private:
        bool m_read = false;
        RunningVersionInfo m_info;
    };
    static Cached running;
    return running;
}

} // namespace norvash
