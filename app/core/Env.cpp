/*
 * Decides which API base URL the program may use: the build supplies the value, the environment
 * may loosen the check in a development build, and an unacceptable value ends in an exception.
 */
#include "core/Env.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <QUrl>

namespace norvash {

namespace {

bool isLoopbackHost(const QString &host)
{
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || host == QStringLiteral("127.0.0.1")
           || host == QStringLiteral("::1");
}

} // namespace

QString resolveApiBaseUrl(const QString &value, bool allowLoopbackHttp)
{
    if (text::trim(value).isEmpty()) {
        throw StateException(
            QStringLiteral("API_BASE_URL is not set: a release build needs the API_BASE_URL define set to an https URL"));
    }
    // Strict parsing marks a malformed URL invalid instead of repairing it, so the check below can
    // refuse it.
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool https = scheme == QStringLiteral("https");
    const bool loopbackHttp = allowLoopbackHttp && scheme == QStringLiteral("http") && isLoopbackHost(url.host());
    if (!url.isValid() || url.host().isEmpty() || !(https || loopbackHttp))
        throw StateException(QStringLiteral("API_BASE_URL must use https"));
    return value;
}

QString Env::apiBaseUrl()
{
    return resolveApiBaseUrl(QStringLiteral(NORVASH_API_BASE_URL), allowsLoopbackHttp());
}

bool Env::allowsLoopbackHttp()
{
#ifdef NORVASH_RELEASE_BUILD
    return false;
#else
    // Unset reads as an empty string, so that and values such as "true" leave it off.
    return qEnvironmentVariable(devLoopbackHttpVariable) == QStringLiteral("1");
#endif
}

} // namespace norvash
