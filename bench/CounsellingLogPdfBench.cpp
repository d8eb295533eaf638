// The counselling-log PDF: how the background build grows with the number of
// records, the layout engine against plain QPainter text drawing on the same
// pages, and the UI thread's longest event delivery while a large log builds
// on the pool.
//
// The build is timed on the pool, where the desktop runs it. On the main
// thread glibc's main arena returns the PDF writer's per-page compression
// buffers to the system and faults them in again for every page, which
// makes a long document there grow faster than its page count.
#include "LatenessProbe.h"

#include "services/DesktopPdfService.h"
#include "services/pdf/PdfBuilder.h"
#include "services/pdf/PdfFontPair.h"
#include "services/pdf/PdfLayout.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>

namespace norvash {
namespace {

using TracingApplication = BasicSliceTracingApplication<QGuiApplication>;

TracingApplication *tracingApp()
{
    return static_cast<TracingApplication *>(QCoreApplication::instance());
}

QByteArray readFont(const QString &name)
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A body of about 600 characters: sentences of a counselling note.
QString noteBody(int seed)
{
    QString body;
    for (int i = 0; body.size() < 600; ++i)
        body += QStringLiteral("학생과 %1번째로 이야기를 나누었고 쉬는 시간의 다툼과 화해 과정을 차분히 돌아보았다. ").arg(seed + i);
    return body;
}

PdfExportDto logOf(int records)
{
    PdfExportDto exported;
    exported.schoolName = QStringLiteral("한빛초등학교");
    exported.teacherName = QStringLiteral("이서연");
    exported.title = QStringLiteral("상 담 일 지");
    exported.recordNoEnabled = true;
    exported.sealEnabled = true;
    for (int i = 0; i < records; ++i) {
        PdfRecordDto record;
        record.date = QDateTime(QDate(2026, 3, 4).addDays(i % 200), QTime(9, 5));
        record.studentName = QStringLiteral("학생%1 · %2번").arg(i).arg(i % 30 + 1);
        record.className = QStringLiteral("2학년 3반");
        record.topics = {QStringLiteral("교우관계")};
        record.source = QStringLiteral("글 입력");
        record.formatName = QStringLiteral("fmt_neis");
        record.body = noteBody(i);
        record.originalText = QStringLiteral("메모 %1: 점심시간에 있었던 일.").arg(i);
        record.aiLabel = QStringLiteral("AI 초안");
        record.aiReviewed = i % 3 != 0;
        record.recordNo = QStringLiteral("2026-%1").arg(i, 4, 10, QLatin1Char('0'));
        exported.records.append(record);
    }
    return exported;
}

// The desktop's own path: the build on the pool, awaited on the UI thread.
QByteArray isolatedBuild(const PdfExportDto &exported)
{
    QEventLoop loop;
    QByteArray pdf;
    auto run = [&]() -> QCoro::Task<> {
        try {
            auto build = DesktopPdfService::buildIsolated(exported, nullptr);
            pdf = co_await build;
        } catch (...) {
            std::printf("the background build failed\n");
        }
        loop.quit();
    };
    auto task = run();
    if (pdf.isEmpty())
        loop.exec();
    return pdf;
}

// Plain Qt: each paragraph measured with boundingRect and drawn with word wrap,
// a new page when it does not fit.
QByteArray bareDraw(const QStringList &paragraphs, const QFont &font, const QSizeF &page, const QMarginsF &margins)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(page, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter(&writer);
    painter.setFont(font);
    const qreal width = page.width() - margins.left() - margins.right();
    const qreal bottom = page.height() - margins.bottom();
    qreal y = margins.top();
    for (const QString &text : paragraphs) {
        const QRectF need = painter.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text);
        if (y + need.height() > bottom && y > margins.top()) {
            writer.newPage();
            y = margins.top();
        }
        painter.drawText(QRectF(margins.left(), y, width, need.height()), Qt::TextWordWrap, text);
        y += need.height();
    }
    painter.end();
    return bytes;
}

void BM_CounsellingLogPdf(benchmark::State &state)
{
    const QByteArray regular = readFont(QStringLiteral("Pretendard-Regular.ttf"));
    const QByteArray bold = readFont(QStringLiteral("Pretendard-Bold.ttf"));
    if (regular.isEmpty() || bold.isEmpty()) {
        state.SkipWithError("fonts missing beside the benchmark");
        return;
    }
    const PdfExportDto small = logOf(50);
    const PdfExportDto large = logOf(500);
    QStringList paragraphs;
    for (int i = 0; i < 500; ++i)
        paragraphs.append(noteBody(i));
    const PdfFontPair fonts(regular, bold);
    const PdfTextStyle style;
    QList<PdfBlock> blocks;
    for (const QString &text : std::as_const(paragraphs))
        blocks.append(PdfParagraph{text, style});
    PdfPageSetup setup;
    setup.margins = QMarginsF(48, 54, 48, 48);

    for (auto _ : state) {
        double smallMs = 1e300;
        double largeMs = 1e300;
        double engineMs = 1e300;
        double bareMs = 1e300;
        // Alternating, so that both sides meet the same machine.
        for (int round = 0; round < 3; ++round) {
            smallMs = std::min(smallMs, bestMs(1, [&] { isolatedBuild(small); }));
            largeMs = std::min(largeMs, bestMs(1, [&] { isolatedBuild(large); }));
            engineMs = std::min(engineMs, bestMs(1, [&] {
                layOutPdf(blocks, fonts, setup).paint(QStringLiteral("bench"), QStringLiteral("bench"));
            }));
            bareMs = std::min(bareMs, bestMs(1, [&] { bareDraw(paragraphs, fonts.font(style), setup.pageSize, setup.margins); }));
        }

        // The UI thread while a 500-record log builds on the pool.
        DesktopPdfService::clearFontCacheForTests();
        QEventLoop loop;
        std::exception_ptr failure;
        QByteArray pdf;
        tracingApp()->startRecording(std::chrono::milliseconds(2));
        auto run = [&]() -> QCoro::Task<> {
            try {
                auto build = DesktopPdfService::buildIsolated(large, nullptr);
                pdf = co_await build;
            } catch (...) {
                failure = std::current_exception();
            }
            loop.quit();
        };
        auto task = run();
        loop.exec();
        tracingApp()->stopRecording();
        const double longestCpuMs = double(tracingApp()->longestCpuNs()) / 1e6;
        if (failure || pdf.isEmpty())
            std::printf("the background build failed\n");

        std::printf("log of 50: %.1f ms, of 500: %.1f ms, ratio %.2f (goal <= 12)\n", smallMs, largeMs, largeMs / smallMs);
        std::printf("engine %.1f ms, bare QPainter %.1f ms, ratio %.2f (goal <= 2)\n", engineMs, bareMs, engineMs / bareMs);
        tracingApp()->printSlices("UI-thread slices during a 500-record background build", 3);
        std::printf("longest UI-thread delivery on CPU %.3f ms (goal <= 8)\n", longestCpuMs);
        state.counters["scaling"] = largeMs / smallMs;
        state.counters["engine_ratio"] = engineMs / bareMs;
        state.counters["longest_cpu_ms"] = longestCpuMs;
    }
}
BENCHMARK(BM_CounsellingLogPdf)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    // Fonts need a GUI application; every UI-thread delivery is timed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    norvash::TracingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
