/*
 * Watches one window for its first paint and emits `drawn` a single time. watch() sets up an event
 * filter and a limit timer; a paint, the limit or an unshown window each lead through
 * _settleOnNextTurn() to _settle(), which sets m_drawn before emitting. whenDrawn() serves callers
 * from either side of that moment.
 */
#include "desktop/runtime/FirstFrameWatch.h"

#include "core/Clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace norvash {

FirstFrameWatch::FirstFrameWatch(Clock &clock, std::chrono::milliseconds limit, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_limit(limit)
{
}

FirstFrameWatch::~FirstFrameWatch()
{
    if (m_filtering)
        QCoreApplication::instance()->removeEventFilter(this);
}

void FirstFrameWatch::watch(QWidget *window)
{
    if (m_watching)
        return;
    m_watching = true;
    m_window = window;
    if (!window || !window->isVisible()) {
        _settleOnNextTurn();
        return;
    }
    // Installed on the application because a paint event goes to the painted widget, which may be
    // a child of the window.
    QCoreApplication::instance()->installEventFilter(this);
    m_filtering = true;
    m_limitTimer = m_clock.createTimer();
    m_limitTimer->setSingleShot(true);
    m_limitTimer->setCallback([this] { _settleOnNextTurn(); });
    m_limitTimer->start(m_limit);
}

void FirstFrameWatch::whenDrawn(QObject *context, std::function<void()> then)
{
    if (m_drawn) {
        QTimer::singleShot(0, context, std::move(then));
        return;
    }
    connect(this, &FirstFrameWatch::drawn, context, std::move(then), Qt::SingleShotConnection);
}

bool FirstFrameWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_filtering) {
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && m_window && widget->window() == m_window) {
            QCoreApplication::instance()->removeEventFilter(this);
            m_filtering = false;
            _settleOnNextTurn();
        }
    }
    return false;
}

void FirstFrameWatch::_settleOnNextTurn()
{
    // The paint and the limit can both ask; only the first schedules a settle.
    if (m_settling || m_drawn)
        return;
    m_settling = true;
    // Never from inside the paint or the limit's own callback: what waits
    // starts its work on a turn of its own.
    QTimer::singleShot(0, this, &FirstFrameWatch::_settle);
}

void FirstFrameWatch::_settle()
{
    if (m_filtering) {
        QCoreApplication::instance()->removeEventFilter(this);
        m_filtering = false;
    }
    // Destroying the timer is possible here because its callback has already returned.
    m_limitTimer.reset();
    m_drawn = true;
    Q_EMIT drawn();
}

} // namespace norvash
