/*
 * Declares a dialog card with its buttons and form fields, and coroutines that show such a card
 * and hand back its answer. A callback builds the card once the ModalOverlay exists, and the
 * answer travels back as std::any, which showDsDialog unpacks to the caller's type. DSSelectField
 * joins both halves: a press on its inner field opens a select dialog, and a coroutine passes the
 * chosen value to the owner's callback. The templates are defined in full because the including
 * code instantiates them.
 */
#pragma once

#include "core/Async.h"
#include "ui/DPickers.h"
#include "ui/DialogHost.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <optional>
#include <utility>

// Forward declarations are enough while this header only holds pointers to these classes; an
// inline method that calls into one would need its full header.
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace norvash {

class ActionWrap;
class ElidedText;
class KoreanWordText;

// The lighter dialog kit of the screens both editions share.

enum class DsDialogSize { mobile, small, medium, large, xlarge };
struct DsDialogDims {
    int maxWidth;
    int radius;
    int padding;
};
DsDialogDims _dimensions(DsDialogSize size);

enum class DsDialogActionKind { primary, assistive, destructive };
struct DsActionColors {
    QRgb fill;
    QRgb text;
    int weight;
};
// The look of an action of a kind; disabled actions share one look.
DsActionColors dsActionColors(DsDialogActionKind kind, bool enabled);

class DsDialogAction final : public QPushButton {
    Q_OBJECT
public:
    DsDialogAction(const QString &label, std::function<void()> onPressed,
                   DsDialogActionKind kind = DsDialogActionKind::primary, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DsDialogActionKind m_kind;
};

// A card that sizes itself to its content up to the size's maximum width;
// with actions it takes the whole allowed width.
class DsDialog final : public QWidget {
    Q_OBJECT
public:
    DsDialog(std::optional<QString> title, QWidget *body, QList<QWidget *> actions,
             DsDialogSize size = DsDialogSize::medium, QWidget *parent = nullptr);
    // A plain-text body in the body style.
    DsDialog(std::optional<QString> title, const QString &text, QList<QWidget *> actions,
             DsDialogSize size = DsDialogSize::medium, QWidget *parent = nullptr);

    DsDialogDims dims() const { return m_dims; }
    int widthFor(int room) const;
    QWidget *body() const { return m_body; }
    // Told from the button area alone: m_wrap stays null on a card without actions.
    bool hasActions() const { return m_wrap != nullptr; }

    // Makes Qt layouts ask heightForWidth(), since the height of wrapped text depends on the width
    // it is given.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void _place();
    int _bodyHeight(int inner) const;

    DsDialogDims m_dims;
    KoreanWordText *m_title = nullptr;
    QWidget *m_body = nullptr;
    QScrollArea *m_scroll = nullptr;
    ActionWrap *m_wrap = nullptr;
};

// Opens a DsDialog (or any card) built for the dialog; a barrier tap or
// Escape closes it without a result when `barrierDismissible`.
QCoro::Task<std::optional<std::any>> showDsDialogAny(QWidget *context, std::function<QWidget *(ModalOverlay &)> build,
                                                     bool barrierDismissible = true);
template<typename T>
QCoro::Task<std::optional<T>> showDsDialog(QWidget *context, std::function<QWidget *(ModalOverlay &)> build,
                                           bool barrierDismissible = true)
{
    auto task = showDsDialogAny(context, std::move(build), barrierDismissible);
    std::optional<std::any> result = co_await std::move(task);
    // Two cases mean "no answer": the dialog closed without a result, or it closed with an empty
    // std::any.
    if (!result || !result->has_value())
        co_return std::nullopt;
    // The pointer form of any_cast gives null on another type instead of throwing. The match is
    // exact, without conversions: a dialog closed with an int 5 gives nothing to a caller asking
    // for long. The card must therefore close with precisely T.
    if (const T *value = std::any_cast<T>(&*result))
        co_return *value;
    // A result of another type ends here too, so the caller cannot tell it from a dismissal.
    co_return std::nullopt;
}

// True only when the confirm action was pressed.
QCoro::Task<bool> showDsConfirmation(QWidget *context, QString confirmLabel, QString message, QString title,
                                     QString cancelLabel = QStringLiteral("취소"), bool destructive = false);

// A label over a field.
class DsFieldShell final : public QWidget {
    Q_OBJECT
public:
    DsFieldShell(const QString &label, QWidget *field, QWidget *parent = nullptr);
};

// A field that shows a value and opens something on a press.
class DsDialogField final : public QWidget {
    Q_OBJECT
public:
    DsDialogField(const QString &label, const QString &value, std::function<void()> onPressed,
                  bool placeholder = false, QWidget *parent = nullptr);
    QAbstractButton *box() const;
    QRgb valueColor() const;

private:
    // Incomplete in this header, so box() cannot be defined inline: turning a Box pointer into a
    // QAbstractButton pointer needs the full class.
    class Box;
    Box *m_box = nullptr;
};

struct DsTextFieldOptions {
    QString objectName;
    std::optional<QString> hint;
    bool autofocus = false;
    bool obscure = false;
    // Three states: unset is distinct from an explicit true or false.
    std::optional<bool> enabled;
    std::optional<int> minLines;
    int maxLines = 1;
    std::optional<int> maxLength;
    std::function<void(const QString &)> onChanged;
    std::function<void(const QString &)> onSubmitted;
};

class DsTextField final : public QWidget {
    Q_OBJECT
public:
    DsTextField(const QString &label, const QString &text = QString(), DsTextFieldOptions options = {},
                QWidget *parent = nullptr);
    // Decided by which editor exists. When this is false lineEdit() returns null, so check it
    // before using the pointer.
    bool isSingleLine() const { return m_line != nullptr; }
    QLineEdit *lineEdit() const { return m_line; }
    QPlainTextEdit *textEdit() const { return m_multi; }
    QString text() const;

private:
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_multi = nullptr;
};

// A check box with a title (and subtitle) that toggles on a press anywhere on the row.
class DsCheckRow final : public QWidget {
    Q_OBJECT
public:
    DsCheckRow(bool value, QWidget *title, QWidget *subtitle = nullptr, std::function<void(bool)> onChanged = {},
               QWidget *parent = nullptr);
    DsCheckRow(bool value, const QString &title, const QString &subtitle = QString(),
               std::function<void(bool)> onChanged = {}, QWidget *parent = nullptr);
    bool value() const { return m_value; }
    void setValue(bool value);
    QWidget *box() const;
    // Accessibility code calls this by its name through the meta-object system, so renaming it or
    // dropping Q_INVOKABLE still compiles but breaks the press at run time.
    Q_INVOKABLE void accessiblePress();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    class Box;
    void _sync();
    bool m_value;
    std::function<void(bool)> m_onChanged;
    Box *m_box = nullptr;
    bool m_down = false;
};

// One option's value boxed, so a chosen option whose value is none differs
// from a dialog closed without a choice.
template<typename T>
struct _SelectValue {
    // Position in the option list; -1 belongs to no option.
    int index = -1;
    std::optional<T> value;
    // Compares positions only, so options 1 and 2 stay distinct even when both carry the same
    // value.
    bool operator==(const _SelectValue &other) const { return index == other.index; }
};

// A form field showing the chosen option of a list; a press opens the select dialog.
template<typename T>
class DSSelectField final : public QWidget {
public:
    using Option = std::pair<std::optional<T>, QString>;

    // The value and the text are fixed here: a later choice only reaches onChanged and changes
    // nothing in this widget. The owner has to build a new field with the new value to show it.
    DSSelectField(std::optional<T> value, QString label, QList<Option> options,
                  std::function<void(std::optional<T>)> onChanged, bool enabled = true, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_value(std::move(value))
        , m_label(std::move(label))
        , m_options(std::move(options))
        , m_onChanged(std::move(onChanged))
        , m_enabled(enabled)
    {
        setObjectName(QStringLiteral("ds-select-field"));
        QString shown;
        // The first match wins. An empty value matches an option whose own value is empty, and
        // without a match the text stays empty.
        for (const Option &option : m_options)
            if (option.first == m_value) {
                shown = option.second;
                break;
            }
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        QPointer<QWidget> self(this);
        // A disabled field hands over an empty function. The callback captures `this` raw, so it
        // checks the QPointer before touching members. The field counts as a placeholder when no
        // value is set, even if an option labels that case, or when the value is not listed: 7
        // among options 1 and 2 leaves the text empty.
        m_field = new DsDialogField(m_label, shown, m_enabled ? std::function<void()>([this, self] {
                                        if (self)
                                            _pick();
                                    })
                                                            : std::function<void()>(),
                                    !m_value.has_value() || shown.isEmpty(), this);
        layout->addWidget(m_field);
    }

    DsDialogField *field() const { return m_field; }

    // Pairs each option with its index before asking, so the answer names one option even among
    // equal values.
    void _pick()
    {
        QList<std::pair<_SelectValue<T>, QString>> boxed;
        std::optional<_SelectValue<T>> current;
        for (int i = 0; i < m_options.size(); ++i) {
            _SelectValue<T> wrapper{i, m_options[i].first};
            // Keeps the first match, the same option the constructor shows: for values 3, 5, 5 and
            // a current 5, index 1 is preselected.
            if (!current && m_options[i].first == m_value)
                current = wrapper;
            boxed.append({wrapper, m_options[i].second});
        }
        // The callback is passed as a copy, so it does not depend on this field still existing
        // when the dialog closes.
        launchPick(showDSelect<_SelectValue<T>>(this, current, boxed, m_label), m_onChanged);
    }

private:
    // Static with by-value parameters: the coroutine frame owns all it needs across the wait and
    // never reaches back into the widget.
    static QCoro::Task<> launchPickTask(QCoro::Task<std::optional<_SelectValue<T>>> task,
                                        std::function<void(std::optional<T>)> onChanged)
    {
        const std::optional<_SelectValue<T>> chosen = co_await std::move(task);
        // An empty `chosen` is a dialog closed without a choice and reports nothing. A chosen
        // option whose value is empty does report, as nullopt. Choosing the current option again
        // also calls back, since nothing is compared.
        if (chosen && onChanged)
            onChanged(chosen->value);
    }
    static void launchPick(QCoro::Task<std::optional<_SelectValue<T>>> task,
                           std::function<void(std::optional<T>)> onChanged)
    {
        launchDetached(launchPickTask(std::move(task), std::move(onChanged)), QStringLiteral("select field"));
    }

    std::optional<T> m_value;
    QString m_label;
    QList<Option> m_options;
    // moc does not support Q_OBJECT in class templates, so a choice is reported through this
    // function and not a signal.
    std::function<void(std::optional<T>)> m_onChanged;
    // Read by the constructor to decide on the press callback; _pick() does not consult it.
    bool m_enabled;
    DsDialogField *m_field = nullptr;
};

} // namespace norvash
