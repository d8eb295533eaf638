// The schedule import page reading a 2,000-row workbook, against a 200-row
// one, over a signed-in account whose class has 40 students:
// - reading and showing the preview take at most 12x the time;
// - while the preview grid scrolls, no single UI-thread event delivery takes
//   more than 8 ms of UI-thread CPU time.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"
#include "BenchAccountService.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Clock.h"
#include "desktop/calendar/ExcelImportPage.h"
#include "domain/Entities.h"
#include "domain/xlsx/XlsxCodec.h"
#include "shared/session/SharedSession.h"
#include "ui/AppTheme.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

constexpr int kImportBenchStudents = 40;

// A signed-in account with one class of 40 students.
struct ImportBenchAccount {
    ImportBenchAccount()
    {
        instance = signedInBenchInstance(service);
        if (!instance)
            return;
        RepositorySet &set = *instance->session->repositories();
        test::runCoro(set.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 3, QStringLiteral("2")}));
        for (int number = 1; number <= kImportBenchStudents; ++number)
            test::runCoro(set.students().put(StudentEntity{QStringLiteral("s%1").arg(number), QStringLiteral("c1"),
                                                           QStringLiteral("학생%1").arg(number), number}));
        ready = true;
    }

    fake::FakeService service;
    std::unique_ptr<test::SessionInstance> instance;
    bool ready = false;
};

// `rows` appointments over the class; one in ten names nobody on the roster.
QByteArray importBenchWorkbook(int rows)
{
    QList<QList<XlsxValue>> sheet{{QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"),
                                   QStringLiteral("반"), QStringLiteral("메모")}};
    for (int i = 0; i < rows; ++i) {
        const QDate day = QDate(2026, 3, 2).addDays(i % 300);
        const QString name = i % 10 == 9 ? QStringLiteral("없는학생%1").arg(i)
                                         : QStringLiteral("학생%1").arg(i % kImportBenchStudents + 1);
        sheet.append({day.toString(QStringLiteral("M/d")), QStringLiteral("%1:30").arg(9 + i % 8), name,
                      QStringLiteral("3-2"), QStringLiteral("상담 메모 %1").arg(i)});
    }
    return XlsxCodec::encodeRows(sheet);
}

void settleImportBench()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A page shown in `window` over the account, reading the workbook; gives it
// once its preview is shown.
ExcelImportPage *showImportBenchPreview(QWidget &window, ImportBenchAccount &account, const QByteArray &bytes,
                                        int rows, QElapsedTimer *elapsed = nullptr)
{
    window.resize(1040, 900);
    SharedSession::provide(&window, account.instance->session.get());
    auto *page = new ExcelImportPage(&window);
    page->resize(window.size());
    window.show();
    settleImportBench();
    // The page looks for an unfinished import first and takes no file until it has.
    test::waitUntil([&] { return !page->busy(); }, std::chrono::seconds(60));
    if (elapsed)
        elapsed->start();
    page->_loadFile(QStringLiteral("상담일정.xlsx"), [bytes] { return bytes; });
    test::waitUntil([&] { return !page->busy() && page->rows().size() == rows; }, std::chrono::seconds(60));
    settleImportBench();
    return page;
}

// The best of `runs` reads of the workbook into a page shown in a window.
double measureRead(ImportBenchAccount &account, const QByteArray &bytes, int rows, int runs)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        QWidget window;
        QElapsedTimer elapsed;
        showImportBenchPreview(window, account, bytes, rows, &elapsed);
        best = std::min(best, double(elapsed.nsecsElapsed()) / 1e6);
    }
    return best;
}

void BM_ExcelImportPage(benchmark::State &state)
{
    registerAppFonts();
    ImportBenchAccount account;
    if (!account.ready) {
        state.SkipWithError("the account did not open");
        return;
    }
    const QByteArray small = importBenchWorkbook(200);
    const QByteArray large = importBenchWorkbook(2000);
    auto *app = static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());
    for (auto _ : state) {
        measureRead(account, small, 200, 1);
        measureRead(account, large, 2000, 1);
        const double twoHundred = measureRead(account, small, 200, 5);
        const double twoThousand = measureRead(account, large, 2000, 5);

        // Scrolling the 2,000-row grid from end to end.
        QWidget window;
        ExcelImportPage *page = showImportBenchPreview(window, account, large, 2000);
        QScrollBar *bar = page->grid()->verticalScrollBar();
        app->startRecording(std::chrono::milliseconds(2));
        for (int value = 0; value <= bar->maximum(); value += 48) {
            bar->setValue(value);
            settleImportBench();
        }
        bar->setValue(0);
        settleImportBench();
        app->stopRecording();

        state.counters["read_ratio"] = twoThousand / twoHundred;
        state.counters["scroll_longest_cpu_ms"] = double(app->longestCpuNs()) / 1e6;
        std::printf("read and show: 200 rows %.2f ms, 2000 rows %.2f ms, ratio %.2f (goal <= 12)\n", twoHundred,
                    twoThousand, twoThousand / twoHundred);
        std::printf("scrolling: longest UI-thread delivery on CPU %.3f ms (goal <= 8)\n",
                    double(app->longestCpuNs()) / 1e6);
        app->printSlices("UI-thread slices while scrolling", 5);
    }
}
BENCHMARK(BM_ExcelImportPage)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
