#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace norvash::mobile {

// A phone screen's rebuild, run once control is back in the event loop
// however often it was asked for meanwhile, so that a chip or button is never
// deleted inside its own tap. Nothing runs once the screen is gone.
class QueuedRebuild final {
public:
    QueuedRebuild(QWidget *screen, std::function<void()> rebuild);
    QueuedRebuild(const QueuedRebuild &) = delete;
    QueuedRebuild &operator=(const QueuedRebuild &) = delete;

    void request();
    bool isQueued() const { return m_queued; }

private:
    QPointer<QWidget> m_screen;
    std::function<void()> m_rebuild;
    bool m_queued = false;
};

} // namespace norvash::mobile
