// The achievement grid with 60 items: installing and laying out a grid of 40
// students must cost at most 12 times one of 4, and a level key that stores
// and moves the focus at most twice as much on the large grid as on the
// small one (no rebuild of the grid per key).
#include "ProcessCpuTime.h"
#include "api/ApiClient.h"
#include "desktop/assessment/AchievementMatrix.h"
#include "fakeservice/FakeService.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace norvash {
namespace {

fake::FakeService *achievementService = nullptr;
constexpr int achievementBenchItems = 60;

Json achievementBenchGrid(int students)
{
    Json columns = Json::array();
    for (int i = 0; i < achievementBenchItems; ++i)
        columns.push_back(Json{{"id", "item-" + std::to_string(i)},
                               {"sort", i + 1},
                               {"standard_code", "[6국01-" + std::to_string(10 + i) + "]"},
                               {"standard_text", "구어 의사소통의 특성을 이해하고 듣기·말하기 활동을 한다."},
                               {"element", "듣기 태도"}});
    Json rows = Json::array();
    for (int s = 0; s < students; ++s) {
        Json cells = Json::object();
        for (int i = 0; i < achievementBenchItems; i += 3)
            cells["item-" + std::to_string(i)] = "중";
        rows.push_back(Json{{"student_id", "student-" + std::to_string(s)},
                            {"number", s + 1},
                            {"name", "학생 " + std::to_string(s + 1)},
                            {"cells", std::move(cells)}});
    }
    return Json{{"plan", Json{{"id", "plan-1"}, {"class_id", "c1"}, {"academic_year", 2026}, {"semester", 1},
                              {"subject_id", "korean"}, {"revision", 1}, {"status", "active"},
                              {"source_file_id", "f1"}, {"extraction_status", "done"},
                              {"created_at", "2026-03-04T01:00:00Z"}, {"updated_at", "2026-03-04T01:00:00Z"}}},
                {"levels", Json::array({"상", "중", "하"})},
                {"columns", std::move(columns)},
                {"rows", std::move(rows)}};
}

struct AchievementStage {
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<QWidget> window;
    AchievementMatrix *matrix = nullptr;
    AchievementMatrixDto grid;
};

std::unique_ptr<AchievementStage> achievementStage(int students)
{
    const Json grid = achievementBenchGrid(students);
    achievementService->on("GET", QStringLiteral("/classes/{id}/achievements"),
                           [grid](const fake::FakeRequest &) { return fake::FakeResponse::json(200, grid); });
    auto stage = std::make_unique<AchievementStage>();
    stage->grid = AchievementMatrixDto::fromJson(grid);
    ApiClientSettings settings;
    settings.baseUrl = achievementService->baseUrl();
    stage->client = std::make_unique<ApiClient>(std::nullopt, settings);
    stage->window = std::make_unique<QWidget>();
    stage->window->resize(1280, 800);
    installAppTheme(stage->window.get(), buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(stage->window.get());
    stage->matrix = new AchievementMatrix(*stage->client, QStringLiteral("c1"), QStringLiteral("korean"), 1, {}, {});
    layout->addWidget(stage->matrix);
    stage->window->show();
    stage->window->activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (QApplication::activeWindow() != stage->window.get() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    while (stage->matrix->loadState() == AchievementMatrix::LoadState::running && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    return stage;
}

void achievementKey(QWidget *target, int key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
    // What the event loop does after a keystroke: layout and painting.
    QCoreApplication::processEvents();
}

// The grid installed again (every cell made anew), laid out and painted by
// the event loop, with the old cells deleted: the fastest of `runs`.
CpuWallMs installMs(AchievementStage &stage, int runs)
{
    CpuWallMs best;
    for (int run = 0; run < runs; ++run)
        best.keepFastest(timedRun([&stage] {
            stage.matrix->_install(stage.grid);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }));
    return best;
}

// Level keys in the first column, each storing its level and moving the
// focus down, with an arrow back up after each: the mean cost of one level
// key and its arrow over `keys` of them. Empty when the focus went astray.
std::optional<CpuWallMs> levelKeyMs(AchievementStage &stage, int keys)
{
    stage.window->activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (QApplication::activeWindow() != stage.window.get() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    AchievementCell *first = stage.matrix->cells().first();
    first->setFocus();
    QCoreApplication::processEvents();
    bool moved = true;
    const CpuWallMs all = timedRun([first, keys, &moved] {
        for (int i = 0; i < keys && moved; ++i) {
            const bool odd = i % 2 != 0;
            achievementKey(first, odd ? Qt::Key_2 : Qt::Key_1, odd ? QStringLiteral("2") : QStringLiteral("1"));
            moved = QApplication::focusWidget() != first;
            achievementKey(QApplication::focusWidget(), Qt::Key_Up, QString());
        }
    });
    if (!moved || QApplication::focusWidget() != first)
        return std::nullopt;
    return all.per(keys);
}

void BM_AchievementMatrix(benchmark::State &state)
{
    registerAppFonts();
    const std::unique_ptr<AchievementStage> small = achievementStage(4);
    const std::unique_ptr<AchievementStage> large = achievementStage(40);
    if (small->matrix->cells().size() != 4 * achievementBenchItems
        || large->matrix->cells().size() != 40 * achievementBenchItems) {
        state.SkipWithError("the grid did not load");
        return;
    }
    for (auto _ : state) {
        installMs(*small, 2);
        installMs(*large, 2);
        // Alternating rounds, the best of each, so that a slow spell of the
        // shared machine does not fall on one size only.
        CpuWallMs install[2];
        CpuWallMs key[2];
        for (int round = 0; round < 5; ++round) {
            for (int size = 0; size < 2; ++size) {
                AchievementStage &stage = size == 0 ? *small : *large;
                install[size].keepFastest(installMs(stage, 3));
                const std::optional<CpuWallMs> keyed = levelKeyMs(stage, 40);
                if (!keyed) {
                    state.SkipWithError("the focus did not move as the keys say");
                    return;
                }
                key[size].keepFastest(*keyed);
            }
        }
        // Judged on CPU time: on a shared machine the wall time also counts
        // the waits for a core.
        state.counters["install_ratio"] = install[1].cpuMs / install[0].cpuMs;
        state.counters["key_ratio"] = key[1].cpuMs / key[0].cpuMs;
        std::printf("install and lay out 60 items: 4 students %.2f ms CPU (%.2f wall), 40 students %.2f ms CPU "
                    "(%.2f wall), ratio %.2f (goal <= 12; wall %.2f)\n",
                    install[0].cpuMs, install[0].wallMs, install[1].cpuMs, install[1].wallMs,
                    install[1].cpuMs / install[0].cpuMs, install[1].wallMs / install[0].wallMs);
        std::printf("level key storing and moving, with its arrow back: 4 students %.3f ms CPU (%.3f wall), "
                    "40 students %.3f ms CPU (%.3f wall), ratio %.2f (goal <= 2; wall %.2f)\n",
                    key[0].cpuMs, key[0].wallMs, key[1].cpuMs, key[1].wallMs, key[1].cpuMs / key[0].cpuMs,
                    key[1].wallMs / key[0].wallMs);
    }
}
BENCHMARK(BM_AchievementMatrix)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    norvash::fake::FakeService service;
    if (!service.listen())
        return 1;
    norvash::achievementService = &service;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
