#pragma once

#include "ui/Typography.h"

#include <QRgb>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace norvash {

// The look of a support page's text field: an outlined white box.
struct SupportFieldDecoration {
    QString label;
    std::optional<QString> hint;
    int radius = 12;
    QRgb fill = 0xFFFFFFFF;
    double borderWidth = 1.0;
    QRgb borderColor = 0x2970737C;
    double focusedBorderWidth = 1.4;
    QRgb focusedBorderColor = 0xFF292D37;
};

SupportFieldDecoration supportFieldDecoration(const QString &label, std::optional<QString> hint = std::nullopt);

// The decoration's box: filled and outlined, with the focused border while
// its editor has the focus.
class SupportFieldBox final : public QWidget {
public:
    SupportFieldBox(const SupportFieldDecoration &decoration, QWidget *parent);
    void setEditor(QWidget *editor) { m_editor = editor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SupportFieldDecoration m_decoration;
    QWidget *m_editor = nullptr;
};

// The field's label in caption type: the error colour with an error, the
// primary colour while focused, else muted.
void styleSupportFieldLabel(QLabel *label, const AppSemanticTypography &text, bool hasError, bool focused);
// A caption under the box (an error text, a counter) in `color`.
void styleSupportFieldCaption(QLabel *caption, const AppSemanticTypography &text, QRgb color);
// The typed text in `style`.
void styleSupportFieldText(QWidget *editor, const TextStyle &style);

// A single-line field drawn with a SupportFieldDecoration: the label above
// the text inside the box, an optional trailing control and an error text
// under the box.
class SupportTextField final : public QWidget {
    Q_OBJECT
public:
    explicit SupportTextField(SupportFieldDecoration decoration, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    const SupportFieldDecoration &decoration() const { return m_decoration; }
    // Placed at the right end of the box.
    void setTrailing(QWidget *trailing);
    void setErrorText(std::optional<QString> error);
    std::optional<QString> errorText() const { return m_error; }
    QLabel *errorLabel() const { return m_errorLabel; }
    // The style of the typed text (body by default).
    void setTextRole(TextRole role);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _restyle();

    SupportFieldDecoration m_decoration;
    TextRole m_role = TextRole::body;
    SupportFieldBox *m_box = nullptr;
    QLabel *m_label = nullptr;
    QLineEdit *m_edit = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_trailing = nullptr;
    std::optional<QString> m_error;
};

} // namespace norvash
