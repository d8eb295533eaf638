#pragma once
// Worst lateness of a 16 ms UI-thread timer while work runs: what the user
// would feel as a stalled frame.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace norvash {

class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worstNs = std::max(m_worstNs, now - m_last - 16'000'000);
            m_last = now;
        });
    }
    void start()
    {
        m_worstNs = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double stopWorstMs()
    {
        m_timer.stop();
        return double(std::max<qint64>(m_worstNs, 0)) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worstNs = 0;
};

} // namespace norvash
