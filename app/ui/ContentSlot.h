#pragma once

class QBoxLayout;
class QWidget;

namespace norvash {

// Puts `next` (or nothing) in the place of `current` at the end of `layout`.
// The old content leaves the widget tree at once but is deleted later, since
// a button of it may be the one whose press led here. The new one is shown at
// once rather than on the layout's queued show, so its buttons are there when
// the caller returns.
void replaceContent(QBoxLayout &layout, QWidget *&current, QWidget *next);

} // namespace norvash
