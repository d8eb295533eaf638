#pragma once

#include <QString>

#include <optional>

namespace norvash {

class ApiClient;

// "version+build" for error reports; none (and a log line) when either part
// cannot be read.
std::optional<QString> packageVersionText(const QString &version, const QString &build);

// Start-up step of the program's entry, once the API client exists: attaches
// the process's error reporter to the client with the app version and the
// platform, and routes toolkit errors, std::terminate and errors escaping
// detached coroutines to it. Exceptions escaping event handlers reach it
// through NorvashApplication.
void installErrorReporting(ApiClient &client);

} // namespace norvash
