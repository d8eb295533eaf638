#pragma once

class QScrollArea;
class QWidget;

namespace norvash {

// A frameless vertical scroll area in the kit's look: no background of its own
// and a slim rounded handle without arrow buttons. `content` fills its width.
QScrollArea *slimScrollArea(QWidget *content);

} // namespace norvash
