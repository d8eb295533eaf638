// The window argument: which window an engine serves and where a widget
// window was last placed.
#include "desktop/widgetprotocol/WidgetWindowArguments.h"

#include "core/Errors.h"
#include "core/Json.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Sends each row's text through both parseDesktopBootArguments and WidgetWindowArguments::parse,
// so the two must agree on the target. Blank, malformed or unrecognised input has to yield primary
// with no position instead of an exception.
TEST(WidgetWindowArgumentsTest, ParsesTargetAndPosition)
{
    const std::optional<double> none;
    // The window name is matched with case, so "WidgetA" gives primary. A coordinate of the wrong
    // type discards the pair: x "10" with y 5 leaves both empty. A null x counts as absent, so y
    // -4.5 is kept.
    const struct {
        const char *text;
        DesktopBootTarget target;
        std::optional<double> x;
        std::optional<double> y;
    } cases[] = {
        {"", DesktopBootTarget::primary, none, none},
        {"   ", DesktopBootTarget::primary, none, none},
        {"\xEF\xBB\xBF\n", DesktopBootTarget::primary, none, none},
        {"[]", DesktopBootTarget::primary, none, none},
        {"{", DesktopBootTarget::primary, none, none},
        {R"({"window":"primary"})", DesktopBootTarget::primary, none, none},
        {R"({"window":"WidgetA"})", DesktopBootTarget::primary, none, none},
        {R"({"window":"widgetB"})", DesktopBootTarget::widgetB, none, none},
        {R"({"window":"widgetA","x":10})", DesktopBootTarget::widgetA, 10.0, none},
        {R"({"window":"widgetA","x":"10","y":5})", DesktopBootTarget::widgetA, none, none},
        {R"({"window":"widgetA","x":null,"y":-4.5})", DesktopBootTarget::widgetA, none, -4.5},
        {R"({"window":"widgetB","x":812.0,"y":40.0})", DesktopBootTarget::widgetB, 812.0, 40.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(parseDesktopBootArguments(text), c.target);
        const WidgetWindowArguments parsed = WidgetWindowArguments::parse(text);
        EXPECT_EQ(parsed.target, c.target);
        EXPECT_EQ(parsed.x, c.x);
        EXPECT_EQ(parsed.y, c.y);
    }
}

TEST(WidgetWindowArgumentsTest, WritesOnlyWhatIsKnown)
{
    EXPECT_EQ(widgetWindowArguments(DesktopBootTarget::widgetA), QStringLiteral(R"({"window":"widgetA"})"));
    // The whole numbers 812 and 40 must come out as 812.0 and 40.0.
    const QString placed = widgetWindowArguments(DesktopBootTarget::widgetB, 812, 40);
    EXPECT_EQ(placed, QStringLiteral(R"({"window":"widgetB","x":812.0,"y":40.0})"));
    const Json decoded = json::parse(placed);
    // Checks the JSON type as well as the text, because a reader that tells integers from floats
    // would treat 812 and 812.0 differently.
    EXPECT_TRUE(decoded["x"].is_number_float());
    // Reading the written text back must give an equal value, which ties the writer's format to
    // the parser's.
    EXPECT_EQ(WidgetWindowArguments::parse(placed), (WidgetWindowArguments{DesktopBootTarget::widgetB, 812.0, 40.0}));
    // The main window is never started through an argument.
    EXPECT_THROW(widgetWindowArguments(DesktopBootTarget::primary), ArgumentException);
}

} // namespace
} // namespace norvash
