#pragma once

#include <QPointer>
#include <QWidget>

namespace norvash {

// Adds Command+A (Qt's Meta modifier on Apple keyboards; no Control, Shift
// or Alt; repeats included) to a text field: while focus is inside the
// child, it selects the whole text of the field. The field is a QLineEdit,
// QPlainTextEdit or QTextEdit, usually the child itself.
class MacSelectAllShortcut final : public QWidget {
    Q_OBJECT
public:
    MacSelectAllShortcut(QWidget *field, QWidget *child, QWidget *parent = nullptr);
    // The field is the child.
    explicit MacSelectAllShortcut(QWidget *field, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }

    // Whether the key event is the shortcut.
    static bool isSelectAll(const QKeyEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _watch(QObject *object);
    void _selectAll();

    QPointer<QWidget> m_field;
    QPointer<QWidget> m_child;
};

} // namespace norvash
