#pragma once

#include <QPointer>

class QBoxLayout;
class QWidget;

namespace norvash {

// Puts `content` (none: nothing) in `holder`'s layout in place of what it
// held. The old widgets leave the tree at once and are deleted later: one of
// their buttons may be sending the click that led here.
void replaceLayoutContent(QWidget *holder, QWidget *content);

// Puts `next` at the end of `layout` (stretch 1) in place of `current`, which
// then points at it. The old widget leaves the layout and the screen at once
// and is deleted once the current event is over.
void replaceLayoutWidget(QBoxLayout *layout, QPointer<QWidget> &current, QWidget *next);

// Called before `leaving` is hidden: a keyboard focus inside it goes to
// `keeper`, which stays in place. Left alone, the focus would move on to the
// next control of the window and a scroll area around it would scroll there,
// so a page redrawn after a button press jumped away from where the teacher was.
void keepFocusIn(QWidget *keeper, QWidget *leaving);

} // namespace norvash
