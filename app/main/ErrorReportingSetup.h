#pragma once

namespace norvash {

class ApiClient;

// Start-up step of the program's entry, once the API client exists: attaches
// the process's error reporter to the client with the app version and the
// platform, and routes toolkit errors, std::terminate and errors escaping
// detached coroutines to it. Exceptions escaping event handlers reach it
// through NorvashApplication.
void installErrorReporting(ApiClient &client);

} // namespace norvash
