/*
 * Finds the folder of the running executable, loads the program's library from it, looks up the
 * named entry and passes the arguments on. The entry runs inside this process, and its result is
 * returned unchanged. A failed load or lookup fills the error text and gives 1, so the text is
 * what tells such a failure from an entry that returned 1 itself. The library is not unloaded
 * after the entry returns.
 */
#include "AppLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace norvash::host {

namespace {

using EntryFunction = int (*)(int, char **);

#if defined(_WIN32)

std::wstring executableFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, length);
    const auto slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1);
}

#else

std::string executableFolder()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    std::string full(path, static_cast<size_t>(length));
    const auto slash = full.find_last_of('/');
    // The slash is kept so that a file name can be appended directly: "/opt/app/host" gives
    // "/opt/app/".
    return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

#endif

} // namespace

int runAppLibrary(int argc, char **argv, std::string &error, const char *entryName)
{
#if defined(_WIN32)
    const std::wstring path = executableFolder() + L"app.dll";
    // Load only the library beside the executable, never one found on PATH.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        error = "app.dll could not be loaded";
        return 1;
    }
    // Through a plain function pointer: FARPROC's own type says nothing.
    auto entry = reinterpret_cast<EntryFunction>(reinterpret_cast<void (*)()>(GetProcAddress(library, entryName)));
#else
    const std::string path = executableFolder() + "libapp.so";
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char *reason = dlerror();
        error = std::string("libapp.so could not be loaded: ") + (reason ? reason : "unknown error");
        return 1;
    }
    auto entry = reinterpret_cast<EntryFunction>(dlsym(library, entryName));
#endif
    if (!entry) {
        error = std::string("entry ") + entryName + " not found";
        return 1;
    }
    return entry(argc, argv);
}

} // namespace norvash::host
