/*
 * Writes and reads the JSON text that tells a new window which role it has and where it was last
 * placed. Writing refuses the main window, while reading falls back to it for any text it can't
 * use, so a plain start without arguments opens the main window.
 */
#include "desktop/widgetprotocol/WidgetWindowArguments.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "core/Text.h"

namespace norvash {

namespace {

// The decoded argument, or none when the text is blank or no JSON. Other
// failures reach the caller.
std::optional<Json> decodeWindowArgument(const QString &text)
{
    if (text::trim(text).isEmpty())
        return std::nullopt;
    try {
        return json::parse(text);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

// A coordinate member: none when absent or null, the number as a double,
// and a failure (the outer none) for any other value.
std::optional<std::optional<double>> readCoordinate(const Json &object, const char *key)
{
    // The two levels keep "not given" apart from "wrong type": null gives an inner none, 12 gives
    // 12.0, and the string "12" gives the outer none.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<double>();
    if (!found->is_number())
        return std::nullopt;
    return std::optional<double>(found->get<double>());
}

} // namespace

QString desktopBootTargetName(DesktopBootTarget target)
{
    // The main window leaves the switch and reaches the throw, as would a value outside the
    // enumeration.
    switch (target) {
    case DesktopBootTarget::widgetA:
        return QStringLiteral("widgetA");
    case DesktopBootTarget::widgetB:
        return QStringLiteral("widgetB");
    case DesktopBootTarget::primary:
        break;
    }
    throw ArgumentException(QStringLiteral("target"), QStringLiteral("The main window has no window argument"));
}

DesktopBootTarget parseDesktopBootArguments(const QString &text)
{
    const std::optional<Json> decoded = decodeWindowArgument(text);
    if (!decoded || !decoded->is_object())
        return DesktopBootTarget::primary;
    const auto window = decoded->find("window");
    if (window == decoded->end() || !window->is_string())
        return DesktopBootTarget::primary;
    const std::string &name = window->get_ref<const std::string &>();
    if (name == "widgetA")
        return DesktopBootTarget::widgetA;
    if (name == "widgetB")
        return DesktopBootTarget::widgetB;
    return DesktopBootTarget::primary;
}

QString widgetWindowArguments(DesktopBootTarget target, std::optional<double> x, std::optional<double> y)
{
    Json object = Json::object();
    // The name comes first, so asking for the main window throws before any text is built.
    object["window"] = json::from(desktopBootTargetName(target));
    // An unknown coordinate is left out rather than written as null; parse reads both alike.
    if (x)
        object["x"] = *x;
    if (y)
        object["y"] = *y;
    return json::dumpString(object);
}

WidgetWindowArguments WidgetWindowArguments::parse(const QString &text)
{
    WidgetWindowArguments result;
    result.target = parseDesktopBootArguments(text);
    const std::optional<Json> decoded = decodeWindowArgument(text);
    if (!decoded || !decoded->is_object())
        return result;
    const auto x = readCoordinate(*decoded, "x");
    const auto y = readCoordinate(*decoded, "y");
    // Tests only the outer level. With x 10 and y absent the result keeps x and has no y; with y
    // "20" as a string neither is set, yet the target stays.
    if (!x || !y)
        return result;
    result.x = *x;
    result.y = *y;
    return result;
}

} // namespace norvash
