/*
 * Lets the teacher add, change or delete a memo on the calendar's selected day. The dialog itself
 * writes nothing: its buttons close it with an answer, "save" or "delete", and the code after the
 * wait carries that out through the page's action controller. A shared MemoDraft carries the text
 * from the field to that later step. The day and the memo's id are fixed before the dialog opens,
 * and the id is turned back into a position just before the write, because the store takes
 * positions.
 */
#include "desktop/calendar/CalendarMemoDialog.h"

#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/calendar/CalendarPage.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "ui/DConfirm.h"
#include "ui/DModal.h"
#include "ui/DsDialog.h"
#include "ui/FormDismissal.h"
#include "ui/MutationController.h"
#include "ui/SnackBar.h"

#include <QLineEdit>

#include <any>
#include <memory>
#include <utility>

namespace norvash {

using settings_dialogs::pageShown;
using settings_dialogs::setActionEnabled;

namespace {

const QString memoAnswerSave = QStringLiteral("save");
const QString memoAnswerDelete = QStringLiteral("delete");

// Shared by the dialog's handlers and the coroutine that opened it. The initial text is missing
// for a new memo, and the button is held weakly because it goes with the dialog.
struct MemoDraft {
    std::optional<QString> initial;
    // The field's text, kept as typed: the field goes with the dialog.
    QString text;
    QPointer<QWidget> primary;

    bool changed() const { return _memoChanged(text, initial); }
    // Emptying the field does not delete a memo: it only disables saving, and deleting has its own
    // button.
    bool canSave() const { return changed() && !text::trim(text).isEmpty(); }
};

QCoro::Task<> confirmMemoDelete(QPointer<ModalOverlay> dialog)
{
    if (!dialog || dialog->isClosing())
        co_return;
    auto ask = showDConfirm(dialog->card(), QStringLiteral("삭제"), QStringLiteral("삭제한 메모는 휴지통에서 복원할 수 있어요."),
                            QStringLiteral("메모를 삭제할까요?"));
    const bool confirmed = co_await std::move(ask);
    // Tested again because the dialog may have closed while the question was open. Declining
    // leaves it open with the text untouched.
    if (confirmed && dialog && !dialog->isClosing())
        dialog->pop(std::any(memoAnswerDelete));
}

} // namespace

bool _memoChanged(const QString &text, const std::optional<QString> &initial)
{
    // Both sides are trimmed, so a space added at the end is no change, and neither are blanks
    // typed into a new memo.
    return text::trim(text) != text::trim(initial.value_or(QString()));
}

// If the list was a, b, c and a has since been removed, the memo c opened at index 2 is now found
// at 1. An id no longer listed gives nullopt, and callers then write nothing. Without an id the
// index is returned as it came.
std::optional<int> _dayMemoPosition(const DemoStore &store, QDate day, const std::optional<QString> &memoId, int index)
{
    if (!memoId)
        return index;
    const qsizetype position = store.dayMemoIds().value(day).indexOf(*memoId);
    if (position < 0)
        return std::nullopt;
    return int(position);
}

QCoro::Task<> showCalendarMemoDialog(CalendarPage &calendar, std::optional<int> index, std::optional<QString> initial)
{
    QPointer<CalendarPage> page(&calendar);
    QPointer<DemoStore> store(&page->store());
    // Taken now, so the memo goes to this day even if another is selected before the dialog
    // closes.
    const QDate day = page->selected();
    const bool editing = index.has_value();
    // The memo is written by its id: a reload meanwhile may move it in the day's list.
    std::optional<QString> memoId;
    if (index) {
        const QStringList ids = store->dayMemoIds().value(day);
        if (*index >= 0 && *index < ids.size())
            memoId = ids.at(*index);
    }
    auto draft = std::make_shared<MemoDraft>();
    draft->initial = initial;
    draft->text = initial.value_or(QString());

    DModalOptions options;
    options.subtitle = calendarDayLabel(day);
    options.showClose = false;
    options.initialFocus = QStringLiteral("calendar-memo-input");
    // The draft is asked at the moment of dismissal, so the check sees what has been typed by
    // then.
    options.canDismiss = dismissUnlessChangesKept([draft] { return draft->changed(); });
    const QString title = editing ? QStringLiteral("날짜 메모 고치기") : QStringLiteral("날짜 메모");
    auto shown = showDModal<QString>(page, title, [draft, editing](ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        DsTextFieldOptions fieldOptions;
        fieldOptions.objectName = QStringLiteral("calendar-memo-input");
        fieldOptions.hint = QStringLiteral("메모 내용");
        fieldOptions.autofocus = true;
        fieldOptions.onChanged = [draft](const QString &text) {
            draft->text = text;
            setActionEnabled(draft->primary, draft->canSave());
        };
        DModalParts parts;
        parts.body = new DsTextField(QString(), draft->text, fieldOptions);
        parts.body->setObjectName(QStringLiteral("calendar-memo-field"));
        if (editing) {
            parts.leadingAction = dDestructiveButton(QStringLiteral("삭제"), [dialog] {
                launchDetached(confirmMemoDelete(dialog), QStringLiteral("calendar memo delete"));
            });
            settings_dialogs::nameAction(parts.leadingAction, QStringLiteral("calendar-memo-delete"));
        }
        QWidget *cancel = dAssistiveButton(&overlay, QStringLiteral("취소"), true, [dialog, draft] {
            launchDetached(cancelUnlessChangesKept(dialog, draft->changed()), QStringLiteral("calendar memo cancel"));
        });
        settings_dialogs::nameAction(cancel, QStringLiteral("calendar-memo-cancel"));
        // Enter in the field presses this button through the dialog while it is enabled.
        draft->primary = dFilledButton(editing ? QStringLiteral("저장") : QStringLiteral("추가"), [dialog, draft] {
            // Checks the draft itself instead of relying on the button being disabled.
            if (dialog && !dialog->isClosing() && draft->canSave())
                dialog->pop(std::any(memoAnswerSave));
        });
        settings_dialogs::nameAction(draft->primary, QStringLiteral("calendar-memo-save"));
        // The text starts equal to the initial one, so the button starts disabled until an edit
        // makes a difference.
        setActionEnabled(draft->primary, draft->canSave());
        parts.actions = {cancel, draft->primary};
        return parts;
    }, options);
    const std::optional<QString> answer = co_await std::move(shown);
    const QString text = text::trim(draft->text);
    draft.reset();
    // No answer means the dialog was dismissed; nothing is written then, nor when the page or the
    // store has gone.
    if (!answer || !pageShown(page.data()) || !store)
        co_return;

    if (*answer == memoAnswerDelete && index) {
        // The action can finish without removing anything, when the memo has already left the
        // list. This flag keeps the message about the deletion to real removals; it is shared
        // because the action sets it from its own coroutine.
        auto removed = std::make_shared<bool>(false);
        auto run = page->action().run(page.data(), [page, store, day, memoId, index, removed]() -> QCoro::Task<> {
            if (!pageShown(page.data()))
                co_return;
            if (!store)
                throw StateException(QStringLiteral("Desktop store is gone."));
            // Looked up inside the action, directly before the removal, so that the position
            // matches the list as it is now.
            const std::optional<int> position = _dayMemoPosition(*store, day, memoId, *index);
            if (!position)
                co_return;
            auto removing = store->removeDayMemo(day.startOfDay(), *position);
            co_await std::move(removing);
            *removed = true;
        });
        const bool done = co_await std::move(run);
        if (done && *removed && pageShown(page.data()))
            showErrorSnack(page, QStringLiteral("메모를 지웠어요. 휴지통에서 되살릴 수 있어요."));
        co_return;
    }
    if (*answer != memoAnswerSave || text.isEmpty())
        co_return;
    auto run = page->action().run(page.data(), [page, store, day, memoId, index, text]() -> QCoro::Task<> {
        if (!pageShown(page.data()))
            co_return;
        if (!store)
            throw StateException(QStringLiteral("Desktop store is gone."));
        // No index means a new memo, which needs no position.
        if (!index) {
            auto adding = store->addDayMemo(day.startOfDay(), text);
            co_await std::move(adding);
            co_return;
        }
        const std::optional<int> position = _dayMemoPosition(*store, day, memoId, *index);
        // The memo has gone from the day's list meanwhile; the edit is dropped rather than written
        // over whichever memo now has its place.
        if (!position)
            co_return;
        auto updating = store->updateDayMemo(day.startOfDay(), *position, text);
        co_await std::move(updating);
    });
    co_await std::move(run);
}

} // namespace norvash
