#pragma once

#include <QString>

#include <functional>

namespace norvash::test {

// Runs `step` in the current process with at most `growth` more bytes of
// heap than it holds now, writes "outcome: " and the step's result (or the
// message of what it threw) to standard error and ends the process with code
// 0. Meant for the statement of a death test, whose child it ends: a step
// that takes more than it may ends the child with code 86 and the line
// "memory cap exceeded" instead (or, where the address space is limited and
// the step catches the failed allocation, with that outcome).
//
// An AddressSanitizer build counts the heap through the sanitizer's
// allocation hooks (its own shadow memory rules out an address-space limit);
// any other build limits the address space with setrlimit.
[[noreturn]] void reportUnderMemoryCap(qint64 growth, const std::function<QString()> &step);

// Death tests of these steps start a fresh copy of the test program, so that
// no thread of this one is copied into the child half-way through its work.
void useFreshDeathTestChildren();

} // namespace norvash::test
