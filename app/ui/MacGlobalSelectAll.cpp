/*
 * Holds one page in a layout without margins, so it fills the wrapper; a null child leaves it
 * empty.
 */
#include "ui/MacGlobalSelectAll.h"

#include <QVBoxLayout>

namespace norvash {

MacGlobalSelectAll::MacGlobalSelectAll(QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}

} // namespace norvash
