// The students page opening on a student who holds a 5 MB chat record, over a
// class of 40 students with 10k records against 1k:
// - from construction to the first frame of that student's timeline takes
//   at most 12x the time;
// - meanwhile no single UI-thread event delivery takes more than 8 ms of
//   UI-thread CPU time: the card of the long record lays out only what it
//   shows.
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
#include "desktop/students/StudentsPage.h"
#include "domain/Entities.h"
#include "ui/AppTheme.h"

#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

constexpr int kLongRecordStudents = 40;

// A year of chat as the review stores it: a date line per day and one line
// per message.
QString longChatBody(qsizetype bytes)
{
    QString body;
    for (QDate day(2025, 3, 2); body.size() * 3 < bytes; day = day.addDays(1)) {
        body += QStringLiteral("%1년 %2월 %3일\n").arg(day.year()).arg(day.month()).arg(day.day());
        for (int i = 0; i < 200; ++i)
            body += QStringLiteral("%1:%2 %3: 민준이가 요즘 숙제를 어려워해요. 학교에서도 한 번 살펴볼게요.\n")
                        .arg(7 + i % 15, 2, 10, QLatin1Char('0'))
                        .arg(i % 60, 2, 10, QLatin1Char('0'))
                        .arg(i % 2 ? QStringLiteral("교사") : QStringLiteral("학부모"));
    }
    return body;
}

// A signed-in account with the class, `records` short records over the 40
// students and one long chat of student s1.
struct LongRecordAccount {
    LongRecordAccount(fake::FakeService &service, int records)
    {
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
        test::runCoro(instance->session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        RepositorySet *set = instance->session->repositories();
        if (!set)
            return;
        test::runCoro(set->classes().put(ClassEntity{QStringLiteral("c1"), 2025, 3, QStringLiteral("2반")}));
        for (int number = 1; number <= kLongRecordStudents; ++number)
            test::runCoro(set->students().put(StudentEntity{QStringLiteral("s%1").arg(number), QStringLiteral("c1"),
                                                            QStringLiteral("학생%1").arg(number), number}));
        AppDatabase &db = instance->session->scope()->database();
        test::runCoro(db.runStatement(
            QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?)"
                           " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at,"
                           " academic_year, review_state, body, primary_student_id)"
                           " SELECT printf('r%06d', i), 0, 'observation', 'typed', 1772400000 + i * 60, 2025,"
                           " 'reviewed', printf('관찰 %d: 친구를 도와 교실을 정리함', i), printf('s%d', i % 40 + 1)"
                           " FROM seq"),
            {records}));
        test::runCoro(db.runStatement(
            QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at,"
                           " academic_year, review_state, body, primary_student_id)"
                           " VALUES ('chat', 0, 'parent_chat', 'file_import', 1772500000, 2025, 'reviewed', ?, 's1')"),
            {longChatBody(5 << 20)}));
        test::runCoro(db.runStatement(
            QStringLiteral("INSERT INTO record_students (id, local_updated_at, record_id, student_id, role,"
                           " link_source) SELECT 'l' || id, 0, id, primary_student_id, 'primary', 'teacher'"
                           " FROM records")));
        store.bindSession(*instance->session);
        ready = test::waitUntil([this] { return store.students().size() == kLongRecordStudents; },
                                std::chrono::seconds(60));
    }
    ~LongRecordAccount() { store.clearScope(); }

    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    bool ready = false;
};

void settleLongRecordBench()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Opens the page on s1 in a shown window (constructed from a posted call) and
// gives the milliseconds until its timeline, the long chat's card included,
// is painted.
double openOnLongRecord(LongRecordAccount &account)
{
    QWidget window;
    window.resize(1280, 800);
    window.show();
    settleLongRecordBench();
    StudentsPage *page = nullptr;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer::singleShot(0, &window, [&] {
        StudentsPageArgs args;
        args.initialStudentId = QStringLiteral("s1");
        page = new StudentsPage(StudentsPageDeps::forCoordinator(*account.instance->session, account.store),
                                std::move(args), &window);
        page->resize(window.size());
        page->show();
    });
    const bool shown = test::waitUntil(
        [&] {
            return page && page->timelineSettled()
                && page->findChild<QWidget *>(QStringLiteral("student-record-chat")) != nullptr;
        },
        std::chrono::seconds(120));
    if (page)
        page->repaint();
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    if (!shown)
        std::printf("the long chat's card did not show\n");
    delete page;
    settleLongRecordBench();
    return shown ? ms : -1;
}

void BM_StudentsPageLongRecord(benchmark::State &state)
{
    registerAppFonts();
    fake::FakeService service;
    if (!service.listen()) {
        state.SkipWithError("the service did not listen");
        return;
    }
    scriptBenchAccountService(service);
    LongRecordAccount small(service, 1'000);
    LongRecordAccount large(service, 10'000);
    if (!small.ready || !large.ready) {
        state.SkipWithError("the accounts did not open");
        return;
    }
    auto *app = static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());
    for (auto _ : state) {
        openOnLongRecord(small);
        openOnLongRecord(large);
        double smallMs = 1e300;
        double largeMs = 1e300;
        double longestCpuMs = 0;
        // The deliveries of the round that held the longest one, named by
        // their CPU time: the wall time on a loaded machine says little.
        QList<WidgetSliceTracingApplication::Slice> worstRound;
        for (int round = 0; round < 5; ++round) {
            app->startRecording(std::chrono::milliseconds(2));
            const double smallRun = openOnLongRecord(small);
            const double largeRun = openOnLongRecord(large);
            app->stopRecording();
            if (smallRun < 0 || largeRun < 0) {
                state.SkipWithError("a timeline did not show");
                return;
            }
            smallMs = std::min(smallMs, smallRun);
            largeMs = std::min(largeMs, largeRun);
            if (worstRound.isEmpty() || double(app->longestCpuNs()) / 1e6 > longestCpuMs)
                worstRound = app->slices();
            longestCpuMs = std::max(longestCpuMs, double(app->longestCpuNs()) / 1e6);
        }
        std::sort(worstRound.begin(), worstRound.end(),
                  [](const auto &a, const auto &b) { return a.cpuNs > b.cpuNs; });
        std::printf("the round with the longest UI-thread delivery, its longest on CPU:\n");
        for (const auto &slice : worstRound.mid(0, 6))
            std::printf("  %.3f ms on CPU (%.3f ms wall) at %lld: %s\n", double(slice.cpuNs) / 1e6,
                        double(slice.ns) / 1e6, slice.startNs, slice.what.constData());
        state.counters["open_ratio"] = largeMs / smallMs;
        state.counters["longest_cpu_ms"] = longestCpuMs;
        std::printf("timeline with the 5 MB chat painted: 1k records %.2f ms, 10k records %.2f ms, ratio %.2f "
                    "(goal <= 12)\n",
                    smallMs, largeMs, largeMs / smallMs);
        std::printf("longest UI-thread delivery on CPU: %.3f ms (goal <= 8)\n", longestCpuMs);
    }
}
BENCHMARK(BM_StudentsPageLongRecord)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
