/*
 * Swaps widgets in a layout while keeping the keyboard focus in place. Both replace functions hand
 * over the focus before hiding the old widget, because Qt moves the focus along when a focused
 * widget is hidden.
 */
#include "ui/LayoutContent.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLayout>
#include <QWidget>

namespace norvash {

void keepFocusIn(QWidget *keeper, QWidget *leaving)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !leaving || (focus != leaving && !leaving->isAncestorOf(focus)))
        return;
    // A keeper that is not visible could not take the focus now, so the focus is dropped instead.
    if (keeper && keeper->isVisible())
        keeper->setFocus(Qt::OtherFocusReason);
    else
        focus->clearFocus();
}

void replaceLayoutContent(QWidget *holder, QWidget *content)
{
    QLayout *layout = holder->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            keepFocusIn(holder, old);
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt gives up ownership of the item; deleting it leaves its widget alone.
        delete item;
    }
    if (content)
        layout->addWidget(content);
}

void replaceLayoutWidget(QBoxLayout *layout, QPointer<QWidget> &current, QWidget *next)
{
    if (current) {
        layout->removeWidget(current);
        keepFocusIn(layout->parentWidget(), current);
        current->hide();
        current->deleteLater();
    }
    current = next;
    layout->addWidget(next, 1);
}

} // namespace norvash
