#pragma once

#include <QString>

namespace norvash {

// Checks an API base URL: it must be an https URL with a host. With
// `allowLoopbackHttp`, http to 127.0.0.1, ::1 or localhost is accepted too
// (the local development service). Returns the value unchanged; throws
// StateException otherwise.
QString resolveApiBaseUrl(const QString &value, bool allowLoopbackHttp);

// Build-time configuration.
class Env {
public:
    // The variable that lets a development build talk plain http to a
    // service on this machine.
    static constexpr const char *devLoopbackHttpVariable = "NORVASH_DEV_LOOPBACK_HTTP";

    // The service's API base URL, fixed for the build (API_BASE_URL) and
    // checked by resolveApiBaseUrl; throws StateException when unacceptable.
    static QString apiBaseUrl();

    // Whether loopback http is allowed for this run: only when
    // NORVASH_DEV_LOOPBACK_HTTP is "1", and never in a release build.
    static bool allowsLoopbackHttp();
};

} // namespace norvash
