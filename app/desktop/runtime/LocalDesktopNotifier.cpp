/*
 * Shows notices one per id and remembers each until it is closed, replaced or cleared. The map
 * owns the click handlers, while the callbacks handed to the system hold weak references, so they
 * keep neither an entry nor the map alive.
 */
#include "desktop/runtime/LocalDesktopNotifier.h"

#include "core/Errors.h"
#include "platform/DesktopNotifier.h"

#include "desktop/runtime/RuntimeLog.h"

namespace norvash {

LocalDesktopNotifier::LocalDesktopNotifier(DesktopNotifier &notifier)
    : m_notifier(notifier)
{
}

LocalDesktopNotifier::~LocalDesktopNotifier() = default;

QCoro::Task<> LocalDesktopNotifier::initialize()
{
    auto running = m_notifier.initialize(QStringLiteral("노르바시"));
    co_await running;
}

QCoro::Task<> LocalDesktopNotifier::show(DesktopNotificationRequest request)
{
    const QString id = request.id;
    if (auto previous = m_held->take(id)) {
        // Emptied before the wait, so a click that arrives while the old notice is being removed,
        // or after a failed removal, does nothing.
        previous->onClick = {};
        try {
            auto removing = m_notifier.remove(id);
            co_await removing;
        } catch (...) {
            logRuntimeFailure(QStringLiteral("LocalDesktopNotifier::show, replacing ") + id, std::current_exception());
        }
    }
    auto held = std::make_shared<Held>(Held{std::move(request.onClick)});
    m_held->insert(id, held);
    std::weak_ptr<Held> weakHeld = held;
    std::weak_ptr<HeldMap> weakMap = m_held;
    DesktopNotice notice;
    notice.id = id;
    notice.title = request.title;
    notice.body = request.body;
    notice.silent = request.silent;
    notice.onClick = [weakHeld] {
        if (auto alive = weakHeld.lock()) {
            // Works on a copy, so the handler stays intact if it replaces or clears its own notice
            // while running.
            const auto click = alive->onClick;
            if (click)
                click();
        }
    };
    notice.onClose = [weakMap, weakHeld, id] {
        auto map = weakMap.lock();
        auto alive = weakHeld.lock();
        // A late close of a replaced notice finds its successor under the id and leaves that entry
        // alone.
        if (map && alive && map->value(id) == alive)
            map->remove(id);
    };
    try {
        auto showing = m_notifier.show(std::move(notice));
        co_await showing;
    } catch (...) {
        if (auto map = weakMap.lock(); map && map->value(id) == held)
            map->remove(id);
        throw;
    }
}

QCoro::Task<> LocalDesktopNotifier::clearAll()
{
    // Emptying the map before the first wait keeps notices shown during the removals out of this
    // pass.
    const HeldMap taken = std::exchange(*m_held, HeldMap());
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
        it.value()->onClick = {};
        try {
            auto removing = m_notifier.remove(it.key());
            co_await removing;
        } catch (...) {
            logRuntimeFailure(QStringLiteral("LocalDesktopNotifier::clearAll, ") + it.key(), std::current_exception());
        }
    }
}

QStringList LocalDesktopNotifier::heldIds() const
{
    QStringList ids = m_held->keys();
    ids.sort();
    return ids;
}

} // namespace norvash
