/*
 * Stores, reads and deletes named values under two per-user registry keys, and finds the running
 * program's path. Each operation opens its own key handle, does its work and closes it, so no
 * state is kept between calls. The string and byte methods share one raw reader and one raw
 * writer, and differ in the value type they write and in how they interpret what they read. An
 * absent value is a normal result, while other registry failures surface as RegistryError.
 */
#ifdef _WIN32

#include "win32/RegistryRunEntryStore.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace norvash::win32 {

namespace {

const wchar_t *subKey(RunEntryStore::Key key)
{
    switch (key) {
    case RunEntryStore::Key::run:
        return L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    case RunEntryStore::Key::approval:
        return L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    }
    return L"";
}

// An open key, closed on every path.
class OpenKey {
public:
    // RegCreateKeyExW opens the key or creates it when missing, so even a read can leave an empty
    // key behind.
    explicit OpenKey(RunEntryStore::Key key)
    {
        const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, subKey(key), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        // Throwing here means the destructor does not run, so RegCloseKey is not called on a
        // handle that was not opened.
        if (status != ERROR_SUCCESS)
            throw RegistryError("Cannot open the registry key (error " + std::to_string(status) + ")");
    }
    ~OpenKey() { RegCloseKey(m_key); }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The raw value and its type; none when absent.
std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> readRaw(RunEntryStore::Key key, const std::wstring &name)
{
    OpenKey open(key);
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer this call yields the type and the byte count, which sizes the vector for the
    // second call.
    LSTATUS status = RegQueryValueExW(open.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (status != ERROR_SUCCESS)
        throw RegistryError("Cannot read the registry value (error " + std::to_string(status) + ")");
    std::vector<std::uint8_t> bytes(size);
    // If the value grew between the two calls, the buffer is too small and this ends in
    // RegistryError, not in truncated data.
    status = RegQueryValueExW(open.get(), name.c_str(), nullptr, &type, bytes.data(), &size);
    if (status != ERROR_SUCCESS)
        throw RegistryError("Cannot read the registry value (error " + std::to_string(status) + ")");
    // The second call reports the bytes it really copied, so a value that shrank in between leaves
    // no zero tail.
    bytes.resize(size);
    return std::make_pair(type, std::move(bytes));
}

void writeRaw(RunEntryStore::Key key, const std::wstring &name, DWORD type, const void *data, DWORD size)
{
    OpenKey open(key);
    const LSTATUS status =
        RegSetValueExW(open.get(), name.c_str(), 0, type, static_cast<const BYTE *>(data), size);
    if (status != ERROR_SUCCESS)
        throw RegistryError("Cannot write the registry value (error " + std::to_string(status) + ")");
}

} // namespace

std::optional<std::wstring> RegistryRunEntryStore::readString(Key key, const std::wstring &name)
{
    const auto raw = readRaw(key, name);
    if (!raw || (raw->first != REG_SZ && raw->first != REG_EXPAND_SZ))
        return std::nullopt;
    // Counts whole UTF-16 units: 7 bytes give 3 characters and the odd last byte is dropped.
    std::wstring text(raw->second.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), raw->second.data(), text.size() * sizeof(wchar_t));
    // Registry strings may be stored with one terminator, several or none; stripping them all
    // gives the same text in each case.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

std::optional<std::vector<std::uint8_t>> RegistryRunEntryStore::readBytes(Key key, const std::wstring &name)
{
    const auto raw = readRaw(key, name);
    if (!raw)
        return std::nullopt;
    return raw->second;
}

void RegistryRunEntryStore::writeString(Key key, const std::wstring &name, const std::wstring &value)
{
    // The size is in bytes and includes the terminator, as REG_SZ expects: "abc" is written as 8
    // bytes.
    writeRaw(key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void RegistryRunEntryStore::writeBytes(Key key, const std::wstring &name, const std::vector<std::uint8_t> &value)
{
    writeRaw(key, name, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

void RegistryRunEntryStore::remove(Key key, const std::wstring &name)
{
    OpenKey open(key);
    const LSTATUS status = RegDeleteValueW(open.get(), name.c_str());
    // A value that is already gone counts as removed, so calling this twice is harmless.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        throw RegistryError("Cannot delete the registry value (error " + std::to_string(status) + ")");
}

std::wstring currentExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw RegistryError("Cannot tell the executable's path");
        // A truncated path is reported with a length equal to the buffer size, so only a smaller
        // length proves the path is complete. Otherwise the buffer doubles, from 260 to 520 and so
        // on, and the call is repeated.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace norvash::win32

#endif
