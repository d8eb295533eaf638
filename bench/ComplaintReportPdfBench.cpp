// The complaint incident file: how its build grows with the chronology's
// length, and how time and file size grow with the number of 12-megapixel
// photos in the appendix. The build runs on the calling thread, as the
// materials page runs it. Ratios are of CPU time, which waiting for a core
// on a shared machine does not count; wall times are printed beside them.
#include "QtBenchmarkMain.h"
#include "ProcessCpuTime.h"

#include "api/OutputDtos.h"
#include "services/complaint/ComplaintReportModel.h"
#include "services/complaint/ComplaintReportPdf.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

namespace norvash {
namespace {

// Looks beside the executable, not in the working directory. A font that cannot be opened gives an
// empty array, which the benchmark checks before it builds anything.
QByteArray readFont(const QString &name)
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// All parts grow with `rows`: one table row each, an original for every tenth row, and one
// sentence per twenty rows plus one. So 200 rows bring 20 originals and 11 sentences, 2000 bring
// 200 and 101, and the 20 used for the photo models bring 2 and 2.
OutputDto reportOf(int rows)
{
    OutputDto output;
    output.type = QStringLiteral("complaint_report");
    output.status = QStringLiteral("draft");
    output.student.name = QStringLiteral("김민준");
    output.student.className = QStringLiteral("3-2");
    output.student.number = 5;
    output.params = Json{{"from", "2026-03-01"}, {"to", "2026-06-30"}};
    OutputSnapshotDto snapshot;
    for (int i = 0; i < rows; ++i) {
        OutputEvidenceRowDto row;
        // The last number stays between 1000 and 9999, so it keeps four digits at any length: the
        // first row reads "E1 2026-1000", the 200th "E200 2026-1199".
        row.label = QStringLiteral("E%1 2026-%2").arg(i + 1).arg(i % 9000 + 1000);
        row.date = QStringLiteral("2026-03-04");
        row.recordKind = i % 2 ? QStringLiteral("parent_call") : QStringLiteral("parent_chat");
        row.content = QStringLiteral("학부모가 %1번째로 연락하여 쉬는 시간의 다툼에 대해 설명을 요청하였고 담임이 경위를 차분히 안내하였다.").arg(i + 1);
        row.teacherResponse = QStringLiteral("전화로 설명함");
        snapshot.table.append(row);
        // Rows 0, 10, 20 and so on are even, so the kind copied from the row is "parent_chat" for
        // each original.
        if (i % 10 == 0) {
            OutputOriginalDto original;
            original.recordId = QStringLiteral("rec-%1").arg(i);
            original.kind = row.recordKind;
            original.occurredAt = QDateTime(QDate(2026, 3, 4), QTime(5, 30), Qt::UTC);
            original.serverReceivedAt = original.occurredAt;
            // Filler with the 64 characters of a SHA-256 written in hex; it is not computed from
            // any body.
            original.bodySha256 = QString(64, QLatin1Char('a'));
            snapshot.originals.append(original);
        }
    }
    output.snapshot = snapshot;
    // The added one keeps at least one sentence in a report of fewer than twenty rows.
    for (int i = 0; i < rows / 20 + 1; ++i) {
        OutputSentenceDto sentence;
        sentence.id = QStringLiteral("s%1").arg(i);
        sentence.text = QStringLiteral("학부모는 같은 요구를 여러 차례 반복하였다.");
        sentence.evidenceLabels = {QStringLiteral("E%1").arg(i + 1)};
        sentence.supportState = QStringLiteral("supported");
        output.sentences.append(sentence);
    }
    return output;
}

// A 4000 × 3000 JPEG with a photo's amount of detail.
QByteArray photo()
{
    // Four bytes per pixel in this format, which is what lets a scan line be written as an array
    // of QRgb below.
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Each channel follows its own pattern, so the picture has no large flat areas that would
        // compress to almost nothing. At x = 100, y = 50 the pixel is (82, 86, 51): 850 % 256, 100
        // ^ 50, and 5000 / 97. The largest product, 3999 * 2999, still fits an int.
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y * 3) % 256, (x ^ y) % 256, (x * y / 97) % 256);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Puts the same JPEG into one appendix record `count` times under different names. The chronology
// stays at 20 rows, so two models made here differ in the number of photos.
ComplaintReportModel withPhotos(int count, const QByteArray &bytes)
{
    ComplaintReportAppendixRecord record;
    record.evidenceLabel = QStringLiteral("E1");
    record.kind = QStringLiteral("document");
    record.occurredAt = QDateTime(QDate(2026, 3, 4), QTime(5, 30), Qt::UTC);
    record.body = QStringLiteral("사진 첨부");
    for (int i = 0; i < count; ++i)
        record.images.append(ComplaintReportAttachmentImage{QStringLiteral("사진%1.jpg").arg(i + 1), bytes, std::nullopt});
    return ComplaintReportModel::fromOutput(reportOf(20), {record}, {}, true, QDateTime::currentDateTime(), true);
}

// The best wall and CPU milliseconds of a piece of work over the rounds so far.
struct Best {
    // Starts far above any real time, so the first round always replaces it.
    double wallMs = 1e300;
    double cpuMs = 1e300;

    // Runs the work once and lowers each minimum on its own; the best wall time and the best CPU
    // time may come from different rounds. Call it once per round on the same object.
    void time(const std::function<void()> &work)
    {
        QElapsedTimer elapsed;
        const double cpuStart = processCpuMs();
        elapsed.start();
        work();
        wallMs = std::min(wallMs, double(elapsed.nsecsElapsed()) / 1e6);
        cpuMs = std::min(cpuMs, processCpuMs() - cpuStart);
    }
};

void BM_ComplaintReportPdf(benchmark::State &state)
{
    const QByteArray regular = readFont(QStringLiteral("Pretendard-Regular.ttf"));
    const QByteArray bold = readFont(QStringLiteral("Pretendard-Bold.ttf"));
    // Stops before the large models and the photo are made.
    if (regular.isEmpty() || bold.isEmpty()) {
        state.SkipWithError("fonts missing beside the benchmark");
        return;
    }
    // One timestamp for both chronologies, so that they differ in length alone.
    const QDateTime now = QDateTime::currentDateTime();
    // The models are made before the loop, so the times cover building the PDF and not preparing
    // its input.
    const ComplaintReportModel short200 = ComplaintReportModel::fromOutput(reportOf(200), {}, {}, true, now, true);
    const ComplaintReportModel long2000 = ComplaintReportModel::fromOutput(reportOf(2000), {}, {}, true, now, true);
    const QByteArray bytes = photo();
    const ComplaintReportModel twoPhotos = withPhotos(2, bytes);
    const ComplaintReportModel twentyPhotos = withPhotos(20, bytes);

    // The benchmark is registered for one iteration; the repetitions are the five rounds inside,
    // from which Best keeps the fastest.
    for (auto _ : state) {
        Best rows200;
        Best rows2000;
        Best photos2;
        Best photos20;
        // Overwritten in each round, so the sizes reported are those of the last one.
        qsizetype twoBytes = 0;
        qsizetype twentyBytes = 0;
        // Alternating, so that both sides meet the same machine.
        for (int round = 0; round < 5; ++round) {
            rows200.time([&] { ComplaintReportPdf::build(short200, bold, regular); });
            rows2000.time([&] { ComplaintReportPdf::build(long2000, bold, regular); });
            photos2.time([&] { twoBytes = ComplaintReportPdf::build(twoPhotos, bold, regular).size(); });
            photos20.time([&] { twentyBytes = ComplaintReportPdf::build(twentyPhotos, bold, regular).size(); });
        }
        // Both sides of each ratio are ten times apart in input. With 50 ms for 200 rows, 2000
        // rows meet the goal of 12 up to 600 ms. The goals are printed beside the results and do
        // not fail the run.
        const double rowsRatio = rows2000.cpuMs / rows200.cpuMs;
        const double photoRatio = photos20.cpuMs / photos2.cpuMs;
        // Divided as doubles, since whole numbers would cut a ratio of 9.5 down to 9.
        const double sizeRatio = double(twentyBytes) / double(twoBytes);
        std::printf("chronology of 200 rows: %.1f ms CPU (%.1f wall), of 2000: %.1f ms CPU (%.1f wall), ratio %.2f (goal <= 12)\n",
                    rows200.cpuMs, rows200.wallMs, rows2000.cpuMs, rows2000.wallMs, rowsRatio);
        std::printf("2 photos: %.1f ms CPU (%.1f wall), %.2f MB; 20 photos: %.1f ms CPU (%.1f wall), %.2f MB; "
                    "time ratio %.2f, size ratio %.2f (goal <= 10 each)\n",
                    photos2.cpuMs, photos2.wallMs, double(twoBytes) / 1e6, photos20.cpuMs, photos20.wallMs,
                    double(twentyBytes) / 1e6, photoRatio, sizeRatio);
        state.counters["rows_ratio"] = rowsRatio;
        state.counters["photo_time_ratio"] = photoRatio;
        state.counters["photo_size_ratio"] = sizeRatio;
        // Millions of bytes, the same unit as in the printed line.
        state.counters["twenty_photos_mb"] = double(twentyBytes) / 1e6;
    }
}
BENCHMARK(BM_ComplaintReportPdf)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// The font lookup asks for the application's directory, which Qt can tell only once an application
// object exists.
NORVASH_GUI_BENCHMARK_MAIN()
