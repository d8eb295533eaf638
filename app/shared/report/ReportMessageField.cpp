/*
 * Wraps a plain text edit so that its length, counter, height and error state stay in step. Each
 * handled document change runs through _onContentsChange(), which cuts off the excess, recounts,
 * refits the height and emits textEdited. Focus, font, style and parent changes go to _restyle()
 * instead, which also ends in _fitHeight() because the text style decides the line height.
 */
#include "shared/report/ReportMessageField.h"

#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {
constexpr int minimumLines = 5;
constexpr int maximumLines = 10;
} // namespace

ReportMessageField::ReportMessageField(SupportFieldDecoration decoration, int maxLength, QWidget *parent)
    : QWidget(parent)
    , m_decoration(std::move(decoration))
    , m_maxLength(maxLength)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_box = new SupportFieldBox(m_decoration, this);
    auto *texts = new QVBoxLayout(m_box);
    texts->setContentsMargins(14, 8, 8, 8);
    texts->setSpacing(2);
    m_label = new QLabel(m_decoration.label, m_box);
    m_label->setTextFormat(Qt::PlainText);
    m_edit = new QPlainTextEdit(m_box);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setTabChangesFocus(true);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
    m_edit->viewport()->setAutoFillBackground(false);
    m_edit->setAccessibleName(m_decoration.label);
    if (m_decoration.hint)
        m_edit->setPlaceholderText(*m_decoration.hint);
    // The inner edit's focus and resize events do not reach this widget's own event(), so they are
    // picked up in eventFilter().
    m_edit->installEventFilter(this);
    m_box->setEditor(m_edit);
    texts->addWidget(m_label);
    texts->addWidget(m_edit);
    column->addWidget(m_box);

    auto *under = new QHBoxLayout;
    under->setContentsMargins(14, 0, 4, 0);
    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("report-message-error"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("report-message-counter"));
    m_counter->setTextFormat(Qt::PlainText);
    under->addWidget(m_errorLabel, 1);
    under->addStretch(0);
    under->addWidget(m_counter, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(under);

    connect(m_edit->document(), &QTextDocument::contentsChange, this, &ReportMessageField::_onContentsChange);
    connect(m_edit->document(), &QTextDocument::blockCountChanged, this, [this] { _fitHeight(); });
    _restyle();
    // Fills the counter for the empty field. With an added count of 0 the cutting branch is
    // skipped.
    _onContentsChange(0, 0, 0);
}

QString ReportMessageField::text() const
{
    return m_edit->toPlainText();
}

void ReportMessageField::setErrorText(std::optional<QString> error)
{
    // Stored before _restyle(), which reads m_error to choose the label's look.
    m_error = std::move(error);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    _restyle();
}

void ReportMessageField::_onContentsChange(int position, int, int added)
{
    // The cut below edits the same document; while the flag is set such a change returns here, so
    // it is neither cut again nor announced as an edit of its own.
    if (m_clipping)
        return;
    // Input stops at the limit: whatever the last edit put beyond it is taken
    // back at the place it went in, so typing, pasting and dropping all stop.
    // The first insertion into an empty document reports its closing block
    // separator too, so the edit's end is held inside the document.
    QTextDocument *document = m_edit->document();
    // characterCount() includes the closing block separator: an empty document reports 1, which
    // gives length 0.
    const int length = int(document->characterCount() - 1);
    const int excess = length - m_maxLength;
    if (excess > 0 && added > 0) {
        const int end = std::min(position + added, length);
        // With a limit of 2000, pasting 5 characters at 100 into 1998 gives length 2003, excess 3,
        // end 105 and start 102: the first two pasted characters stay and older text is untouched.
        // The start never goes below the insertion's own position, except by one unit to keep a
        // surrogate pair whole; the text may then end at 1999.
        int start = std::max(end - excess, std::min(position, end));
        // Never leave half of a surrogate pair behind.
        if (start > 0 && document->characterAt(start).isLowSurrogate()
            && document->characterAt(start - 1).isHighSurrogate())
            --start;
        m_clipping = true;
        QTextCursor cursor(document);
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_clipping = false;
        // The caret lands right after the part of the insertion that was kept.
        QTextCursor caret = m_edit->textCursor();
        caret.setPosition(start);
        m_edit->setTextCursor(caret);
    }
    // Counted again because the cut may have made `length` stale. These are UTF-16 units, so a
    // character stored as a surrogate pair counts as two.
    const int shown = int(document->characterCount() - 1);
    m_counter->setText(QStringLiteral("%1/%2").arg(shown).arg(m_maxLength));
    _fitHeight();
    Q_EMIT textEdited();
}

// Adds up the wrapped lines of all blocks, counting a block that has no lines laid out yet as one.
// With a line spacing of 20, a document margin of 4 and no contents margins, 7 lines give 7 * 20 +
// 8 = 148, while 2 lines are raised to 5 and give 108.
void ReportMessageField::_fitHeight()
{
    const QFontMetrics metrics(m_edit->font());
    int lines = 0;
    for (QTextBlock block = m_edit->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, minimumLines, maximumLines);
    const int margins = int(m_edit->document()->documentMargin() * 2) + m_edit->contentsMargins().top()
        + m_edit->contentsMargins().bottom();
    m_edit->setFixedHeight(lines * metrics.lineSpacing() + margins);
}

bool ReportMessageField::event(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        _restyle();
    return QWidget::event(event);
}

bool ReportMessageField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _restyle();
    // The height set by _fitHeight() comes back here as a resize; an unchanged line count gives
    // the same height again, which ends the round.
    if (watched == m_edit && event->type() == QEvent::Resize)
        _fitHeight();
    return QWidget::eventFilter(watched, event);
}

void ReportMessageField::_restyle()
{
    const AppSemanticTypography text = appText(this);
    styleSupportFieldLabel(m_label, text, m_error.has_value(), m_edit->hasFocus());
    styleSupportFieldText(m_edit, text.body());
    styleSupportFieldCaption(m_errorLabel, text, tokens::error);
    styleSupportFieldCaption(m_counter, text, tokens::muted);
    _fitHeight();
    m_box->update();
}

} // namespace norvash
