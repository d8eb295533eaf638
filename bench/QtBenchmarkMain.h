#pragma once
// The entry point of a benchmark whose code needs a Qt event loop (queued
// signals, the database thread, network replies): Google Benchmark's own
// BENCHMARK_MAIN() with a QCoreApplication around the runs.
#include "core/LocalTimeZone.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

// The same around another application class: the slice tracer, or a GUI
// application for work that needs fonts.
#define NORVASH_BENCHMARK_MAIN_WITH(Application) NORVASH_BENCHMARK_MAIN_WITH_SETUP(Application, )

// The same with statements run before the application is made.
#define NORVASH_BENCHMARK_MAIN_WITH_SETUP(Application, ...)                                                          \
    int main(int argc, char **argv)                                                                                  \
    {                                                                                                                \
        norvash::readLocalTimeZoneOnce();                                                                            \
        __VA_ARGS__;                                                                                                 \
        Application app(argc, argv);                                                                                 \
        benchmark::Initialize(&argc, argv);                                                                          \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                      \
            return 1;                                                                                                \
        benchmark::RunSpecifiedBenchmarks();                                                                         \
        benchmark::Shutdown();                                                                                       \
        return 0;                                                                                                    \
    }

// Fonts need a GUI application: an off-screen one unless QT_QPA_PLATFORM
// names another platform.
#define NORVASH_GUI_BENCHMARK_MAIN()                                                                                 \
    NORVASH_BENCHMARK_MAIN_WITH_SETUP(QGuiApplication, if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))         \
                                                           qputenv("QT_QPA_PLATFORM", "offscreen"))

#define NORVASH_QT_BENCHMARK_MAIN() NORVASH_BENCHMARK_MAIN_WITH(QCoreApplication)

// Widgets need a widget application, off screen as above; the benchmark's
// file includes <QApplication>.
#define NORVASH_WIDGET_BENCHMARK_MAIN()                                                                              \
    NORVASH_BENCHMARK_MAIN_WITH_SETUP(QApplication, if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))            \
                                                        qputenv("QT_QPA_PLATFORM", "offscreen"))
