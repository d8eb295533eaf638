#pragma once

#include <QString>

namespace norvash {

// Build-time configuration.
class Env {
public:
    // The service's API base URL, fixed for the build (API_BASE_URL).
    static QString apiBaseUrl();
};

} // namespace norvash
