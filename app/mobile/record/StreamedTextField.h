#pragma once

#include <QPlainTextEdit>

namespace norvash::mobile {

// A plain-text editor that an AI draft streams into. Each piece hands over
// the whole text so far: when it extends what the field holds, only the new
// tail is inserted; anything else replaces the text. Either way the caret
// ends at the end. Never rich text: a draft that looks like HTML shows its
// tags.
class StreamedTextField final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamedTextField)

public:
    explicit StreamedTextField(const QString &text = QString(), QWidget *parent = nullptr);

    QString text() const { return toPlainText(); }
    void setStreamedText(const QString &text);
    // Replaces the text and puts the caret at the end.
    void setWholeText(const QString &text);

    // How often setStreamedText() had to replace the whole text.
    int fullReplaceCount() const { return m_fullReplaces; }

private:
    void _caretToEnd();
    void _remember(const QString &text);

    // The text last put in, while the document has not changed since.
    QString m_last;
    int m_lastRevision = -1;
    int m_fullReplaces = 0;
};

} // namespace norvash::mobile
