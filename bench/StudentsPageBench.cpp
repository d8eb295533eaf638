// The students page opening over a signed-in account whose class has 40
// students and 10k records (20k evidence items), against 1k records (2k items):
// - from construction to the first frame that shows the roster counts and
//   the header counts takes at most 12x the time;
// - meanwhile no single UI-thread event delivery (the construction included,
//   which runs as a posted call) takes more than 8 ms of UI-thread CPU time.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"
#include "BenchAccountService.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "desktop/students/StudentDetailHeader.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/students/StudentsRosterColumn.h"
#include "desktop/students/StudentsRosterModel.h"
#include "domain/Entities.h"
#include "domain/SchoolYear.h"
#include "ui/AppTheme.h"

#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

constexpr int kStudentsBenchStudents = 40;

// Records spread over the 40 students, each linked to its student with one
// pending and one reviewed strength item.
const char *const kStudentsBenchFill[] = {
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)"
    " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year, review_state,"
    " body, primary_student_id)"
    " SELECT printf('r%06d', i), 0, 'observation', 'typed', 1772400000 + i * 60, 2025, 'draft',"
    " printf('관찰 %d: 친구를 도와 교실을 정리함', i), printf('s%d', i % 40 + 1) FROM seq",
    "INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
    " SELECT 'l' || id, 0, id, primary_student_id, 'primary', 'teacher' FROM records",
    "INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence, content,"
    " review_state, occurred_at)"
    " SELECT 'p' || id, 0, id, primary_student_id, 'peer', 'strength', '도움', 'pending', occurred_at FROM records",
    "INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence, content,"
    " review_state, occurred_at)"
    " SELECT 'v' || id, 0, id, primary_student_id, 'peer', 'strength', '도움', 'reviewed', occurred_at FROM records",
};

// A signed-in account (its own database) with the class and `records` records,
// and a desktop store bound to it.
struct StudentsBenchAccount {
    StudentsBenchAccount(fake::FakeService &service, int records)
    {
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
        test::runCoro(instance->session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        RepositorySet *set = instance->session->repositories();
        if (!set)
            return;
        // The class of the school year the store's clock is in: the page's roster.
        test::runCoro(set->classes().put(ClassEntity{QStringLiteral("c1"), academicYearFor(QDateTime::currentDateTime()),
                                                     3, QStringLiteral("2반")}));
        for (int number = 1; number <= kStudentsBenchStudents; ++number)
            test::runCoro(set->students().put(StudentEntity{QStringLiteral("s%1").arg(number), QStringLiteral("c1"),
                                                            QStringLiteral("학생%1").arg(number), number}));
        AppDatabase &db = instance->session->scope()->database();
        for (const char *statement : kStudentsBenchFill) {
            QString sql = QString::fromUtf8(statement);
            QVariantList values;
            if (sql.contains(QLatin1String("?1"))) {
                sql.replace(QLatin1String("?1"), QLatin1String("?"));
                values.append(records);
            }
            test::runCoro(db.runStatement(sql, values));
        }
        store.bindSession(*instance->session);
        ready = test::waitUntil([this] { return store.students().size() == kStudentsBenchStudents; },
                                std::chrono::seconds(60));
    }
    ~StudentsBenchAccount()
    {
        store.clearScope();
    }

    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    bool ready = false;
};

void settleStudentsBench()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Opens the page in a shown window (constructed from a posted call) and gives
// the milliseconds until the roster's and the header's counts are on screen.
double openStudentsPage(StudentsBenchAccount &account, int records)
{
    QWidget window;
    window.resize(1280, 800);
    window.show();
    settleStudentsBench();
    StudentsPage *page = nullptr;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer::singleShot(0, &window, [&] {
        page = new StudentsPage(StudentsPageDeps::forCoordinator(*account.instance->session, account.store), {},
                                &window);
        page->resize(window.size());
        page->show();
    });
    const QString expectedRecords = QString::number(records / kStudentsBenchStudents);
    const bool shown = test::waitUntil(
        [&] {
            if (!page || !page->header())
                return false;
            const QModelIndex first = page->rosterColumn()->model()->index(0);
            return first.data(StudentsRosterModel::BadgeLabelsRole).toStringList().value(0).startsWith(
                       QStringLiteral("검토"))
                   && page->header()->kpi(0)->valueText() == expectedRecords;
        },
        std::chrono::seconds(60));
    // The frame that shows them.
    if (page)
        page->repaint();
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    if (!shown)
        std::printf("the counts of %d records did not show\n", records);
    delete page;
    settleStudentsBench();
    return ms;
}

void BM_StudentsPage(benchmark::State &state)
{
    registerAppFonts();
    fake::FakeService service;
    if (!service.listen()) {
        state.SkipWithError("the service did not listen");
        return;
    }
    scriptBenchAccountService(service);
    StudentsBenchAccount small(service, 1'000);
    StudentsBenchAccount large(service, 10'000);
    if (!small.ready || !large.ready) {
        state.SkipWithError("the accounts did not open");
        return;
    }
    auto *app = static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());
    for (auto _ : state) {
        openStudentsPage(small, 1'000);
        openStudentsPage(large, 10'000);
        // Alternating rounds, the best of each, so that a slow spell of the
        // shared machine does not fall on one size only.
        double smallMs = 1e300;
        double largeMs = 1e300;
        double longestCpuMs = 0;
        // The deliveries of the round that held the longest one, named by
        // their CPU time: the wall time on a loaded machine says little.
        QList<WidgetSliceTracingApplication::Slice> worstRound;
        for (int round = 0; round < 5; ++round) {
            smallMs = std::min(smallMs, openStudentsPage(small, 1'000));
            app->startRecording(std::chrono::milliseconds(2));
            largeMs = std::min(largeMs, openStudentsPage(large, 10'000));
            app->stopRecording();
            if (worstRound.isEmpty() || double(app->longestCpuNs()) / 1e6 > longestCpuMs)
                worstRound = app->slices();
            longestCpuMs = std::max(longestCpuMs, double(app->longestCpuNs()) / 1e6);
            if (round == 4)
                app->printSlices("UI-thread slices while opening over 10k records", 5);
        }
        std::sort(worstRound.begin(), worstRound.end(),
                  [](const auto &a, const auto &b) { return a.cpuNs > b.cpuNs; });
        std::printf("the round with the longest UI-thread delivery, its longest on CPU:\n");
        for (const auto &slice : worstRound.mid(0, 4))
            std::printf("  %.3f ms on CPU (%.3f ms wall) at %lld: %s\n", double(slice.cpuNs) / 1e6,
                        double(slice.ns) / 1e6, slice.startNs, slice.what.constData());
        state.counters["open_ratio"] = largeMs / smallMs;
        state.counters["longest_cpu_ms"] = longestCpuMs;
        std::printf("first frame with counts: 1k records %.2f ms, 10k records %.2f ms, ratio %.2f (goal <= 12)\n",
                    smallMs, largeMs, largeMs / smallMs);
        std::printf("longest UI-thread delivery on CPU over 10k records: %.3f ms (goal <= 8)\n", longestCpuMs);
    }
}
BENCHMARK(BM_StudentsPage)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
