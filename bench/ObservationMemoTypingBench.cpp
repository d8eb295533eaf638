// Typing a 200-character observation memo on the phone, with a class of 35
// and a roster of 500 students:
// - the names are matched once per pause in typing (220 ms on the store's
//   clock), never per keystroke;
// - one keystroke with 500 students costs at most twice one with 35.
// Each roster is a real signed-in account with its phone store; the editor is
// the program's own screen in the phone screen host.
#include "QtBenchmarkMain.h"
#include "BenchAccountService.h"
#include "LatenessProbe.h"

#include "account/SessionFixture.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/record/ObservationMemoScreen.h"
#include "mobile/services/NoopLocalNotificationsPlatform.h"
#include "mobile/services/NotificationService.h"
#include "mobile/state/MobileStore.h"
#include "platform/PlatformUi.h"
#include "ui/AppTheme.h"

#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace norvash {
namespace {

using namespace std::chrono_literals;

// Read together with the burst size below: 200 keys in bursts of 40 end in a pause after keys 40,
// 80, 120, 160 and 200, so a run expects five matches. A length that is not a multiple of 40 would
// leave a last burst with no pause after it.
constexpr int kTypedLength = 200;
constexpr int kKeysPerPause = 40;

// Three-syllable names, distinct for the first thousand students; the same
// student number gives the same name in every roster.
void putRoster(AppDatabase &db, int students)
{
    // The class row comes first because each student row names it as 'c1'. The recursive query
    // counts from 1 to `students`, and the three digits of the number pick the three syllables: 12
    // takes the third surname (2 + 1), the second middle syllable (1 + 1) and the first last
    // syllable (0 + 1), which is 박서아.
    const QString statements[] = {
        QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, grade, name)"
                       " VALUES ('c1', 1772400000, 2026, 2, '3반')"),
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ")
            + QString::number(students)
            + QStringLiteral(") INSERT INTO students (id, local_updated_at, class_id, name, number)"
                             " SELECT printf('s%04d', i), 1772400000, 'c1',"
                             " substr('김이박최정강조윤장임', i % 10 + 1, 1)"
                             " || substr('민서지하도예준우현수', (i / 10) % 10 + 1, 1)"
                             " || substr('아윤린진호율원빈은영', (i / 100) % 10 + 1, 1), i FROM seq"),
    };
    for (const QString &sql : statements)
        test::runCoro(db.runStatement(sql));
}

// A memo naming students who are in both rosters, cut to 200 characters.
QString memoText()
{
    // The names belong to students 1, 12 and 23, so the roster of 35 holds them as well as the
    // roster of 500. If a name is changed, its number has to stay within the smaller roster.
    QString text;
    const QString words[] = {QStringLiteral("이민아가 "), QStringLiteral("모둠 활동에서 "), QStringLiteral("박서아와 "),
                             QStringLiteral("역할을 나누어 "), QStringLiteral("발표 자료를 만들었다. "),
                             QStringLiteral("최지아는 "), QStringLiteral("질문에 차분히 답했고 "),
                             QStringLiteral("쉬는 시간에 친구를 도왔다. ")};
    // One pass over the eight phrases is 72 characters, so 200 characters take two passes and most
    // of a third, and each name occurs three times.
    for (int i = 0; text.size() < kTypedLength; ++i)
        text += words[i % std::size(words)];
    return text.left(kTypedLength);
}

// One signed-in phone with its own service, clock, store and window. The member order matters:
// when open() fails, close() is not called, and the members are then destroyed from the last to
// the first, so the window goes before the store and the store before the session it was given.
struct MemoBenchPhone {
    fake::FakeService service;
    // The bench moves this clock by hand with advance(), so a typing pause is a step of the clock
    // and not a real wait.
    VirtualClock clock{QDateTime::currentDateTime()};
    std::unique_ptr<test::SessionInstance> instance;
    std::unique_ptr<mobile::NotificationService> notifications;
    std::unique_ptr<mobile::MobileStore> store;
    mobile::PhoneRoutes routes = mobile::PhoneRoutes::standIns();
    std::unique_ptr<QWidget> window;
    // Null until open() has got past the sign-in; the two editor methods use it unchecked.
    mobile::PhoneNavigator *navigator = nullptr;

    // Returns false when the sign-in gives no instance or when the store's student count differs
    // from `students`, so that a half-loaded roster is not measured.
    bool open(int students)
    {
        instance = signedInBenchInstance(service);
        if (!instance)
            return false;
        putRoster(instance->session->scope()->database(), students);
        // The condition never holds, so this is a plain wait of half a second and not a check that
        // can succeed early.
        test::waitUntil([] { return false; }, 500ms);
        notifications = std::make_unique<mobile::NotificationService>(
            std::make_shared<mobile::NoopLocalNotificationsPlatform>(), clock);
        store = std::make_unique<mobile::MobileStore>(*instance->session, *notifications, clock);
        // The roster was written straight into the database, so the store has to read it before
        // its students are counted below.
        test::runCoro(store->refresh());
        window = std::make_unique<QWidget>();
        window->resize(mobile::PhoneNavigator::frameSize);
        installAppTheme(window.get(), buildAppTheme(AppFontSize::step3));
        // The context carries plain pointers to the store, the session and this struct's own
        // routes, so the struct must stay where it is while the window lives. The empty QWidget is
        // the first page, the one closeEditor() goes back to.
        navigator = new mobile::PhoneNavigator(mobile::PhoneContext{store.get(), instance->session.get(), &routes},
                                               new QWidget, window.get());
        navigator->setGeometry(window->rect());
        window->show();
        QCoreApplication::processEvents();
        return store->students().size() == students;
    }

    // The cast is unchecked: the memo route has to return an ObservationMemoScreen.
    mobile::ObservationMemoScreen *openEditor()
    {
        auto *screen = static_cast<mobile::ObservationMemoScreen *>(routes.memoEditor({}));
        // The push is awaited in a detached coroutine, so this method can return while the editor
        // is still open. The task is passed as a parameter because parameters live in the
        // coroutine's frame; a capture would go with the temporary lambda at the end of the
        // statement.
        launchDetached([](QCoro::Task<mobile::PhoneNavigator::Result> pushed) -> QCoro::Task<> {
            co_await std::move(pushed);
        }(navigator->push(screen)),
                       QStringLiteral("memo bench"));
        QCoreApplication::processEvents();
        return screen;
    }

    // Whatever is needed from the screen has to be read before this call, as the benchmark does
    // with its match and chip counts.
    void closeEditor()
    {
        navigator->popUntilFirst();
        QCoreApplication::processEvents();
    }

    // One key: the character committed into the field and the screen's
    // rebuild that follows it.
    static void key(mobile::ObservationMemoScreen *screen, QChar c)
    {
        // The text goes in at the cursor, which then stands behind it, so successive keys build
        // the memo in order.
        screen->field()->insertPlainText(QString(c));
        QCoreApplication::processEvents();
    }

    // Tears down from the user to the used: the window shows the store, and the store was given
    // the notification service and the session.
    void close()
    {
        window.reset();
        store.reset();
        notifications.reset();
        instance.reset();
    }
};

// The best time of one keystroke over five runs of the whole text typed
// without a pause (so nothing is matched), in microseconds.
double keystrokeUs(MemoBenchPhone &phone, const QString &text)
{
    double best = 1e300;
    // Each run opens a new editor, so every run types into the same starting state. Opening and
    // closing stay outside the timed lambda.
    for (int run = 0; run < 5; ++run) {
        mobile::ObservationMemoScreen *screen = phone.openEditor();
        const double ms = bestMs(1, [&] {
            for (const QChar c : text)
                MemoBenchPhone::key(screen, c);
        });
        // From milliseconds for the whole text to microseconds per key: 10 ms over 200 characters
        // is 50 us.
        best = std::min(best, ms * 1000.0 / double(text.size()));
        phone.closeEditor();
    }
    return best;
}

void BM_MemoTyping(benchmark::State &state)
{
    MemoBenchPhone small;
    MemoBenchPhone large;
    if (!small.open(35) || !large.open(500)) {
        state.SkipWithError("the store did not load the roster");
        return;
    }
    const QString text = memoText();
    // Valid only because the main function at the end of the file creates this application class.
    auto *tracer = static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());

    for (auto _ : state) {
        // Typed in bursts of 40 keys a pause apart: one match per pause.
        mobile::ObservationMemoScreen *screen = large.openEditor();
        // Matches made while the editor opened are left out of the count.
        const int before = screen->matchRuns();
        int pauses = 0;
        int perKey = 0;
        tracer->startRecording(2ms);
        for (int at = 0; at < text.size(); ++at) {
            // Each key moves the clock 30 ms, less than the 220 ms delay, but a burst lasts 1,200
            // ms. A delay that was not restarted by each key would therefore run out inside a
            // burst and show up in `perKey`. The difference is taken before the pause below, so
            // the pause's own match is not in it.
            const int runs = screen->matchRuns();
            MemoBenchPhone::key(screen, text.at(at));
            large.clock.advance(30ms);
            QCoreApplication::processEvents();
            perKey += screen->matchRuns() - runs;
            if ((at + 1) % kKeysPerPause == 0) {
                large.clock.advance(mobile::ObservationMemoScreen::matchDelay);
                QCoreApplication::processEvents();
                ++pauses;
            }
        }
        tracer->stopRecording();
        const int matches = screen->matchRuns() - before;
        const qsizetype chips = screen->_selectedIds().size();
        large.closeEditor();

        // Timed after the recording has stopped, so these runs do not enter the longest delivery
        // reported below.
        const double smallUs = keystrokeUs(small, text);
        const double largeUs = keystrokeUs(large, text);
        const double ratio = largeUs / smallUs;
        state.counters["small_key_us"] = smallUs;
        state.counters["large_key_us"] = largeUs;
        state.counters["ratio"] = ratio;
        state.counters["matches"] = matches;
        state.counters["pauses"] = pauses;
        state.counters["longest_cpu_ms"] = double(tracer->longestCpuNs()) / 1e6;
        std::printf("one keystroke with 35 students: %.1f us; with 500: %.1f us; ratio %.2f (goal <= 2)\n", smallUs,
                    largeUs, ratio);
        std::printf("%d keys in %d pauses: %d matches (goal: one per pause), %d between keys; %lld students found;"
                    " longest UI-thread delivery %.3f ms on CPU\n",
                    int(text.size()), pauses, matches, perKey, qlonglong(chips),
                    double(tracer->longestCpuNs()) / 1e6);
        // The match count is judged first, so a run that fails both goals reports the matching. A
        // ratio of exactly 2.0 still passes.
        if (matches != pauses || perKey != 0)
            state.SkipWithError("the names were matched other than once per pause");
        else if (ratio > 2.0)
            state.SkipWithError("a keystroke with 500 students cost more than twice one with 35");
    }
    small.close();
    large.close();
}
// One iteration, since the body repeats its own measurements; the counters hold the results, not
// the benchmark's reported time.
BENCHMARK(BM_MemoTyping)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// The platform is set before the application is constructed, which is when Qt reads it; a value
// already in the environment is kept.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
