/*
 * Lets a widget find the session coordinator without having it passed down through constructors.
 * provide hangs a small provider object on a root widget, and of climbs from a widget through
 * WidgetOpener::above until it meets one, then falls back to the program root. A follower adds a
 * subscription to the coordinator it found and renews it when follow finds another.
 */
#include "shared/session/SharedSession.h"

#include "account/session/SessionCoordinator.h"
#include "ui/WidgetOpener.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace norvash {

namespace {

// The root's dynamic property that points at its provider: one property
// look-up per level, however many children a list has.
constexpr char kProviderProperty[] = "_norvashSharedSession";

// Lives as a child of the root, so it goes with the root.
class _SharedSessionProvider final : public QObject {
public:
    _SharedSessionProvider(SessionCoordinator *coordinator, QObject *parent)
        : QObject(parent)
        , coordinator(coordinator)
    {
    }
    // Guarded, so a look-up after the coordinator's deletion gives null instead of a dangling
    // pointer.
    QPointer<SessionCoordinator> coordinator;
};

QPointer<QWidget> &_programRoot()
{
    static QPointer<QWidget> root;
    return root;
}

_SharedSessionProvider *_providerAt(const QWidget *widget)
{
    const QVariant provider = widget->property(kProviderProperty);
    if (!provider.isValid())
        return nullptr;
    // The static cast relies on provide being what sets this property, with a
    // _SharedSessionProvider as its value.
    return static_cast<_SharedSessionProvider *>(provider.value<QObject *>());
}

} // namespace

void SharedSession::provide(QWidget *root, SessionCoordinator *coordinator)
{
    if (!root)
        return;
    // Providing again swaps the coordinator in place, so a root keeps one provider. Followers
    // aren't told; they notice at their next follow.
    if (_SharedSessionProvider *existing = _providerAt(root)) {
        existing->coordinator = coordinator;
        return;
    }
    auto *provider = new _SharedSessionProvider(coordinator, root);
    root->setProperty(kProviderProperty, QVariant::fromValue<QObject *>(provider));
}

void SharedSession::setProgramRoot(QWidget *root)
{
    _programRoot() = root;
}

SessionCoordinator *SharedSession::of(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    for (const QWidget *at = widget; at; at = WidgetOpener::above(at)) {
        // The nearest provider decides, even if its coordinator is null: the climb doesn't go on
        // to an outer one.
        if (const _SharedSessionProvider *provider = _providerAt(at))
            return provider->coordinator.data();
    }
    // Serves widgets whose chain of parents and openers meets no provider.
    if (const QWidget *root = _programRoot().data())
        if (const _SharedSessionProvider *provider = _providerAt(root))
            return provider->coordinator.data();
    return nullptr;
}

SharedSessionFollower::~SharedSessionFollower()
{
    // The connection's context is the widget, which may outlive the follower, so it has to be cut
    // here.
    QObject::disconnect(m_changed);
}

SessionCoordinator *SharedSessionFollower::follow(QWidget *widget, std::function<void()> onChanged)
{
    // While the coordinator is the same and the connection stands, the earlier callback stays and
    // the new onChanged is dropped, so repeated calls don't stack up connections.
    SessionCoordinator *coordinator = SharedSession::of(widget);
    // A coordinator gone and one made at its address count as different.
    if (coordinator != m_coordinator.data() || !m_changed) {
        QObject::disconnect(m_changed);
        m_changed = {};
        m_coordinator = coordinator;
        if (coordinator)
            m_changed = QObject::connect(coordinator, &SessionCoordinator::changed, widget, std::move(onChanged));
    }
    return m_coordinator.data();
}

} // namespace norvash
