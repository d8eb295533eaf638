/*
 * Builds one labelled line edit with an error text beneath it, and holds the layout helper that
 * the sign-in and sign-up forms call after changing what they show. The constructor applies
 * keyboard hints, echo mode and validation once, from the kind; the setters change only texts and
 * the error state. After construction setError is the one place that touches the error text, the
 * edit's "error" property and the layouts, so the three stay in step.
 */
#include "desktop/DesktopAuthField.h"

#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

namespace norvash {

DesktopAuthField::DesktopAuthField(const QString &label, const QString &key, Kind kind, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_label = new KoreanWordText(label, TextRole::controlLabel, this);
    m_label->setWeightOverride(600);
    m_label->setObjectName(key + QStringLiteral("-label"));
    column->addWidget(m_label);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(key);
    m_edit->setMinimumHeight(48);
    m_edit->setAccessibleName(label);
    switch (kind) {
    case Kind::text:
        break;
    case Kind::email:
        m_edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
        break;
    case Kind::password:
        m_edit->setEchoMode(QLineEdit::Password);
        m_edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                    | Qt::ImhNoAutoUppercase);
        break;
    case Kind::code:
        // ASCII digits only: \d would also let other scripts' digits in.
        m_edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_edit));
        // The pattern starts at zero digits so that an empty or half-typed code remains editable;
        // the form checks for a full six on submit. The limit cuts a longer paste to six
        // characters before the validator judges it.
        m_edit->setMaxLength(6);
        m_edit->setInputMethodHints(Qt::ImhDigitsOnly);
        break;
    }
    // A locked field (the sign-up address once its code was sent) looks locked.
    const auto rgba = [](QRgb argb) {
        // Style sheets take the alpha as 0 to 255, just as qAlpha gives it, so an opaque colour
        // ends in 255.
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(argb)).arg(qGreen(argb)).arg(qBlue(argb)).arg(qAlpha(argb));
    };
    m_edit->setStyleSheet(QStringLiteral("QLineEdit:disabled { background: %1; color: %2; }")
                              .arg(rgba(tokens::disabledFill), rgba(tokens::muted)));
    column->addWidget(m_edit);

    m_errorText = new KoreanWordText(QString(), TextRole::caption, this);
    m_errorText->setObjectName(key + QStringLiteral("-error"));
    m_errorText->setColorOverride(tokens::error);
    m_errorText->hide();
    column->addWidget(m_errorText);
}

QString DesktopAuthField::text() const
{
    return m_edit->text();
}

void DesktopAuthField::setText(const QString &text)
{
    m_edit->setText(text);
}

void DesktopAuthField::setLabel(const QString &label)
{
    m_label->setText(label);
    m_edit->setAccessibleName(label);
}

QString DesktopAuthField::label() const
{
    return m_label->text();
}

// An unchanged value returns early and saves the re-polish and layout pass. What counts is whether
// a message is set: a set but empty string still shows the row and marks the edit.
void DesktopAuthField::setError(const std::optional<QString> &error)
{
    if (error == m_error)
        return;
    m_error = error;
    m_errorText->setText(error.value_or(QString()));
    m_errorText->setVisible(error.has_value());
    m_edit->setProperty("error", error.has_value());
    // The style sheet reads the property only when the widget is polished again.
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
    relayoutNow(this);
}

void relayoutNow(QWidget *root)
{
    if (!root)
        return;
    // The search goes through all levels but leaves out root itself, which is why the upward loop
    // starts at root.
    const auto below = root->findChildren<QWidget *>();
    for (QWidget *widget : below) {
        widget->updateGeometry();
        if (widget->layout())
            widget->layout()->invalidate();
    }
    for (QWidget *widget = root; widget; widget = widget->parentWidget()) {
        widget->updateGeometry();
        if (widget->layout())
            widget->layout()->invalidate();
        // A window's size is not managed by its parent's layout, so the climb ends there.
        if (widget->isWindow())
            break;
    }
}

} // namespace norvash
