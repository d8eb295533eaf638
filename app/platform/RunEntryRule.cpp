/*
 * Turns launch at login on and off through two values kept under the same name, and reads the
 * state back from both. Writing and checking share runValue(), so its text must stay identical
 * between them.
 */
#include "platform/RunEntryRule.h"

namespace norvash::runentry {

std::wstring valueName()
{
    return L"\uB178\uB974\uBC14\uC2DC"; // 노르바시
}

std::wstring runValue(const std::wstring &executablePath)
{
    // The quotes keep a path with spaces together as one argument.
    return L"\"" + executablePath + L"\" --autostart";
}

std::vector<std::uint8_t> approvedValue()
{
    std::vector<std::uint8_t> bytes(12, 0);
    bytes[0] = 2;
    return bytes;
}

bool isEnabled(RunEntryStore &store, const std::wstring &executablePath)
{
    const auto run = store.readString(RunEntryStore::Key::run, valueName());
    // Compared exactly, so an entry left by a copy at another path reads as off.
    if (!run || *run != runValue(executablePath))
        return false;
    const auto approval = store.readBytes(RunEntryStore::Key::approval, valueName());
    // An odd first byte: switched off in the system's start-up settings.
    return !approval || approval->size() < 2 || ((*approval)[0] & 1) == 0;
}

void setEnabled(RunEntryStore &store, const std::wstring &executablePath, bool enabled)
{
    if (enabled) {
        store.writeString(RunEntryStore::Key::run, valueName(), runValue(executablePath));
        // Replaces an odd first byte left earlier, which would keep isEnabled() false despite the
        // run value.
        store.writeBytes(RunEntryStore::Key::approval, valueName(), approvedValue());
        return;
    }
    store.remove(RunEntryStore::Key::run, valueName());
    store.remove(RunEntryStore::Key::approval, valueName());
}

} // namespace norvash::runentry
