#pragma once

#include <QColor>
#include <QRgb>

// The design system's palette and sizes. Widgets take every colour and size
// that has a name here from this file.
namespace norvash::tokens {

// Palette (ARGB).
inline constexpr QRgb ink = 0xFF171719;                 // primary text, selected labels
inline constexpr QRgb strongSecondary = 0xE12E2F33;     // values, unselected chip labels, back links
inline constexpr QRgb muted = 0x9C37383C;               // muted text and icons
inline constexpr QRgb hint = 0x4737383C;                // hint text, faint chevrons
inline constexpr QRgb disabled = 0x2937383C;            // disabled text and icons, drag handle
inline constexpr QRgb primary = 0xFF292D37;             // filled buttons, selection, focus, on-states
inline constexpr QRgb lightApricot = 0xFFFEEFE1;        // selected chip fill, today, secondary container
inline constexpr QRgb apricot = 0xFFF9BB83;             // snack action text, apricot badge, counter dot
inline constexpr QRgb cream = 0xFFFEF9F1;               // text on primary in chips, info banner fill
inline constexpr QRgb error = 0xFFFF4242;               // error, destructive, Sundays
inline constexpr QRgb warning = 0xFFD17600;             // warning text: notices that need a look
inline constexpr QRgb snackBackground = 0xFF1B1C1E;
inline constexpr QRgb barrier = 0x85171719;
inline constexpr QRgb border = 0x2970737C;              // standard border and divider
inline constexpr QRgb strongBorder = 0x3870737C;        // segmented buttons, check boxes, radios
inline constexpr QRgb subtleFill = 0x1470737C;          // neutral badge, list dividers, header border
inline constexpr QRgb faintFill = 0x0D70737C;           // info banner, time dial
inline constexpr QRgb outline = 0xFFE1E2E4;             // unselected filter chip border
inline constexpr QRgb divider = 0xFFEAEBEC;             // divider, outline variant
inline constexpr QRgb pageBackground = 0xFFF7F7F8;      // desktop page background
inline constexpr QRgb disabledFill = 0xFFF4F4F5;
inline constexpr QRgb disabledThumb = 0xFF989BA2;       // disabled thumb and check box fill
inline constexpr QRgb softShadow = 0x1A171717;
inline constexpr QRgb destructiveText = 0xFFE52222;  // destructive buttons, red badge text
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;

inline QColor color(QRgb argb) { return QColor::fromRgba(argb); }

// Sizes (logical pixels).
inline constexpr int buttonMinHeight = 48;
inline constexpr int buttonPaddingH = 20;
inline constexpr int buttonPaddingV = 10;
inline constexpr int buttonRadius = 10;
inline constexpr int textButtonMinHeight = 28;
inline constexpr int textButtonPaddingH = 8;
inline constexpr int textButtonPaddingV = 4;
inline constexpr int chipRadius = 8;
inline constexpr int chipPaddingH = 8;
inline constexpr int chipPaddingV = 4;
inline constexpr int inputRadius = 12;
inline constexpr int inputPadding = 12;
inline constexpr int dialogRadius = 12;
inline constexpr int menuRadius = 12;
inline constexpr int checkBoxRadius = 3;
inline constexpr double checkBoxBorderWidth = 1.5;
inline constexpr int listTilePaddingH = 16;
inline constexpr int snackRadius = 12;
inline constexpr int snackInsetH = 24;
inline constexpr int snackInsetV = 20;
inline constexpr int snackDisplayMs = 4000;

inline constexpr int switchWidth = 52;
inline constexpr int switchHeight = 32;
inline constexpr int switchKnob = 24;
inline constexpr int switchKnobMargin = 4;
inline constexpr int switchAnimationMs = 150;

inline constexpr int pressAnimationMs = 120;

} // namespace norvash::tokens
