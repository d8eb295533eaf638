// The per-student batch archive of counselling logs: how its time and its
// peak memory grow from 4 to 40 students of 10 records each. The documents
// are built one after another, so time should grow with the number of pages
// and the peak with the finished documents held for the archive, no faster.
// The save dialog cancels, so nothing is written; everything up to the dialog
// is measured.
#include "QtBenchmarkMain.h"
#include "ProcessMemory.h"

#include "platform/SaveDialog.h"
#include "services/DesktopPdfService.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <malloc.h>

namespace norvash {
namespace {

QList<CounselRecord> classOf(int students, int recordsEach)
{
    QList<CounselRecord> records;
    for (int r = 0; r < recordsEach; ++r) {
        for (int s = 0; s < students; ++s) {
            CounselRecord record;
            record.occurredAt = QDateTime(QDate(2026, 3, 2).addDays(r * 7), QTime(9, 0));
            record.source = QStringLiteral("글 입력");
            record.studentName = QStringLiteral("학생%1").arg(s);
            record.studentNumber = s + 1;
            record.studentId = QStringLiteral("student-%1").arg(s);
            record.topics = {QStringLiteral("교우관계")};
            QString body;
            while (body.size() < 600)
                body += QStringLiteral("쉬는 시간의 다툼과 화해 과정을 학생과 차분히 돌아보고 다음 약속을 정했다. ");
            record.aiDraft = body;
            records.append(record);
        }
    }
    return records;
}

// Wall time of one batch in ms, or a negative number when it failed.
double timedBatch(const QList<CounselRecord> &records)
{
    QEventLoop loop;
    bool finished = false;
    bool failed = false;
    QElapsedTimer elapsed;
    elapsed.start();
    auto run = [&]() -> QCoro::Task<> {
        try {
            auto save = DesktopPdfService::saveBatch(records, QStringLiteral("2학년 3반"), std::nullopt, false, false,
                                                     BatchPdfMode::perStudentAndCombined, nullptr);
            co_await save;
        } catch (...) {
            failed = true;
        }
        finished = true;
        loop.quit();
    };
    auto task = run();
    if (!finished)
        loop.exec();
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    return failed ? -1 : ms;
}

struct Measure {
    double ms = 1e300;
    qint64 peakGrowthKb = 0;
};

Measure measure(const QList<CounselRecord> &records)
{
    Measure result;
    // Memory the last batch freed goes back to the system first, or the
    // next batch would reuse it unseen and its growth read as nothing.
    malloc_trim(0);
    const qint64 before = statusKb("VmRSS");
    resetPeak();
    const double ms = timedBatch(records);
    result.peakGrowthKb = statusKb("VmHWM") - before;
    result.ms = ms;
    return result;
}

void BM_CounsellingLogBatch(benchmark::State &state)
{
    ScriptedSaveDialog dialog;
    SaveDialog::setCurrent(&dialog);
    const QList<CounselRecord> small = classOf(4, 10);
    const QList<CounselRecord> large = classOf(40, 10);
    // Fonts read and registered before anything is timed.
    if (timedBatch(small) < 0) {
        state.SkipWithError("the batch failed (fonts beside the benchmark?)");
        SaveDialog::setCurrent(nullptr);
        return;
    }
    for (auto _ : state) {
        Measure smallBest;
        Measure largeBest;
        // Alternating, so that both sizes meet the same machine.
        for (int round = 0; round < 3; ++round) {
            const Measure s = measure(small);
            const Measure l = measure(large);
            if (s.ms < 0 || l.ms < 0) {
                state.SkipWithError("a batch failed");
                break;
            }
            if (s.ms < smallBest.ms)
                smallBest.ms = s.ms;
            if (l.ms < largeBest.ms)
                largeBest.ms = l.ms;
            smallBest.peakGrowthKb = std::max(smallBest.peakGrowthKb, s.peakGrowthKb);
            largeBest.peakGrowthKb = std::max(largeBest.peakGrowthKb, l.peakGrowthKb);
        }
        const double timeRatio = largeBest.ms / smallBest.ms;
        const double memoryRatio = double(std::max<qint64>(largeBest.peakGrowthKb, 1)) /
                                   double(std::max<qint64>(smallBest.peakGrowthKb, 1));
        std::printf("4 x 10 records: %.1f ms, 40 x 10: %.1f ms, ratio %.2f (goal <= 12)\n", smallBest.ms, largeBest.ms,
                    timeRatio);
        std::printf("peak growth 4 x 10: %lld kB, 40 x 10: %lld kB, ratio %.2f (linear: <= 10)\n",
                    static_cast<long long>(smallBest.peakGrowthKb), static_cast<long long>(largeBest.peakGrowthKb),
                    memoryRatio);
        state.counters["time_ratio"] = timeRatio;
        state.counters["memory_ratio"] = memoryRatio;
    }
    SaveDialog::setCurrent(nullptr);
}
BENCHMARK(BM_CounsellingLogBatch)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_GUI_BENCHMARK_MAIN()
