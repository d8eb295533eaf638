#pragma once

#include "core/Async.h"
#include "mobile/navigation/PhoneContext.h"
#include "ui/SnackBar.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace norvash::mobile {

// The phone edition's screen host: a stack of full-frame screens in a
// phone-sized frame, the first of which (the shell) never leaves. A pushed
// screen is owned by the navigator and deleted once it is closed; a caller
// that pushed it can await the value it was closed with.
//
// Snacks go through the navigator, not through the screen that asks: a
// screen that shows a snack while it closes has it shown on the one below.
class PhoneNavigator final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneNavigator)

public:
    static constexpr QSize frameSize{390, 844};
    using Result = std::optional<std::any>;
    // Asked before a back gesture closes the route; false keeps it open.
    using BackGuard = std::function<QCoro::Task<bool>()>;

    PhoneNavigator(PhoneContext context, QWidget *first, QWidget *parent = nullptr);
    ~PhoneNavigator() override;

    // The navigator showing the widget (see PhoneContext::of), or null.
    static PhoneNavigator *of(const QWidget *widget);
    // Whether the screen holding the widget has been closed. A closed screen
    // lingers until its deletion; flows that awaited something check this
    // before they go on.
    static bool isClosed(const QWidget *widget);

    const PhoneContext &context() const { return m_context; }
    int depth() const { return static_cast<int>(m_routes.size()); }
    QWidget *top() const;
    QWidget *screenAt(int index) const;

    // Shows the screen on top; completes with what pop() gives it, or none
    // when it is closed otherwise (back, replace, popUntilFirst).
    QCoro::Task<Result> push(QWidget *screen);
    template<typename T>
    QCoro::Task<std::optional<T>> pushFor(QWidget *screen);
    // Puts the screen in the top screen's place; the replaced screen's push
    // completes with `replacedResult`. Completes as push does.
    QCoro::Task<Result> replace(QWidget *screen, Result replacedResult = std::nullopt);
    // Closes the top screen with the result, without asking its guard.
    // Nothing while only the first screen is shown.
    void pop(Result result = std::nullopt);
    // Closes every screen above the first.
    void popUntilFirst();
    // The back gesture (Escape, a header's back button): closes the top
    // screen with no result unless its guard refuses. True when it closed.
    QCoro::Task<bool> maybePop();
    // maybePop() for a button or key that does not wait for it.
    void back();
    // The guard of the screen's route (empty: none).
    void setBackGuard(QWidget *screen, BackGuard guard);

    // Shows a snack at the foot of the frame, on whatever screen is shown then.
    void showSnack(SnackRequest request);
    void showErrorSnack(const QString &message, std::function<void()> onRetry = {});
    // Closes the snack on view; queued ones follow.
    void hideCurrentSnack();

    QSize sizeHint() const override { return frameSize; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Route {
        QPointer<QWidget> screen;
        std::shared_ptr<detail::Completion<Result>> done;
        BackGuard guard;
    };
    static QCoro::Task<Result> _await(std::shared_ptr<detail::Completion<Result>> done);
    std::shared_ptr<detail::Completion<Result>> _add(QWidget *screen);
    // Takes the route off the stack, marks its screen closed and delivers the
    // result once control is back in the event loop.
    void _close(qsizetype index, Result result);
    // Tells the teacher that edits made here went aside as conflict copies.
    void _onEditsKeptApart(const QStringList &sessionIds);
    void _showTop();

    PhoneContext m_context;
    QStackedLayout *m_stack = nullptr;
    QList<Route> m_routes;
};

template<typename T>
QCoro::Task<std::optional<T>> PhoneNavigator::pushFor(QWidget *screen)
{
    auto pushed = push(screen);
    const Result result = co_await std::move(pushed);
    if (!result || !result->has_value())
        co_return std::nullopt;
    if (const T *value = std::any_cast<T>(&*result))
        co_return *value;
    co_return std::nullopt;
}

} // namespace norvash::mobile
