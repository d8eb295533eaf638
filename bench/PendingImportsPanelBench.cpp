// The "가져온 자료" panel over 200 stored photo imports, against 20: from
// making the panel to its first frame with every compact row loaded and its
// thumbnail shown takes at most 12x the time. The panel sits in a scrolling
// page as on the today page; each import holds one 1600 x 1200 photo. The
// account is signed up to the development service's state in this process.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"

#include "account/SessionFixture.h"
#include "dev-service/DevServiceState.h"

#include "account/repositories/M4Repository.h"
#include "account/session/AccountScope.h"
#include "core/Clock.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/M4ImportLauncher.h"
#include "shared/imports/M4PendingImportCard.h"
#include "shared/imports/M4PendingImportsPanel.h"
#include "ui/AppTheme.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

// A signed-in account holding `imports` photo imports waiting for their
// extraction.
struct PendingImportsAccount {
    explicit PendingImportsAccount(int imports)
    {
        if (!service.listen() || !files.isValid())
            return;
        QString code;
        state = std::make_unique<fake::DevServiceState>(service,
                                                        [&code](const QString &, const QString &sent) { code = sent; });
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
        const QString email = QStringLiteral("bench@example.com");
        test::runCoro(instance->client->startSignup(email));
        test::runCoro(instance->session->signUp(email, code, QStringLiteral("password-s3cr3t")));
        if (instance->session->status() != SessionStatus::signedIn)
            return;
        SharedSession::provide(&context, instance->session.get());
        const std::shared_ptr<M4Repository> repository = M4ImportLauncher::repository(&context, std::nullopt);
        for (int i = 0; i < imports; ++i) {
            QImage photo(1600, 1200, QImage::Format_RGB32);
            photo.fill(QColor::fromHsv(i * 7 % 360, 90, 220));
            const QString path = files.filePath(QStringLiteral("photo-%1.jpg").arg(i));
            if (!photo.save(path))
                return;
            test::runCoro(repository->saveVisionImport(
                RecordCaptureSource::fileImport,
                {ImportSourceFile{path, QStringLiteral("image/jpeg"), QStringLiteral("사진%1.jpg").arg(i),
                                  QStringLiteral("image")}},
                QStringLiteral("document"), RecordKind::document, std::nullopt));
        }
        const QList<M4ImportHandle> stored = test::runCoro(repository->pendingVisionImports());
        ready = stored.size() == imports;
    }

    QTemporaryDir files;
    QWidget context;
    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    std::unique_ptr<test::SessionInstance> instance;
    bool ready = false;
};

bool everyRowLoaded(const M4PendingImportsPanel &panel, int imports)
{
    if (panel.recordIds().size() != imports)
        return false;
    for (const QString &id : panel.recordIds()) {
        const M4PendingImportCard *card = panel.card(id);
        if (!card || card->isLoading())
            return false;
    }
    return true;
}

// Milliseconds from making the panel in a shown page to its first frame with
// every row loaded.
double firstFrameMs(PendingImportsAccount &account, int imports)
{
    QWidget window;
    window.resize(1100, 860);
    SharedSession::provide(&window, account.instance->session.get());
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);
    window.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();

    QElapsedTimer elapsed;
    elapsed.start();
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    auto *panel = new M4PendingImportsPanel(body);
    column->addWidget(panel);
    column->addStretch(1);
    scroll->setWidget(body);
    test::waitUntil([&] { return everyRowLoaded(*panel, imports); }, std::chrono::seconds(120));
    QCoreApplication::processEvents();
    // The frame itself, as the window system would ask for it.
    const QImage frame = window.grab().toImage();
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    if (!everyRowLoaded(*panel, imports) || frame.isNull())
        return -1;
    return ms;
}

double bestFirstFrameMs(PendingImportsAccount &account, int imports, int runs)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const double ms = firstFrameMs(account, imports);
        if (ms < 0)
            return -1;
        best = std::min(best, ms);
    }
    return best;
}

void BM_PendingImportsFirstFrame(benchmark::State &state)
{
    registerAppFonts();
    PendingImportsAccount twenty(20);
    PendingImportsAccount twoHundred(200);
    if (!twenty.ready || !twoHundred.ready) {
        state.SkipWithError("the imports were not stored");
        return;
    }
    for (auto _ : state) {
        // Warm the caches once each, then the best of five.
        firstFrameMs(twenty, 20);
        firstFrameMs(twoHundred, 200);
        const double small = bestFirstFrameMs(twenty, 20, 5);
        const double large = bestFirstFrameMs(twoHundred, 200, 5);
        if (small < 0 || large < 0) {
            state.SkipWithError("a panel did not load its rows");
            return;
        }
        state.counters["twenty_ms"] = small;
        state.counters["two_hundred_ms"] = large;
        state.counters["ratio"] = large / small;
        std::printf("first frame: 20 imports %.1f ms, 200 imports %.1f ms, ratio %.2f (goal <= 12)\n", small, large,
                    large / small);
    }
}
BENCHMARK(BM_PendingImportsFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
