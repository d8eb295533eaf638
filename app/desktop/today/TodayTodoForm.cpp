/*
 * Runs the to-do dialog as a coroutine around one shared draft. The draft holds the entered values
 * together with guarded pointers to the widgets that show them. Callbacks of the field, the date
 * row and the check box write into the draft first and then refresh what depends on it. Saving or
 * deleting pops a result that ends the wait in showTodayTodoForm, while the date picker runs as a
 * detached coroutine of its own that must recheck the dialog after its wait.
 */
#include "desktop/today/TodayTodoForm.h"

#include "core/Async.h"
#include "core/Text.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "desktop/today/TodayWidgets.h"
#include "domain/LocalDateTime.h"
#include "domain/SchoolYear.h"
#include "ui/DModal.h"
#include "ui/DPickers.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/FormDismissal.h"
#include "ui/KitText.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>
#include <memory>

namespace norvash {

namespace {

// The form's working values and the widgets that show them.
struct TodoFormDraft {
    TodayTodoFormOptions initial;
    QString text;
    std::optional<QDateTime> due;
    bool weekly = false;
    bool picking = false;
    // Guarded pointers, because a picker coroutine can still hold the draft after the dialog has
    // destroyed its widgets; they then read as null.
    QPointer<QWidget> save;
    QPointer<DSelectRow> dueRow;
    QPointer<QWidget> dueClear;
    QPointer<DsCheckRow> weeklyRow;

    // The text is compared untrimmed, so one added space already counts as a change, although
    // saving would trim it away.
    bool dirty() const
    {
        return text != initial.initialTitle || !sameLocalDay(due, initial.initialDue) || weekly != initial.initialRepeat;
    }
    bool canSave() const { return !text::trim(text).isEmpty(); }

    void showDue()
    {
        // The date is taken after conversion to local time: a due time stored as 6 March 15:00 UTC
        // reads "3월 7일" on a computer set to Korean time.
        const QString value = due ? QLocale(QLocale::Korean).toString(due->toLocalTime().date(), QStringLiteral("M월 d일"))
                                  : QStringLiteral("설정 안 함");
        if (dueRow) {
            if (auto *shown = dueRow->findChild<ElidedText *>(QStringLiteral("d-select-row-value")))
                shown->setText(value + QStringLiteral(" ▾"));
            // The name carries the value without the arrow, so a screen reader does not read out
            // the ornament.
            dueRow->setAccessibleName(QStringLiteral("마감기한 ") + value);
        }
        if (dueClear)
            dueClear->setVisible(due.has_value());
    }
    void showSave() { settings_dialogs::setActionEnabled(save, canSave()); }
};

// The picker covers the school year of the date it opens on (1 March to the
// end of February), so a due date of another year opens on its own year.
QCoro::Task<> pickTodoDue(QPointer<ModalOverlay> dialog, std::shared_ptr<TodoFormDraft> draft)
{
    // Each click on the due row launches this detached, so the flag turns away a second click
    // while the first picker is still open.
    if (!dialog || dialog->isClosing() || draft->picking)
        co_return;
    draft->picking = true;
    const QDate initial = draft->due ? draft->due->toLocalTime().date() : draft->initial.today;
    const AcademicYearRange range = academicYearRange(academicYearFor(initial));
    std::optional<QDate> picked;
    // The flag has to fall on the error path too, or the due row would stay dead for as long as
    // the dialog lives.
    try {
        auto picker = showDCalendarPicker(dialog->card(), range.start.date(), initial, range.end.date());
        picked = co_await std::move(picker);
    } catch (...) {
        draft->picking = false;
        throw;
    }
    draft->picking = false;
    // The dialog may have closed or gone during the wait, so the check made on entry is repeated.
    // A picker closed without a choice leaves the due date as it was.
    if (!picked || !dialog || dialog->isClosing())
        co_return;
    // Picking the day already set keeps the stored time, so the form stays unchanged.
    if (!sameLocalDay(draft->due, picked->startOfDay()))
        draft->due = picked->startOfDay();
    draft->showDue();
}

} // namespace

QCoro::Task<std::optional<_TodoFormResult>> showTodayTodoForm(QWidget *context, QString title,
                                                              TodayTodoFormOptions options)
{
    // Shared ownership, since the widget callbacks and a detached picker all use the draft and
    // none of them is sure to finish last.
    auto draft = std::make_shared<TodoFormDraft>();
    draft->initial = options;
    draft->text = options.initialTitle;
    draft->due = options.initialDue;
    draft->weekly = options.initialRepeat;

    DModalOptions modal;
    modal.size = DModalSize::medium;
    modal.showClose = false;
    modal.initialFocus = QStringLiteral("desktop-todo-title-field");
    // The draft is asked at the moment of closing, so edits that were typed and then taken back no
    // longer count.
    modal.canDismiss = dismissUnlessChangesKept([draft] { return draft->dirty(); });
    auto shown = showDModal<_TodoFormResult>(context, std::move(title), [draft](ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("desktop-todo-form"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);

        DsTextFieldOptions field;
        field.objectName = QStringLiteral("desktop-todo-title-field");
        field.hint = QStringLiteral("할 일 내용");
        field.autofocus = true;
        field.onChanged = [draft](const QString &text) {
            draft->text = text;
            draft->showSave();
        };
        // Enter presses "저장" through the dialog while it is enabled.
        column->addWidget(new DsTextField(QString(), draft->text, field));

        // Starts with an empty value; showDue below fills it once the clear button exists as well.
        draft->dueRow = new DSelectRow(QStringLiteral("마감기한"), QString(), [dialog, draft] {
            launchDetached(pickTodoDue(dialog, draft), QStringLiteral("todo due date"));
        });
        draft->dueRow->setObjectName(QStringLiteral("desktop-todo-due"));
        column->addWidget(draft->dueRow);
        auto *clearRow = new QHBoxLayout;
        clearRow->setContentsMargins(0, 0, 0, 0);
        clearRow->addStretch(1);
        QPushButton *clear = todayButton(QStringLiteral("마감기한 지우기"), QStringLiteral("desktop-todo-due-clear"), "text",
                                         [draft] {
                                             // Also hides this very button through showDue, as
                                             // there is nothing left to clear.
                                             draft->due.reset();
                                             draft->showDue();
                                         });
        draft->dueClear = clear;
        clearRow->addWidget(clear);
        column->addLayout(clearRow);

        auto *weekly = new DsCheckRow(draft->weekly, QStringLiteral("매주 반복"), QString(),
                                      [draft](bool value) {
                                          // The draft takes the value first, then the row is told
                                          // to show it, so the tick follows the draft.
                                          draft->weekly = value;
                                          if (draft->weeklyRow)
                                              draft->weeklyRow->setValue(value);
                                      });
        weekly->setObjectName(QStringLiteral("desktop-todo-weekly"));
        draft->weeklyRow = weekly;
        column->addWidget(weekly);
        // Must come after both due widgets are stored in the draft: showDue skips null pointers
        // without a word, so an earlier call would leave the row blank.
        draft->showDue();

        DModalParts parts;
        parts.body = body;
        QWidget *cancel = dAssistiveButton(&overlay, QStringLiteral("취소"), true, [dialog, draft] {
            launchDetached(cancelUnlessChangesKept(dialog, draft->dirty()), QStringLiteral("todo form cancel"));
        });
        settings_dialogs::nameAction(cancel, QStringLiteral("desktop-todo-cancel"));
        draft->save = dFilledButton(QStringLiteral("저장"), [dialog, draft] {
            // Checked again here and not left to the button's enabled state, so a title of spaces
            // alone cannot be popped as a result.
            if (dialog && !dialog->isClosing() && draft->canSave())
                dialog->pop(std::any(_TodoFormResult{text::trim(draft->text), draft->due, draft->weekly, false}));
        });
        settings_dialogs::nameAction(draft->save, QStringLiteral("desktop-todo-save"));
        // Sets the first state: a form opened with an empty title starts with "저장" disabled.
        draft->showSave();
        parts.actions = {cancel, draft->save};
        if (draft->initial.allowDelete) {
            parts.leadingAction = dDestructiveButton(QStringLiteral("삭제"), [dialog] {
                // Every other field is blank here, so a caller has to look at deleteRequested
                // before it uses the title.
                if (dialog && !dialog->isClosing())
                    dialog->pop(std::any(_TodoFormResult{QString(), std::nullopt, false, true}));
            });
            settings_dialogs::nameAction(parts.leadingAction, QStringLiteral("desktop-todo-delete"));
        }
        return parts;
    }, std::move(modal));
    std::optional<_TodoFormResult> result = co_await std::move(shown);
    co_return result;
}

} // namespace norvash
