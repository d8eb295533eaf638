/*
 * Keeps the process's widget windows in one list, each entry bundling its id, argument text, own
 * channel and app. createWindow finishes a bundle before listing it, so a throw on the way leaves
 * the list as it was. Showing, hiding, calling and fetching the app share one lookup by id, which
 * throws ArgumentException when no entry matches.
 */
#include "desktop/widget/QtWidgetWindowHost.h"

#include "core/Errors.h"
#include "desktop/widget/DesktopWidgetApp.h"
#include "desktop/widget/DesktopWidgetWindow.h"
#include "desktop/widgetprotocol/WidgetChannel.h"
#include "desktop/widgetprotocol/WidgetWindowArguments.h"

namespace norvash {

struct QtWidgetWindowHost::Window {
    WindowId id = 0;
    QString arguments;
    // The channel outlives the app, whose screen removes its handler first.
    std::unique_ptr<WidgetChannel> channel;
    // Members are destroyed in reverse order, so this must stay declared after the channel it is
    // built on.
    std::unique_ptr<DesktopWidgetApp> app;
};

QtWidgetWindowHost::QtWidgetWindowHost(Clock &clock, WidgetCommandClient client)
    : m_clock(clock)
    , m_client(std::move(client))
{
}

// Defined here because destroying the list needs the complete Window type, which the header only
// declares.
QtWidgetWindowHost::~QtWidgetWindowHost() = default;

QtWidgetWindowHost::WindowId QtWidgetWindowHost::createWindow(const QString &arguments)
{
    const WidgetWindowArguments parsed = WidgetWindowArguments::parse(arguments);
    if (parsed.target == DesktopBootTarget::primary)
        throw ArgumentException(QStringLiteral("arguments"), QStringLiteral("The arguments name no widget window"));
    auto window = std::make_unique<Window>();
    // Entries are only appended, so the last one holds the highest id: the first window gets 1,
    // the next 2.
    window->id = m_windows.empty() ? 1 : m_windows.back()->id + 1;
    window->arguments = arguments;
    window->channel = std::make_unique<WidgetChannel>();
    window->app = std::make_unique<DesktopWidgetApp>(parsed.target, *window->channel, m_clock, m_client);
    window->app->configureSecondaryWidgetWindow(parsed);
    m_windows.push_back(std::move(window));
    return m_windows.back()->id;
}

QList<QtWidgetWindowHost::WindowEntry> QtWidgetWindowHost::windows() const
{
    QList<WindowEntry> entries;
    for (const auto &window : m_windows)
        entries.append(WindowEntry{window->id, window->arguments});
    return entries;
}

void QtWidgetWindowHost::show(WindowId id)
{
    _window(id).app->window()->show();
}

void QtWidgetWindowHost::hide(WindowId id)
{
    _window(id).app->window()->hide();
}

// Not a coroutine itself, so an unknown id throws at the call and not when the task is awaited.
QCoro::Task<Json> QtWidgetWindowHost::invoke(WindowId id, QString method, Json argument)
{
    return _window(id).channel->invoke(std::move(method), std::move(argument));
}

DesktopWidgetApp *QtWidgetWindowHost::app(WindowId id) const
{
    return _window(id).app.get();
}

QtWidgetWindowHost::Window &QtWidgetWindowHost::_window(WindowId id) const
{
    for (const auto &window : m_windows)
        if (window->id == id)
            return *window;
    throw ArgumentException(QStringLiteral("id"), QStringLiteral("No widget window %1").arg(id));
}

} // namespace norvash
