#pragma once

#include <QMargins>
#include <QString>

class QScrollArea;
namespace norvash {
class Pressable;
}
class QVBoxLayout;
class QWidget;

namespace norvash::mobile {

// The chevron at the left of a screen's own header row (40 × 48), which asks
// the navigator showing `screen` to go back.
Pressable *phoneBackChevron(QWidget *screen);
// The white page a phone screen is drawn on.
void paintPhoneScreen(QWidget *screen);
// The scrolling middle of a phone screen: no frame, no sideways bar, a
// white body laid out in the column it hands back.
QScrollArea *phoneScrollArea(const QString &name, QVBoxLayout *&bodyColumn, QMargins margins, int spacing);
// A named part of a screen with its own column, without margins.
QVBoxLayout *phoneScreenSection(QWidget *&section, const QString &name, int spacing);
// Puts `fresh` where `section` stands in `box`. The old part leaves the view
// at once and is deleted once control is back in the event loop, as one of
// its chips may be sending the tap that asked for the change.
void replacePhoneSection(QWidget *&section, QWidget *fresh, QVBoxLayout *box);

} // namespace norvash::mobile
