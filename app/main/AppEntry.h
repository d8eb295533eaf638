#pragma once

// The one function the host calls after loading the program's library.
#if defined(_WIN32)
#define NORVASH_APP_EXPORT __declspec(dllexport)
#else
#define NORVASH_APP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NORVASH_APP_EXPORT int norvash_app_main(int argc, char **argv);
