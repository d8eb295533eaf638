#pragma once

class QAbstractScrollArea;
class QScrollArea;
class QWidget;

namespace norvash {

// The kit's look for a vertical scroll area: no background of its own and a
// slim rounded handle without arrow buttons.
void useSlimScrollBar(QAbstractScrollArea *area);
// A frameless vertical scroll area in that look; `content` fills its width.
QScrollArea *slimScrollArea(QWidget *content);

} // namespace norvash
