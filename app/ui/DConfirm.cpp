/*
 * Asks for a yes or no through showDConfirmModal with its destructive flag set, and returns that
 * answer.
 */
#include "ui/DConfirm.h"

#include "ui/DModal.h"

namespace norvash {

QCoro::Task<bool> showDConfirm(QWidget *context, QString confirmLabel, QString message, QString title)
{
    auto asked = showDConfirmModal(context, std::move(confirmLabel), std::move(message), std::move(title), true);
    co_return co_await std::move(asked);
}

} // namespace norvash
