// The complaint incident file: how its build grows with the chronology's
// length, and how time and file size grow with the number of 12-megapixel
// photos in the appendix. The build runs on the calling thread, as the
// materials page runs it.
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

QByteArray readFont(const QString &name)
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
        row.label = QStringLiteral("E%1 2026-%2").arg(i + 1).arg(i % 9000 + 1000);
        row.date = QStringLiteral("2026-03-04");
        row.recordKind = i % 2 ? QStringLiteral("parent_call") : QStringLiteral("parent_chat");
        row.content = QStringLiteral("학부모가 %1번째로 연락하여 쉬는 시간의 다툼에 대해 설명을 요청하였고 담임이 경위를 차분히 안내하였다.").arg(i + 1);
        row.teacherResponse = QStringLiteral("전화로 설명함");
        snapshot.table.append(row);
        if (i % 10 == 0) {
            OutputOriginalDto original;
            original.recordId = QStringLiteral("rec-%1").arg(i);
            original.kind = row.recordKind;
            original.occurredAt = QDateTime(QDate(2026, 3, 4), QTime(5, 30), Qt::UTC);
            original.serverReceivedAt = original.occurredAt;
            original.bodySha256 = QString(64, QLatin1Char('a'));
            snapshot.originals.append(original);
        }
    }
    output.snapshot = snapshot;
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
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y * 3) % 256, (x ^ y) % 256, (x * y / 97) % 256);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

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

double bestMs(int runs, const std::function<void()> &work)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer elapsed;
        elapsed.start();
        work();
        best = std::min(best, double(elapsed.nsecsElapsed()) / 1e6);
    }
    return best;
}

void BM_ComplaintReportPdf(benchmark::State &state)
{
    const QByteArray regular = readFont(QStringLiteral("Pretendard-Regular.ttf"));
    const QByteArray bold = readFont(QStringLiteral("Pretendard-Bold.ttf"));
    if (regular.isEmpty() || bold.isEmpty()) {
        state.SkipWithError("fonts missing beside the benchmark");
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const ComplaintReportModel short200 = ComplaintReportModel::fromOutput(reportOf(200), {}, {}, true, now, true);
    const ComplaintReportModel long2000 = ComplaintReportModel::fromOutput(reportOf(2000), {}, {}, true, now, true);
    const QByteArray bytes = photo();
    const ComplaintReportModel twoPhotos = withPhotos(2, bytes);
    const ComplaintReportModel twentyPhotos = withPhotos(20, bytes);

    for (auto _ : state) {
        double shortMs = 1e300;
        double longMs = 1e300;
        double twoMs = 1e300;
        double twentyMs = 1e300;
        qsizetype twoBytes = 0;
        qsizetype twentyBytes = 0;
        // Alternating, so that both sides meet the same machine.
        for (int round = 0; round < 5; ++round) {
            shortMs = std::min(shortMs, bestMs(1, [&] { ComplaintReportPdf::build(short200, bold, regular); }));
            longMs = std::min(longMs, bestMs(1, [&] { ComplaintReportPdf::build(long2000, bold, regular); }));
            twoMs = std::min(twoMs, bestMs(1, [&] { twoBytes = ComplaintReportPdf::build(twoPhotos, bold, regular).size(); }));
            twentyMs = std::min(twentyMs,
                                bestMs(1, [&] { twentyBytes = ComplaintReportPdf::build(twentyPhotos, bold, regular).size(); }));
        }
        std::printf("chronology of 200 rows: %.1f ms, of 2000: %.1f ms, ratio %.2f (goal <= 12)\n", shortMs, longMs,
                    longMs / shortMs);
        std::printf("2 photos: %.1f ms, %.2f MB; 20 photos: %.1f ms, %.2f MB; time ratio %.2f, size ratio %.2f (goal <= 10 each)\n",
                    twoMs, double(twoBytes) / 1e6, twentyMs, double(twentyBytes) / 1e6, twentyMs / twoMs,
                    double(twentyBytes) / double(twoBytes));
        state.counters["rows_ratio"] = longMs / shortMs;
        state.counters["photo_time_ratio"] = twentyMs / twoMs;
        state.counters["photo_size_ratio"] = double(twentyBytes) / double(twoBytes);
        state.counters["twenty_photos_mb"] = double(twentyBytes) / 1e6;
    }
}
BENCHMARK(BM_ComplaintReportPdf)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    // Fonts need a GUI application.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
