/*
 * Asks for a single student name in a small modal and completes with the trimmed text, or with
 * none when the dialog ends without a saved name. A shared NameDraft links the text field to the
 * dismissal check, the cancel button and the save button. Enter and the save button both go
 * through one submit function, so the same rule decides for both.
 */
#include "desktop/settings/dialogs/SettingsDialogs.h"

#include "core/Async.h"
#include "core/Text.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "ui/DModal.h"
#include "ui/DsDialog.h"
#include "ui/FormDismissal.h"

#include <QLineEdit>

#include <memory>

namespace norvash {

using namespace settings_dialogs;

namespace {

// Reads the live field while it exists. Once the widget is gone the QPointer is null, text()
// answers the initial name and changed() is false.
struct NameDraft {
    QString initial;
    QPointer<DsTextField> field;
    QString text() const { return field ? field->text() : initial; }
    // Compares untrimmed text, so a single added space already counts as a change.
    bool changed() const { return text() != initial; }
};


} // namespace

QCoro::Task<std::optional<QString>> showStudentNameDialog(QWidget *context, QString title, QString initial)
{
    auto draft = std::make_shared<NameDraft>();
    draft->initial = initial;
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = false;
    options.barrierDismissible = false;
    options.initialFocus = QStringLiteral("student-name-input");
    // The check runs at dismissal time and captures the shared draft, which therefore outlives
    // this setup code.
    options.canDismiss = dismissUnlessChangesKept([draft] { return draft->changed(); });
    auto dialog = showDModal<QString>(context, std::move(title), [context, draft](ModalOverlay &overlay) {
        QPointer<ModalOverlay> d(&overlay);
        // The field's callback is built before the save button exists, so it shares this slot,
        // which is filled once the button has been made.
        auto save = std::make_shared<QPointer<QWidget>>();
        auto submit = [d](const QString &text) {
            // Enter can arrive while the save button is disabled, so blank text is refused here
            // too and the dialog stays open.
            const QString name = text::trim(text);
            if (d && !name.isEmpty())
                d->pop(std::any(name));
        };
        DsTextFieldOptions fieldOptions;
        fieldOptions.objectName = QStringLiteral("student-name-field");
        fieldOptions.hint = QStringLiteral("학생 이름");
        fieldOptions.autofocus = true;
        fieldOptions.onChanged = [save](const QString &text) { setActionEnabled(*save, !text::trim(text).isEmpty()); };
        fieldOptions.onSubmitted = submit;
        auto *field = new DsTextField(QString(), draft->initial, fieldOptions);
        field->setObjectName(QStringLiteral("student-name-field"));
        if (field->lineEdit())
            field->lineEdit()->setObjectName(QStringLiteral("student-name-input"));
        draft->field = field;
        DModalParts parts;
        parts.body = field;
        QWidget *cancel = dAssistiveButton(context, QStringLiteral("취소"), true, [d, draft] {
            launchDetached(cancelUnlessChangesKept(d, draft->changed()), QStringLiteral("student name cancel"));
        });
        nameAction(cancel, QStringLiteral("student-name-cancel"));
        QWidget *saveButton = dFilledButton(QStringLiteral("저장"), [draft, submit] { submit(draft->text()); });
        nameAction(saveButton, QStringLiteral("student-name-save"));
        *save = saveButton;
        // onChanged covers later edits; this sets the starting state: disabled for an empty
        // initial name, enabled for a rename.
        setActionEnabled(saveButton, !text::trim(draft->initial).isEmpty());
        parts.actions = {cancel, saveButton};
        return parts;
    }, options);
    std::optional<QString> answer = co_await std::move(dialog);
    co_return answer;
}

} // namespace norvash
