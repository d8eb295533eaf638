// The complaint appendix's pictures of a PDF attachment: how drawing the pages
// at 144 dpi and encoding them as PNG grows from a 4-page to a 40-page file,
// in CPU time and in peak resident memory. The pages are drawn one at a time,
// as the appendix loader draws them, and every PNG is kept, as the appendix
// keeps them. Ratios are of CPU time, which waiting for a core on a shared
// machine does not count; wall times are printed beside them.
#include "QtBenchmarkMain.h"
#include "ProcessCpuTime.h"
#include "ProcessMemory.h"

#include "services/ComplaintAppendixTestSupport.h"
#include "services/complaint/ComplaintReportAppendixLoader.h"
#include "services/pdf/PdfPageRasteriser.h"

#include <QElapsedTimer>
#include <QList>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>

namespace norvash {
namespace {

struct PagesRun {
    double cpuMs = 0;
    double wallMs = 0;
    qint64 peakGrowthKb = 0;
    qint64 pngBytes = 0;
};

// Draws every page of `pdf`, keeping the PNGs, and measures the run.
PagesRun drawPages(const QByteArray &pdf)
{
    // Freed memory of earlier runs goes back to the system first, so that the
    // peak below is this run's own.
    malloc_trim(0);
    resetPeak();
    const qint64 before = statusKb("VmRSS");
    QElapsedTimer wall;
    const double cpuStart = processCpuMs();
    wall.start();
    QList<QByteArray> kept;
    {
        const PdfPageRasteriser pages(pdf);
        for (int page = 0; page < pages.pageCount(); ++page)
            kept.append(pages.pagePng(page, ComplaintReportAppendixLoader::pageDpi));
    }
    PagesRun run;
    run.cpuMs = processCpuMs() - cpuStart;
    run.wallMs = double(wall.nsecsElapsed()) / 1e6;
    run.peakGrowthKb = statusKb("VmHWM") - before;
    for (const QByteArray &png : std::as_const(kept))
        run.pngBytes += png.size();
    return run;
}

void BM_ComplaintAppendixPdfPages(benchmark::State &state)
{
    const QByteArray four = test::a4Pdf(4);
    const QByteArray forty = test::a4Pdf(40);
    if (PdfPageRasteriser(forty).pageCount() != 40) {
        state.SkipWithError("QtPdf could not open the 40-page file");
        return;
    }
    for (auto _ : state) {
        PagesRun best4{1e300, 1e300, 0, 0};
        PagesRun best40{1e300, 1e300, 0, 0};
        // Alternating, so that both sizes meet the same machine; the largest
        // peak of each size counts.
        for (int round = 0; round < 3; ++round) {
            const PagesRun small = drawPages(four);
            const PagesRun large = drawPages(forty);
            best4.cpuMs = std::min(best4.cpuMs, small.cpuMs);
            best4.wallMs = std::min(best4.wallMs, small.wallMs);
            best4.peakGrowthKb = std::max(best4.peakGrowthKb, small.peakGrowthKb);
            best4.pngBytes = small.pngBytes;
            best40.cpuMs = std::min(best40.cpuMs, large.cpuMs);
            best40.wallMs = std::min(best40.wallMs, large.wallMs);
            best40.peakGrowthKb = std::max(best40.peakGrowthKb, large.peakGrowthKb);
            best40.pngBytes = large.pngBytes;
        }
        const double timeRatio = best40.cpuMs / best4.cpuMs;
        const double peak4Mb = double(best4.peakGrowthKb) / 1024;
        const double peak40Mb = double(best40.peakGrowthKb) / 1024;
        const double png40Mb = double(best40.pngBytes) / (1024 * 1024);
        const double memoryBound = 2 * peak4Mb + png40Mb;
        std::printf("4 pages: %.1f ms CPU (%.1f wall); 40 pages: %.1f ms CPU (%.1f wall); ratio %.2f (goal <= 12)\n",
                    best4.cpuMs, best4.wallMs, best40.cpuMs, best40.wallMs, timeRatio);
        std::printf("peak growth 4 pages: %.1f MB; 40 pages: %.1f MB with %.1f MB of PNGs kept; "
                    "bound 2 x %.1f + %.1f = %.1f MB, used %.0f%% of it (goal <= 100%%)\n",
                    peak4Mb, peak40Mb, png40Mb, peak4Mb, png40Mb, memoryBound, 100 * peak40Mb / memoryBound);
        state.counters["time_ratio"] = timeRatio;
        state.counters["peak4_mb"] = peak4Mb;
        state.counters["peak40_mb"] = peak40Mb;
        state.counters["png40_mb"] = png40Mb;
        state.counters["memory_share_of_bound"] = peak40Mb / memoryBound;
    }
}
BENCHMARK(BM_ComplaintAppendixPdfPages)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_GUI_BENCHMARK_MAIN()
