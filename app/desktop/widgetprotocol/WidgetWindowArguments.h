#pragma once

#include <QString>

#include <optional>

namespace norvash {

// Which window a UI engine of the program serves.
enum class DesktopBootTarget { primary, widgetA, widgetB };

// "widgetA" or "widgetB"; the main window has no wire name (ArgumentException).
QString desktopBootTargetName(DesktopBootTarget target);

// The target a window argument text selects: "widgetA" or "widgetB" in the
// "window" member of a JSON object, the main window for anything else (an
// empty or blank text, text that is no JSON, another value or case).
DesktopBootTarget parseDesktopBootArguments(const QString &text);

// The window argument text of a new widget window: a JSON object with
// "window" and, when known, the saved "x" and "y" as floating-point numbers.
QString widgetWindowArguments(DesktopBootTarget target, std::optional<double> x = std::nullopt,
                              std::optional<double> y = std::nullopt);

// The parsed window argument.
struct WidgetWindowArguments {
    DesktopBootTarget target = DesktopBootTarget::primary;
    std::optional<double> x;
    std::optional<double> y;

    // The target as parseDesktopBootArguments reads it, with the position
    // when both coordinates are absent, null or numbers; a coordinate of any
    // other type drops both.
    static WidgetWindowArguments parse(const QString &text);

    bool operator==(const WidgetWindowArguments &) const = default;
};

} // namespace norvash
