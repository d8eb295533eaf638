#pragma once
// The entry point of a benchmark whose code needs a Qt event loop (queued
// signals, the database thread, network replies): Google Benchmark's own
// BENCHMARK_MAIN() with a QCoreApplication around the runs.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

// The same around another application class: the slice tracer, or a GUI
// application for work that needs fonts.
#define NORVASH_BENCHMARK_MAIN_WITH(Application)                                                                     \
    int main(int argc, char **argv)                                                                                  \
    {                                                                                                                \
        Application app(argc, argv);                                                                                 \
        benchmark::Initialize(&argc, argv);                                                                          \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                      \
            return 1;                                                                                                \
        benchmark::RunSpecifiedBenchmarks();                                                                         \
        benchmark::Shutdown();                                                                                       \
        return 0;                                                                                                    \
    }

#define NORVASH_QT_BENCHMARK_MAIN() NORVASH_BENCHMARK_MAIN_WITH(QCoreApplication)
