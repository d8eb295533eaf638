#include "ui/LayoutContent.h"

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

} // namespace norvash
