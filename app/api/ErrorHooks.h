#pragma once

namespace norvash {

class ErrorReporter;

// Feeds `reporter` with the errors nobody handled: critical and fatal toolkit
// messages (ahead of the message handler installed before), std::terminate
// (ahead of the previous terminate handler) and exceptions that escape
// detached coroutines. Installing again only switches the reporter.
void installErrorHooks(ErrorReporter &reporter);

// Puts the previous handlers back; tests use it to leave no process state behind.
void uninstallErrorHooks();

} // namespace norvash
