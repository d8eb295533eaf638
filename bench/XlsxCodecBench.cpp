// Goal: decoding a 100k-row x 5-column workbook (shared strings and numbers)
// takes at most 12x the time of 10k rows, and so does encoding; peak memory
// grows linearly. Every hostile workbook fails with its message while the
// peak stays within a few times what the reader may inflate of it (declared
// sizes within the limits) plus the file itself.
#include "ProcessMemory.h"

#include "domain/xlsx/XlsxCodec.h"
#include "domain/xlsx/XlsxTestPackages.h"
#include "platform/ZipReader.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <malloc.h>

namespace norvash {
namespace {

// Rows of a class list as a spreadsheet program saves them: a unique name and
// a club from a short list as shared strings, a number, a fraction, a date serial.
QByteArray classWorkbook(int rows)
{
    QByteArray shared;
    for (int club = 0; club < 10; ++club)
        shared += "<si><t>동아리 " + QByteArray::number(club) + "</t></si>";
    QByteArray data;
    for (int i = 0; i < rows; ++i) {
        shared += "<si><t>학생 " + QByteArray::number(i) + "</t></si>";
        const QByteArray r = QByteArray::number(i + 1);
        data += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + QByteArray::number(10 + i)
            + "</v></c><c r=\"B" + r + "\"><v>" + QByteArray::number(i % 30 + 1) + "</v></c><c r=\"C" + r
            + "\"><v>" + QByteArray::number(i * 0.25) + "</v></c><c r=\"D" + r + "\" t=\"s\"><v>"
            + QByteArray::number(i % 10) + "</v></c><c r=\"E" + r + "\"><v>" + QByteArray::number(45000 + i % 365)
            + "</v></c></row>";
    }
    return test::workbookWithRows(data, shared);
}

QList<QList<XlsxValue>> classRows(int rows)
{
    QList<QList<XlsxValue>> out;
    out.reserve(rows);
    for (int i = 0; i < rows; ++i)
        out.append({QStringLiteral("학생 %1").arg(i), qint64(i % 30 + 1), i * 0.25,
                    QStringLiteral("동아리 %1").arg(i % 10), QStringLiteral("상담 메모 <%1>").arg(i)});
    return out;
}

struct Measure {
    double bestMs = 1e300;
    double peakGrowthMb = 0;
};

// Best time of a few runs, so one slow scheduling blip does not decide the
// ratio; the largest peak growth of them.
Measure measure(const std::function<void()> &work)
{
    Measure result;
    for (int run = 0; run < 5; ++run) {
        // Freed memory goes back first, so that the peak counts what this
        // run takes rather than what an earlier one left in the heap.
        malloc_trim(0);
        resetPeak();
        const qint64 baselineKb = statusKb("VmRSS");
        QElapsedTimer elapsed;
        elapsed.start();
        work();
        result.bestMs = std::min(result.bestMs, double(elapsed.nsecsElapsed()) / 1e6);
        result.peakGrowthMb = std::max(result.peakGrowthMb, double(statusKb("VmHWM") - baselineKb) / 1024.0);
    }
    return result;
}

void report(benchmark::State &state, const char *what, const Measure &small, const Measure &large)
{
    const double ratio = large.bestMs / small.bestMs;
    const double peakRatio = large.peakGrowthMb / std::max(small.peakGrowthMb, 0.1);
    state.counters["ms10k"] = small.bestMs;
    state.counters["ms100k"] = large.bestMs;
    state.counters["ratio"] = ratio;
    state.counters["peak10k_MB"] = small.peakGrowthMb;
    state.counters["peak100k_MB"] = large.peakGrowthMb;
    std::printf("%s: 10k rows %.1f ms (peak +%.1f MB), 100k rows %.1f ms (peak +%.1f MB); time ratio %.2f "
                "(goal <= 12), peak ratio %.2f (linear: about 10 or less)\n",
                what, small.bestMs, small.peakGrowthMb, large.bestMs, large.peakGrowthMb, ratio, peakRatio);
    if (ratio > 12)
        state.SkipWithError("100k rows took more than 12x the time of 10k rows");
    else if (peakRatio > 12)
        state.SkipWithError("the peak memory grew faster than the rows");
}

void BM_DecodeScaling(benchmark::State &state)
{
    const QByteArray small = classWorkbook(10'000);
    const QByteArray large = classWorkbook(100'000);
    for (auto _ : state) {
        const Measure smallRun = measure([&] { benchmark::DoNotOptimize(XlsxCodec().decode(small)); });
        const Measure largeRun = measure([&] { benchmark::DoNotOptimize(XlsxCodec().decode(large)); });
        report(state, "decode", smallRun, largeRun);
    }
}
BENCHMARK(BM_DecodeScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EncodeScaling(benchmark::State &state)
{
    const QList<QList<XlsxValue>> small = classRows(10'000);
    const QList<QList<XlsxValue>> large = classRows(100'000);
    for (auto _ : state) {
        const Measure smallRun = measure([&] { benchmark::DoNotOptimize(XlsxCodec::encodeRows(small)); });
        const Measure largeRun = measure([&] { benchmark::DoNotOptimize(XlsxCodec::encodeRows(large)); });
        report(state, "encodeRows", smallRun, largeRun);
    }
}
BENCHMARK(BM_EncodeScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the reader may inflate of a file: the declared sizes of its entries
// that are within the per-part limit.
qint64 inflatable(const QByteArray &bytes)
{
    try {
        ZipReader zip(bytes);
        qint64 total = 0;
        for (const ZipEntryInfo &entry : zip.entries())
            if (entry.uncompressedSize <= 64LL << 20)
                total += entry.uncompressedSize;
        return total;
    } catch (const std::exception &) {
        return 0;
    }
}

void BM_HostileWorkbooks(benchmark::State &state)
{
    const QList<test::HostileWorkbook> cases = test::hostileWorkbooks();
    for (auto _ : state) {
        bool allHeld = true;
        for (const test::HostileWorkbook &c : cases) {
            QString message;
            const Measure run = measure([&] {
                try {
                    XlsxCodec().decode(c.bytes);
                } catch (const XlsxFormatException &error) {
                    message = error.message();
                }
            });
            const double inputMb = double(c.bytes.size() + inflatable(c.bytes)) / (1 << 20);
            // Eight times: the smallest row element, "<row/>", is six bytes
            // and becomes a 24-byte row in a list that grows by doubling.
            // Two megabytes for the allocator's and the page cache's noise.
            // Wide rows are laid out until the reader's cell budget refuses
            // them, whatever the file's size.
            const double budgetMb = double(c.cellsBeforeRefusal) * double(sizeof(XlsxCell)) / (1 << 20);
            const bool held = message == c.message && run.peakGrowthMb <= 8 * inputMb + budgetMb + 2;
            allHeld = allHeld && held;
            std::printf("hostile %-46s file %8lld bytes, may inflate %9lld bytes, peak +%6.2f MB (%.1fx), %.1f ms: "
                        "%s%s\n",
                        c.label, static_cast<long long>(c.bytes.size()), static_cast<long long>(inflatable(c.bytes)),
                        run.peakGrowthMb, run.peakGrowthMb / inputMb, run.bestMs, message.toStdString().c_str(),
                        held ? "" : "  <-- FAILED");
        }
        if (!allHeld)
            state.SkipWithError("a hostile workbook was accepted, failed otherwise or took too much memory");
    }
}
BENCHMARK(BM_HostileWorkbooks)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

BENCHMARK_MAIN();
