#pragma once

// The Windows launch-at-login rule over the current user's Run key and the
// Explorer's StartupApproved\Run key. No toolkit here: the same code serves
// the registry store, which builds with the cross compiler.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvash {

// The two registry values the rule reads and writes, each by key and value name.
class RunEntryStore {
public:
    enum class Key { run, approval };

    virtual ~RunEntryStore() = default;
    // None when the value is absent (or not a string). Throws when the key
    // cannot be opened.
    virtual std::optional<std::wstring> readString(Key key, const std::wstring &name) = 0;
    virtual std::optional<std::vector<std::uint8_t>> readBytes(Key key, const std::wstring &name) = 0;
    // Throw when the key cannot be opened or the value cannot be written.
    virtual void writeString(Key key, const std::wstring &name, const std::wstring &value) = 0;
    virtual void writeBytes(Key key, const std::wstring &name, const std::vector<std::uint8_t> &value) = 0;
    // Deletes the value when present; throws when the key cannot be opened.
    virtual void remove(Key key, const std::wstring &name) = 0;
};

namespace runentry {

// "노르바시"
std::wstring valueName();
// "\"<path>\" --autostart"
std::wstring runValue(const std::wstring &executablePath);
// 12 bytes: 2, then eleven 0.
std::vector<std::uint8_t> approvedValue();

// The Run key holds exactly runValue(path), and the approval is absent,
// shorter than 2 bytes or has its first byte's lowest bit clear.
bool isEnabled(RunEntryStore &store, const std::wstring &executablePath);
// Writes both values, or deletes both.
void setEnabled(RunEntryStore &store, const std::wstring &executablePath, bool enabled);

} // namespace runentry

} // namespace norvash
