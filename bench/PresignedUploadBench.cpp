// A 200 MB presigned upload must stream: the process's peak resident memory
// during the transfer stays within 20 MB of the idle baseline before it. The
// fake storage only counts the bytes it receives.

#include "QtBenchmarkMain.h"
#include "ProcessMemory.h"
#include "api/ApiClient.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>

using namespace norvash;

namespace {

// Exactly 800 chunks of 256 KiB, so each chunk handed out is a full one.
constexpr qint64 kUploadBytes = 200LL * 1024 * 1024;
constexpr qint64 kChunkBytes = 256 * 1024;
constexpr double kAllowedGrowthMb = 20.0;

// 200 MB in chunks that share one buffer, so the source itself costs nothing.
UploadSource syntheticFile()
{
    // The count is shared because the lambda cannot change its own captures, and copies of the
    // source then continue from one position. A source is used up after one upload, so each
    // iteration makes a new one.
    auto remaining = std::make_shared<qint64>(kUploadBytes);
    const QByteArray chunk(kChunkBytes, 'r');
    return UploadSource([remaining, chunk]() -> QByteArray {
        if (*remaining <= 0)
            return {};
        const qint64 size = std::min(*remaining, kChunkBytes);
        *remaining -= size;
        // Returning the full chunk only shares its data; left() would make a copy for a shorter
        // last piece.
        return size == kChunkBytes ? chunk : chunk.left(size);
    });
}

void BM_PresignedPut200MB(benchmark::State &state)
{
    fake::FakeService storage;
    // The storage runs in this same process, so bodies it kept would count as growth of the
    // upload.
    storage.setKeepBodies(false);
    if (!storage.listen()) {
        state.SkipWithError("fake storage did not listen");
        return;
    }
    storage.on("PUT", QStringLiteral("/bucket/{key}"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::empty(200);
    });
    ApiClientSettings settings;
    settings.baseUrl = storage.baseUrl();
    settings.allowLoopbackHttpTransfers = true;
    ApiClient client(std::nullopt, settings);
    const QString url = storage.baseUrl() + QStringLiteral("/bucket/recording.m4a");

    double worstGrowthMb = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        // Baseline first, then the reset, then the transfer: the peak read afterwards belongs to
        // this iteration alone.
        const qint64 baselineKb = statusKb("VmRSS");
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak resident size");
            return;
        }
        test::runCoro(client.putPresigned(syntheticFile(), kUploadBytes, QStringLiteral("audio/mp4"), {}, url));
        const qint64 peakKb = statusKb("VmHWM");
        // Kilobytes to megabytes: a peak 15,360 kB above the baseline counts as 15 MB. The worse
        // iteration decides.
        worstGrowthMb = std::max(worstGrowthMb, double(peakKb - baselineKb) / 1024.0);
    }
    // Checks the last transfer, so that an upload that stopped early cannot pass with a low peak.
    if (storage.requests().isEmpty() || storage.requests().last().bodySize != kUploadBytes)
        state.SkipWithError("storage did not receive the whole file");
    state.counters["peak_growth_MB"] = worstGrowthMb;
    state.SetBytesProcessed(state.iterations() * kUploadBytes);
    if (worstGrowthMb > kAllowedGrowthMb)
        state.SkipWithError("peak memory grew by more than 20 MB: the upload was buffered");
}

BENCHMARK(BM_PresignedPut200MB)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
