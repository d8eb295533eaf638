#include "mobile/record/StreamedTextField.h"

#include <QTextCursor>
#include <QTextDocument>

namespace norvash::mobile {

StreamedTextField::StreamedTextField(const QString &text, QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("streamed-text-field"));
    setTabChangesFocus(true);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setPlainText(text);
    _caretToEnd();
}

void StreamedTextField::setStreamedText(const QString &text)
{
    // Reading the document back costs a pass over all of it, so a piece is
    // compared with the text last put in, as long as nobody typed since.
    if (m_lastRevision != document()->revision()) {
        m_last = toPlainText();
        m_lastRevision = document()->revision();
    }
    if (text == m_last) {
        _caretToEnd();
        return;
    }
    if (text.size() > m_last.size() && QStringView(text).startsWith(m_last)) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(m_last.size()));
        _remember(text);
        _caretToEnd();
        return;
    }
    ++m_fullReplaces;
    setWholeText(text);
}

void StreamedTextField::setWholeText(const QString &text)
{
    setPlainText(text);
    _remember(text);
    _caretToEnd();
}

void StreamedTextField::_remember(const QString &text)
{
    m_last = text;
    m_lastRevision = document()->revision();
}

void StreamedTextField::_caretToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

} // namespace norvash::mobile
