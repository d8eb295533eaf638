/*
 * Pins the numbers of the type system: size, weight, colour and family of each listed role at the
 * five font steps, and letter spacing and line height of the scale rows. It also checks how a
 * style reaches a widget: by a fallback step when no theme is set, by a shared notifier when the
 * font size changes, and by the palette and style sheet of a built theme. The expected values
 * stand here as tables of their own, so a deliberate change to a size has to be made in these
 * tables too.
 */
#include "UiTestSupport.h"

#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

struct RoleRow {
    TextRole role;
    // Indexed by the numeric value of AppFontSize, so entry 0 belongs to step1 and entry 4 to
    // step5.
    std::array<double, 5> sizes;
    int weight;
    QRgb color;
};

// Sizes never shrink from one step to the next, but they may stand still: option is 17 px at the
// first two steps, and tab stays at 16 px for the last two. bodyMuted is the only row whose colour
// is not ink.
const RoleRow roleRows[] = {
    {TextRole::pageTitle, {24, 28, 32, 36, 40}, 700, tokens::ink},
    {TextRole::screenTitle, {20, 22, 24, 28, 32}, 600, tokens::ink},
    {TextRole::sectionTitle, {20, 22, 24, 28, 32}, 700, tokens::ink},
    {TextRole::itemTitle, {17, 20, 22, 24, 28}, 600, tokens::ink},
    {TextRole::body, {16, 18, 20, 22, 24}, 400, tokens::ink},
    {TextRole::reading, {16, 18, 20, 22, 24}, 400, tokens::ink},
    {TextRole::bodyMuted, {13, 15, 16, 17, 18}, 400, 0x9C37383C},
    {TextRole::controlLabel, {14, 15, 16, 17, 18}, 500, tokens::ink},
    {TextRole::caption, {12, 14, 15, 16, 17}, 500, tokens::ink},
    {TextRole::badge, {12, 14, 15, 16, 17}, 500, tokens::ink},
    {TextRole::tab, {12, 14, 15, 16, 16}, 500, tokens::ink},
    {TextRole::button, {16, 18, 20, 22, 24}, 600, tokens::ink},
    {TextRole::option, {17, 17, 18, 20, 22}, 600, tokens::ink},
};

TEST(TypographyTest, everyRoleAtEveryStepHasItsSizeWeightAndColour)
{
    for (const RoleRow &row : roleRows) {
        for (int step = 0; step < 5; ++step) {
            // The loop counts 0 to 4 and casts to the enum, so the enum's values must stay
            // consecutive from 0.
            const auto typography = AppSemanticTypography::forSize(static_cast<AppFontSize>(step));
            const TextStyle &style = typography.style(row.role);
            // Adds one so that a failure names the step as the enum does.
            SCOPED_TRACE(testing::Message() << "role " << static_cast<int>(row.role) << " step " << step + 1);
            // Exact comparison is fine here, because the sizes are whole numbers that a double
            // holds exactly.
            EXPECT_EQ(style.pixelSize, row.sizes[static_cast<std::size_t>(step)]);
            EXPECT_EQ(style.weight, row.weight);
            EXPECT_EQ(style.color, row.color);
            EXPECT_EQ(style.family, QStringLiteral("Pretendard"));
        }
    }
}

TEST(TypographyTest, scaleRowsGiveLetterSpacingAndHeightMultiple)
{
    struct Row {
        WantedTextStep step;
        // The height is a multiple of the size: body1, 16 px at 1.5, makes a 24 px line. Letter
        // spacing is negative from 18 px up, zero at 17 px and positive below.
        double size, letterSpacing, height;
    };
    const Row rows[] = {
        {WantedTextStep::display1, 56, -1.7864, 1.2860714285714285},
        {WantedTextStep::display2, 40, -1.128, 1.3},
        {WantedTextStep::display3, 36, -0.972, 1.333888888888889},
        {WantedTextStep::title1, 32, -0.8096, 1.375},
        {WantedTextStep::title2, 28, -0.6608, 1.3578571428571429},
        {WantedTextStep::title3, 24, -0.552, 1.3341666666666667},
        {WantedTextStep::heading1, 22, -0.4268, 1.3640909090909092},
        {WantedTextStep::heading2, 20, -0.24, 1.4},
        {WantedTextStep::headline1, 18, -0.0036, 1.445},
        {WantedTextStep::headline2, 17, 0, 1.411764705882353},
        {WantedTextStep::body1, 16, 0.0912, 1.5},
        {WantedTextStep::body2, 15, 0.144, 1.4673333333333334},
        {WantedTextStep::label1, 14, 0.203, 1.4292857142857145},
        {WantedTextStep::label2, 13, 0.2522, 1.3846153846153846},
        {WantedTextStep::caption1, 12, 0.3024, 1.3341666666666667},
        {WantedTextStep::caption2, 11, 0.3421, 1.2727272727272727},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        const TextStyle style = wantedTextStyle(row.step, tokens::ink, 400);
        EXPECT_EQ(style.pixelSize, row.size);
        // The tolerance covers only rounding in the last digits, since spacing and height may be
        // computed and need not match the decimals here bit for bit.
        EXPECT_NEAR(style.letterSpacing, row.letterSpacing, 1e-12);
        EXPECT_NEAR(style.height, row.height, 1e-12);
    }
    // The two rows around the change of sign are checked more strictly: 17 px must give exactly
    // zero, and the tiny -0.0036 at 18 px must not be rounded away.
    EXPECT_EQ(wantedTextStyle(WantedTextStep::headline2, tokens::ink, 400).letterSpacing, 0.0);
    EXPECT_DOUBLE_EQ(wantedTextStyle(WantedTextStep::headline1, tokens::ink, 400).letterSpacing, -0.0036);
}

TEST(TypographyTest, readingDiffersFromBodyOnlyInTheFirstTwoStepsLineHeight)
{
    // The first two heights both make a 26 px line: 16 * 1.625 and 18 * 1.4444. From the third
    // step on they equal the scale rows of 20, 22 and 24 px.
    const double expected[] = {1.625, 1.4444444444444444, 1.4, 1.3640909090909092, 1.3341666666666667};
    for (int step = 0; step < 5; ++step) {
        const auto t = AppSemanticTypography::forSize(static_cast<AppFontSize>(step));
        EXPECT_EQ(t.reading().height, expected[step]);
        // Replaces the height in a copy with that of body. If the two are then equal, the height
        // was the only difference.
        TextStyle reading = t.reading();
        reading.height = t.body().height;
        EXPECT_EQ(reading, t.body());
        EXPECT_EQ(t.reading() == t.body(), step >= 2) << step;
        EXPECT_EQ(t.caption(), t.badge());
    }
}

TEST(TypographyTest, widgetWithoutThemeGetsStepThree)
{
    QWidget bare;
    // A widget without a theme must still get usable text styles, and so must a null pointer
    // below: both fall back to step3, where body is 20 px.
    const auto t = appText(&bare);
    EXPECT_EQ(t.size(), AppFontSize::step3);
    EXPECT_EQ(t.body().pixelSize, 20);
    EXPECT_EQ(t.bodyMuted().pixelSize, 16);
    EXPECT_EQ(appText(nullptr).body().pixelSize, 20);
}

TEST(TypographyTest, notifierChangeRestylesAShownLabel)
{
    auto window = std::make_unique<QWidget>();
    window->resize(400, 200);
    // Ties the window to the notifier. No theme is installed on it here, so the label's style can
    // change only by this route.
    followAppFontSize(window.get());
    auto *label = new KoreanWordText(QStringLiteral("학생 기록을 확인해 주세요"), TextRole::body, window.get());
    label->move(10, 10);
    ASSERT_TRUE(test::showAndWait(window.get()));
    EXPECT_EQ(label->effectiveStyle().pixelSize, 20);
    const int heightBefore = label->sizeHint().height();
    // The change arrives at once: the checks that follow do not run the event loop first.
    AppFontSizeNotifier::instance().setValue(AppFontSize::step5);
    EXPECT_EQ(label->effectiveStyle().pixelSize, 24);
    EXPECT_GT(label->sizeHint().height(), heightBefore);
    // The property holds the enum's value, counted from 0, so step5 reads as 4.
    EXPECT_EQ(window->property("norvashFontStep").toInt(), 4);
    // The notifier is shared by the whole process, so step3 is put back for the tests that run
    // later.
    AppFontSizeNotifier::instance().setValue(AppFontSize::step3);
    EXPECT_EQ(label->effectiveStyle().pixelSize, 20);
}

TEST(TypographyTest, themeCarriesPaletteAndComponentStyles)
{
    const AppTheme theme = buildAppTheme(AppFontSize::step1);
    EXPECT_EQ(theme.palette.color(QPalette::Highlight).rgba(), tokens::primary);
    EXPECT_EQ(theme.palette.color(QPalette::Text).rgba(), tokens::ink);
    // 16 px is the body size at step1, so the theme's default font follows the chosen step.
    EXPECT_EQ(theme.font.pixelSize(), 16);
    EXPECT_TRUE(theme.styleSheet.contains(QStringLiteral("QPushButton[dKind=\"filled\"]")));
    // The button role of step1 is 16 px, 600.
    EXPECT_TRUE(theme.styleSheet.contains(QStringLiteral("font-size: 16px; font-weight: 600;")));
}

} // namespace
} // namespace norvash
