#pragma once

// The functions the hosts call after loading the program's library: the
// desktop's main window, and the phone edition's window.
#if defined(_WIN32)
#define NORVASH_APP_EXPORT __declspec(dllexport)
#else
#define NORVASH_APP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NORVASH_APP_EXPORT int norvash_app_main(int argc, char **argv);
extern "C" NORVASH_APP_EXPORT int norvash_phone_main(int argc, char **argv);
