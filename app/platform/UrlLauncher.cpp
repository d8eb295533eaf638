/*
 * Decides which addresses may be opened and starts the system's browser for them. isWebAddress()
 * is the base check that both openUrl() versions apply; isServiceAddress() is stricter, and a
 * caller that needs it has to ask for it before opening. The installed launcher and the loopback
 * setting are shared by the whole process.
 */
#include "platform/UrlLauncher.h"

#include "platform/PlatformShell.h"

#include <QLoggingCategory>

namespace norvash {

namespace {

Q_LOGGING_CATEGORY(lcUrlLauncher, "norvash.platform.url")

UrlLauncher *installedLauncher = nullptr;
bool loopbackHttpAllowed = false;

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QUrl::host() gives an IPv6 address without its brackets.
    if (host == QStringLiteral("::1"))
        return true;
    // 127.0.0.0/8 written as a dotted quad.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QStringLiteral("127"))
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    return true;
}

} // namespace

bool UrlLauncher::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QStringLiteral("https") || scheme == QStringLiteral("http"))
           && !url.host().isEmpty();
}

void UrlLauncher::setServiceLoopbackHttpAllowed(bool allowed)
{
    loopbackHttpAllowed = allowed;
}

bool UrlLauncher::serviceLoopbackHttpAllowed()
{
    return loopbackHttpAllowed;
}

bool UrlLauncher::isServiceAddress(const QUrl &url)
{
    if (!isWebAddress(url))
        return false;
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0)
        return true;
    // Only plain http gets this far, since isWebAddress() has refused other schemes.
    return loopbackHttpAllowed && isLoopbackHost(url.host());
}

UrlLauncher &UrlLauncher::current()
{
    if (installedLauncher)
        return *installedLauncher;
    // Built on the first call that finds no installed launcher, then kept until the program ends.
    static SystemUrlLauncher launcher(ProcessLauncher::system());
    return launcher;
}

void UrlLauncher::setCurrent(UrlLauncher *launcher)
{
    installedLauncher = launcher;
}

SystemUrlLauncher::SystemUrlLauncher(ProcessLauncher &processes)
    : m_processes(processes)
{
}

bool SystemUrlLauncher::openUrl(const QUrl &url)
{
    if (!isWebAddress(url))
        return false;
    // The encoded form, so that nothing in the address reads as an option.
    const QString address = url.toString(QUrl::FullyEncoded);
    try {
#ifdef Q_OS_WIN
        m_processes.startDetached(QStringLiteral("explorer.exe"), {address});
#else
        m_processes.startDetached(QStringLiteral("xdg-open"), {address});
#endif
        // True means the program was started, not that the page loaded.
        return true;
    } catch (const std::exception &error) {
        qCWarning(lcUrlLauncher) << "Opening a web page failed:" << error.what();
        return false;
    }
}

bool RecordingUrlLauncher::openUrl(const QUrl &url)
{
    // Refused addresses are recorded too.
    m_opened.append(url);
    return m_succeeds && isWebAddress(url);
}

} // namespace norvash
