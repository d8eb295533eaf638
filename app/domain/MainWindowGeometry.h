#pragma once

#include <QRect>

namespace norvash {

// A monitor's work area in device pixels, right and bottom exclusive (as the
// system reports it).
struct WorkArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where the main window opens, in logical units of 96 dots per inch: the work
// area scaled by dpi / 96 (its origin rounded, its size cut down), less a
// margin of 24, the width held between 760 and 1280 and the height between
// 440 and 800, centred on the work area with division toward zero, so a
// window larger than the work area gets a negative offset. A dpi of 0 or
// less counts as 96.
QRect mainWindowGeometry(const WorkArea &workArea, double dpi);

} // namespace norvash
