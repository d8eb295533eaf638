// The achievement grid with 60 items: installing and laying out a grid of 40
// students must cost at most 12 times one of 4, and a level key that stores
// and moves the focus at most twice as much on the large grid as on the
// small one (no rebuild of the grid per key).
#include "api/ApiClient.h"
#include "desktop/assessment/AchievementMatrix.h"
#include "fakeservice/FakeService.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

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

// One iteration installs the grid again (every cell made anew) and lets the
// event loop lay it out, paint it and delete the old one.
void BM_AchievementInstall(benchmark::State &state)
{
    const int students = int(state.range(0));
    const std::unique_ptr<AchievementStage> stage = achievementStage(students);
    if (stage->matrix->cells().size() != students * achievementBenchItems) {
        state.SkipWithError("the grid did not load");
        return;
    }
    for (auto _ : state) {
        stage->matrix->_install(stage->grid);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["cells"] = students * achievementBenchItems;
}
BENCHMARK(BM_AchievementInstall)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond);

// One iteration is two level keys in the first column, each storing its level
// and moving down, with an arrow back up after each.
void BM_AchievementLevelKey(benchmark::State &state)
{
    const int students = int(state.range(0));
    const std::unique_ptr<AchievementStage> stage = achievementStage(students);
    if (stage->matrix->cells().size() != students * achievementBenchItems) {
        state.SkipWithError("the grid did not load");
        return;
    }
    AchievementCell *first = stage->matrix->cells().first();
    first->setFocus();
    for (auto _ : state) {
        achievementKey(first, Qt::Key_1, QStringLiteral("1"));
        achievementKey(QApplication::focusWidget(), Qt::Key_Up, QString());
        achievementKey(first, Qt::Key_2, QStringLiteral("2"));
        achievementKey(QApplication::focusWidget(), Qt::Key_Up, QString());
    }
    if (QApplication::focusWidget() != first)
        state.SkipWithError("the focus did not move as the keys say");
    state.counters["cells"] = students * achievementBenchItems;
}
BENCHMARK(BM_AchievementLevelKey)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);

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
