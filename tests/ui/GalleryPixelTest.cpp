#include "UiTestSupport.h"

#include "gallery/GalleryPieces.h"
#include "ui/Tokens.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

QImage render(const char *name, AppFontSize step = AppFontSize::step3)
{
    const gallery::GalleryPiece *piece = gallery::findPiece(QString::fromLatin1(name));
    if (!piece)
        return {};
    return gallery::renderPiece(*piece, step);
}

bool containsColour(const QImage &image, QRect area, QRgb colour)
{
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == colour)
                return true;
    return false;
}

TEST(GalleryPixelTest, filledButtonUsesThePrimaryColour)
{
    for (int step = 0; step < 5; ++step) {
        const QImage image = render("filled-button", static_cast<AppFontSize>(step));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixel(30, 48), tokens::primary) << step;
    }
}

TEST(GalleryPixelTest, snackIsDarkWithAnApricotAction)
{
    const QImage image = render("snack");
    ASSERT_FALSE(image.isNull());
    const int bottom = image.height() - 20 - 1;
    EXPECT_EQ(image.pixel(40, bottom - 4), tokens::snackBackground);
    EXPECT_EQ(image.pixel(image.width() - 24 - 20, bottom - 6), tokens::snackBackground);
    EXPECT_TRUE(containsColour(image, QRect(image.width() - 200, bottom - 60, 170, 60), tokens::apricot));
}

TEST(GalleryPixelTest, switchHasItsSizeAndOnTrack)
{
    const QImage image = render("switch");
    ASSERT_FALSE(image.isNull());
    // On switch at (24, 24), off switch 24 px after it.
    EXPECT_EQ(image.pixel(24 + 6, 24 + 16), tokens::primary);
    EXPECT_EQ(image.pixel(24 + 16, 24 + 2), tokens::primary);
    EXPECT_EQ(image.pixel(24 + 52 + 1, 24 + 16), tokens::white);
    EXPECT_EQ(image.pixel(24 + 36, 24 + 16), tokens::white); // the knob sits right while on
    const QRgb offTrack = image.pixel(100 + 46, 24 + 16);
    EXPECT_NE(offTrack, tokens::primary);
    EXPECT_NE(offTrack, tokens::white);
}

TEST(GalleryPixelTest, brandMarkTilesAtBothSizes)
{
    const QImage image = render("brand-mark");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(24 + 15, 24 + 2), tokens::primary);
    EXPECT_EQ(image.pixel(78 + 32, 24 + 3), tokens::primary);
    EXPECT_EQ(image.pixel(24 + 30 + 6, 24 + 15), tokens::white);
    // The logo is drawn over the tile.
    EXPECT_NE(image.pixel(78 + 32 - 16, 24 + 32), tokens::primary);
}

} // namespace
} // namespace norvash
