#pragma once
// The entry point of a benchmark that builds widgets: an off-screen
// QApplication with the program's fonts registered, and the platform's
// motion setting fixed, around Google Benchmark's runs.
#include "platform/PlatformUi.h"
#include "ui/AppTheme.h"

#include <QApplication>

#include <benchmark/benchmark.h>

// `reduceMotion` true: dialogs and animations end at once, so only the work
// itself is timed.
#define NORVASH_WIDGET_BENCHMARK_MAIN(reduceMotion)                                                                  \
    int main(int argc, char **argv)                                                                                  \
    {                                                                                                                \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                                     \
        QApplication app(argc, argv);                                                                                \
        norvash::registerAppFonts();                                                                                 \
        norvash::DesktopPlatformUi platform;                                                                         \
        platform.setReduceMotion(reduceMotion);                                                                      \
        norvash::PlatformUi::setCurrent(&platform);                                                                  \
        benchmark::Initialize(&argc, argv);                                                                          \
        benchmark::RunSpecifiedBenchmarks();                                                                         \
        benchmark::Shutdown();                                                                                       \
        norvash::PlatformUi::setCurrent(nullptr);                                                                    \
        return 0;                                                                                                    \
    }
