#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace norvash {

class Clock;
class Timer;

// Tells once when a window has drawn its first frame: on the turn of the
// event loop after a widget of the window was first painted (the paint
// events have returned and the frame is out), at once for a window that is
// not shown, and after `limit` on `clock` for one that never draws (a window
// that is never exposed). Whatever waits for the window's first frame waits
// for this, so that every such wait ends on the same turn and limit.
class FirstFrameWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirstFrameWatch)

public:
    FirstFrameWatch(Clock &clock, std::chrono::milliseconds limit, QObject *parent = nullptr);
    ~FirstFrameWatch() override;

    // Starts watching `window`, which is shown or stays hidden from now on.
    // Only the first call counts.
    void watch(QWidget *window);
    bool isWatching() const { return m_watching; }
    bool isDrawn() const { return m_drawn; }
    // Calls `then` on `context`'s thread once the frame is drawn, on a later
    // turn of the event loop when it already is; never when `context` has gone.
    void whenDrawn(QObject *context, std::function<void()> then);

Q_SIGNALS:
    void drawn();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _settleOnNextTurn();
    void _settle();

    Clock &m_clock;
    std::chrono::milliseconds m_limit;
    QPointer<QWidget> m_window;
    std::unique_ptr<Timer> m_limitTimer;
    bool m_watching = false;
    bool m_filtering = false;
    bool m_settling = false;
    bool m_drawn = false;
};

} // namespace norvash
