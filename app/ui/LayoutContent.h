#pragma once

class QWidget;

namespace norvash {

// Puts `content` (none: nothing) in `holder`'s layout in place of what it
// held. The old widgets leave the tree at once and are deleted later: one of
// their buttons may be sending the click that led here.
void replaceLayoutContent(QWidget *holder, QWidget *content);

} // namespace norvash
