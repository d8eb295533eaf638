#pragma once

// The launch-at-login values in the current user's registry hive, without any
// toolkit, so that it builds with the cross compiler.

#ifdef _WIN32

#include "platform/RunEntryRule.h"

#include <stdexcept>

namespace norvash::win32 {

class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Software\Microsoft\Windows\CurrentVersion\Run" and
// "…\Explorer\StartupApproved\Run" under HKEY_CURRENT_USER, opened (and
// created when missing) with full access for each operation.
class RegistryRunEntryStore final : public RunEntryStore {
public:
    std::optional<std::wstring> readString(Key key, const std::wstring &name) override;
    std::optional<std::vector<std::uint8_t>> readBytes(Key key, const std::wstring &name) override;
    void writeString(Key key, const std::wstring &name, const std::wstring &value) override;
    void writeBytes(Key key, const std::wstring &name, const std::vector<std::uint8_t> &value) override;
    void remove(Key key, const std::wstring &name) override;
};

// The running executable's own full path.
std::wstring currentExecutablePath();

} // namespace norvash::win32

#endif
