// One keystroke in a cell of the assessment plan's review table: with 100
// rows it must cost at most twice what it costs with 10, since typing changes
// the item in place and never rebuilds the table.
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "desktop/assessment/AssessmentPlanPanel.h"
#include "fakeservice/FakeService.h"
#include "platform/PlatformUi.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace norvash {
namespace {

// Points at the service on main's stack and owns nothing. main sets it before the benchmarks run,
// and the service outlives them all.
fake::FakeService *assessmentService = nullptr;

// Builds the rows the service answers with. Ids count from 0 and sort from 1, while the standard
// code repeats every nine rows: i = 8 ends in 09 and i = 9 in 01 again. All other texts are the
// same in each row, so only the number of rows differs between the two runs.
Json assessmentBenchItems(int count)
{
    Json items = Json::array();
    for (int i = 0; i < count; ++i)
        items.push_back(Json{{"id", "item-" + std::to_string(i)},
                             {"sort", i + 1},
                             {"area", "듣기·말하기"},
                             {"standard_code", "[6국01-0" + std::to_string(i % 9 + 1) + "]"},
                             {"standard_text", "구어 의사소통의 특성을 이해하고 듣기·말하기 활동을 한다."},
                             {"element", "듣기 태도"},
                             {"method", "관찰"},
                             {"level_descriptions", Json{{"상", "상대의 말을 끝까지 듣고 요지를 정리한다."},
                                                         {"중", "상대의 말을 듣고 요지를 말한다."},
                                                         {"하", "도움을 받아 요지를 말한다."}}},
                             {"source_page", 1},
                             {"flags", Json::array()}});
    return items;
}

// Members are destroyed in reverse order, so the window, and with it the panel it owns, goes
// before the clock and the client that the panel was built with. Keep the window declared after
// both.
struct AssessmentStage {
    std::unique_ptr<ApiClient> client;
    VirtualClock clock;
    std::unique_ptr<QWidget> window;
    AssessmentPlanPanel *panel = nullptr;
};

std::unique_ptr<AssessmentStage> assessmentStage(int rows)
{
    // The handler stays registered after this function returns, so it must hold the row count by
    // value.
    assessmentService->on("GET", QStringLiteral("/classes/{id}/assessment-plans/current"), [rows](const fake::FakeRequest &) {
        const Json plan{{"id", "plan-1"},          {"class_id", "c1"},       {"academic_year", 2026},
                        {"semester", 1},           {"subject_id", "korean"}, {"revision", 1},
                        {"status", "draft"},       {"source_file_id", "f1"}, {"extraction_status", "done"},
                        {"scale", Json{{"name", "3단계"}, {"levels", Json::array({"상", "중", "하"})}}},
                        {"created_at", "2026-03-04T01:00:00Z"}, {"updated_at", "2026-03-04T01:00:00Z"}};
        return fake::FakeResponse::json(200, Json{{"plan", plan}, {"items", assessmentBenchItems(rows)}, {"active_plan_id", nullptr}});
    });
    auto stage = std::make_unique<AssessmentStage>();
    ApiClientSettings settings;
    settings.baseUrl = assessmentService->baseUrl();
    stage->client = std::make_unique<ApiClient>(std::nullopt, settings);
    stage->window = std::make_unique<QWidget>();
    stage->window->resize(1280, 800);
    installAppTheme(stage->window.get(), buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(stage->window.get());
    stage->panel = new AssessmentPlanPanel(*stage->client, QStringLiteral("c1"), 2026, QStringLiteral("korean"), 1,
                                           std::chrono::milliseconds(2000), stage->clock);
    layout->addWidget(stage->panel);
    stage->window->show();
    QElapsedTimer waited;
    waited.start();
    // The plan arrives through the event loop, so events have to be pumped here. After 30 seconds
    // the loop gives up without an error; the caller notices by comparing the number of items.
    while (stage->panel->loadingCurrent() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Layout and painting queued by the load are worked off here, so that they do not land in the
    // first measured keystroke.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    return stage;
}

void assessmentKey(QWidget *target, int key, const QString &text)
{
    // sendEvent delivers at once and takes no ownership, so both events can live on the stack.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
    // What the event loop does after a keystroke: layout and painting.
    QCoreApplication::processEvents();
}

// One iteration is two keystrokes in the first row's area cell: a letter and
// its deletion, so the cell stays the same size.
void BM_AssessmentKeystroke(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const std::unique_ptr<AssessmentStage> stage = assessmentStage(rows);
    auto *cell = stage->panel->findChild<QLineEdit *>(QStringLiteral("assessment-area-0"));
    // An empty or partly loaded table would give a fast but meaningless time, so the run is
    // reported as failed instead.
    if (!cell || stage->panel->itemList().size() != rows) {
        state.SkipWithError("the review table did not load");
        return;
    }
    cell->setFocus();
    for (auto _ : state) {
        // The line edit inserts the text carried by the event, so a syllable without a key code of
        // its own can be sent as Key_unknown.
        assessmentKey(cell, Qt::Key_unknown, QStringLiteral("가"));
        assessmentKey(cell, Qt::Key_Backspace, QString());
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_AssessmentKeystroke)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    norvash::fake::FakeService service;
    if (!service.listen())
        return 1;
    norvash::assessmentService = &service;
    // Takes the library's own flags out of argv, so that whatever is left counts as unrecognised
    // below.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
