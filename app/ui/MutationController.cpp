/*
 * Runs an asynchronous action, reports a failure and repeats the action as long as the user asks
 * for it. The loop is a static coroutine that shares ownership of the state, so it can outlast the
 * controller, whose destructor merely cuts the callback. The busy flag stays set while the snack
 * waits and is cleared on each way out of the loop.
 */
#include "ui/MutationController.h"

#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "ui/SnackBar.h"

namespace norvash {

void MutationController::State::setBusy(bool value)
{
    if (value == busy)
        return;
    // Changed before the callback runs, so a callback that asks isBusy() sees the new value.
    busy = value;
    if (onBusyChanged)
        onBusyChanged(value);
}

MutationController::MutationController(std::function<void(bool)> onBusyChanged)
    : m_state(std::make_shared<State>())
{
    m_state->onBusyChanged = std::move(onBusyChanged);
}

MutationController::~MutationController()
{
    // A run still waiting must not call back into the page that owned us.
    m_state->onBusyChanged = nullptr;
}

QCoro::Task<bool> MutationController::run(QPointer<QWidget> context, Action action, ErrorMessage errorMessage)
{
    return _run(m_state, std::move(context), std::move(action), std::move(errorMessage));
}

QCoro::Task<bool> MutationController::_run(std::shared_ptr<State> state, QPointer<QWidget> context, Action action,
                                           ErrorMessage errorMessage)
{
    if (state->busy)
        co_return false;
    state->setBusy(true);
    for (;;) {
        std::exception_ptr failure;
        try {
            auto task = action();
            co_await std::move(task);
        } catch (...) {
            // C++ forbids co_await inside a handler, so the exception is kept and dealt with after
            // the block.
            failure = std::current_exception();
        }
        if (!failure) {
            state->setBusy(false);
            co_return true;
        }
        bool retry = false;
        try {
            logHandledError(QStringLiteral("Mutation"), failure, QString());
            if (!context) {
                state->setBusy(false);
                co_return false;
            }
            std::optional<QString> message;
            if (errorMessage)
                message = errorMessage(failure);
            if (!message)
                message = friendlyErrorMessage(failure, QStringLiteral("저장하지 못했어요."));
            auto wait = showErrorSnackAwaitRetry(context, *message);
            retry = co_await std::move(wait);
        } catch (...) {
            state->setBusy(false);
            throw;
        }
        // The page may have gone while the snack was waiting, so a retry needs the context checked
        // again.
        if (!retry || !context) {
            state->setBusy(false);
            co_return false;
        }
    }
}

void showMutationError(QWidget *context, std::exception_ptr error, std::optional<QString> message)
{
    if (!context)
        return;
    showErrorSnack(context, message ? *message : mutationErrorMessage(error));
}

} // namespace norvash
