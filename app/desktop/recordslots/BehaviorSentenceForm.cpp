/*
 * Lays out a text field, an optional byte line, evidence rows and the buttons, then keeps them in
 * step with what the teacher does. A text change runs through _textChanged, which refreshes the
 * byte line and the submit button, while a tick reaches m_selected through _toggle. Submitting
 * hands the trimmed text and m_selected to the modal, and cancelling first compares the present
 * state with the starting values in m_args. Beside this, _fitField sizes the text area by its
 * lines and _fitRoom sizes the whole form by its modal.
 */
#include "desktop/recordslots/BehaviorSentenceForm.h"

#include "core/Async.h"
#include "core/Text.h"
#include "desktop/recordslots/BehaviorSentenceRules.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "ui/DModal.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/SlimScrollArea.h"
#include "ui/Tokens.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace norvash {

namespace {

// The text field is 3 lines high at first and grows to 8, then scrolls.
constexpr int sentenceFormMinLines = 3;
constexpr int sentenceFormMaxLines = 8;
// Below this the form scrolls inside its modal rather than shrinking further.
constexpr int sentenceFormLeastHeight = 240;

} // namespace

_SentenceFormDialog::_SentenceFormDialog(BehaviorSentenceFormArgs args, ModalOverlay *dialog, int height,
                                         QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_dialog(dialog)
{
    setObjectName(QStringLiteral("behavior-sentence-form"));
    // Kept apart from the current height, so _fitRoom can grow the form back after a small window
    // has shrunk it.
    m_preferredHeight = height;
    setFixedHeight(height);
    if (m_dialog)
        m_dialog->installEventFilter(this);
    for (const QString &id : m_args.evidence)
        if (!m_selected.contains(id))
            m_selected.append(id);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(16);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("behavior-sentence-form-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);

    DsTextFieldOptions field;
    field.objectName = m_args.fieldKey;
    field.autofocus = true;
    field.minLines = sentenceFormMinLines;
    field.maxLines = sentenceFormMaxLines;
    field.onChanged = [this](const QString &) { _textChanged(); };
    m_controller = new DsTextField(QStringLiteral("문장"), m_args.text, field);
    column->addWidget(new MacSelectAllShortcut(m_controller->textEdit(), m_controller, this));
    QPlainTextEdit *edit = m_controller->textEdit();
    // Typing continues the sentence.
    edit->moveCursor(QTextCursor::End);
    connect(edit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { _fitField(); });
    edit->installEventFilter(this);
    _fitField();

    if (m_args.byteCounter) {
        m_bytes = new KoreanWordText(QString(), TextRole::caption);
        m_bytes->setObjectName(QStringLiteral("behavior-form-bytes"));
        m_bytes->setColorOverride(tokens::muted);
        column->addWidget(m_bytes);
    }

    for (const BehaviorEvidenceOption &option : m_args.evidenceOptions) {
        const QString id = option.id;
        // The row shows what it is given: its tick follows the choice.
        auto shown = std::make_shared<QPointer<DsCheckRow>>();
        // The callback is made before the row's address is known, so it reaches the row through
        // the shared cell filled right after. The cell's QPointer owns nothing and turns null once
        // the row is deleted.
        auto *row = new DsCheckRow(m_selected.contains(id), behaviorEvidenceOptionTitle(option), QString(),
                                   [this, id, shown](bool ticked) {
                                       _toggle(id, ticked);
                                       if (*shown)
                                           (*shown)->setValue(ticked);
                                   });
        *shown = row;
        row->setObjectName(QStringLiteral("behavior-form-evidence-") + id);
        column->addWidget(row);
    }
    column->addStretch(1);

    QScrollArea *scroll = slimScrollArea(content);
    scroll->setObjectName(QStringLiteral("behavior-sentence-form-scroll"));
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPointer<_SentenceFormDialog> self(this);
    QWidget *cancel = dAssistiveButton(this, QStringLiteral("취소"), true, [self] {
        if (self)
            launchDetached(self->_cancel(), QStringLiteral("behaviour sentence form cancel"));
    });
    cancel->findChild<QPushButton *>()->setObjectName(QStringLiteral("behavior-form-cancel"));
    QWidget *submit = dFilledButton(m_args.submitLabel, [self] {
        if (self)
            self->_submit();
    });
    m_submit = submit->findChild<QPushButton *>();
    m_submit->setObjectName(QStringLiteral("behavior-form-submit"));
    buttons->addWidget(cancel);
    buttons->addWidget(submit);
    outer->addLayout(buttons);

    // Comes last because _textChanged uses m_submit. A form that opens with empty text starts with
    // its submit button disabled.
    _textChanged();
}

bool _SentenceFormDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dialog && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { _fitRoom(); });
    // The window's theme gives the field its font only once the form sits in
    // the window: lines measured in the font before it left the field short.
    if (m_controller && watched == m_controller->textEdit() && event->type() == QEvent::FontChange)
        _fitField();
    return QWidget::eventFilter(watched, event);
}

void _SentenceFormDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // After the modal has placed its card, whose width the measure needs.
    QTimer::singleShot(0, this, [this] { _fitRoom(); });
}

void _SentenceFormDialog::_fitRoom()
{
    if (!m_dialog)
        return;
    DModalCard *card = nullptr;
    for (QWidget *up = parentWidget(); up && !card; up = up->parentWidget())
        card = qobject_cast<DModalCard *>(up);
    if (!card)
        return;
    // What the card needs besides the form: its title, paddings and gaps.
    const int chrome = card->heightForWidth(card->width()) - height();
    // If the card asks for 700 with the form at 520, the chrome is 180; a room of 600 then leaves
    // 420 for the form. The next pass finds the card at 600, gets the same 180 and 420, and stops
    // at the equality check instead of placing the card again.
    const int room = m_dialog->height() - 2 * ModalOverlay::edgeRoom;
    const int fitted = std::max(sentenceFormLeastHeight, std::min(m_preferredHeight, room - chrome));
    if (fitted == height())
        return;
    setFixedHeight(fitted);
    updateGeometry();
    m_dialog->placeCard();
}

QSize _SentenceFormDialog::sizeHint() const
{
    // setFixedHeight sets the maximum height too, so this follows each change made by _fitRoom.
    return {QWidget::sizeHint().width(), maximumHeight()};
}

QString _SentenceFormDialog::text() const
{
    return m_controller->text();
}

bool _SentenceFormDialog::_hasUnsavedChanges() const
{
    return norvash::_hasUnsavedChanges(m_args.text, text(), m_args.evidence, m_selected);
}

void _SentenceFormDialog::_textChanged()
{
    const QString typed = text();
    // The byte line exists only with a counter, so this check also keeps an empty std::function
    // from being called, which would throw.
    if (m_bytes)
        m_bytes->setText(QString::number(m_args.byteCounter(typed)) + QStringLiteral("바이트 · 입력 즉시 계산"));
    m_submit->setEnabled(!text::trim(typed).isEmpty());
}

void _SentenceFormDialog::_fitField()
{
    QPlainTextEdit *edit = m_controller->textEdit();
    // A plain text document measures its height in lines.
    const int lines = std::clamp(int(edit->document()->size().height()), sentenceFormMinLines, sentenceFormMaxLines);
    const QFontMetrics metrics(edit->font());
    // The theme draws a field's border and padding around its text area
    // (`inputPadding` on each side), which the frame width leaves out.
    const int frame = std::max(edit->frameWidth(), tokens::inputPadding);
    const int margins = int(2 * edit->document()->documentMargin()) + 2 * frame + edit->contentsMargins().top()
        + edit->contentsMargins().bottom();
    // Five lines with a spacing of 20 and margins of 32 give 132. One line is still given the room
    // of three, and twelve lines the room of eight.
    edit->setFixedHeight(lines * metrics.lineSpacing() + margins);
}

void _SentenceFormDialog::_toggle(const QString &id, bool ticked)
{
    // Removing first keeps each id single and puts a newly ticked one last: with a, b chosen,
    // unticking and ticking a again gives b, a.
    m_selected.removeAll(id);
    if (ticked)
        m_selected.append(id);
}

void _SentenceFormDialog::_submit()
{
    const QString trimmed = text::trim(text());
    // The closing check stops a second press from popping the modal twice.
    if (trimmed.isEmpty() || !m_dialog || m_dialog->isClosing())
        return;
    // The type inside the std::any has to match the one _showSentenceForm names in showDModal.
    m_dialog->pop(std::any(BehaviorSentenceFormResult{trimmed, m_selected}));
}

QCoro::Task<> _SentenceFormDialog::_cancel()
{
    auto closing = closeUnlessChangesKept(this, m_dialog, _hasUnsavedChanges());
    co_await std::move(closing);
}

} // namespace norvash
