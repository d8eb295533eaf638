// A year of parent chat (a 5 MB KakaoTalk export) dropped on a page of a
// signed-in account: the progress dialog shows within 200 ms of the drop, and
// no UI-thread event delivery until the review has painted its first frame,
// nor while "저장" stores the chat and the review closes, takes more than 8 ms
// of UI-thread CPU time. The account is signed up to the development
// service's state in this process, on a thread of its own.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"
#include "ServiceThread.h"

#include "account/SessionFixture.h"
#include "dev-service/DevServiceState.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "domain/Entities.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/ChatImportPreviewScreen.h"
#include "shared/imports/M4ImportLauncher.h"
#include "ui/AppTheme.h"
#include "ui/PageNavigator.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

// A PC export of daily chats from March on, until it holds `bytes` bytes.
QByteArray chatExport(qsizetype bytes)
{
    static const QStringList weekdays{QStringLiteral("월"), QStringLiteral("화"), QStringLiteral("수"), QStringLiteral("목"),
                                      QStringLiteral("금"), QStringLiteral("토"), QStringLiteral("일")};
    static const QStringList texts{
        QStringLiteral("선생님 안녕하세요"), QStringLiteral("네 어머님 안녕하세요"),
        QStringLiteral("민준이가 요즘 숙제를 너무 어려워해요. 집에서도 한참을 붙잡고 있다가 결국 울면서 잠들었어요."),
        QStringLiteral("내일 상담 시간은 오후 세 시로 하면 좋겠습니다. 준비물은 따로 없어요."),
        QStringLiteral("알겠습니다. 학교에서도 한 번 살펴볼게요.")};
    QByteArray out = QStringLiteral("김민준 엄마 님과 카카오톡 대화\n저장한 날짜 : 2026-02-27 21:00:00\n\n").toUtf8();
    int n = 0;
    for (QDate day(2025, 3, 2); out.size() < bytes; day = day.addDays(1)) {
        out += QStringLiteral("--------------- %1년 %2월 %3일 %4요일 ---------------\n")
                   .arg(day.year())
                   .arg(day.month())
                   .arg(day.day())
                   .arg(weekdays.at(day.dayOfWeek() - 1))
                   .toUtf8();
        for (int i = 0; i < 200; ++i, ++n) {
            const int hour = 7 + (i * 7) % 15;
            out += QStringLiteral("[%1] [%2 %3:%4] %5\n")
                       .arg(i % 2 ? QStringLiteral("박지훈") : QStringLiteral("김민준 엄마"),
                            hour < 12 ? QStringLiteral("오전") : QStringLiteral("오후"))
                       .arg(hour > 12 ? hour - 12 : hour)
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(texts.at(n % texts.size()))
                       .toUtf8();
        }
    }
    return out;
}

// The content column pages are pushed onto, as the shell's is.
class ChatBenchNavigator final : public QWidget, public PageNavigator {
public:
    ChatBenchNavigator() { m_stack = new QStackedLayout(this); }
    QCoro::Task<> pushPage(QWidget *page) override
    {
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
        pushed = page;
        co_return;
    }
    void popPage(QWidget *page) override
    {
        m_stack->removeWidget(page);
        page->deleteLater();
    }
    QPointer<QWidget> pushed;

private:
    QStackedLayout *m_stack = nullptr;
};

struct LargeChatAccount {
    LargeChatAccount()
    {
        if (!files.isValid())
            return;
        QString code;
        QString baseUrl;
        bool listening = false;
        serviceThread.run([&] {
            service = std::make_unique<fake::FakeService>();
            listening = service->listen();
            baseUrl = service->baseUrl();
            state = std::make_unique<fake::DevServiceState>(
                *service, [&code](const QString &, const QString &sent) { code = sent; });
        });
        if (!listening)
            return;
        instance = std::make_unique<test::SessionInstance>(baseUrl, Clock::system());
        const QString email = QStringLiteral("bench@example.com");
        test::runCoro(instance->client->startSignup(email));
        test::runCoro(instance->session->signUp(email, code, QStringLiteral("password-s3cr3t")));
        if (instance->session->status() != SessionStatus::signedIn)
            return;
        RepositorySet &set = *instance->session->repositories();
        test::runCoro(set.classes().put(ClassEntity{QStringLiteral("c1"), 2025, 3, QStringLiteral("2반")}));
        test::runCoro(set.students().put(StudentEntity{QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김민준"), 1}));
        path = files.filePath(QStringLiteral("KakaoTalk_Chat_김민준 엄마.txt"));
        QFile file(path);
        ready = file.open(QIODevice::WriteOnly) && file.write(chatExport(5 << 20)) > 0;
    }

    ~LargeChatAccount()
    {
        instance.reset();
        serviceThread.run([this] {
            state.reset();
            service.reset();
        });
    }

    QTemporaryDir files;
    QString path;
    bench::ServiceThread serviceThread;
    std::unique_ptr<fake::FakeService> service;
    std::unique_ptr<fake::DevServiceState> state;
    std::unique_ptr<test::SessionInstance> instance;
    bool ready = false;
};

// The printed slices are the longest in wall time; on a loaded machine those
// are mostly waits, so the ones longest on the CPU are printed too.
void printLongestOnCpu(const WidgetSliceTracingApplication &app, int limit)
{
    auto slices = app.slices();
    std::sort(slices.begin(), slices.end(), [](const auto &a, const auto &b) { return a.cpuNs > b.cpuNs; });
    for (const auto &slice : slices.mid(0, limit))
        std::printf("  on CPU %.3f ms (%.3f ms) at %lld: %s\n", double(slice.cpuNs) / 1e6, double(slice.ns) / 1e6,
                    slice.startNs, slice.what.constData());
}

struct DropTimes {
    double progressMs = -1;
    double reviewMs = -1;
    double longestCpuMs = 0;
    // Of "저장" until the review has closed; -1 when not saved.
    double savedMs = -1;
    double saveLongestCpuMs = 0;
};

// Drops the export on a shown page and times the progress dialog and the
// review's first frame; with `save`, then "저장" until the review is gone.
// The drop and the click are posted, so their own deliveries count.
DropTimes dropChat(LargeChatAccount &account, bool trace, bool save)
{
    auto *app = static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());
    DropTimes times;
    QWidget window;
    window.resize(1280, 800);
    SharedSession::provide(&window, account.instance->session.get());
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pages = new ChatBenchNavigator;
    layout->addWidget(pages);
    window.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();

    QElapsedTimer elapsed;
    // Looks for the dialog at every turn of the event loop.
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (times.progressMs < 0) {
            const auto *progress = window.findChild<QWidget *>(QStringLiteral("import-progress"));
            if (progress && progress->isVisible())
                times.progressMs = double(elapsed.nsecsElapsed()) / 1e6;
        }
    });
    if (trace)
        app->startRecording(std::chrono::milliseconds(2));
    elapsed.start();
    look.start();
    bool finished = false;
    QTimer::singleShot(0, pages, [pages, path = account.path, &finished] {
        launchDetached(
            [](QWidget *context, QString path, bool *done) -> QCoro::Task<> {
                auto start = M4ImportLauncher::startPaths(context, {path}, std::nullopt);
                co_await std::move(start);
                *done = true;
            }(pages, path, &finished),
            QStringLiteral("chat drop"));
    });
    const bool reviewed = test::waitUntil([&] { return qobject_cast<ChatImportPreviewScreen *>(pages->pushed.data()); },
                                          std::chrono::seconds(300));
    if (reviewed) {
        pages->pushed->repaint();
        times.reviewMs = double(elapsed.nsecsElapsed()) / 1e6;
    }
    look.stop();
    if (trace) {
        app->stopRecording();
        times.longestCpuMs = double(app->longestCpuNs()) / 1e6;
        app->printSlices("UI-thread slices from the drop to the review", 5);
        printLongestOnCpu(*app, 3);
    }
    auto *screen = qobject_cast<ChatImportPreviewScreen *>(pages->pushed.data());
    auto *saveButton = screen ? screen->findChild<QAbstractButton *>(QStringLiteral("import-preview-save")) : nullptr;
    if (save && saveButton) {
        // The student is matched in the background once the review shows;
        // the teacher reads the review before saving.
        test::waitUntil([&] { return false; }, std::chrono::milliseconds(500));
        if (trace)
            app->startRecording(std::chrono::milliseconds(2));
        elapsed.restart();
        QTimer::singleShot(0, saveButton, &QAbstractButton::click);
        const bool closed = test::waitUntil([&] { return pages->pushed.isNull(); }, std::chrono::seconds(300));
        if (closed)
            times.savedMs = double(elapsed.nsecsElapsed()) / 1e6;
        // What the save started (the sync pass's follow-ups, the upload) runs on.
        test::waitUntil([&] { return false; }, std::chrono::milliseconds(500));
        if (trace) {
            app->stopRecording();
            times.saveLongestCpuMs = double(app->longestCpuNs()) / 1e6;
            app->printSlices("UI-thread slices from \"저장\" until the review has closed", 5);
            printLongestOnCpu(*app, 3);
        }
    } else if (screen) {
        // The draft is thrown away again without asking.
        pages->popPage(screen);
    }
    test::waitUntil([&finished] { return finished; }, std::chrono::seconds(30));
    return times;
}

void BM_LargeChatDrop(benchmark::State &state)
{
    registerAppFonts();
    LargeChatAccount account;
    if (!account.ready) {
        state.SkipWithError("the account did not open");
        return;
    }
    for (auto _ : state) {
        dropChat(account, false, false);
        const DropTimes times = dropChat(account, true, true);
        state.counters["progress_ms"] = times.progressMs;
        state.counters["review_ms"] = times.reviewMs;
        state.counters["longest_cpu_ms"] = times.longestCpuMs;
        state.counters["saved_ms"] = times.savedMs;
        state.counters["save_longest_cpu_ms"] = times.saveLongestCpuMs;
        std::printf("5 MB chat: progress shown after %.1f ms (goal <= 200), review painted after %.1f ms, longest "
                    "UI-thread delivery on CPU %.3f ms (goal <= 8)\n",
                    times.progressMs, times.reviewMs, times.longestCpuMs);
        std::printf("5 MB chat saved: review closed after %.1f ms, longest UI-thread delivery on CPU %.3f ms "
                    "(goal <= 8)\n",
                    times.savedMs, times.saveLongestCpuMs);
        if (times.progressMs < 0 || times.progressMs > 200)
            state.SkipWithError("no progress within 200 ms of the drop");
        else if (times.savedMs < 0)
            state.SkipWithError("the review did not close after saving");
    }
}
BENCHMARK(BM_LargeChatDrop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
