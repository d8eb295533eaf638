#pragma once
// Worst lateness of a 16 ms UI-thread timer while work runs. Every lateness
// is kept, so a percentile can be told apart from a single outlier. On a
// shared machine a timer's lateness mostly measures when the scheduler gives
// the UI thread a core, so benchmarks print it for information and set their
// goal on the slice tracer below: the longest UI-thread delivery in the UI
// thread's CPU time.
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QList>
#include <QMetaEnum>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

namespace norvash {

class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) {
                const qint64 late = std::max<qint64>(now - m_last - 16'000'000, 0);
                m_worstNs = std::max(m_worstNs, late);
                m_samplesNs.push_back(late);
            }
            m_last = now;
        });
    }
    void start()
    {
        m_worstNs = 0;
        m_last = -1;
        m_samplesNs.clear();
        m_clock.start();
        m_timer.start();
    }
    double stopWorstMs()
    {
        m_timer.stop();
        return double(std::max<qint64>(m_worstNs, 0)) / 1e6;
    }
    // Of the run last stopped; 0 without samples.
    double percentileMs(double fraction) const
    {
        if (m_samplesNs.empty())
            return 0;
        std::vector<qint64> sorted = m_samplesNs;
        std::sort(sorted.begin(), sorted.end());
        const auto index = std::min<std::size_t>(std::size_t(fraction * double(sorted.size())), sorted.size() - 1);
        return double(sorted[index]) / 1e6;
    }
    std::size_t sampleCount() const { return m_samplesNs.size(); }
    // Each tick's lateness of the run last stopped, in ns.
    const std::vector<qint64> &samplesNs() const { return m_samplesNs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worstNs = 0;
    std::vector<qint64> m_samplesNs;
};

// An application that times every event it delivers on the UI thread while
// recording: the slices of UI-thread work that would delay a frame. Nested
// deliveries count in the slice that holds them. `Base` is QCoreApplication,
// or QGuiApplication for work that needs fonts.
template<typename Base>
class BasicSliceTracingApplication : public Base {
public:
    struct Slice {
        // Steady clock (CLOCK_MONOTONIC) nanoseconds, for lining up with a
        // profiler's samples.
        qint64 startNs = 0;
        qint64 ns = 0;
        // On-CPU time of the UI thread within the slice: the rest it spent
        // waiting (for a lock, a page, or a core).
        qint64 cpuNs = 0;
        QByteArray what;
    };

    using Base::Base;

    void startRecording(std::chrono::microseconds threshold)
    {
        m_thresholdNs = std::chrono::nanoseconds(threshold).count();
        m_slices.clear();
        m_busyNs = 0;
        m_longestCpuNs = 0;
        m_count = 0;
        m_recording = true;
    }
    void stopRecording() { m_recording = false; }
    const QList<Slice> &slices() const { return m_slices; }
    qint64 busyNs() const { return m_busyNs; }
    qint64 longestCpuNs() const { return m_longestCpuNs; }
    qint64 deliveries() const { return m_count; }

    void printSlices(const char *label, int limit) const
    {
        QList<Slice> longest = m_slices;
        std::sort(longest.begin(), longest.end(), [](const Slice &a, const Slice &b) { return a.ns > b.ns; });
        std::printf("%s: %lld UI-thread deliveries, %.1f ms busy, longest on CPU %.3f ms, %lld over %.1f ms\n", label,
                    m_count, double(m_busyNs) / 1e6, double(m_longestCpuNs) / 1e6, qint64(m_slices.size()),
                    double(m_thresholdNs) / 1e6);
        for (const Slice &slice : longest.mid(0, limit))
            std::printf("  %.3f ms (%.3f ms on CPU) at %lld: %s\n", double(slice.ns) / 1e6, double(slice.cpuNs) / 1e6,
                        slice.startNs, slice.what.constData());
    }

    // The same, the slices ordered by their time on the UI thread's CPU: on a
    // loaded machine the longest in wall time are mostly waits for a core.
    void printLongestOnCpu(const char *label, int limit) const
    {
        QList<Slice> longest = m_slices;
        std::sort(longest.begin(), longest.end(), [](const Slice &a, const Slice &b) { return a.cpuNs > b.cpuNs; });
        std::printf("%s: %lld UI-thread deliveries, %.1f ms busy, longest on CPU %.3f ms, %lld over %.1f ms\n", label,
                    m_count, double(m_busyNs) / 1e6, double(m_longestCpuNs) / 1e6, qint64(m_slices.size()),
                    double(m_thresholdNs) / 1e6);
        for (const Slice &slice : longest.mid(0, limit))
            std::printf("  on CPU %.3f ms (%.3f ms) at %lld: %s\n", double(slice.cpuNs) / 1e6, double(slice.ns) / 1e6,
                        slice.startNs, slice.what.constData());
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_recording || m_depth > 0 || QThread::currentThread() != this->thread())
            return Base::notify(receiver, event);
        const auto start = std::chrono::steady_clock::now();
        const qint64 cpuStart = threadCpuNs();
        const QEvent::Type type = event->type();
        const char *className = receiver->metaObject()->className();
        ++m_depth;
        struct Leave {
            int &depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        const bool handled = Base::notify(receiver, event);
        const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        const qint64 cpuNs = threadCpuNs() - cpuStart;
        ++m_count;
        m_busyNs += ns;
        m_longestCpuNs = std::max(m_longestCpuNs, cpuNs);
        if (ns >= m_thresholdNs) {
            Slice slice;
            slice.startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
            slice.ns = ns;
            slice.cpuNs = cpuNs;
            // Read before delivery: the receiver may be gone by now.
            slice.what = QByteArray(className) + ' ' + QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            m_slices.append(std::move(slice));
        }
        return handled;
    }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    bool m_recording = false;
    int m_depth = 0;
    qint64 m_thresholdNs = 2'000'000;
    qint64 m_busyNs = 0;
    qint64 m_longestCpuNs = 0;
    qint64 m_count = 0;
    QList<Slice> m_slices;
};

using SliceTracingApplication = BasicSliceTracingApplication<QCoreApplication>;
// For benchmarks that drive widgets.
using WidgetSliceTracingApplication = BasicSliceTracingApplication<QApplication>;

// The running application, made by NORVASH_BENCHMARK_MAIN_WITH(SliceTracingApplication).
inline SliceTracingApplication *sliceTracer()
{
    return static_cast<SliceTracingApplication *>(QCoreApplication::instance());
}

namespace detail {
template<typename Start>
QCoro::Task<> runStarted(Start start, std::exception_ptr *error, QEventLoop *loop)
{
    try {
        auto task = start();
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    loop->quit();
}
} // namespace detail

// Runs the task that `start` makes to its end on a nested event loop, made
// inside a timer's delivery as a click or a timer would start it in the
// program: the tracer then counts its first step, up to its first wait, in a
// UI-thread delivery like every later one. Rethrows the task's error.
template<typename Start>
void runFromEvent(Start start)
{
    QEventLoop loop;
    std::exception_ptr error;
    QTimer::singleShot(0, &loop, [&] { detail::runStarted(std::move(start), &error, &loop); });
    loop.exec();
    if (error)
        std::rethrow_exception(error);
}

// The fastest of `runs` runs of `work`, in milliseconds.
template<typename Work>
double bestMs(int runs, Work work)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer elapsed;
        elapsed.start();
        work();
        best = std::min(best, double(elapsed.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace norvash
