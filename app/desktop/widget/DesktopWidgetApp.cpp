/*
 * Builds the root of one widget window: the constructor loads the fonts, titles and themes the
 * window, then lays the wrapped shell over it edge to edge. Placement is a separate step after
 * construction because it needs the launch arguments; it fixes the size and picks a spot among the
 * areas that widgetWorkAreas lists.
 */
#include "desktop/widget/DesktopWidgetApp.h"

#include "desktop/widget/DesktopWidgetShell.h"
#include "desktop/widget/DesktopWidgetWindow.h"
#include "desktop/widget/WidgetWindowRules.h"
#include "ui/AppTheme.h"
#include "ui/MacGlobalSelectAll.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace norvash {

DesktopWidgetApp::DesktopWidgetApp(DesktopBootTarget target, WidgetChannel &windowController, Clock &clock,
                                   WidgetCommandClient client)
    : m_target(target)
    , m_window(std::make_unique<DesktopWidgetWindow>(target))
{
    registerAppFonts();
    m_window->setWindowTitle(target == DesktopBootTarget::widgetB ? QStringLiteral("노르바시 위젯 B")
                                                                   : QStringLiteral("노르바시 위젯 A"));
    // Each widget window keeps its own step: it never follows the main
    // window's notifier, so neither restyles the other.
    installAppTheme(m_window.get(), buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_shell = new DesktopWidgetShell(target, windowController, clock, std::move(client), m_window.get());
    // Wrapped as the main window wraps its pages.
    layout->addWidget(new MacGlobalSelectAll(m_shell, m_window.get()));
}

// Defaulted here because the header only forward-declares DesktopWidgetWindow, and unique_ptr
// needs the complete type to delete it.
DesktopWidgetApp::~DesktopWidgetApp() = default;

void DesktopWidgetApp::configureSecondaryWidgetWindow(const WidgetWindowArguments &arguments)
{
    const QSize first(kWidgetWindowWidth, kWidgetFirstHeight);
    // Minimum and maximum are the same size, which keeps the user from resizing the window.
    m_window->setMinimumSize(first);
    m_window->setMaximumSize(first);
    m_window->resize(first);
    const QList<QRect> areas = widgetWorkAreas();
    const QRect primary = areas.isEmpty() ? QRect(0, 0, 1280, kWidgetFallbackScreenHeight) : areas.first();
    m_window->move(initialWidgetPosition(arguments, areas, primary, kWidgetWindowWidth));
}

QList<QRect> widgetWorkAreas()
{
    QList<QRect> areas;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(primary->availableGeometry());
    // The primary screen is already in the list, so it is skipped here to avoid listing it twice.
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            areas.append(screen->availableGeometry());
    return areas;
}

} // namespace norvash
