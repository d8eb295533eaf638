/*
 * Builds a labelled single-line text field from a painted box, a borderless line edit and an error
 * label below. The decoration supplies the box's colours and borders, while fonts and text colours
 * come from appText(). Setters and focus changes end in _restyle(), which reapplies these styles
 * and repaints the box, since the box itself hears nothing of its editor's focus.
 */
#include "shared/support/SupportFieldDecoration.h"

#include "ui/Tokens.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace norvash {

SupportFieldDecoration supportFieldDecoration(const QString &label, std::optional<QString> hint)
{
    SupportFieldDecoration decoration;
    decoration.label = label;
    decoration.hint = std::move(hint);
    return decoration;
}

SupportFieldBox::SupportFieldBox(const SupportFieldDecoration &decoration, QWidget *parent)
    : QWidget(parent)
    , m_decoration(decoration)
{
}

void SupportFieldBox::paintEvent(QPaintEvent *)
{
    const SupportFieldDecoration &d = m_decoration;
    const bool focused = m_editor && m_editor->hasFocus();
    const double width = focused ? d.focusedBorderWidth : d.borderWidth;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens::color(focused ? d.focusedBorderColor : d.borderColor), width));
    painter.setBrush(tokens::color(d.fill));
    // A pen is centred on the path, so half its width would fall outside the widget and be cut
    // off. With the focused width of 1.4 the rectangle shrinks by 0.7 on each side.
    const double inset = width / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), d.radius, d.radius);
}

void styleSupportFieldLabel(QLabel *label, const AppSemanticTypography &text, bool hasError, bool focused)
{
    styleSupportFieldCaption(label, text, hasError ? tokens::error : focused ? tokens::primary : tokens::muted);
}

void styleSupportFieldCaption(QLabel *caption, const AppSemanticTypography &text, QRgb color)
{
    caption->setFont(text.caption().toFont());
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, tokens::color(color));
    caption->setPalette(palette);
}

void styleSupportFieldText(QWidget *editor, const TextStyle &style)
{
    editor->setFont(style.toFont());
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Text, tokens::color(style.color));
    editor->setPalette(palette);
}

SupportTextField::SupportTextField(SupportFieldDecoration decoration, QWidget *parent)
    : QWidget(parent)
    , m_decoration(std::move(decoration))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_box = new SupportFieldBox(m_decoration, this);
    auto *boxRow = new QHBoxLayout(m_box);
    boxRow->setContentsMargins(14, 8, 6, 8);
    boxRow->setSpacing(4);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_label = new QLabel(m_decoration.label, m_box);
    m_label->setTextFormat(Qt::PlainText);
    m_edit = new QLineEdit(m_box);
    m_edit->setFrame(false);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    m_edit->setAccessibleName(m_decoration.label);
    if (m_decoration.hint)
        m_edit->setPlaceholderText(*m_decoration.hint);
    // Focus events go to the line edit and not to this widget, so the filter is what lets
    // eventFilter() recolour the label and repaint the border.
    m_edit->installEventFilter(this);
    m_box->setEditor(m_edit);
    texts->addWidget(m_label);
    texts->addWidget(m_edit);
    boxRow->addLayout(texts, 1);
    column->addWidget(m_box);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(14, 0, 0, 0);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);
    _restyle();
}

void SupportTextField::setTrailing(QWidget *trailing)
{
    // The field disposes of the control it replaces, so a caller must not go on using it.
    // deleteLater() lets a handler of the old control that is still running finish first. Passing
    // null only removes the control.
    if (m_trailing)
        m_trailing->deleteLater();
    m_trailing = trailing;
    if (trailing) {
        trailing->setParent(m_box);
        static_cast<QHBoxLayout *>(m_box->layout())->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

void SupportTextField::setErrorText(std::optional<QString> error)
{
    m_error = std::move(error);
    // An empty string is still an error here: the label becomes visible without text and the
    // caption turns to the error colour. Only nullopt clears the error.
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    _restyle();
}

void SupportTextField::setTextRole(TextRole role)
{
    m_role = role;
    _restyle();
}

bool SupportTextField::event(QEvent *event)
{
    // appText(this) is asked again on these events because its answer may change with the parent,
    // style or font; the styles set in the constructor could be out of date by then.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        _restyle();
    return QWidget::event(event);
}

bool SupportTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _restyle();
    return QWidget::eventFilter(watched, event);
}

void SupportTextField::_restyle()
{
    const AppSemanticTypography text = appText(this);
    styleSupportFieldLabel(m_label, text, m_error.has_value(), m_edit->hasFocus());
    styleSupportFieldText(m_edit, text.style(m_role));
    styleSupportFieldCaption(m_errorLabel, text, tokens::error);
    m_box->setMinimumHeight(56);
    // The box looks up the editor's focus only while painting, so without this call the old border
    // would stay after a focus change.
    m_box->update();
}

} // namespace norvash
