/*
 * Wraps a text field and handles Meta+A for it through event filters on the widgets involved. The
 * constructor puts the filter on the child, its descendants and the field, and eventFilter extends
 * it to widgets added later. A matching key press ends in _selectAll, which acts on the field
 * whichever watched widget received the key.
 */
#include "shared/widgets/MacSelectAllShortcut.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

namespace norvash {

MacSelectAllShortcut::MacSelectAllShortcut(QWidget *field, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_field(field)
    , m_child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) {
        layout->addWidget(child);
        _watch(child);
        // A filter sees only events sent to the object it is installed on, so nested widgets each
        // need their own.
        for (QWidget *inner : child->findChildren<QWidget *>())
            _watch(inner);
    }
    if (field && field != child)
        _watch(field);
}

MacSelectAllShortcut::MacSelectAllShortcut(QWidget *field, QWidget *parent)
    : MacSelectAllShortcut(field, field, parent)
{
}

bool MacSelectAllShortcut::isSelectAll(const QKeyEvent *event)
{
    // Masking drops other flags such as the keypad one, while Meta+Shift+A leaves two bits set and
    // does not match.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    return event->key() == Qt::Key_A && held == Qt::MetaModifier;
}

void MacSelectAllShortcut::_watch(QObject *object)
{
    // A field inside the child passes here twice; removing first leaves a single entry.
    object->removeEventFilter(this);
    object->installEventFilter(this);
}

bool MacSelectAllShortcut::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ChildAdded) {
        // Widgets added to the field later (a completer's popup stays out:
        // it is a window of its own and keeps its keys).
        if (auto *added = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()); added && !added->isWindow())
            _watch(added);
    } else if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (isSelectAll(key)) {
            // Claim the combination so no application shortcut takes it.
            key->accept();
            // One press can arrive as ShortcutOverride and then as KeyPress; selecting only on the
            // latter does it once.
            if (type == QEvent::KeyPress)
                _selectAll();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MacSelectAllShortcut::_selectAll()
{
    // If the field has been destroyed, the QPointer is null, all casts fail and nothing happens.
    if (auto *line = qobject_cast<QLineEdit *>(m_field)) {
        line->setSelection(0, int(line->text().size()));
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(m_field)) {
        plain->selectAll();
    } else if (auto *rich = qobject_cast<QTextEdit *>(m_field)) {
        rich->selectAll();
    }
}

} // namespace norvash
