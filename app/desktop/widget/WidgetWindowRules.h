#pragma once

#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"
#include "desktop/widgetprotocol/WidgetWindowArguments.h"
#include "ui/Typography.h"

#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <chrono>
#include <functional>

// The pure rules of a widget window's size, place, clock and text size, kept
// apart from the window so that they run without one.

namespace norvash {

inline constexpr int kWidgetWindowWidth = 404;
// The size of a window before its first fit, also its minimum and maximum.
inline constexpr int kWidgetFirstHeight = 560;
inline constexpr int kWidgetLowestHeight = 300;
// The screen height assumed when none can be read.
inline constexpr int kWidgetFallbackScreenHeight = 720;
// The gap kept between widget B and widget A when neither has a saved place.
inline constexpr int kWidgetPairGap = 16;

// Widget B moves one window and the gap to the left of `position`, but not
// past the screen's left edge; any other target keeps `position`.
QPoint firstWidgetPosition(DesktopBootTarget target, QPoint position, int width);

// Where a new window goes: its saved place when the arguments hold both
// coordinates and a window of `width` there meets one of the screens' work
// areas; otherwise the top-right corner of the primary work area, moved by
// firstWidgetPosition. A place on a screen since unplugged would leave the
// window out of reach, so it counts as no saved place.
QPoint initialWidgetPosition(const WidgetWindowArguments &arguments, const QList<QRect> &workAreas,
                             const QRect &primaryWorkArea, int width);

// The height a snapshot's content asks for (both windows count the
// schedules, although widget A shows only the next counselling).
int widgetTargetHeight(DesktopBootTarget target, const DesktopWidgetSnapshot &snapshot);

// Applies a fit in the window's order (minimum to the lowest height, maximum
// to the screen, the size, then the minimum to the size) and returns the
// height set: the target clamped to 300 … the screen height, a screen lower
// than 300 counting as 300.
int resizeWidgetWindow(int targetHeight, int screenHeight, const std::function<void(QSize)> &setMinimumSize,
                       const std::function<void(QSize)> &setMaximumSize, const std::function<void(QSize)> &setSize);

// The time from `time` to the next whole minute of the local clock.
std::chrono::milliseconds durationToNextMinute(const QDateTime &time);

// The text-size step a snapshot's "fontSize" selects; unknown names give step3.
AppFontSize widgetFontSizeStep(const QString &fontSize);

} // namespace norvash
