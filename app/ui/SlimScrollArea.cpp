/*
 * Gives scroll areas a thin vertical bar through a style sheet, and builds a ready frameless area
 * around a content widget.
 */
#include "ui/SlimScrollArea.h"

#include <QScrollArea>

namespace norvash {

void useSlimScrollBar(QAbstractScrollArea *area)
{
    // Replaces any style sheet the area had before.
    area->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        " QScrollBar:vertical { width: 6px; background: transparent; margin: 2px 2px 2px 0; }"
        " QScrollBar::handle:vertical { background: rgba(112, 115, 124, 0.3); border-radius: 2px; min-height: 24px; }"
        " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

QScrollArea *slimScrollArea(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimScrollBar(scroll);
    // The scroll area takes ownership of the content, but has no parent itself: the caller must
    // place it or delete it.
    scroll->setWidget(content);
    return scroll;
}

} // namespace norvash
