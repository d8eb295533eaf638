/*
 * Renders gallery pieces to images and checks single pixels against the design tokens. Each test
 * finds its piece by name, makes sure that the image is not null and then samples fixed points, or
 * scans for edges where the text size moves things. The coordinates follow from the gallery's
 * margins and the sizes of the pieces, so a layout change there moves the sample points too.
 */
#include "support/TestPaths.h"
#include "UiTestSupport.h"

#include "gallery/GalleryEntries.h"
#include "ui/Tokens.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

// An unknown name gives a null image, which the tests catch with an assertion before they read
// pixels.
QImage render(const char *name, AppFontSize step = AppFontSize::step3)
{
    const gallery::GalleryPiece *piece = gallery::findPiece(QString::fromLatin1(name));
    if (!piece)
        return {};
    return gallery::renderPiece(*piece, step);
}

// Clips the area to the image first, since QImage::pixel must not be called outside it. The match
// is exact, so blended edge pixels don't count.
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
    // The last row of the snack, with a 20 px margin under it: in an image 100 px high this is row
    // 79.
    const int bottom = image.height() - 20 - 1;
    EXPECT_EQ(image.pixel(40, bottom - 4), tokens::snackBackground);
    EXPECT_EQ(image.pixel(image.width() - 24 - 20, bottom - 6), tokens::snackBackground);
    // The exact place of the label depends on its glyphs, so an area is searched; one pixel in the
    // full colour is enough.
    EXPECT_TRUE(containsColour(image, QRect(image.width() - 200, bottom - 60, 170, 60), tokens::apricot));
}

TEST(GalleryPixelTest, switchHasItsSizeAndOnTrack)
{
    const QImage image = render("switch");
    ASSERT_FALSE(image.isNull());
    // On switch at (24, 24), off switch 24 px after it.
    EXPECT_EQ(image.pixel(24 + 6, 24 + 16), tokens::primary);
    // Only 2 px below the top edge, so this fails if the track is drawn lower or less tall than
    // expected.
    EXPECT_EQ(image.pixel(24 + 16, 24 + 2), tokens::primary);
    EXPECT_EQ(image.pixel(24 + 52 + 1, 24 + 16), tokens::white);
    EXPECT_EQ(image.pixel(24 + 36, 24 + 16), tokens::white); // the knob sits right while on
    // The off switch starts at 24 + 52 + 24 = 100. At 46 px into it there is bare track, as the
    // knob sits left while off; the colour must be neither that of the on track nor the white of
    // the knob.
    const QRgb offTrack = image.pixel(100 + 46, 24 + 16);
    EXPECT_NE(offTrack, tokens::primary);
    EXPECT_NE(offTrack, tokens::white);
}

TEST(GalleryPixelTest, brandMarkTilesAtBothSizes)
{
    const QImage image = render("brand-mark");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(24 + 15, 24 + 2), tokens::primary);
    // The large tile starts at 78, which is 24 of margin, 30 for the small tile and a gap of 24.
    // The sample 32 px in is above the logo.
    EXPECT_EQ(image.pixel(78 + 32, 24 + 3), tokens::primary);
    EXPECT_EQ(image.pixel(24 + 30 + 6, 24 + 15), tokens::white);
    // The logo is drawn over the tile.
    EXPECT_NE(image.pixel(78 + 32 - 16, 24 + 32), tokens::primary);
}

TEST(GalleryPixelTest, dateSheetHandleAndRedSundayHeading)
{
    const QRgb handleColour = qRgb(223, 223, 224); // #2937383C over white
    // A tolerance of 3 per channel absorbs rounding in the blend. For red: 0x29 is 41 of 255, so
    // 55 over white gives 255 - 200 * 41 / 255, about 223.
    auto isHandle = [&](QRgb p) {
        return std::abs(qRed(p) - qRed(handleColour)) <= 3 && std::abs(qGreen(p) - qGreen(handleColour)) <= 3
            && std::abs(qBlue(p) - qBlue(handleColour)) <= 3;
    };
    auto isRed = [](QRgb p) { return qRed(p) > 220 && qGreen(p) < 140 && qBlue(p) < 140; };
    for (int step = 0; step < 5; ++step) {
        const QImage image = render("phone-date-sheet", static_cast<AppFontSize>(step));
        ASSERT_FALSE(image.isNull());
        image.save(QString(norvash::test::screensDir() + QStringLiteral("/gallery-phone-date-sheet-step%1.png")).arg(step + 1));
        const int centre = image.width() / 2;
        int top = -1;
        // Walks down the centre column to the first handle pixel with white right above it, which
        // is the handle's top edge. If there is none, top stays -1 and the assertion below stops
        // the test.
        for (int y = 1; y < image.height() && top < 0; ++y)
            if (isHandle(image.pixel(centre, y)) && image.pixel(centre, y - 1) == tokens::white)
                top = y;
        ASSERT_GT(top, 8) << step;
        int tall = 0;
        while (isHandle(image.pixel(centre, top + tall)))
            ++tall;
        EXPECT_EQ(tall, 5) << step;
        int wide = 0;
        // Measured in the middle one of the five rows, where rounded ends are at their widest.
        for (int x = centre - 60; x < centre + 60; ++x)
            wide += image.pixel(x, top + 2) != tokens::white ? 1 : 0;
        EXPECT_EQ(wide, 40) << step;
        EXPECT_EQ(image.pixel(centre, top - 8), tokens::white) << step;

        // The first red under the handle in the Sunday column is the "일" heading:
        // the 1st is outside the range (grey), so the next red is a full row away.
        const int column = (image.width() - 40) / 7;
        // Looks only at the first of seven equal columns between 20 px side margins. An image 375
        // px wide gives (375 - 40) / 7 = 47, so x runs from 20 to 66.
        auto redRow = [&](int y) {
            for (int x = 20; x < 20 + column; ++x)
                if (isRed(image.pixel(x, y)))
                    return true;
            return false;
        };
        int heading = top;
        while (heading < image.height() && !redRow(heading))
            ++heading;
        ASSERT_LT(heading, image.height()) << step;
        // The glyph has gaps of its own; it ends where 8 rows pass without red.
        int end = heading;
        // end is one past the last red row seen. With end at 110, rows 110 to 117 may be clean and
        // the loop stops at 118; a gap inside the glyph is shorter and only moves end further
        // down.
        for (int y = heading; y < heading + 60 && y < image.height(); ++y)
            if (redRow(y))
                end = y + 1;
            else if (y - end >= 8)
                break;
        // If no other red follows, next stops at the image height and the distance runs to the
        // bottom edge.
        int next = end;
        while (next < image.height() && !redRow(next))
            ++next;
        EXPECT_GT(next - end, 48) << step;
    }
}

} // namespace
} // namespace norvash
