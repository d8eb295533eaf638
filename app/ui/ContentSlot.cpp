/*
 * Swaps one widget of a box layout for another and keeps the caller's pointer in step; a null next
 * leaves the slot empty and the pointer null.
 */
#include "ui/ContentSlot.h"

#include "ui/LayoutContent.h"

#include <QBoxLayout>
#include <QWidget>

namespace norvash {

void replaceContent(QBoxLayout &layout, QWidget *&current, QWidget *next)
{
    if (current) {
        layout.removeWidget(current);
        keepFocusIn(layout.parentWidget(), current);
        current->hide();
        current->setParent(nullptr);
        current->deleteLater();
        current = nullptr;
    }
    if (next) {
        current = next;
        layout.addWidget(next);
        next->show();
    }
}

} // namespace norvash
