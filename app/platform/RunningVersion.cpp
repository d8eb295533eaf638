#include "platform/RunningVersion.h"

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
                m_info = BuildRunningVersion().read();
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
