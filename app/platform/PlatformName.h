#pragma once

#include <QString>

namespace norvash {

// The name error and problem reports give the operating system the program
// was built for: "windows", "macos" or "linux".
QString runningPlatformName();

} // namespace norvash
