/*
 * Checks the main window's placement, worked out from the work area in physical pixels and the
 * screen's dpi.
 */
#include "domain/MainWindowGeometry.h"

#include <gtest/gtest.h>

using namespace norvash;

TEST(MainWindowGeometry, FitsTheWindowToTheWorkAreaInLogicalUnits)
{
    struct Case {
        const char *name;
        // The four numbers are the left, top, right and bottom edges, not a width and height.
        WorkArea workArea;
        double dpi;
        QRect window;
    };
    // At 144 dpi the scale is 1.5, so 1920 x 1040 becomes 1280 x 693.3; a margin of 12 on each
    // side leaves 1256 x 669. Where a cap or minimum applies, the window is centred: (1366 - 1280)
    // / 2 = 43, and (700 - 760) / 2 = -30.
    const Case cases[] = {
        {"laptop screen, width capped", {0, 0, 1366, 728}, 96, QRect(43, 12, 1280, 704)},
        {"150 % scaling, size in logical units", {0, 0, 1920, 1040}, 144, QRect(12, 12, 1256, 669)},
        {"smaller than the minimum, negative offset", {0, 0, 700, 500}, 96, QRect(-30, 12, 760, 476)},
        {"large screen, both caps", {0, 0, 2560, 1400}, 96, QRect(640, 300, 1280, 800)},
        {"height below its minimum", {0, 0, 1000, 400}, 96, QRect(12, -20, 976, 440)},
        // A taskbar on the left or at the top moves the origin.
        {"work area not at the origin", {75, 45, 1995, 1125}, 144, QRect(62, 42, 1256, 696)},
        // -2.5 rounds to -3; the size 688.5 x 364.5 is cut down to 688 x 364.
        {"origin rounds halves away from zero, size cut down", {-5, 0, 1372, 729}, 192, QRect(-39, -38, 760, 440)},
        {"no dpi counts as 96", {0, 0, 1366, 728}, 0, QRect(43, 12, 1280, 704)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mainWindowGeometry(c.workArea, c.dpi), c.window);
    }
}
