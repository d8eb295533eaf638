#pragma once
// A thread of its own for the fake service a benchmark talks to. The real
// service is not inside the program, so its socket reads and answers must not
// count as time of the program's UI thread.
#include <QObject>
#include <QThread>

#include <utility>

namespace norvash::bench {

class ServiceThread {
public:
    static constexpr const char *threadName = "fake-service";

    ServiceThread()
    {
        // The name a benchmark finds the thread's CPU time by.
        m_thread.setObjectName(QString::fromLatin1(threadName));
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
    }
    // Whatever `run` made on the thread must be gone by now (free it with `run`).
    ~ServiceThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    ServiceThread(const ServiceThread &) = delete;
    ServiceThread &operator=(const ServiceThread &) = delete;

    // Runs `work` on the service's thread and waits for it.
    template<typename Work>
    void run(Work work)
    {
        QMetaObject::invokeMethod(&m_anchor, std::move(work), Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_anchor;
};

} // namespace norvash::bench
