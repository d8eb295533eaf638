/*
 * Computes a centred window rectangle in units of 1/96 inch from a work area given in device
 * pixels.
 */
#include "domain/MainWindowGeometry.h"

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

constexpr int kWorkAreaMargin = 24;
constexpr int kMinWindowWidth = 760;
constexpr int kMaxWindowWidth = 1280;
constexpr int kMinWindowHeight = 440;
constexpr int kMaxWindowHeight = 800;

} // namespace

QRect mainWindowGeometry(const WorkArea &workArea, double dpi)
{
    // A dpi of zero or less counts as 96, which also avoids dividing by zero.
    const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
    // std::lround rounds halves away from zero.
    const int left = static_cast<int>(std::lround(workArea.left / scale));
    const int top = static_cast<int>(std::lround(workArea.top / scale));
    const int workWidth = static_cast<int>(std::floor((workArea.right - workArea.left) / scale));
    const int workHeight = static_cast<int>(std::floor((workArea.bottom - workArea.top) / scale));

    // The minimum is applied last and wins over a small work area: a width of 700 gives 760, and x
    // lies 30 left of the area. A width of 1920 gives 1280 and an offset of 320.
    const int width = std::max(std::min(workWidth - kWorkAreaMargin, kMaxWindowWidth), kMinWindowWidth);
    const int height = std::max(std::min(workHeight - kWorkAreaMargin, kMaxWindowHeight), kMinWindowHeight);
    // Integer division truncates toward zero, also for a negative difference.
    const int x = left + (workWidth - width) / 2;
    const int y = top + (workHeight - height) / 2;
    return QRect(x, y, width, height);
}

} // namespace norvash
