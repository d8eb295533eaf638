#pragma once

#include <qcoro/qcorotask.h>

class QWidget;

namespace norvash {

// Where a screen pushes a page over itself: the shell's content column on the
// desktop. A widget finds the navigator among its parents.
class PageNavigator {
public:
    virtual ~PageNavigator() = default;

    // Shows the page on top and takes it over; completes when popPage takes
    // it off again (or the navigator drops it).
    virtual QCoro::Task<> pushPage(QWidget *page) = 0;
    // Takes a pushed page off and deletes it later; other pages are left alone.
    virtual void popPage(QWidget *page) = 0;

    // The nearest navigator at or above the widget, or null.
    static PageNavigator *of(const QWidget *widget);
};

} // namespace norvash
