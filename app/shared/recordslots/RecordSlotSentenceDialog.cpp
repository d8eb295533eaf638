/*
 * Shows a modal for one sentence and answers with the edited text and ticked evidence ids, or
 * nothing. showRecordSlotSentenceDialog builds the body inside the showDModal callback, wires the
 * two actions to it and awaits the modal's result. The body keeps its starting text and ids, so
 * that both ways of leaving can ask whether anything changed. Typing reaches the save action
 * through the textChanged signal, while ticks are only collected and are read when the edit is
 * saved.
 */
#include "shared/recordslots/RecordSlotSentenceDialog.h"

#include "core/Async.h"
#include "core/Text.h"
#include "shared/review/EvidenceSelection.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DsDialog.h"
#include "ui/FormDismissal.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace norvash {

namespace {

// Enables or disables a kit dialog action (its button and its press effect).
void enableSentenceDialogAction(QWidget *action, bool enabled)
{
    if (!action)
        return;
    if (auto *button = action->findChild<QPushButton *>())
        button->setEnabled(enabled);
    if (auto *pressable = qobject_cast<DPressable *>(action))
        pressable->setPressEnabled(enabled);
}


} // namespace

RecordSlotSentenceDialog::RecordSlotSentenceDialog(QList<RecordSlotEvidenceDto> evidence, QString text,
                                                   QStringList evidenceIds, QWidget *parent)
    : QWidget(parent)
    , m_startText(std::move(text))
    , m_startIds(std::move(evidenceIds))
    , m_selected(m_startIds)
{
    setObjectName(QStringLiteral("record-slot-sentence-dialog"));
    // Only the working selection loses repeats; the starting ids stay as passed. With a, b, a the
    // selection begins as a, b.
    m_selected.removeDuplicates();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    DsTextFieldOptions options;
    options.objectName = QStringLiteral("record-slot-sentence-text");
    options.autofocus = true;
    options.minLines = 3;
    options.maxLines = 8;
    options.onChanged = [this](const QString &changed) { Q_EMIT textChanged(changed); };
    m_controller = new DsTextField(QStringLiteral("문장"), m_startText, options);
    column->addWidget(new MacSelectAllShortcut(m_controller->textEdit(), m_controller, this));
    for (const RecordSlotEvidenceDto &item : evidence) {
        const QString id = item.id;
        // The row shows what it is given: its tick follows the selection.
        auto shown = std::make_shared<QPointer<DsCheckRow>>();
        // The callback needs the row it belongs to, which does not exist yet while its constructor
        // arguments are built. The shared holder is therefore captured empty and filled right
        // after construction.
        auto *row = new DsCheckRow(m_selected.contains(id), item.label + QStringLiteral(" · ") + item.content, QString(),
                                   [this, id, shown](bool ticked) {
                                       // Removing before appending keeps each id at most once and
                                       // puts a new tick last: from a, b, unticking a leaves b,
                                       // and ticking it again gives b, a.
                                       m_selected.removeAll(id);
                                       if (ticked)
                                           m_selected.append(id);
                                       if (*shown)
                                           (*shown)->setValue(ticked);
                                   });
        *shown = row;
        row->setObjectName(QStringLiteral("record-slot-sentence-evidence-") + id);
        column->addWidget(row);
    }
}

QString RecordSlotSentenceDialog::text() const
{
    return m_controller->text();
}

bool RecordSlotSentenceDialog::_hasUnsavedChanges() const
{
    // The text is compared untrimmed, so an added trailing space counts as a change here although
    // saving would trim it off.
    return text() != m_startText || evidenceSelectionChanged(m_startIds, m_selected);
}

QCoro::Task<std::optional<RecordSlotSentenceEdit>> showRecordSlotSentenceDialog(QWidget *context, QString title,
                                                                                QList<RecordSlotEvidenceDto> evidence,
                                                                                QString text, QStringList evidenceIds)
{
    // canDismiss is set up before the body exists, so both share this holder, which the builder
    // callback fills. While it is empty, or once the body is destroyed, there are no changes to
    // report.
    auto body = std::make_shared<QPointer<RecordSlotSentenceDialog>>();
    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = false;
    options.barrierDismissible = false;
    options.initialFocus = QStringLiteral("record-slot-sentence-text");
    options.canDismiss = dismissUnlessChangesKept([body] { return *body && (*body)->_hasUnsavedChanges(); });
    auto shown = showDModal<RecordSlotSentenceEdit>(
        context, std::move(title),
        [context, body, evidence = std::move(evidence), text = std::move(text),
         evidenceIds = std::move(evidenceIds)](ModalOverlay &overlay) {
            QPointer<ModalOverlay> dialog(&overlay);
            auto *content = new RecordSlotSentenceDialog(evidence, text, evidenceIds);
            *body = content;
            QPointer<RecordSlotSentenceDialog> guarded(content);
            QWidget *cancel = dAssistiveButton(context, QStringLiteral("취소"), true, [dialog, guarded] {
                launchDetached(cancelUnlessChangesKept(dialog, guarded && guarded->_hasUnsavedChanges()),
                               QStringLiteral("sentence dialog cancel"));
            });
            cancel->setObjectName(QStringLiteral("record-slot-sentence-cancel"));
            QWidget *save = dFilledButton(QStringLiteral("저장"), [dialog, guarded] {
                // A press that arrives while the dialog is already closing, or after its body is
                // gone, must not pop a second result.
                if (!dialog || dialog->isClosing() || !guarded)
                    return;
                const QString trimmed = text::trim(guarded->text());
                // Blank text never closes the dialog, whatever state the button is in. The value
                // popped has the same type that showDModal is instantiated with.
                if (!trimmed.isEmpty())
                    dialog->pop(std::any(RecordSlotSentenceEdit{trimmed, guarded->selected()}));
            });
            save->setObjectName(QStringLiteral("record-slot-sentence-save"));
            // textChanged reports only later edits, so the first state is set by hand: a new
            // sentence with empty text starts with saving disabled.
            enableSentenceDialogAction(save, !text::trim(text).isEmpty());
            QPointer<QWidget> saveAction(save);
            // With the save action as context object, the connection ends when that action is
            // destroyed.
            QObject::connect(content, &RecordSlotSentenceDialog::textChanged, save, [saveAction](const QString &typed) {
                enableSentenceDialogAction(saveAction, !text::trim(typed).isEmpty());
            });
            DModalParts parts;
            parts.body = content;
            parts.actions = {cancel, save};
            return parts;
        },
        options);
    std::optional<RecordSlotSentenceEdit> answer = co_await std::move(shown);
    co_return answer;
}

} // namespace norvash
