/*
 * Builds the editing form for one report sentence and runs it inside a modal. The form keeps the
 * starting text and ids beside the current ones, so unsaved changes are found by comparing the
 * two. Ticks go through _toggle into m_selected and m_added, and saving pops the overlay with a
 * ComplaintSentenceEdit, which the awaiting showSentenceEditDialog returns. Cancelling and
 * dismissing both ask _hasUnsavedChanges first.
 */
#include "desktop/materials/SentenceEditDialog.h"

#include "core/Async.h"
#include "core/Text.h"
#include "desktop/materials/ComplaintPreviewText.h"
#include "shared/review/EvidenceSelection.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DsDialog.h"
#include "ui/FormDismissal.h"
#include "ui/KoreanWordText.h"
#include "ui/SlimScrollArea.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace norvash {

_SentenceEditDialog::_SentenceEditDialog(QString text, QStringList evidenceIds, QStringList choices,
                                         QList<OutputEvidenceRowDto> rows, ModalOverlay *dialog, int maxHeight,
                                         QWidget *parent)
    : QWidget(parent)
    , m_startText(std::move(text))
    , m_startIds(std::move(evidenceIds))
    , m_selected(m_startIds)
    , m_dialog(dialog)
{
    setObjectName(QStringLiteral("complaint-sentence-editor"));
    setMaximumHeight(maxHeight);
    // Only the working copy loses duplicates; m_startIds stays as it was given.
    m_selected.removeDuplicates();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    DsTextFieldOptions options;
    options.objectName = QStringLiteral("complaint-sentence-text");
    options.autofocus = true;
    options.minLines = 3;
    options.maxLines = 8;
    // m_save is null until the button row is built at the end of the constructor, so a change
    // reported before then is skipped.
    options.onChanged = [this](const QString &typed) {
        if (m_save)
            m_save->setEnabled(!text::trim(typed).isEmpty());
    };
    m_controller = new DsTextField(QStringLiteral("문장"), m_startText, options);
    column->addWidget(new MacSelectAllShortcut(m_controller->textEdit(), m_controller, this));

    // Choices and rows are paired by index, so the shorter list sets the number of rows: 5 choices
    // with 3 rows give 3 ticks. A selected id without a row stays selected, because _toggle is
    // reached only from the rows.
    const qsizetype count = std::min(choices.size(), rows.size());
    if (count > 0) {
        column->addWidget(new KoreanWordText(QStringLiteral("근거 기록"), TextRole::controlLabel));
        auto *list = new QWidget;
        auto *listColumn = new QVBoxLayout(list);
        listColumn->setContentsMargins(0, 0, 0, 0);
        listColumn->setSpacing(4);
        for (qsizetype i = 0; i < count; ++i) {
            const QString id = choices[i];
            // The callback has to exist before the row it updates, so it captures a shared holder
            // that is filled once the row is constructed. The QPointer inside turns null if the
            // row is deleted.
            auto shown = std::make_shared<QPointer<DsCheckRow>>();
            auto *row = new DsCheckRow(m_selected.contains(id), rows[i].label + QStringLiteral(" · ") + rows[i].content,
                                       QString(), [this, id, shown](bool ticked) {
                                           _toggle(id, ticked);
                                           if (*shown)
                                               (*shown)->setValue(ticked);
                                       });
            *shown = row;
            row->setObjectName(QStringLiteral("complaint-sentence-evidence-") + QString::number(i));
            listColumn->addWidget(row);
        }
        listColumn->addStretch(1);
        QScrollArea *scroll = slimScrollArea(list);
        scroll->setObjectName(QStringLiteral("complaint-sentence-evidence"));
        // The list takes the spare height and scrolls within it. Without a list, the stretch in
        // the other branch keeps the text field at the top.
        column->addWidget(scroll, 1);
    } else {
        column->addStretch(1);
    }

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // The button callbacks can't assume the form still exists when they run, so they go through
    // this pointer.
    QPointer<_SentenceEditDialog> self(this);
    QWidget *cancel = dAssistiveButton(this, QStringLiteral("취소"), true, [self] {
        if (self)
            launchDetached(self->_cancel(), QStringLiteral("complaint sentence cancel"));
    });
    cancel->findChild<QPushButton *>()->setObjectName(QStringLiteral("complaint-sentence-cancel"));
    QWidget *save = dFilledButton(QStringLiteral("저장"), [self] {
        if (self)
            self->_save();
    });
    // Relies on the helper returning a widget that contains a QPushButton; the inner button is the
    // one enabled and disabled.
    m_save = save->findChild<QPushButton *>();
    m_save->setObjectName(QStringLiteral("complaint-sentence-save"));
    m_save->setEnabled(!text::trim(m_startText).isEmpty());
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
}

QSize _SentenceEditDialog::sizeHint() const
{
    // Caps the hint at the maximum set in the constructor: a wish of 900 under a maximum of 640
    // gives 640.
    QSize hint = QWidget::sizeHint();
    hint.setHeight(std::min(hint.height(), maximumHeight()));
    return hint;
}

QString _SentenceEditDialog::text() const
{
    return m_controller->text();
}

QStringList _SentenceEditDialog::chosenIds() const
{
    // Unticking and reticking an id moves it to the end of m_selected, so the starting and added
    // lists are passed along to settle the order.
    return sentenceEditChosenIds(m_startIds, m_added, m_selected);
}

void _SentenceEditDialog::_toggle(const QString &id, bool ticked)
{
    // Removing first keeps an id from being listed twice when the same tick is reported again.
    // With start ids [a], ticking c and d, then unticking and reticking c, leaves m_added as [d,
    // c]. Reticking a never touches m_added.
    m_selected.removeAll(id);
    m_added.removeAll(id);
    if (ticked) {
        m_selected.append(id);
        if (!m_startIds.contains(id))
            m_added.append(id);
    }
}

bool _SentenceEditDialog::_hasUnsavedChanges() const
{
    // The text is compared untrimmed, so one added trailing space already counts as a change,
    // although saving would trim it off.
    return text() != m_startText || evidenceSelectionChanged(m_startIds, m_selected);
}

QCoro::Task<> _SentenceEditDialog::_cancel()
{
    auto closing = closeUnlessChangesKept(this, m_dialog, _hasUnsavedChanges());
    co_await std::move(closing);
}

void _SentenceEditDialog::_save()
{
    // Checks the text again rather than relying on the disabled button. The closing test keeps a
    // second press from popping the overlay twice.
    const QString trimmed = text::trim(text());
    if (trimmed.isEmpty() || !m_dialog || m_dialog->isClosing())
        return;
    // The std::any must hold the same type that showDModal is instantiated with below.
    m_dialog->pop(std::any(ComplaintSentenceEdit{trimmed, chosenIds()}));
}

QCoro::Task<std::optional<ComplaintSentenceEdit>> showSentenceEditDialog(QWidget *context, QString text,
                                                                         QStringList evidenceIds, QStringList choices,
                                                                         QList<OutputEvidenceRowDto> rows)
{
    // canDismiss is set up before the form exists, so both share this holder and the builder fills
    // it. While it is empty, or after the form is gone, the predicate reports no changes.
    auto body = std::make_shared<QPointer<_SentenceEditDialog>>();
    const QWidget *window = context ? context->window() : nullptr;
    const int maxHeight = sentenceEditorMaxHeight(window ? window->height() : 800);
    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.showClose = false;
    options.initialFocus = QStringLiteral("complaint-sentence-text");
    options.canDismiss = dismissUnlessChangesKept([body] { return *body && (*body)->_hasUnsavedChanges(); });
    auto shown = showDModal<ComplaintSentenceEdit>(
        context, QStringLiteral("문장 편집"),
        [body, maxHeight, text = std::move(text), evidenceIds = std::move(evidenceIds), choices = std::move(choices),
         rows = std::move(rows)](ModalOverlay &overlay) {
            auto *content = new _SentenceEditDialog(text, evidenceIds, choices, rows, &overlay, maxHeight);
            *body = content;
            DModalParts parts;
            parts.body = content;
            return parts;
        },
        options);
    std::optional<ComplaintSentenceEdit> answer = co_await std::move(shown);
    co_return answer;
}

} // namespace norvash
