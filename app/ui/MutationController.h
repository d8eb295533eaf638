#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace norvash {

// Runs one user change at a time for a page: busy state, logging and
// reporting of failures, and a Korean error snack with "다시 시도".
class MutationController final {
public:
    using Action = std::function<QCoro::Task<>()>;
    using ErrorMessage = std::function<std::optional<QString>(std::exception_ptr)>;

    explicit MutationController(std::function<void(bool)> onBusyChanged = {});
    ~MutationController();
    Q_DISABLE_COPY_MOVE(MutationController)

    bool isBusy() const { return m_state->busy; }

    // True when the action completed. False at once while busy; false after a
    // failure the teacher did not retry, or when the page is gone.
    QCoro::Task<bool> run(QPointer<QWidget> context, Action action, ErrorMessage errorMessage = {});

private:
    struct State {
        bool busy = false;
        std::function<void(bool)> onBusyChanged;
        void setBusy(bool value);
    };
    static QCoro::Task<bool> _run(std::shared_ptr<State> state, QPointer<QWidget> context, Action action,
                                  ErrorMessage errorMessage);
    std::shared_ptr<State> m_state;
};

// Shows the failure as an error snack without retry (the given message, or
// the mutation message of the error); nothing when the page is gone.
void showMutationError(QWidget *context, std::exception_ptr error, std::optional<QString> message = std::nullopt);

} // namespace norvash
