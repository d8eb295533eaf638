#pragma once

#include <QStringList>

namespace norvash {

// What the command line asks of this start.
struct LaunchOptions {
    bool autostart = false; // started at login: the main window stays hidden
    QStringList arguments;  // every argument after the program name

    static LaunchOptions parse(const QStringList &arguments);
};

} // namespace norvash
