#pragma once

#include "shared/support/SupportFieldDecoration.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;

namespace norvash {

// A multi-line support field: the decoration's outlined box holding the label
// and the text, 5 lines high at first and growing to 10, with a character
// counter and an error text under it. Input stops at the maximum length.
class ReportMessageField final : public QWidget {
    Q_OBJECT
public:
    ReportMessageField(SupportFieldDecoration decoration, int maxLength, QWidget *parent = nullptr);

    QPlainTextEdit *textEdit() const { return m_edit; }
    QString text() const;
    int maxLength() const { return m_maxLength; }
    QLabel *counterLabel() const { return m_counter; }
    QLabel *errorLabel() const { return m_errorLabel; }
    std::optional<QString> errorText() const { return m_error; }
    void setErrorText(std::optional<QString> error);

Q_SIGNALS:
    void textEdited();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _onContentsChange(int position, int removed, int added);
    void _fitHeight();
    void _restyle();

    SupportFieldDecoration m_decoration;
    int m_maxLength;
    SupportFieldBox *m_box = nullptr;
    QLabel *m_label = nullptr;
    QPlainTextEdit *m_edit = nullptr;
    QLabel *m_counter = nullptr;
    QLabel *m_errorLabel = nullptr;
    std::optional<QString> m_error;
    bool m_clipping = false;
};

} // namespace norvash
