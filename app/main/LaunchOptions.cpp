/*
 * Turns the command line into start options.
 */
#include "main/LaunchOptions.h"

namespace norvash {

LaunchOptions LaunchOptions::parse(const QStringList &arguments)
{
    LaunchOptions options;
    // An empty list stays empty; otherwise the program name is dropped.
    options.arguments = arguments.mid(1);
    options.autostart = options.arguments.contains(QStringLiteral("--autostart"));
    return options;
}

} // namespace norvash
