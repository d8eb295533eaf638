#pragma once

class QWidget;

namespace norvash {

// Focus rings follow how the teacher works: a key press shows them, a pointer
// press hides them again, so a click leaves no outline while keyboard focus
// keeps its ring. Starts in keyboard mode. The focused widget carries the
// dynamic property "keyboardFocus" for style sheets
// (`QToolButton[keyboardFocus="true"]`).
void installFocusHighlight();

// True when the widget has the focus and rings are shown.
bool showsFocusRing(const QWidget *widget);

} // namespace norvash
