#pragma once
// The entry point of a benchmark whose code needs a Qt event loop (queued
// signals, the database thread, network replies): Google Benchmark's own
// BENCHMARK_MAIN() with a QCoreApplication around the runs.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#define NORVASH_QT_BENCHMARK_MAIN()                                                                                  \
    int main(int argc, char **argv)                                                                                  \
    {                                                                                                                \
        QCoreApplication app(argc, argv);                                                                            \
        benchmark::Initialize(&argc, argv);                                                                          \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                      \
            return 1;                                                                                                \
        benchmark::RunSpecifiedBenchmarks();                                                                         \
        benchmark::Shutdown();                                                                                       \
        return 0;                                                                                                    \
    }
