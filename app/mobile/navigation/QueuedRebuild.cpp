#include "mobile/navigation/QueuedRebuild.h"

namespace norvash::mobile {

QueuedRebuild::QueuedRebuild(QWidget *screen, std::function<void()> rebuild)
    : m_screen(screen)
    , m_rebuild(std::move(rebuild))
{
}

void QueuedRebuild::request()
{
    if (m_queued || !m_screen)
        return;
    m_queued = true;
    // The screen owns this object: a call still queued when it goes is dropped with it.
    QMetaObject::invokeMethod(
        m_screen.data(),
        [this] {
            m_queued = false;
            m_rebuild();
        },
        Qt::QueuedConnection);
}

} // namespace norvash::mobile
