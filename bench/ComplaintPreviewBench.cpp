// Opening the complaint report's review is one pass over the output: with
// ten times the sentences and evidence rows (400 and 400 against 40 and 40),
// building and laying out the dialog must take at most twelve times as long,
// so no sentence sorts its chips or finds its evidence by a scan of the
// whole. Each size counts its fastest repetition: the machine is shared, and
// a slower one measures the neighbours.
#include "WidgetBenchmarkMain.h"
#include "api/ApiClient.h"
#include "desktop/materials/ComplaintPreviewDialog.h"
#include "platform/PlatformUi.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

namespace norvash {
namespace {

OutputDto complaintOutputOf(int size)
{
    OutputDto output;
    output.id = QStringLiteral("o1");
    output.type = QStringLiteral("complaint_report");
    output.status = QStringLiteral("ready");
    output.student.name = QStringLiteral("김민준");
    output.student.className = QStringLiteral("3-2");
    output.student.number = 7;
    output.params = Json{{"from", "2025-03-02"}, {"to", "2025-03-20"}};
    OutputSnapshotDto snapshot;
    OutputProvenanceDto provenance;
    for (int i = 0; i < size; ++i) {
        OutputEvidenceRowDto row;
        row.label = QStringLiteral("E%1").arg(i + 1);
        row.date = QStringLiteral("2025-03-%1").arg(2 + i % 18, 2, 10, QLatin1Char('0'));
        row.recordKind = i % 2 ? QStringLiteral("parent_call") : QStringLiteral("observation");
        row.content = QStringLiteral("쉬는 시간에 친구와 다툰 일을 이야기함 %1").arg(i);
        snapshot.table.append(row);
        provenance.evidenceIds.append(QStringLiteral("ev-%1").arg(i));
    }
    for (int i = 0; i < size; ++i) {
        OutputSentenceDto sentence;
        sentence.id = QStringLiteral("s%1").arg(i);
        sentence.text = QStringLiteral("%1번째 일로 학부모가 전화로 항의하였고 담임이 학생과 상담하였다.").arg(i + 1);
        sentence.aiGenerated = i % 3 != 0;
        sentence.edited = i % 5 == 0;
        sentence.supportState = i % 7 == 0 ? QStringLiteral("unsupported") : QStringLiteral("supported");
        // Eight labels out of order, repeats included.
        for (int k = 7; k >= 0; --k)
            sentence.evidenceLabels.append(QStringLiteral("E%1").arg((i * 13 + k * 37) % size + 1));
        sentence.evidenceLabels.append(sentence.evidenceLabels.first());
        sentence.evidenceIds = {provenance.evidenceIds[i], provenance.evidenceIds[(i + 1) % size]};
        output.sentences.append(sentence);
    }
    output.snapshot = snapshot;
    output.provenance = provenance;
    return output;
}

std::map<int, double> openMs;

void BM_OpenComplaintPreview(benchmark::State &state)
{
    const int size = int(state.range(0));
    const OutputDto output = complaintOutputOf(size);
    ApiClientSettings offline;
    offline.baseUrl = QStringLiteral("https://service.invalid");
    ApiClient client(std::nullopt, offline);
    QWidget window;
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    window.resize(900, 1000);
    double fastest = 1e300;
    int height = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto *dialog = new _ComplaintPreviewDialog(client, output, nullptr, 700, &window);
        dialog->setGeometry(0, 0, 512, 700);
        dialog->show();
        QWidget *content = dialog->scrollArea()->widget();
        content->resize(504, content->heightForWidth(504));
        height = content->height();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
        delete dialog;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (height < size * 20)
        state.SkipWithError("the sentences were not laid out");
    openMs[size] = fastest;
    state.counters["content_height"] = height;
}
BENCHMARK(BM_OpenComplaintPreview)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_OpenComplaintPreviewRatio(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const double ratio = openMs[400] / openMs[40];
    state.counters["open_400_over_40"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("ten times the sentences and rows took more than twelve times as long to open");
}
BENCHMARK(BM_OpenComplaintPreviewRatio)->Iterations(1);

} // namespace
} // namespace norvash

NORVASH_WIDGET_BENCHMARK_MAIN(true)
