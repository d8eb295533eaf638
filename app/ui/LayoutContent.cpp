#include "ui/LayoutContent.h"

#include <QBoxLayout>
#include <QLayout>
#include <QWidget>

namespace norvash {

void replaceLayoutContent(QWidget *holder, QWidget *content)
{
    QLayout *layout = holder->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
    if (content)
        layout->addWidget(content);
}

void replaceLayoutWidget(QBoxLayout *layout, QPointer<QWidget> &current, QWidget *next)
{
    if (current) {
        layout->removeWidget(current);
        current->hide();
        current->deleteLater();
    }
    current = next;
    layout->addWidget(next, 1);
}

} // namespace norvash
