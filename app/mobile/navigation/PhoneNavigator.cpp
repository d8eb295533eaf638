/*
 * Keeps the phone's screens as a stack and gives each opened screen a result that a coroutine can
 * await. _add() and _close() change the route list and the stacked layout together, and the
 * opening and closing calls go through them. Closing marks the screen, takes it out and queues its
 * result, so the waiting flow resumes later from the event loop. Back requests first ask the top
 * screen's guard, while pop() and popUntilFirst() do not. The first screen stays unless replace()
 * swaps it.
 */
#include "mobile/navigation/PhoneNavigator.h"

#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/state/MobileStore.h"
#include "shared/session/SharedSession.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QStackedLayout>
#include <QVariant>

namespace norvash::mobile {

namespace {

// Set on a screen as it closes and read by isClosed(). The mark is needed because a closed screen
// still exists until its deferred deletion runs, so a live pointer alone does not show that it is
// open.
constexpr char kClosedRouteProperty[] = "_norvashPhoneRouteClosed";

// Results reach the awaiting flows from the event loop, never from inside the
// call that closed the route, so a flow that resumes finds the stack settled.
void deliverLater(std::shared_ptr<detail::Completion<PhoneNavigator::Result>> done, PhoneNavigator::Result result)
{
    // The application object is the receiver, not the navigator, so results queued from the
    // destructor still arrive.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(done), result = std::move(result)]() { done->succeed(result); },
        Qt::QueuedConnection);
}

} // namespace

PhoneNavigator::PhoneNavigator(PhoneContext context, QWidget *first, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    // The context is a copy, so this sets the pointer for lookups through this navigator and
    // leaves the caller's context as it was.
    m_context.navigator = this;
    setObjectName(QStringLiteral("phone-navigator"));
    setFocusPolicy(Qt::StrongFocus);
    resize(frameSize);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Shared record widgets find the account through SharedSession.
    SharedSession::provide(this, m_context.coordinator);
    if (m_context.store)
        connect(m_context.store, &MobileStore::editsKeptApart, this, &PhoneNavigator::_onEditsKeptApart);
    if (first)
        _add(first);
}

void PhoneNavigator::_onEditsKeptApart(const QStringList &sessionIds)
{
    SnackRequest request;
    request.message = QStringLiteral("다른 기기에서 고친 기록과 겹쳐, 이 기기에서 고친 글은 따로 보관했어요.");
    request.duration = std::chrono::seconds(8);
    // Expects at least one id, as constFirst() needs a non-empty list. With several, the button
    // opens the first one only.
    const CounselRecordPtr record = m_context.store ? m_context.store->recordForId(sessionIds.constFirst()) : nullptr;
    if (record && m_context.routes && m_context.routes->counselRecordDetail) {
        QPointer<PhoneNavigator> self(this);
        request.showRetry = true;
        request.actionLabel = QStringLiteral("보기");
        // The snack may outlast the navigator, so the action holds a guarded pointer and checks it
        // again when pressed.
        request.onRetry = [self, record] {
            if (!self || !self->m_context.routes)
                return;
            launchDetached(
                [](QCoro::Task<Result> pushed) -> QCoro::Task<> { co_await std::move(pushed); }(
                    self->push(self->m_context.routes->counselRecordDetail({record, record->recordId()}))),
                QStringLiteral("Kept edit record"));
        };
    }
    showSnack(std::move(request));
}

PhoneNavigator::~PhoneNavigator()
{
    // Flows still awaiting a screen resume after the host is gone and find
    // their screens closed.
    for (Route &route : m_routes) {
        // The screens are child widgets, deleted only by the base destructor after this body, so
        // they can still be marked here.
        if (route.screen)
            route.screen->setProperty(kClosedRouteProperty, true);
        deliverLater(route.done, std::nullopt);
    }
}

// The climb through the parents comes first, so a widget inside a navigator gets its own one even
// if the window holds several.
PhoneNavigator *PhoneNavigator::of(const QWidget *widget)
{
    for (const QWidget *at = widget; at; at = at->parentWidget()) {
        if (auto *navigator = qobject_cast<PhoneNavigator *>(const_cast<QWidget *>(at)))
            return navigator;
    }
    if (!widget)
        return nullptr;
    QWidget *window = widget->window();
    return window ? window->findChild<PhoneNavigator *>() : nullptr;
}

bool PhoneNavigator::isClosed(const QWidget *widget)
{
    // Null counts as closed, so a flow can pass a guarded pointer whose screen has already been
    // deleted.
    if (!widget)
        return true;
    // Looking at the ancestors too lets any widget inside a closed screen report closed.
    for (const QWidget *at = widget; at; at = at->parentWidget()) {
        if (at->property(kClosedRouteProperty).toBool())
            return true;
    }
    return false;
}

QWidget *PhoneNavigator::top() const
{
    return m_routes.isEmpty() ? nullptr : m_routes.constLast().screen.data();
}

QWidget *PhoneNavigator::screenAt(int index) const
{
    return index >= 0 && index < m_routes.size() ? m_routes.at(index).screen.data() : nullptr;
}

QCoro::Task<PhoneNavigator::Result> PhoneNavigator::_await(std::shared_ptr<detail::Completion<Result>> done)
{
    typename detail::Completion<Result>::Awaiter awaiter{std::move(done)};
    Result result = co_await awaiter;
    co_return result;
}

std::shared_ptr<detail::Completion<PhoneNavigator::Result>> PhoneNavigator::_add(QWidget *screen)
{
    auto done = std::make_shared<detail::Completion<Result>>();
    m_stack->addWidget(screen);
    m_routes.append(Route{screen, done, {}});
    _showTop();
    return done;
}

QCoro::Task<PhoneNavigator::Result> PhoneNavigator::push(QWidget *screen)
{
    // Not a coroutine itself: the screen is on the stack when this returns,
    // whether or not the caller awaits the result.
    return _await(_add(screen));
}

QCoro::Task<PhoneNavigator::Result> PhoneNavigator::replace(QWidget *screen, Result replacedResult)
{
    // The old top's index is taken before the new screen is added. With three routes it is 2, the
    // new one lands at 3, and closing 2 leaves the new one on top. The stack is thus never empty
    // in between, and on an empty stack the index is -1 and nothing is closed.
    const qsizetype replaced = m_routes.size() - 1;
    auto done = _add(screen);
    if (replaced >= 0)
        _close(replaced, std::move(replacedResult));
    return _await(std::move(done));
}

void PhoneNavigator::pop(Result result)
{
    if (m_routes.size() > 1)
        _close(m_routes.size() - 1, std::move(result));
}

void PhoneNavigator::popUntilFirst()
{
    while (m_routes.size() > 1)
        _close(m_routes.size() - 1, std::nullopt);
}

QCoro::Task<bool> PhoneNavigator::maybePop()
{
    if (m_routes.size() <= 1)
        co_return false;
    QPointer<PhoneNavigator> self(this);
    const QPointer<QWidget> screen = m_routes.constLast().screen;
    // The guard is copied out of the route, so the callable stays alive while its task is awaited,
    // even if the route is closed or given another guard meanwhile.
    if (BackGuard guard = m_routes.constLast().guard) {
        auto asking = guard();
        const bool allowed = co_await std::move(asking);
        if (!allowed)
            co_return false;
    }
    // The guard may have taken its time; close only the route it spoke for.
    if (!self || self->m_routes.size() <= 1 || self->m_routes.constLast().screen != screen)
        co_return false;
    self->_close(self->m_routes.size() - 1, std::nullopt);
    co_return true;
}

void PhoneNavigator::back()
{
    // The navigator goes in as a parameter, not a capture: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    launchDetached(
        [](QPointer<PhoneNavigator> self) -> QCoro::Task<> {
            if (!self)
                co_return;
            auto popping = self->maybePop();
            co_await std::move(popping);
        }(this),
        QStringLiteral("Phone back"));
}

// The guard belongs to the route, so the screen must already be on the stack; for any other widget
// the call has no effect.
void PhoneNavigator::setBackGuard(QWidget *screen, BackGuard guard)
{
    for (Route &route : m_routes) {
        if (route.screen == screen)
            route.guard = std::move(guard);
    }
}

void PhoneNavigator::showSnack(SnackRequest request)
{
    request.origin = this;
    SnackBarHost::of(this)->enqueue(std::move(request));
}

void PhoneNavigator::showErrorSnack(const QString &message, std::function<void()> onRetry)
{
    SnackRequest request;
    request.message = message;
    // Read before the callback is moved on the next line, since a moved-from function no longer
    // tells whether one was given.
    request.showRetry = bool(onRetry);
    request.onRetry = std::move(onRetry);
    showSnack(std::move(request));
}

void PhoneNavigator::hideCurrentSnack()
{
    SnackBarHost::of(this)->dismissCurrent();
}

void PhoneNavigator::keyPressEvent(QKeyEvent *event)
{
    // The key is accepted whatever the outcome, because the guard may answer later and the event
    // cannot wait for it.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        back();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PhoneNavigator::_close(qsizetype index, Result result)
{
    // The route leaves the list first, so _showTop() below sees the remaining top. Closing a lower
    // route, as replace() does, keeps the current top in view.
    Route route = m_routes.takeAt(index);
    if (route.screen) {
        route.screen->setProperty(kClosedRouteProperty, true);
        m_stack->removeWidget(route.screen);
        route.screen->hide();
        // Deletion is deferred because the close may come from a handler of this very screen,
        // which must be able to return first.
        route.screen->deleteLater();
    }
    _showTop();
    deliverLater(route.done, std::move(result));
}

void PhoneNavigator::_showTop()
{
    if (QWidget *screen = top()) {
        m_stack->setCurrentWidget(screen);
        screen->show();
    }
}

} // namespace norvash::mobile
