#pragma once

class QWidget;

namespace norvash {

// Where a widget hosted away from the widget that opened it came from. A
// dialog lives on its window's overlay, a sibling of the page that opened
// it, so what the page finds among its parents (the signed-in session, the
// root) the dialog finds only through its opener. Look-ups that walk up
// from a widget take `above` instead of the parent widget.
class WidgetOpener final {
public:
    WidgetOpener() = delete;

    // Records `opener` as where `hosted` was opened from; a later call
    // replaces it. Neither owns the other.
    static void set(QWidget *hosted, QWidget *opener);

    // The opener of `widget` while it lives, or null.
    static QWidget *of(const QWidget *widget);

    // The next widget to look at above `widget`: its opener while that
    // lives, else its parent widget (for a window, the widget it was made
    // for).
    static QWidget *above(const QWidget *widget);
};

} // namespace norvash
