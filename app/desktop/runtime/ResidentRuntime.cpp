/*
 * Creates the main window on construction, sizes it in initialize and fills it in showRoot, where
 * an autostart leaves it hidden.
 */
#include "desktop/runtime/ResidentRuntime.h"

#include <QMainWindow>

namespace norvash {

ResidentRuntime::ResidentRuntime(SessionCoordinator &coordinator, bool autostart, QObject *parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_autostart(autostart)
    , m_window(new QMainWindow)
{
    m_window->setObjectName(QStringLiteral("mainWindow"));
    m_window->setWindowTitle(QStringLiteral("노르바시"));
}

ResidentRuntime::~ResidentRuntime()
{
    // The window has no parent to delete it; if it went earlier, the pointer is null and this does
    // nothing.
    delete m_window.data();
}

QCoro::Task<> ResidentRuntime::initialize()
{
    m_window->setMinimumSize(minimumWidth, minimumHeight);
    m_window->resize(1200, 800);
    m_initialized = true;
    co_return;
}

void ResidentRuntime::showRoot(QWidget *root)
{
    m_window->setCentralWidget(root);
    if (!m_autostart)
        m_window->show();
}

} // namespace norvash
