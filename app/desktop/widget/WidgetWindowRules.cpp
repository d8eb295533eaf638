/*
 * Works out where a widget window opens, how tall it should be, how long its shown minute still
 * lasts and which text step it uses. Each result comes from the arguments and the constants of the
 * header alone. The resize acts through the three callbacks it is given, whose order matters.
 */
#include "desktop/widget/WidgetWindowRules.h"

#include <algorithm>

namespace norvash {

QPoint firstWidgetPosition(DesktopBootTarget target, QPoint position, int width)
{
    if (target != DesktopBootTarget::widgetB)
        return position;
    // With width 404, x 1516 becomes 1516 - 404 - 16 = 1096, while x 300 would give -120 and is
    // held at 0.
    return {std::max(0, position.x() - width - kWidgetPairGap), position.y()};
}

QPoint initialWidgetPosition(const WidgetWindowArguments &arguments, const QList<QRect> &workAreas,
                             const QRect &primaryWorkArea, int width)
{
    if (arguments.x && arguments.y) {
        const QPoint saved(qRound(*arguments.x), qRound(*arguments.y));
        // The lowest height is the least a fit can set, so a window that meets a work area at this
        // height also meets it once it has grown. One shared pixel is enough.
        const QRect frame(saved, QSize(width, kWidgetLowestHeight));
        const bool reachable = std::any_of(workAreas.begin(), workAreas.end(),
                                           [&frame](const QRect &area) { return area.intersects(frame); });
        if (reachable)
            return saved;
    }
    // Adds x and width because QRect::right() lies one pixel short of that sum.
    const QPoint topRight(primaryWorkArea.x() + primaryWorkArea.width() - width, primaryWorkArea.y());
    return firstWidgetPosition(arguments.target, topRight, width);
}

int widgetTargetHeight(DesktopBootTarget target, const DesktopWidgetSnapshot &snapshot)
{
    const WidgetDisplaySettings &settings = snapshot.settings;
    int height = target == DesktopBootTarget::widgetA ? 250 : 118;
    if (!snapshot.timetable.isEmpty())
        height += 44 + 36 * int(snapshot.timetable.size());
    height += snapshot.schedules.isEmpty() ? 48 : 64 * int(snapshot.schedules.size());
    // An empty list still takes one row and more than four count as four, so this part adds 70 to
    // 154.
    if (settings.showTodos)
        height += 42 + 28 * std::clamp(int(snapshot.todos.size()), 1, 4);
    if (settings.showMemo)
        height += 78;
    if (settings.showAttendance)
        height += 52;
    return height;
}

int resizeWidgetWindow(int targetHeight, int screenHeight, const std::function<void(QSize)> &setMinimumSize,
                       const std::function<void(QSize)> &setMaximumSize, const std::function<void(QSize)> &setSize)
{
    // Keeps the upper bound at or above the lower one, which std::clamp requires.
    const int maximum = std::max(screenHeight, kWidgetLowestHeight);
    const int height = std::clamp(targetHeight, kWidgetLowestHeight, maximum);
    // Lowering the minimum first lets the window shrink: after a fit at 758, a target of 400 would
    // otherwise lie below the minimum still in force.
    setMinimumSize(QSize(kWidgetWindowWidth, kWidgetLowestHeight));
    setMaximumSize(QSize(kWidgetWindowWidth, maximum));
    setSize(QSize(kWidgetWindowWidth, height));
    setMinimumSize(QSize(kWidgetWindowWidth, height));
    return height;
}

std::chrono::milliseconds durationToNextMinute(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QTime clock = local.time();
    // From the start of this minute, one minute on; addSecs rolls over the
    // hour and the day.
    const QDateTime minuteStart(local.date(), QTime(clock.hour(), clock.minute()));
    // At 10:15:42.250 this gives 17750 ms; exactly on a minute it gives 60000 and not 0, so a
    // timer set with it does not fire at once.
    return std::chrono::milliseconds(local.msecsTo(minuteStart.addSecs(60)));
}

AppFontSize widgetFontSizeStep(const QString &fontSize)
{
    if (fontSize == u"small" || fontSize == u"normal" || fontSize == u"step1")
        return AppFontSize::step1;
    if (fontSize == u"large" || fontSize == u"step2")
        return AppFontSize::step2;
    if (fontSize == u"step4")
        return AppFontSize::step4;
    if (fontSize == u"step5")
        return AppFontSize::step5;
    // "step3" has no case of its own and arrives here together with the unknown names.
    return AppFontSize::step3;
}

} // namespace norvash
