// Built with the Windows cross compiler to prove that the registry store of
// the launch-at-login entry compiles and links against advapi32.
#include "platform/windows/RegistryRunEntryStore.h"

#include <cstdio>

int main()
{
    norvash::win32::RegistryRunEntryStore store;
    const std::wstring path = norvash::win32::currentExecutablePath();
    try {
        std::printf("enabled %d\n", norvash::runentry::isEnabled(store, path) ? 1 : 0);
    } catch (const norvash::win32::RegistryError &e) {
        std::printf("refused: %s\n", e.what());
    }
    return 0;
}
