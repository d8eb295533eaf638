#pragma once

#include "ui/DModal.h"
#include "ui/DialogHost.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <optional>
#include <utility>

// How a kit dialog with a form closes while it holds unsaved changes.
namespace norvash {

// The dismissal rule of a dialog with a form: it closes at once while
// `hasChanges` answers false, otherwise only once the user chose to discard.
inline DModalCanDismiss dismissUnlessChangesKept(std::function<bool()> hasChanges)
{
    return [hasChanges = std::move(hasChanges)](QWidget *card) -> QCoro::Task<std::optional<bool>> {
        if (!hasChanges())
            co_return true;
        auto asking = confirmDiscardChanges(card);
        const bool discard = co_await std::move(asking);
        co_return discard;
    };
}

// "취소" of a dialog with a form: closes `dialog` (with `result`, when given)
// unless it is already closing; with unsaved changes only once the user,
// asked over the dialog, chose to discard them.
inline QCoro::Task<> cancelUnlessChangesKept(QPointer<ModalOverlay> dialog, bool hasChanges,
                                             std::optional<std::any> result = std::nullopt)
{
    if (!dialog || dialog->isClosing())
        co_return;
    if (hasChanges) {
        auto asking = confirmDiscardChanges(dialog->card());
        const bool discard = co_await std::move(asking);
        if (!discard)
            co_return;
    }
    if (dialog && !dialog->isClosing())
        dialog->pop(std::move(result));
}

} // namespace norvash
